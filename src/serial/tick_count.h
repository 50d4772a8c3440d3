// The BIOS tick counter as the serial driver's waits read it.
#pragma once

#include <cstdint>

// The low word of the tick counter. A midnight report that the read took
// from the BIOS is handed on, so that DOS still moves its date on.
std::uint16_t read_tick_count();

// What the driver counts as one second.
constexpr std::int16_t kTicksPerSecond = 18;
