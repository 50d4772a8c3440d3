// The page: text to both ends whose line breaks count towards the paging
// prompt, the prompts themselves, and display files.
#pragma once

#include <cstdint>

extern std::int16_t more_lines;
extern std::uint8_t more_active;
extern std::uint8_t more_mode;
extern std::uint8_t more_nonstop;

// Text to both ends; a line break counts towards the page.
void new_lines(std::uint8_t count);
void door_putc(std::int16_t ch);
void door_print(const char* text, std::uint8_t bell, std::uint8_t newline);

// One line more on the page: the sysop's keys acted on, and at the page's end
// the prompt.
void more_check();
void show_file(const char* name);
void press_any_key();
