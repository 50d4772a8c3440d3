#include "door/keys.h"

#include <algorithm>
#include <cstdio>

#include "door/chat.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "door/status.h"
#include "door/timelimit.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "serial/com.h"
#include "term/more.h"
#include "term/output.h"

namespace {

// The current directory with its drive, as it is put back after the shell.
constexpr std::size_t kDirBuffer = 60;

KeyCode dos_shell() {
  new_lines(2);
  door_print(caller_info.sysop_name.c_str(), 0, 0);
  door_print(" Has Exited To Dos, Please Wait ...", 1, 1);

  char dir[kDirBuffer];
  char cwd[kDirBuffer - 3];  // room for "X:\" in front
  const int drive = pc::dos_get_drive();
  const bool dir_saved = pc::dos_get_cwd(cwd, sizeof cwd) == 0;
  // The directory comes without its drive or leading backslash: drive 2 and GAMES give C:\GAMES.
  if (dir_saved) std::snprintf(dir, sizeof dir, "%c:\\%s", 'A' + drive, cwd);

  pc::dos_exec_shell("COMMAND");

  pc::dos_set_drive(drive);
  if (dir_saved) pc::dos_chdir(dir);
  clear_text_area();
  draw_status(0);
  // Time spent in the shell is not counted as the caller's silence.
  last_input_time = pc::dos_calendar_seconds();
  new_lines(1);
  door_print("I'm Back!", 1, 1);
  // To the prompt that was reading, the shell looks like Enter.
  return 13;
}

void log_credit(const char* what) {
  char line[64];
  std::snprintf(line, sizeof line, "sysop: %s (credit now %d)", what, caller_info.time_credit);
  pc::log_note(line);
}

KeyCode sysop_key(KeyCode key) {
  switch (key) {
    case kKeyF5: {
      pc::log_note("sysop: F5, DOS shell");
      const KeyCode k = dos_shell();
      pc::log_note("sysop: back from the DOS shell");
      return k;
    }
    case kKeyF8:
      pc::log_note("sysop: F8, back to the BBS");
      log_outcome(Outcome::sent_back, "the sysop sent the caller back to the BBS");
      new_lines(1);
      set_color(color_bright_red);
      door_print("Returning You To The BBS", 1, 1);
      door_exit(0);
    case kKeyF10:
      if (chat_active) return 0;
      pc::log_note("sysop: F10, chat");
      sysop_chat();
      pc::log_note("sysop: chat ended");
      return 13;
    case kKeyHome:
      draw_status(0);
      return kKeyStatusPage;
    case kKeyUp:
      caller_info.time_credit = static_cast<std::int16_t>(caller_info.time_credit + 5);
      log_credit("Up, 5 minutes more");
      return 0;
    case kKeyEnd:
      draw_status(2);
      return kKeyStatusPage;
    case kKeyDown:
      caller_info.time_credit = static_cast<std::int16_t>(caller_info.time_credit - 5);
      log_credit("Down, 5 minutes less");
      return 0;
    case kKeyPgDn:
      draw_status(4);
      return kKeyStatusPage;
    case kKeyCtrlF10:
      return kKeyCtrlF10;
    default:
      return 0;
  }
}

KeyCode character(KeyCode c) {
  // Lower case becomes upper: 'y' (121) gives 'Y' (89). Chat keeps the case as typed.
  if (!chat_active && c >= 'a' && c <= 'z') return static_cast<KeyCode>(c - 32);
  return c;
}

}  // namespace

KeyCode get_key() {
  update_status_clock();
  check_time_left();
  // The caller's byte comes first; the console waits for the next call.
  if (!caller_info.local_mode) {
    if (!com_rx_empty()) {
      const int byte = com_getc();
      if (byte <= 0) return 0;
      return character(static_cast<KeyCode>(byte));
    }
    // A caller who hangs up in silence (no NO CARRIER from the modem, a
    // pty) is noticed here rather than at the next output.
    check_carrier();
  }
  if (!pc::bios_key_ready()) {
    // Until the clock or a limit can next act, only input changes this wait.
    pc::idle_hint(std::min(next_clock_write(), next_limit_check()));
    return 0;
  }
  const KeyCode key = read_local_key();
  if (key >= 1 && key <= 254) return character(key);
  return sysop_key(key);
}
