// A COM port board with a line under the test's hand behind it, and the
// caller settings a remote run of the driver needs. Lives in the run's child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "fakes/fake_line.h"
#include "harness/harness.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/serial_line.h"
#include "pc/uart.h"

namespace com_test {

using Line = fakes::FakeLine;

struct Rig {
  Rig(pc::Machine& m, std::uint16_t base, int irq, pc::UartModel model)
      : port(m, base, irq, model), line(m) {
    port.attach(&line);
  }
  pc::ComPort port;
  Line line;
};

// A board at `base` on `irq`. The caller's bytes are recorded as `key` when
// the run ends through program end; a body that returns calls record_sent.
inline Rig& plug(harness::World& w, std::uint16_t base, int irq,
                 pc::UartModel model = pc::UartModel::k16550A, const char* key = "sent") {
  Rig* rig = new Rig(w.machine, base, irq, model);  // lives until the child ends
  w.on_exit([rig, key](int) { harness::record(key, rig->line.sent); });
  return *rig;
}

inline void record_sent(const Rig& rig) { harness::record("sent", rig.line.sent); }

// Door state for a run that calls door code without door_start.
inline void caller_on_line(std::int16_t port_index, std::uint16_t rate, bool ansi = true) {
  caller_info.local_mode = 0;
  caller_info.port_index = port_index;
  caller_info.port_rate = rate;
  caller_info.ansi_enabled = ansi ? 1 : 0;
  caller_info.minutes_left = 60;
  caller_info.page_length = 0;
  port_settings.bbs_name.assign("Test BBS");
  start_time = pc::dos_calendar_seconds();
}

inline void caller_local(bool ansi = true) {
  caller_info.local_mode = 1;
  caller_info.ansi_enabled = ansi ? 1 : 0;
  caller_info.minutes_left = 60;
  caller_info.page_length = 0;
  port_settings.bbs_name.assign("Test BBS");
  start_time = pc::dos_calendar_seconds();
}

// The port accesses of a run within [first, first + count) and the 8259 mask.
struct Access {
  bool out;
  std::uint16_t port;
  int value;  // -1: a read whose value does not matter
  bool operator==(const Access&) const = default;
};

inline std::vector<Access> uart_accesses(const harness::Transcript& t, std::uint16_t first,
                                         std::uint16_t count = 8) {
  std::vector<Access> v;
  for (const auto& io : t.port_log) {
    const bool uart = io.port >= first && io.port < first + count;
    if (uart || io.port == 0x21) v.push_back({io.out, io.port, io.out ? io.value : -1});
  }
  return v;
}

}  // namespace com_test
