// The host's clock: monotonic time for waits, local wall time for DOS.
#pragma once

#include "pc/machine.h"

namespace host {

// The host's monotonic time, for waits outside the machine's clock.
pc::Nanos real_now();

class RealClock : public pc::Clock {
 public:
  RealClock();
  pc::Nanos now() const override;
  void wait_until(pc::Nanos deadline, pc::WaitSource* source) override;
  bool runs_while_busy() const override { return true; }
  void advance_to(pc::Nanos) override {}
  pc::Nanos wall_origin() const override { return origin_; }

 private:
  pc::Nanos start_ = 0;
  pc::Nanos origin_ = 0;
};

}  // namespace host
