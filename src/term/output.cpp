#include "term/output.h"

#include "core/records.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "term/screen.h"

const char color_black[] = "\x1b[0;30m";
const char color_red[] = "\x1b[0;31m";
const char color_green[] = "\x1b[0;32m";
const char color_yellow[] = "\x1b[0;33m";
const char color_blue[] = "\x1b[0;34m";
const char color_magenta[] = "\x1b[0;35m";
const char color_cyan[] = "\x1b[0;36m";
const char color_white[] = "\x1b[0;37m";
const char color_bright_black[] = "\x1b[0;1;30m";
const char color_bright_red[] = "\x1b[0;1;31m";
const char color_bright_green[] = "\x1b[0;1;32m";
const char color_bright_yellow[] = "\x1b[0;1;33m";
const char color_bright_blue[] = "\x1b[0;1;34m";
const char color_bright_magenta[] = "\x1b[0;1;35m";
const char color_bright_cyan[] = "\x1b[0;1;36m";
const char color_bright_white[] = "\x1b[0;1;37m";

namespace {

constexpr char kBel = 7;
constexpr char kBackspace = 8;
constexpr char kFormFeed = 12;
constexpr const char* kEraseStep = "\b \b";
constexpr const char* kAnsiLeft = "\x1b[1D";

}  // namespace

void local_putc(char c) { pc::dos_direct_out(c); }

void screen_puts(const char* text) {
  for (const char* p = text; *p; ++p) pc::dos_direct_out(*p);
}

void local_puts(const char* text) {
  screen_puts(text);
  pc::log_text(text);
}

void both_puts(const char* text) {
  screen_puts(text);
  if (!caller_info.local_mode) com_puts(text);
}

void both_putc(char c) {
  local_putc(c);
  if (!caller_info.local_mode) com_putc(static_cast<unsigned char>(c));
}

void set_color(const char* text) {
  if (!caller_info.ansi_enabled) return;
  both_puts(text);
}

void clear_screen() {
  clear_text_area();
  if (caller_info.local_mode) return;
  if (caller_info.ansi_enabled) {
    com_puts("\x1b[2J");
  } else {
    com_putc(kFormFeed);
  }
}

void sound_bell() {
  if (caller_info.page_bell) two_tone_beep();
  if (!caller_info.local_mode) com_putc(kBel);
}

void erase_chars(std::int16_t count) {
  for (std::int16_t i = 0; i < count; ++i) both_puts(kEraseStep);
}

void cursor_back(std::uint8_t keep, std::int16_t count) {
  // The first step is taken whatever the count says.
  do {
    if (!keep) {
      both_puts(kEraseStep);
    } else if (caller_info.ansi_enabled) {
      both_puts(kAnsiLeft);
    } else {
      both_putc(kBackspace);
    }
  } while (--count > 0);
}

void fill_blanks(char* buffer, std::int16_t length) {
  if (length < 1) return;
  for (std::int16_t i = 0; i < length - 1; ++i) buffer[i] = ' ';
  buffer[length - 1] = 0;
}

char* trim_right(char* text) {
  char* end = text;
  for (char* p = text; *p; ++p)
    if (*p != ' ') end = p + 1;
  *end = 0;
  return text;
}
