#include "app/flow.h"

#include <cstdio>
#include <string>

#include "app/access.h"
#include "app/callback.h"
#include "app/config.h"
#include "app/dialer.h"
#include "app/install_handlers.h"
#include "app/number_check.h"
#include "app/recheck.h"
#include "app/run_end.h"
#include "core/flags.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "serial/timing.h"
#include "term/output.h"

namespace {

// Who, where and how: the run's first line of its own (the node is the drop
// file's).
void log_door_start() {
  std::string s = "start caller=" + pc::quote_field(caller_info.user_name.c_str());
  if (caller_info.local_mode) {
    s += " port=local";
  } else {
    const std::string line = pc::log_line_name();
    s += " port=COM" + std::to_string(caller_info.port_index + 1) +
         " line=" + pc::quote_field(line.empty() ? "-" : line) +
         " rate=" + std::to_string(caller_info.port_rate);
  }
  s += " access=" + std::to_string(callback_settings.access_mode);
  pc::log_note(s.c_str());
}

void log_end(Outcome o, const char* format, const char* text) {
  char why[160];
  std::snprintf(why, sizeof why, format, text);
  log_outcome(o, why);
}

// The reason goes to the sysop alone; the caller is handed back silently.
std::int16_t refuse(const char* reason) {
  char why[160];
  std::snprintf(why, sizeof why, "refused %s: %s", caller_info.user_name.c_str(), reason);
  log_outcome(Outcome::refused, why);
  local_puts(color_bright_red);
  local_puts(reason);
  return -99;
}

std::int16_t decline() {
  log_end(Outcome::declined, "callback declined by %s", caller_info.user_name.c_str());
  return 0;
}

// The dial, then the password on the new connection. After a failed dial the
// re-check still runs: the sysop has it, the line is kept quiet.
std::int16_t call_back(const CallbackNumber& number) {
  const char* called = number.callback_number.c_str();
  ++dialing;
  const bool connected = dial_caller(number) == 1;
  if (connected)
    --dialing;
  else
    log_end(Outcome::failed_dial, "no connection to %s", called);
  if (password_recheck() == 1) {
    if (connected)
      log_end(Outcome::recheck_failed, "the password re-check failed after the callback to %s", called);
    ++hang_up_on_exit;
    wait_ticks(30);
  } else if (connected) {
    char how[40] = " (local mode, no dial)";
    if (!caller_info.local_mode) std::snprintf(how, sizeof how, " on attempt %d", logged_attempts());
    char at[80];
    std::snprintf(at, sizeof at, "%s at %s%s", caller_info.user_name.c_str(), called, how);
    log_end(Outcome::verified, "callback verified: %s", at);
  }
  return 0;
}

}  // namespace

std::int16_t verify_caller() {
  if (const char* refusal = access_check()) return refuse(refusal);
  if (!ask_callback()) return decline();
  // A refused number is asked for again, until one may be called or the
  // check ends the run.
  CallbackNumber number = enter_callback_number();
  for (;;) {
    const NumberCheck c = check_callback_number(number);
    if (c == NumberCheck::call) break;
    if (c == NumberCheck::end_run) return 0;
    number = enter_callback_number();
  }
  show_precall_screen(number);
  return call_back(number);
}

void ringbak_main(int argc, char** argv) {
  install_door_handlers();
  const char* path = argc > 1 ? argv[1] : "RINGBAK.CNF";
  pc::DosFile* f = read_port_settings(path);
  door_start();
  read_callback_settings(f);
  pc::dos_fclose(f);
  log_door_start();
  program_exit(verify_caller());
}
