// How the application ends a run: the lost carrier, and the exit banner with
// the hang-up before the door's own exit.
#pragma once

#include <cstdint>

#include "core/flags.h"

void on_carrier_lost();
[[noreturn]] void program_exit(std::int16_t code);
