// A code sent by text message through a GSM modem, and typed back: how a
// caller is verified where no modem stands behind the line (a telnet node),
// and on a modem line too when the policy says so.
#pragma once

#include <cstdint>
#include <string>

#include "app/callback.h"
#include "sms/line_wait.h"

// The GSM modem's line as the wiring opens it (a device under its lock, a
// network serial port, the simulated modem), and its name for the log. No
// opener: there is no GSM modem.
void set_gsm_line(sms::LineOpener open, std::string name);
bool gsm_line_set();

// The wiring opened the caller's line as a telnet connection: no modem
// stands behind it.
void set_caller_line_telnet(bool telnet);
// Whether a modem stands behind the caller's line: DOOR.SYS's lines (local
// mode too) unless opened as telnet, and DOOR32.SYS's serial ones.
bool caller_line_has_modem();

// How long a code may be typed back after it was sent, at most.
constexpr std::int64_t kCodeLifeNs = 10LL * 60 * 1'000'000'000;
// Codes typed before the run ends as code-failed.
constexpr int kCodeTries = 3;

// False when the caller answers N.
bool ask_for_code();
// The mobile number as the field takes it, in the callback number's field.
CallbackNumber enter_mobile_number();

enum class CodeSend : std::uint8_t {
  sent,          // the modem took it (or may have: see send_code)
  other_number,  // the number is the trouble, and the caller was told: another may do
  failed,        // no code can be sent now; the run's outcome says why
};
// Draws a new code and sends it to the number the check allowed, waiting
// for the GSM modem a bounded time; the caller reads what became of it.
// The door's duties go on meanwhile: the carrier, the status clock, the
// time limit and the sysop's keys.
CodeSend send_code(const CallbackNumber& number);
// The code typed back, at most kCodeTries times: true when it was. A wrong
// third code, or one typed too late, records code-failed.
bool enter_code(const CallbackNumber& number);
