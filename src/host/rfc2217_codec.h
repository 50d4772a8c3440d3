// Telnet with the COM-PORT option (RFC 854/855, RFC 2217): a decoder that
// takes the stream one byte at a time, so a read that ends inside a sequence
// costs nothing, and the encoders for what the client sends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::rfc2217 {

// Telnet commands.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kGa = 249;
constexpr std::uint8_t kAyt = 246;
constexpr std::uint8_t kNop = 241;
constexpr std::uint8_t kSe = 240;

// Telnet options.
constexpr std::uint8_t kOptBinary = 0;
constexpr std::uint8_t kOptEcho = 1;
constexpr std::uint8_t kOptSga = 3;
constexpr std::uint8_t kOptComPort = 44;

// COM-PORT commands from the client; the server answers and notifies with
// the same numbers plus kServerOffset.
constexpr std::uint8_t kSetBaudrate = 1;
constexpr std::uint8_t kSetDatasize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopsize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLinestate = 6;
constexpr std::uint8_t kNotifyModemstate = 7;
constexpr std::uint8_t kFlowSuspend = 8;
constexpr std::uint8_t kFlowResume = 9;
constexpr std::uint8_t kSetLinestateMask = 10;
constexpr std::uint8_t kSetModemstateMask = 11;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY values.
constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kParityOdd = 2;
constexpr std::uint8_t kParityEven = 3;
constexpr std::uint8_t kParityMark = 4;
constexpr std::uint8_t kParitySpace = 5;

// SET-STOPSIZE values.
constexpr std::uint8_t kStop1 = 1;
constexpr std::uint8_t kStop2 = 2;

// SET-CONTROL values.
constexpr std::uint8_t kControlBreakOn = 5;
constexpr std::uint8_t kControlBreakOff = 6;
constexpr std::uint8_t kControlDtrOn = 8;
constexpr std::uint8_t kControlDtrOff = 9;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;

// NOTIFY-MODEMSTATE: the upper nibble is laid out as the MSR's; 0x04 is the
// trailing edge of RI.
constexpr std::uint8_t kModemRiTrailingEdge = 0x04;

struct Event {
  enum class Kind : std::uint8_t {
    kData,     // byte: a data byte (IAC IAC already undone)
    kOption,   // byte: WILL, WONT, DO or DONT; option: the option
    kCommand,  // byte: any other command (NOP, GA, AYT, a stray SE ...)
    kSubneg,   // option: the option; sub, sub_len: what followed it
  };
  Kind kind = Kind::kData;
  std::uint8_t byte = 0;
  std::uint8_t option = 0;
  const std::uint8_t* sub = nullptr;  // valid until the next feed()
  std::size_t sub_len = 0;
  bool truncated = false;  // the subnegotiation was longer than the buffer
};

class Decoder {
 public:
  // Longer subnegotiations are cut here and reported as truncated.
  static constexpr std::size_t kMaxSub = 64;

  // Takes the next byte of the stream. True when it completed an event.
  bool feed(std::uint8_t b, Event& ev);

  // Convenience for a whole read: calls on_event(const Event&) per event.
  template <typename F>
  void feed(const std::uint8_t* data, std::size_t n, F&& on_event) {
    Event ev;
    for (std::size_t i = 0; i < n; ++i)
      if (feed(data[i], ev)) on_event(static_cast<const Event&>(ev));
  }

  void reset() { *this = Decoder(); }

 private:
  enum class State : std::uint8_t { kData, kAfterIac, kOption, kSubOption, kSub, kSubIac };
  bool after_iac(std::uint8_t b, Event& ev);
  void sub_put(std::uint8_t b);

  State state_ = State::kData;
  std::uint8_t command_ = 0;
  std::uint8_t sub_option_ = 0;
  std::array<std::uint8_t, kMaxSub> sub_{};
  std::size_t sub_len_ = 0;
  bool sub_truncated_ = false;
  bool sub_has_option_ = false;
};

// Encoders append to a byte buffer.
void put_data(std::vector<std::uint8_t>& out, std::uint8_t b);
void put_option(std::vector<std::uint8_t>& out, std::uint8_t command, std::uint8_t option);
// IAC SB COM-PORT command value... IAC SE, with 0xFF in the value doubled.
void put_com_port(std::vector<std::uint8_t>& out, std::uint8_t command, const std::uint8_t* value,
                  std::size_t n);
void put_com_port(std::vector<std::uint8_t>& out, std::uint8_t command, std::uint8_t value);
void put_baudrate(std::vector<std::uint8_t>& out, std::uint32_t bps);

}  // namespace host::rfc2217
