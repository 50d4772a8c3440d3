// How a run ended, as the run log's closing line names it, and what the door
// records of its run for that line: the outcome with its reason, the number
// asked for and the dial attempts. The record asks for it at program end.
#pragma once

#include <cstdint>
#include <string>

enum class Outcome : std::uint8_t {
  none,
  verified,
  declined,
  recheck_failed,
  failed_dial,  // "dial-failed"; dial_failed is the flag the dialer raises
  refused,
  lost_carrier,
  expired,
  no_response,
  sent_back,
  refused_number,  // no number the caller gave could be called back
  code_failed,     // the code sent by text was not typed back (three tries, or too late)
  send_failed,     // the code could not be sent
  cannot_verify,   // no way to verify a caller on this line
  error,
};
const char* outcome_name(Outcome o);

// Told once, when the record asks for the closing line: the outcome the run
// ends with, the dial attempts, and whether the run was stopped from outside
// (then nothing may wait). What the application keeps beside the log (the
// record of callbacks, the drop file) is finished here, whatever ended the run.
using SettleHook = void (*)(Outcome o, int attempts, bool stopped);
void on_run_settled(SettleHook hook);

// The record closes the run with what is recorded here from now on, also
// when nothing is (an error, "the door ended without saying why").
void install_run_account();

// The last outcome wins, with two exceptions that keep the story true: the
// door runtime's own ends (expired, no response, sent back) do not replace an
// outcome already recorded (they come during the goodbye, or after a failed
// dial), and a second failed-dial record keeps the first one's words. A
// reason is the operator's words: its control characters are dropped, so
// text from outside comes in as outcome_words has it.
void log_outcome(Outcome o, const char* reason);
// The outcome, followed by what the host said about the line, or by
// `otherwise` when it said nothing (and `otherwise` is given).
void log_line_outcome(Outcome o, const char* reason, const char* otherwise = nullptr);
// The outcome for a file that could not be read: `what`, the host path the
// DOS path names and the system's reason.
void log_file_outcome(Outcome o, const char* what, const char* dos_path);

// Text from outside (a caller's name) for a reason: code page 437 as UTF-8,
// control characters escaped, so that it is one line wherever it goes.
std::string outcome_words(const char* dos_text);

// The number as typed (code page 437).
void log_number(const char* number);
// How the caller is being verified ("callback", "sms"), for the closing
// line's method field; none until the door chose one.
void log_method(const char* method);
void log_attempt(int attempt);
// The last attempt logged (0: none).
int logged_attempts();
