// Lost carrier and the exit banner: how the application ends every run.
#pragma once

#include <cstdint>

extern std::uint8_t dialing;
extern std::uint8_t hang_up_on_exit;

void on_carrier_lost();
[[noreturn]] void program_exit(std::int16_t code);
