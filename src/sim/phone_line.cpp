#include "sim/phone_line.h"

namespace sim {
namespace {

// Drops what a dialer ignores and folds a to d into the capital tone digits, so "1-800 55a"
// becomes "180055A".
std::string dialable(std::string_view number) {
  std::string out;
  for (char c : number) {
    if (c >= 'a' && c <= 'd') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#') out += c;
  }
  return out;
}

}  // namespace

Callee Callee::answers(CallerTerminal& t, int rings, std::uint32_t rate) {
  Callee c;
  c.kind = Kind::answers;
  c.rings = rings;
  c.rate = rate;
  c.terminal = &t;
  return c;
}

Callee Callee::busy() {
  Callee c;
  c.kind = Kind::busy;
  return c;
}

Callee Callee::never_answers() { return Callee{}; }

Callee Callee::answers_then_hangs_up(CallerTerminal& t, int rings, pc::Nanos online_for,
                                     std::uint32_t rate) {
  Callee c = answers(t, rings, rate);
  c.kind = Kind::answers_then_hangs_up;
  c.online_for = online_for;
  return c;
}

PhoneLine::PhoneLine(pc::Machine& m, Events& events, LineTiming timing)
    : m_(m),
      ev_(events),
      t_(timing),
      call_timer_(m, [this] { call_step(); }),
      far_hang_up_timer_(m, [this] { ev_.line_far_hang_up(); }),
      ring_timer_(m, [this] { ring_step(); }) {}

void PhoneLine::add(std::string_view number, const Callee& callee) {
  // A number added twice keeps the later callee.
  book_[dialable(number)] = callee;
}

const Callee* PhoneLine::find(std::string_view number) const {
  const auto it = book_.find(dialable(number));
  return it == book_.end() ? nullptr : &it->second;
}

void PhoneLine::call(std::string_view number) {
  const Callee* c = find(number);
  // The call works on its own copy, so a later add() for the same number does not alter a call
  // under way.
  out_ = c ? *c : Callee::never_answers();
  out_rings_ = 0;
  out_answered_ = false;
  const pc::Nanos now = m_.now();
  if (out_.kind == Callee::Kind::busy) {
    call_timer_.arm(now + t_.switching + t_.busy_detect);
  } else {
    call_timer_.arm(now + t_.switching);
  }
}

// One step of an outgoing call: a ringback starts, or the far end picks up
// at the end of its last ring.
void PhoneLine::call_step() {
  const pc::Nanos due = call_timer_.due();
  switch (out_.kind) {
    case Callee::Kind::busy:
      ev_.line_busy();
      return;
    case Callee::Kind::answers:
    case Callee::Kind::answers_then_hangs_up:
      // With rings at 0 the first step answers, with no ringback before it.
      if (out_rings_ >= out_.rings) {
        out_answered_ = true;
        ev_.line_answered(out_.terminal, out_.rate);
        return;
      }
      break;
    case Callee::Kind::never_answers:
      break;
  }
  ++out_rings_;
  ev_.line_ringback();
  const bool last = out_.kind != Callee::Kind::never_answers && out_rings_ >= out_.rings;
  // Timed from the due time, so a late step does not shift later ones. With the default timing and
  // rings = 2, ringbacks start at 1.5 s and 7.5 s, and the answer comes at 9.5 s.
  call_timer_.arm(due + (last ? t_.ring_on : t_.ring_cycle));
}

void PhoneLine::call_connected() {
  if (out_answered_ && out_.kind == Callee::Kind::answers_then_hangs_up)
    far_hang_up_timer_.arm(m_.now() + out_.online_for);
}

void PhoneLine::incoming(CallerTerminal* caller, std::uint32_t rate, int max_rings) {
  in_ = Incoming{};
  in_.active = true;
  in_.caller = caller;
  in_.rate = rate;
  in_.max_rings = max_rings;
  ring_timer_.arm(m_.now());
}

// The ring cadence: on for ring_on, off for the rest of the cycle; a caller
// who has rung max_rings times gives up at the end of the last one.
void PhoneLine::ring_step() {
  const pc::Nanos due = ring_timer_.due();
  if (!in_.on) {
    // Checked when the next ring would start, so max_rings = 2 rings at 0 s and 6 s and gives up
    // at 12 s by default.
    if (in_.max_rings > 0 && in_.rings >= in_.max_rings) {
      in_ = Incoming{};
      ev_.line_caller_gone();
      return;
    }
    in_.on = true;
    ++in_.rings;
    // Armed before the event goes out: a handler that calls answer() cancels this timer, and
    // arming afterwards would revive the ringing.
    ring_timer_.arm(due + t_.ring_on);
    ev_.line_ring(true);
  } else {
    in_.on = false;
    ring_timer_.arm(due + t_.ring_cycle - t_.ring_on);
    ev_.line_ring(false);
  }
}

CallerTerminal* PhoneLine::answer(std::uint32_t* rate) {
  if (!in_.active) return nullptr;
  CallerTerminal* caller = in_.caller;
  if (caller && rate) *rate = in_.rate;
  in_ = Incoming{};
  ring_timer_.cancel();
  return caller;
}

void PhoneLine::caller_hung_up() {
  if (!in_.active) return;
  const bool was_on = in_.on;
  in_ = Incoming{};
  ring_timer_.cancel();
  // Ends a ring in progress first, so the modem is not left with the voltage on.
  if (was_on) ev_.line_ring(false);
  ev_.line_caller_gone();
}

void PhoneLine::hang_up() {
  call_timer_.cancel();
  far_hang_up_timer_.cancel();
  out_ = Callee{};
  out_answered_ = false;
}

}  // namespace sim
