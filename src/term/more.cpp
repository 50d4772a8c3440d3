#include "term/more.h"

#include <array>

#include "core/door_handlers.h"
#include "core/files.h"
#include "core/fixed_text.h"
#include "core/flags.h"
#include "core/records.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "term/key_input.h"
#include "term/output.h"
#include "term/screen.h"

std::int16_t more_lines;
std::uint8_t more_active;
std::uint8_t more_mode;
std::uint8_t more_nonstop;

namespace {

// Raised at a paging prompt: the file stops, or its page is drawn again.
std::uint8_t more_abort;
std::uint8_t more_redisplay;

constexpr int kCtrlK = 11;
constexpr int kCtrlX = 24;
constexpr int kCtrlZ = 26;
constexpr KeyCode kEnter = 13;
constexpr char kBel = 7;
constexpr std::int16_t kLineFeed = 10;

constexpr const char* kMoreAnsi =
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous\x1b[0m ";
constexpr const char* kMorePlain = "MORE - [Y]es, [N]o, [C]ontinous ";
constexpr const char* kMoreEraseAnsi = "\x1b[32D\x1b[K";
constexpr std::int16_t kMorePlainLength = 32;

constexpr const char* kMoreRedisplayAnsi =
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ";
constexpr const char* kMoreRedisplayPlain = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
constexpr const char* kMoreRedisplayEraseAnsi = "\x1b[45D\x1b[K";
constexpr std::int16_t kMoreRedisplayPlainLength = 45;

constexpr const char* kAnyKeyAnsi =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
constexpr const char* kAnyKeyPlain = "Press [Any Key] To Continue ";
constexpr const char* kAnyKeyEraseAnsi = "\x1b[28D\x1b[K";
constexpr std::int16_t kAnyKeyPlainLength = 28;

constexpr std::size_t kStreamBuffer = 4096;
// A display file's name, its G and the terminator fit 40 bytes.
constexpr std::size_t kNameMax = 38;

bool is_stop_key(int k) { return k == kCtrlK || k == kCtrlX; }

// The sysop's page and function keys act while text runs. A keypad digit
// shares the scan code of a page key but carries a character: key input
// takes it for that character, so it is left for the reader.
bool is_sysop_key(std::uint16_t key) {
  const std::uint8_t scan = static_cast<std::uint8_t>(key >> 8);
  const std::uint8_t ch = static_cast<std::uint8_t>(key);
  if (ch != 0) return false;
  return scan == 0x47 || scan == 0x49 || scan == 0x4F || scan == 0x51 ||
         (scan >= 0x3B && scan <= 0x44);
}

KeyCode upper(KeyCode k) { return (k >= 'a' && k <= 'z') ? static_cast<KeyCode>(k - 32) : k; }

}  // namespace

void new_lines(std::uint8_t count) {
  // A count of 0 still writes the one line break every call makes.
  if (count == 0) count = 1;
  for (unsigned i = 0; i < count; ++i) {
    both_puts("\r\n");
    more_check();
  }
}

void door_putc(std::int16_t ch) {
  both_putc(static_cast<char>(ch & 0xFF));
  if (ch == kLineFeed) more_check();
}

void door_print(const char* text, std::uint8_t bell, std::uint8_t newline) {
  both_puts(text);
  if (newline == 1) new_lines(1);
  if (bell == 1 && !caller_info.local_mode) com_putc(kBel);
}

void more_check() {
  ++more_lines;
  std::uint16_t waiting = 0;
  if (pc::bios_key_ready(&waiting) && is_sysop_key(waiting)) (void)door_handlers.get_key();

  const std::int16_t page = caller_info.page_length;
  if (more_lines < page) return;
  more_lines = 0;
  if (page <= 0) more_nonstop = 1;

  if (more_nonstop) {
    if (peek_key() && is_stop_key(door_handlers.get_key())) more_nonstop = 0;
    if (more_nonstop) return;
    if (page <= 0) {
      // Without paging there is no prompt to stop at: the stop key ends a
      // running display by itself, unless the file ('@') is not to be stopped.
      last_input_time = pc::dos_calendar_seconds();
      if (more_active && !more_abort && more_mode != 2) {
        more_abort = 1;
        new_lines(1);
      }
      return;
    }
  }

  last_input_time = pc::dos_calendar_seconds();
  if (!more_active) return;

  set_cursor_visible(1);
  if (more_mode == 2) {
    press_any_key();
    set_cursor_visible(0);
    return;
  }
  const bool redisplay = more_mode == 1;
  if (caller_info.ansi_enabled) {
    door_print(redisplay ? kMoreRedisplayAnsi : kMoreAnsi, 0, 0);
  } else {
    door_print(redisplay ? kMoreRedisplayPlain : kMorePlain, 0, 0);
  }

  KeyCode key;
  for (;;) {
    door_handlers.check_inactivity();
    key = upper(door_handlers.get_key());
    if (key == kEnter || key == ' ' || key == 'Y' || key == 'N' || key == 'C') break;
    if (key == 'R' && redisplay) break;
  }

  if (caller_info.ansi_enabled) {
    set_color(redisplay ? kMoreRedisplayEraseAnsi : kMoreEraseAnsi);
  } else {
    erase_chars(redisplay ? kMoreRedisplayPlainLength : kMorePlainLength);
  }
  set_color(color_bright_yellow);

  if (key == 'N') {
    new_lines(1);
    more_abort = 1;
    more_nonstop = 0;
  } else if (key == 'C') {
    more_nonstop = 1;
  } else if (key == 'R') {
    more_redisplay = 1;
  }
  set_cursor_visible(0);
}

void show_file(const char* name) {
  FixedText<kNameMax + 1> path;
  path.assign(name, kNameMax);
  if (caller_info.ansi_enabled) {
    const std::size_t n = path.length();
    path[n] = 'G';
    path[n + 1] = 0;
    // An ANSI variant that is no file (a FIFO, a device) counts as absent.
    if (file_missing(path.c_str()) || !pc::dos_is_regular_file(path.c_str())) path[n] = 0;
  }

  new_lines(1);
  door_handlers.update_status_clock();

  pc::DosFile* f = pc::dos_fopen(path.c_str(), "rb");
  if (!f) return;
  (void)pc::dos_setvbuf(f, kStreamBuffer);

  more_active = 1;
  more_abort = 0;
  more_nonstop = 0;
  more_lines = 0;
  set_color(color_bright_yellow);

  const int first = pc::dos_fgetc(f);
  bool at_end = first < 0;
  if (first == '{') {
    more_active = 0;
  } else if (first == '@') {
    more_mode = 2;
  } else if (!at_end) {
    if (first != kCtrlZ) door_putc(static_cast<std::int16_t>(first));
    more_mode = 1;
  }

  set_cursor_visible(0);

  while (!at_end && !more_abort) {
    const int c = pc::dos_fgetc(f);
    if (c < 0) break;
    if (c != kCtrlZ) door_putc(static_cast<std::int16_t>(c));

    if (more_redisplay) {
      pc::dos_rewind(f);
      more_redisplay = 0;
    }
    if (more_mode == 2) continue;

    if (peek_key()) {
      int key = 0;
      if (pc::bios_key_ready()) {
        key = read_local_key();
      }
      const bool local_ends_step = more_nonstop && key != 0 && !is_stop_key(key);
      if (!local_ends_step && !caller_info.local_mode && !com_rx_empty()) key = com_getc();
      if (is_stop_key(key)) {
        more_lines = 0;
        new_lines(1);
        break;
      }
    }
  }

  more_active = 0;
  set_cursor_visible(1);
  pc::dos_fclose(f);

  more_mode = 0;
  more_redisplay = 0;
  new_lines(1);
}

void press_any_key() {
  door_print(caller_info.ansi_enabled ? kAnyKeyAnsi : kAnyKeyPlain, 0, 0);
  last_input_time = pc::dos_calendar_seconds();
  for (;;) {
    door_handlers.check_inactivity();
    const KeyCode key = door_handlers.get_key();
    if ((key >= 32 && key <= 126) || key == kEnter || is_stop_key(key)) break;
  }
  if (caller_info.ansi_enabled) {
    set_color(kAnyKeyEraseAnsi);
  } else {
    erase_chars(kAnyKeyPlainLength);
  }
  set_color(color_bright_yellow);
}
