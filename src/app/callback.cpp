#include "app/callback.h"

#include <cstdio>

#include "app/access.h"
#include "app/dialer.h"
#include "app/recheck.h"
#include "app/run_end.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "serial/timing.h"
#include "term/field.h"
#include "term/more.h"
#include "term/output.h"

FixedText<13> callback_number;
FixedText<3> area_code;

namespace {

void log_end(Outcome o, const char* format, const char* text) {
  char why[160];
  std::snprintf(why, sizeof why, format, text);
  log_outcome(o, why);
}

}  // namespace

void ask_callback() {
  char answer[2] = " ";
  clear_screen();
  show_file("WELCOME");
  set_color(color_bright_cyan);
  door_print("Do you wish to be called back? (Y/n) ", 0, 0);
  input_field(answer, "X", 0, nullptr, 0);
  if (answer[0] == 'N' && answer[1] == 0) {
    log_end(Outcome::declined, "callback declined by %s", caller_info.user_name.c_str());
    program_exit(0);
  }
  callback_request();
}

void callback_request() {
  set_color(color_bright_white);
  fill_blanks(work_text, 14);
  door_print("Enter number to call: ", 0, 0);
  input_field(work_text, "(999)999-9999", 0, phone_validator, 0);
  callback_number.assign(work_text);
  area_code.assign(work_text + 1, 3);
  log_number(callback_number.c_str());
  clear_screen();
  show_file("precal");
  set_color(color_bright_cyan);
  door_print(" You will be called at ", 0, 0);
  door_print(callback_number.c_str(), 0, 1);
  new_lines(1);
  press_any_key();
  wait_ticks(18);
  ++dialing;
  const bool connected = dial_caller() == 1;
  if (connected)
    --dialing;
  else
    log_end(Outcome::failed_dial, "no connection to %s", callback_number.c_str());
  if (password_recheck() == 1) {
    if (connected)
      log_end(Outcome::recheck_failed, "the password re-check failed after the callback to %s",
              callback_number.c_str());
    ++hang_up_on_exit;
    wait_ticks(30);
  } else if (connected) {
    char how[40] = " (local mode, no dial)";
    if (!caller_info.local_mode) std::snprintf(how, sizeof how, " on attempt %d", logged_attempts());
    char at[80];
    std::snprintf(at, sizeof at, "%s at %s%s", caller_info.user_name.c_str(), callback_number.c_str(), how);
    log_end(Outcome::verified, "callback verified: %s", at);
  }
  program_exit(0);
}

std::int16_t phone_validator(const char* text) {
  for (int i = 0; text[i]; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') continue;
    if (i == 0 || i == 4 || i == 8) continue;
    sound_bell();
    return static_cast<std::int16_t>(i + 1);
  }
  if (text[0] && text[1] && text[2] && text[3] && text[1] == text[2] && text[2] == text[3]) return 2;
  return 0;
}
