// Door start and exit: the frame the door runs in.
#pragma once

#include <cstdint>

#include "pc/regs.h"

extern std::int32_t start_time;
// Set once door_start has done its work: the line was there at the start.
extern std::uint8_t door_running;

int door_start();
// Opens the drop file's port, or ends the run when nothing answers there.
void open_comm_port();
[[noreturn]] void door_exit(int code);
void ignore_break(pc::Regs& r);
