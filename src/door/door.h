// Door start and exit: the frame the door runs in.
#pragma once

#include <cstdint>

#include "pc/regs.h"
#include "term/fixed_text.h"

extern std::int32_t start_time;
extern FixedText<5> start_time_text;
// Set once door_start has done its work: the line was there at the start.
extern std::uint8_t door_running;

int door_start();
[[noreturn]] void door_exit(int code);
void ignore_break(pc::Regs& r);
