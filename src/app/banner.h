// Lost carrier and the exit banner: how the application ends every run.
#pragma once

#include <cstdint>

#include "core/flags.h"

void on_carrier_lost();
[[noreturn]] void program_exit(std::int16_t code);
