// Simulated time: starts at a chosen local date and time and moves only when
// the machine idles (or a test moves it).
#pragma once

#include "pc/machine.h"

namespace sim {

class VirtualClock : public pc::Clock {
 public:
  // Local date and time at machine start.
  VirtualClock(int year = 2026, int month = 12, int day = 24, int hour = 14, int minute = 0,
               int second = 0);
  pc::Nanos now() const override { return now_; }
  // What the host holds already came before the jump: the wait ends with
  // it, taken at the time it came.
  void wait_until(pc::Nanos deadline, pc::WaitSource* source) override {
    if (source && !source->empty() && source->poll(0)) return;
    advance_to(deadline);
  }
  bool runs_while_busy() const override { return false; }
  void advance_to(pc::Nanos t) override {
    if (t > now_) now_ = t;
  }
  pc::Nanos wall_origin() const override { return origin_; }

 private:
  pc::Nanos now_ = 0;
  pc::Nanos origin_ = 0;
};

}  // namespace sim
