// The PC's timer base and the BIOS tick it makes: the 8253 counts at
// 1193180 Hz, and the BIOS's timer channel divides that by 65536, one tick
// a period (about 18.2 a second, 0x1800B0 a day).
#pragma once

#include <cstdint>

namespace pc {

constexpr std::uint32_t kPitInputHz = 1193180;
// A count of 0 is the timer's longest period; the BIOS leaves its channel 0 at it.
constexpr std::uint32_t kPitFullCount = 65536;
constexpr std::uint32_t kPitCyclesPerTick = kPitFullCount;
constexpr std::uint32_t kTicksPerDay = 0x1800B0;

// When the `ticks`th tick after a boundary comes, in whole nanoseconds (cut;
// exact in 64 bits for waits of up to two hours).
constexpr std::int64_t tick_time(std::int64_t ticks) {
  return ticks * kPitCyclesPerTick * 1'000'000'000 / kPitInputHz;
}
// One tick, 54 925 493 ns.
constexpr std::int64_t kTickNanos = tick_time(1);

}  // namespace pc
