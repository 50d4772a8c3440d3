// Display files and the paging prompts.
#pragma once

#include <cstdint>

extern std::int16_t more_lines;
extern std::uint8_t more_active;
extern std::uint8_t more_mode;
extern std::uint8_t more_nonstop;

void more_check();
void show_file(const char* name);
void press_any_key();
