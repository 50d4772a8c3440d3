// The time allowance and the inactivity limit.
#pragma once

#include <cstdint>

#include "core/flags.h"

extern std::int16_t minutes_remaining;
extern std::uint16_t warning_state;

void check_time_left();
void check_inactivity();
void chat_time_credit(int starting);
// The first calendar second at which check_time_left or check_inactivity
// could warn or end the run, from what the last check saw.
std::int32_t next_limit_check();
