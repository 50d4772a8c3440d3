// Text to both ends: the local screen first, then the caller unless in local
// mode. Colours, clearing, erasing, the bell.
#pragma once

#include <cstdint>

extern const char color_black[];
extern const char color_red[];
extern const char color_green[];
extern const char color_yellow[];
extern const char color_blue[];
extern const char color_magenta[];
extern const char color_cyan[];
extern const char color_white[];
extern const char color_bright_black[];
extern const char color_bright_red[];
extern const char color_bright_green[];
extern const char color_bright_yellow[];
extern const char color_bright_blue[];
extern const char color_bright_magenta[];
extern const char color_bright_cyan[];
extern const char color_bright_white[];

// The local screen alone, through DOS direct console output. local_puts is
// for what the sysop alone is told, which the run log keeps as well;
// screen_puts and local_putc are the local half of text the caller also gets.
void local_putc(char c);
void local_puts(const char* text);
void screen_puts(const char* text);

// Both screens, the line breaks uncounted: the counted writers are the page's
// (term/more.h).
void both_puts(const char* text);
void both_putc(char c);

void set_color(const char* text);
void clear_screen();
// The speaker's two tones when the caller asked for the page bell, and a
// BEL to the caller's terminal.
void sound_bell();
void erase_chars(std::int16_t count);
void cursor_back(std::uint8_t keep, std::int16_t count);
void fill_blanks(char* buffer, std::int16_t length);
char* trim_right(char* text);
