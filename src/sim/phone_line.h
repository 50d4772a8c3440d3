// The phone-line side of the simulated modem: the exchange and the parties
// at the other end. It knows a book of callees (who answers, who is busy) and
// the cadence of ringing; it tells the modem what the line does, and the
// modem decides what to report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace sim {

class CallerTerminal;

// Who is at the other end of a number, and what they do when called.
struct Callee {
  enum class Kind {
    answers,                // picks up after `rings` rings; the call stays up
    busy,                   // the line is busy
    never_answers,          // rings for ever
    answers_then_hangs_up,  // picks up, then hangs up `online_for` after the carrier came up
  };
  Kind kind = Kind::never_answers;
  int rings = 1;               // rings heard before the far end picks up (0: at once)
  pc::Nanos online_for = 0;    // answers_then_hangs_up only
  std::uint32_t rate = 2400;   // what the far modem connects at
  CallerTerminal* terminal = nullptr;  // the far end once connected (may be none)

  static Callee answers(CallerTerminal& t, int rings = 1, std::uint32_t rate = 2400);
  static Callee busy();
  static Callee never_answers();
  static Callee answers_then_hangs_up(CallerTerminal& t, int rings, pc::Nanos online_for,
                                      std::uint32_t rate = 2400);
};

// Cadences of the line (North American: ringback 2 s on, 4 s off).
struct LineTiming {
  pc::Nanos switching = 1500 * pc::kMillisecond;  // last digit to first ringback or busy tone
  pc::Nanos busy_detect = 3 * pc::kSecond;        // busy tone heard long enough to be sure
  pc::Nanos ring_on = 2 * pc::kSecond;
  pc::Nanos ring_cycle = 6 * pc::kSecond;
};

class PhoneLine {
 public:
  // What the line tells the modem.
  class Events {
   public:
    virtual void line_ringback() = 0;  // a ringback tone started (outgoing call)
    virtual void line_busy() = 0;      // busy tone heard long enough
    // The far end picked up and its modem answers (a caller of our own too).
    virtual void line_answered(CallerTerminal* far, std::uint32_t rate) = 0;
    virtual void line_far_hang_up() = 0;  // the far end of a call in progress hung up
    virtual void line_ring(bool on) = 0;  // incoming ring voltage on or off
    virtual void line_caller_gone() = 0;  // an incoming caller gave up before an answer

   protected:
    ~Events() = default;
  };

  PhoneLine(pc::Machine& m, Events& events, LineTiming timing = {});
  PhoneLine(const PhoneLine&) = delete;
  PhoneLine& operator=(const PhoneLine&) = delete;

  // The book. Numbers are kept as their dialable characters only, so
  // "555-1234" and "5551234" are the same number; a number not in the book
  // rings and is never answered.
  void add(std::string_view number, const Callee& callee);
  const Callee* find(std::string_view number) const;

  // An outgoing call: the digits have all been dialed.
  void call(std::string_view number);
  // The carrier of the outgoing call came up.
  void call_connected();

  // An incoming call. A caller of nullptr is a ring with nobody there (a
  // wrong number, a fax machine that gave up): it rings `max_rings` times.
  // max_rings 0 rings until it is answered or the caller hangs up.
  void incoming(CallerTerminal* caller, std::uint32_t rate, int max_rings);
  bool ringing() const { return in_.active; }
  // Pick up the ringing call: the caller and rate, or nullptr when nobody is
  // there (then `rate` is left as it is).
  CallerTerminal* answer(std::uint32_t* rate);
  // The incoming caller hung up before we answered.
  void caller_hung_up();

  // Our end goes on hook: every call on the line ends, nothing more happens.
  void hang_up();

 private:
  void call_step();
  void ring_step();

  pc::Machine& m_;
  Events& ev_;
  LineTiming t_;
  std::map<std::string, Callee, std::less<>> book_;

  // outgoing
  Callee out_;
  int out_rings_ = 0;
  bool out_answered_ = false;
  pc::Timer call_timer_;
  pc::Timer far_hang_up_timer_;

  // incoming
  struct Incoming {
    bool active = false;
    CallerTerminal* caller = nullptr;
    std::uint32_t rate = 0;
    int max_rings = 0;
    int rings = 0;
    bool on = false;
  } in_;
  pc::Timer ring_timer_;
};

}  // namespace sim
