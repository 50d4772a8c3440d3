#include "app/flow.h"

#include <string>

#include "app/access.h"
#include "app/callback.h"
#include "app/config.h"
#include "app/dialer.h"
#include "app/install_handlers.h"
#include "app/number_check.h"
#include "app/recheck.h"
#include "app/run_end.h"
#include "app/text_code.h"
#include "core/flags.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "policy/verdict.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "serial/timing.h"
#include "term/more.h"
#include "term/output.h"

namespace {

// The configuration's later lines have been read: the access mode is known.
bool settings_read;

// Who, where and how: the run's first line of its own (the node is the drop
// file's). A field not read yet when the run's first line comes is "-".
std::string start_line() {
  if (!drop_file_read) return "start caller=- port=- line=- rate=- access=-";
  std::string s = "start caller=" + pc::quote_field(pc::text_from_dos(caller_info.user_name.c_str()));
  // DOOR32.SYS's caller is the real name; the alias is the BBS's handle.
  if (caller_info.door32) s += " alias=" + pc::quote_field(pc::text_from_dos(caller_info.alias.c_str()));
  if (caller_info.local_mode) {
    s += " port=local";
  } else {
    const std::string line = pc::log_line_name();
    s += " port=COM" + std::to_string(caller_info.port_index + 1) +
         " line=" + (line.empty() ? std::string("-") : pc::quote_field(line)) +
         " rate=" + std::to_string(caller_info.door32 ? caller_info.line_rate : caller_info.port_rate);
  }
  s += " access=" + (settings_read ? std::to_string(callback_settings.access_mode) : std::string("-"));
  return s;
}

void log_end(Outcome o, const std::string& why) { log_outcome(o, why.c_str()); }

// The caller's name and the number in the operator's words.
std::string caller_name() { return outcome_words(caller_info.user_name.c_str()); }
std::string number_words(const CallbackNumber& number) {
  return outcome_words(number.callback_number.c_str());
}

// The reason goes to the sysop alone; the caller is handed back silently.
std::int16_t refuse(const char* reason) {
  log_end(Outcome::refused, "refused " + caller_name() + ": " + reason);
  local_puts(color_bright_red);
  local_puts(reason);
  return -99;
}

std::int16_t decline(const char* what) {
  log_end(Outcome::declined, std::string(what) + " declined by " + caller_name());
  return 0;
}

// No modem behind the line and no GSM modem: back to the BBS, as after a
// declined callback.
std::int16_t cannot_verify() {
  log_end(Outcome::cannot_verify, caller_name() + " cannot be verified here: no modem stands behind the line "
                                  "and no GSM modem is set ([gsm] line)");
  clear_screen();
  set_color(color_bright_cyan);
  door_print("\r\n Your number cannot be verified on this connection.", 0, 1);
  wait_ticks(54);
  return 0;
}

enum class Way : std::uint8_t { callback, text, none };

// The callback where a modem stands behind the line, unless the policy
// sends codes there too; a code by text message where none does.
Way way_to_verify() {
  const bool text = gsm_line_set();
  if (caller_line_has_modem()) return text && door_policy().gsm.text_on_modem_lines ? Way::text : Way::callback;
  return text ? Way::text : Way::none;
}

// The code by text message: the question, the mobile number (asked again
// while the policy refuses one, or the modem cannot reach it), the send,
// the code typed back; on a modem line the password as after a callback.
std::int16_t verify_by_text() {
  log_method(policy::method_name(policy::Method::sms));
  if (!ask_for_code()) return decline("text message");
  CallbackNumber number;
  for (;;) {
    number = enter_mobile_number();
    const NumberCheck c = check_number(number, policy::Method::sms);
    if (c == NumberCheck::end_run) return 0;
    if (c == NumberCheck::ask_again) continue;
    const CodeSend sent = send_code(number);
    if (sent == CodeSend::sent) break;
    if (sent == CodeSend::failed) return 0;
    if (!another_number_allowed()) {
      log_end(Outcome::send_failed, "no code could be sent to the numbers " + caller_name() + " gave, the last " +
                                        number_words(number));
      wait_ticks(54);
      return 0;
    }
  }
  const std::string sent_to = number_words(number);
  if (!enter_code(number)) {
    // Ended as a failed re-check ends, but the line is not dropped: nobody
    // was called.
    wait_ticks(30);
    return 0;
  }
  if (caller_line_has_modem() && password_recheck() == 1) {
    log_end(Outcome::recheck_failed, "the password re-check failed after the code sent to " + sent_to);
    ++hang_up_on_exit;
    wait_ticks(30);
    return 0;
  }
  log_end(Outcome::verified, "verified by text: " + caller_name() + " at " + sent_to +
                                 (caller_info.local_mode ? std::string(" (local mode)") : std::string()));
  return 0;
}

// The dial, then the password on the new connection. After a failed dial the
// re-check still runs: the sysop has it, the line is kept quiet (or the
// caller still has it, when the dial string did not fit).
std::int16_t call_back(const CallbackNumber& number) {
  const std::string called = number_words(number);
  const bool connected = dial_caller(number) == 1;
  if (!connected) log_end(Outcome::failed_dial, "no connection to " + called);
  if (password_recheck() == 1) {
    if (connected) log_end(Outcome::recheck_failed, "the password re-check failed after the callback to " + called);
    ++hang_up_on_exit;
    wait_ticks(30);
  } else if (connected) {
    const std::string how = caller_info.local_mode ? std::string(" (local mode, no dial)")
                                                   : " on attempt " + std::to_string(logged_attempts());
    log_end(Outcome::verified, "callback verified: " + caller_name() + " at " + called + how);
  }
  return 0;
}

}  // namespace

std::int16_t verify_caller() {
  if (const char* refusal = access_check()) return refuse(refusal);
  switch (way_to_verify()) {
    case Way::text: return verify_by_text();
    case Way::none: return cannot_verify();
    case Way::callback: break;
  }
  log_method(policy::method_name(policy::Method::callback));
  if (!ask_callback()) return decline("callback");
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

void begin_run_log() { pc::log_opening(start_line); }

void ringbak_main(int argc, char** argv) {
  install_door_handlers();
  begin_run_log();
  const char* path = argc > 1 ? argv[1] : "RINGBAK.CNF";
  pc::DosFile* f = read_port_settings(path);
  door_start();
  read_callback_settings(f);
  settings_read = true;
  pc::dos_fclose(f);
  pc::log_start();
  program_exit(verify_caller());
}
