#include "door/outcome.h"

#include <string>

#include "pc/dos_files.h"
#include "pc/run_log.h"

namespace {

Outcome outcome = Outcome::none;
std::string reason;
std::string number;
std::string method;
int attempts;
SettleHook settle_hook;

bool is_weak(Outcome o) {
  return o == Outcome::expired || o == Outcome::no_response || o == Outcome::sent_back;
}

// A control character in `why` is the door's own line end: outside text has
// come in as words already.
void keep(Outcome o, const std::string& why) {
  if (outcome != Outcome::none && is_weak(o)) return;
  if (outcome == Outcome::failed_dial && o == Outcome::failed_dial) return;
  outcome = o;
  reason = pc::printable_text(why);
}

// The closing line's fields in their order; a new one goes here.
std::string closing_fields() {
  std::string f;
  const auto add = [&f](const char* name, const std::string& value) {
    if (!f.empty()) f += ' ';
    f += name;
    f += '=';
    f += pc::quote_field(value);
  };
  add("outcome", outcome_name(outcome));
  add("reason", reason);
  add("number", number);
  add("attempts", std::to_string(attempts));
  if (!method.empty()) add("method", method);
  return f;
}

pc::Closing close_run(const pc::RunEnd& end) {
  // A stop from outside (a signal) has the last word.
  if (!end.stopped.empty()) keep(Outcome::error, std::string(end.stopped));
  int status = end.code;
  if (outcome == Outcome::verified && end.verified_exit != 0 && (end.code & 0xFF) == 0)
    status = end.verified_exit;
  if (outcome == Outcome::none) {
    outcome = Outcome::error;
    reason = "the door ended without saying why";
  }
  if (settle_hook) settle_hook(outcome, attempts, !end.stopped.empty());
  return {closing_fields(), reason, status};
}

// Whatever the door records is what the run closes with, even when the
// wiring reads the configuration before the door's entry.
void keep_account() { pc::log_account(close_run); }

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::verified: return "verified";
    case Outcome::declined: return "declined";
    case Outcome::recheck_failed: return "recheck-failed";
    case Outcome::failed_dial: return "dial-failed";
    case Outcome::refused: return "refused";
    case Outcome::lost_carrier: return "lost-carrier";
    case Outcome::expired: return "expired";
    case Outcome::no_response: return "no-response";
    case Outcome::sent_back: return "sent-back";
    case Outcome::refused_number: return "refused-number";
    case Outcome::code_failed: return "code-failed";
    case Outcome::send_failed: return "send-failed";
    case Outcome::cannot_verify: return "cannot-verify";
    case Outcome::none:
    case Outcome::error: break;
  }
  return "error";
}

void install_run_account() { keep_account(); }

void on_run_settled(SettleHook hook) { settle_hook = hook; }

void log_outcome(Outcome o, const char* why) {
  keep(o, why);
  keep_account();
}

void log_line_outcome(Outcome o, const char* why, const char* otherwise) {
  std::string s = why;
  const std::string trouble = pc::log_line_trouble();
  if (!trouble.empty()) s += ": " + trouble;
  else if (otherwise) s += std::string(": ") + otherwise;
  keep(o, s);
  keep_account();
}

void log_file_outcome(Outcome o, const char* what, const char* dos_path) {
  keep(o, std::string(what) + " " + pc::explain_unreadable(dos_path));
  keep_account();
}

std::string outcome_words(const char* dos_text) { return pc::escape_text(pc::text_from_dos(dos_text)); }

void log_number(const char* n) {
  number = pc::text_from_dos(n);
  keep_account();
}

void log_method(const char* m) {
  method = m;
  keep_account();
}

void log_attempt(int attempt) {
  attempts = attempt;
  keep_account();
}

int logged_attempts() { return attempts; }
