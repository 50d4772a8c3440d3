// The BIOS data area's fields the door's services read: the midnight flag at
// 0040:0070 and the day the tick counter last saw, with the date DOS keeps
// from the counter's midnight reports.
#pragma once

#include <cstdint>

namespace pc {

struct BiosData {
  std::uint8_t midnight_flag = 0;
  std::int64_t bios_day = 0;  // days since 1970 of the tick counter
  std::int64_t dos_day = 0;   // the date DOS believes, days since 1970
  std::uint16_t last_ticks_low = 0;

  // Raises the flag when the counter has passed midnight into `day`.
  void sync_day(std::int64_t day) {
    if (day > bios_day) {
      midnight_flag = 1;
      bios_day = day;
    }
  }
  // Records a read of the tick counter's low word: true when it moved since
  // the last read.
  bool tick_read_moved(std::uint16_t low) {
    const bool changed = low != last_ticks_low;
    last_ticks_low = low;
    return changed;
  }
};

}  // namespace pc
