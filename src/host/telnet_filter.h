// The door's end of a telnet connection (RFC 854), one byte at a time, so a
// read that ends inside a command costs nothing. Commands and
// subnegotiations are taken out of what the caller sends, CR NUL and CR LF
// come to the door as CR, and IAC in the door's data is doubled. The door
// offers to echo (RFC 857) and to suppress go-ahead (RFC 858) and asks for
// binary both ways (RFC 856), so that the caller's terminal sends each key
// as it is typed and takes the door's eight-bit text; it refuses every other
// option. Options are negotiated as RFC 1143 has it: a request for what is
// already so gets no answer, so two ends never loop.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/rfc2217_codec.h"

namespace host {

class TelnetFilter {
 public:
  // What the door sends as the connection starts.
  void start(std::vector<std::uint8_t>& reply);
  // One byte from the caller. True with `data` set when it is a byte for
  // the door; answers to the caller's requests are appended to `reply`.
  bool feed(std::uint8_t in, std::uint8_t& data, std::vector<std::uint8_t>& reply);
  // One byte of the door's, as it goes to the caller.
  void encode(std::uint8_t b, std::vector<std::uint8_t>& out) const;

  // Agreed: the door does the option (it said WILL and heard DO), or the
  // caller does (it said WILL and the door DO).
  bool door_does(std::uint8_t option) const { return us_[option] == Q::yes; }
  bool caller_does(std::uint8_t option) const { return him_[option] == Q::yes; }
  // Nothing the door asked for is still waiting for its answer.
  bool settled() const;

 private:
  enum class Q : std::uint8_t { no, yes, asked };
  void negotiate(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& reply);
  void ask(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& reply);

  rfc2217::Decoder decoder_;
  std::array<Q, 256> us_{};   // options on the door's side
  std::array<Q, 256> him_{};  // options on the caller's
  bool after_cr_ = false;
};

}  // namespace host
