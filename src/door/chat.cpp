#include "door/chat.h"

#include <cstring>

#include "core/door_handlers.h"
#include "door/dropfile.h"
#include "door/timelimit.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "term/more.h"
#include "term/output.h"

namespace {

// The chat line: its width, the column reached and the word being typed,
// which moves to the next line whole when it meets the edge.
std::int8_t chat_width;
std::int8_t chat_column;
char chat_word[90];
// One more than the letters held: 1 means a space has just been typed, and 0 that no word is being
// followed. After a space, "ab" makes it 3.
std::int8_t chat_word_len;

constexpr std::int8_t kChatWidth = 76;
constexpr KeyCode kEsc = 27;
constexpr KeyCode kCtrlX = 24;
constexpr KeyCode kCtrlK = 11;
constexpr std::int16_t kBackspace = 8;
constexpr std::int16_t kDelete = 127;
constexpr std::int16_t kEnter = 13;

void forget_word() {
  std::memset(chat_word, 0, sizeof chat_word);
  chat_word_len = 0;
}

void show_both(char c) {
  local_putc(c);
  if (!caller_info.local_mode) com_putc(static_cast<unsigned char>(c));
}

// The sysop's keys waiting at the console, read as every prompt reads keys,
// so the sysop keys act in the chat too. The caller's bytes that key input
// takes first meanwhile are shown in the sysop's colour.
KeyCode sysop_side(KeyCode last) {
  if (!pc::bios_key_ready()) return last;
  set_color(color_bright_green);
  while (pc::bios_key_ready()) {
    last = door_handlers.get_key();
    if (last == kEsc || last == kCtrlX || last == kCtrlK) break;
    if (last == 0 || last == kKeyCtrlF10) continue;
    if (last == kKeyStatusPage) {
      set_color(color_bright_green);
      continue;
    }
    chat_put(last);
  }
  return last;
}

KeyCode caller_side(KeyCode last) {
  if (caller_info.local_mode || com_rx_empty()) return last;
  set_color(color_bright_white);
  while (!com_rx_empty()) {
    const int byte = com_getc();
    if (byte < 0) break;
    last = static_cast<KeyCode>(byte);
    // Ctrl-X lets the caller end the chat too, and it is not shown.
    if (last == kCtrlX) break;
    if (last != 0) chat_put(last);
  }
  return last;
}

}  // namespace

void sysop_chat() {
  chat_active = 1;
  chat_width = kChatWidth;
  chat_column = 0;
  chat_word_len = 0;
  KeyCode last = 0;
  chat_time_credit(1);
  const std::uint8_t paging = more_active;

  set_color(color_bright_green);
  new_lines(2);
  door_print("Hi, This Is ", 0, 0);
  door_print(caller_info.sysop_name.c_str(), 1, 1);
  new_lines(1);

  while (last != kEsc && last != kCtrlX) {
    last = sysop_side(last);
    last = caller_side(last);
  }

  // Cleared before chat_time_credit(0), whose time check returns at once while a chat is active.
  chat_active = 0;
  more_active = paging;
  // The chat must not count as silence in check_inactivity.
  last_input_time = pc::dos_calendar_seconds();
  chat_time_credit(0);
  set_color(color_bright_yellow);
}

void chat_put(std::int16_t ch) {
  if (chat_width != 0) {
    if (ch == ' ') {
      std::memset(chat_word, 0, sizeof chat_word);
      chat_word_len = 1;
      if (chat_column >= chat_width) {
        // A space at the end of a full line starts the next one instead.
        chat_word_len = 0;
        ch = kEnter;
      }
    } else if (chat_word_len != 0 && ch != kBackspace && ch != kDelete) {
      if (chat_word_len < static_cast<std::int8_t>(sizeof chat_word)) {
        chat_word[chat_word_len - 1] = static_cast<char>(ch);
        ++chat_word_len;
      }
    }
  }
  if (ch == kBackspace || ch == kDelete) {
    if (chat_column > 0) {
      erase_chars(1);
      --chat_column;
      if (chat_word_len > 0) --chat_word_len;
    }
    return;
  }
  if (chat_width != 0 && chat_column >= chat_width && ch != kEnter) {
    // No word is being followed, so only this character moves down: a length of 2 means one
    // letter.
    if (chat_word_len == 0) {
      chat_word[0] = static_cast<char>(ch);
      chat_word_len = 2;
    }
    chat_wrap_word();
    return;
  }
  show_both(static_cast<char>(ch));
  ++chat_column;
  if (ch == kEnter) {
    pc::dos_stdout("\n");
    if (!caller_info.local_mode) com_putc(10);
    chat_column = 0;
    forget_word();
  }
}

void chat_wrap_word() {
  const int n = chat_word_len - 1;
  if (n < 0) return;
  chat_word[n < static_cast<int>(sizeof chat_word) ? n : static_cast<int>(sizeof chat_word) - 1] = 0;
  // The newest letter was never shown, so one fewer is erased: "abc" meeting the edge at its c has
  // n = 3 and rubs out two.
  for (int i = 0; i < n - 1; ++i) erase_chars(1);
  screen_puts("\r\n");
  screen_puts(chat_word);
  if (!caller_info.local_mode) {
    com_puts("\r\n");
    com_puts(chat_word);
  }
  ++more_lines;
  chat_column = static_cast<std::int8_t>(n);
  forget_word();
}
