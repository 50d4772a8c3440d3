#include "app/text_code.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/config.h"
#include "app/number_check.h"
#include "core/door_handlers.h"
#include "core/flags.h"
#include "door/door32.h"
#include "door/outcome.h"
#include "door/timelimit.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "sms/code.h"
#include "sms/message.h"
#include "sms/sender.h"
#include "term/field.h"
#include "term/more.h"
#include "term/output.h"

namespace {

sms::LineOpener gsm_open;
std::string gsm_name;
bool telnet_line;

// The code the caller was sent, and when: it lives for this run alone.
sms::Code code;
std::int64_t sent_at;
// The last warning said to the operator, not said again.
std::string last_warning;

// How often the door's duties run while it waits on the GSM modem: a tick.
constexpr std::int64_t kDutyStepNs = 55'000'000;

void note(const std::string& text) { pc::log_note(text.c_str()); }

// The operator's matter: standard error and the log.
void warn(const std::string& text) {
  if (text == last_warning) return;
  last_warning = text;
  pc::log_note(text.c_str());
  pc::dos_stderr(text.c_str());
}

std::string caller_name() { return outcome_words(caller_info.user_name.c_str()); }

// What the door keeps doing while the caller waits on the GSM modem: the
// carrier watched, the status clock and the time limit, the sysop's keys.
// The caller's own keys wait in the ring for the field that follows.
void keep_duties() {
  door_handlers.update_status_clock();
  check_time_left();
  if (!caller_info.local_mode) check_carrier();
  if (com_rx_empty() && pc::bios_key_ready()) (void)door_handlers.get_key();
}

void duty_wait(pc::Nanos deadline) {
  const std::int64_t step = pc::machine_time() + kDutyStepNs;
  pc::idle_until(deadline < step ? deadline : step);
  keep_duties();
}

void forget_code() {
  volatile char* p = code.data();
  for (std::size_t i = 0; i < code.size(); ++i) p[i] = 0;
}

// Both ends, in bright red with the bell, as a refused number is told.
void tell_trouble(const char* text) {
  set_color(color_bright_red);
  door_print(text, 1, 1);
}

CodeSend fail(const char* caller_text, const std::string& why) {
  finish_number_row("send-failed");
  tell_trouble(caller_text);
  log_outcome(Outcome::send_failed, why.c_str());
  // Time to read the line before the goodbye clears the screen.
  wait_ticks(54);
  return CodeSend::failed;
}

constexpr const char kCannotSend[] = "\r\n Codes cannot be sent from this BBS just now.";
constexpr const char kTryLater[] = "\r\n The code could not be sent just now. Please try again later.";

}  // namespace

void set_gsm_line(sms::LineOpener open, std::string name) {
  gsm_open = std::move(open);
  gsm_name = std::move(name);
}

bool gsm_line_set() { return static_cast<bool>(gsm_open); }

void set_caller_line_telnet(bool telnet) { telnet_line = telnet; }

bool caller_line_has_modem() {
  if (telnet_line) return false;
  if (caller_info.door32) return caller_info.comm_type == kCommSerial;
  return true;
}

bool ask_for_code() { return ask_after_welcome("Do you wish to be sent a code by text message? (Y/n) "); }

CallbackNumber enter_mobile_number() { return enter_phone_number("Enter your mobile number: "); }

CodeSend send_code(const CallbackNumber& number) {
  const std::string to = allowed_number();
  const std::string shown = outcome_words(number.callback_number.c_str());
  if (!gsm_open) return fail(kCannotSend, "no GSM modem is set ([gsm] line) to send a code to " + shown);
  if (!sms::new_code(code))
    return fail(kCannotSend, "no code could be drawn for " + shown + ": the system's random source failed");

  set_color(color_bright_yellow);
  door_print("\r\n Sending the code, please wait...", 0, 1);
  const sms::Now now = [] { return static_cast<pc::Nanos>(pc::machine_time()); };
  bool in_use = false;
  const sms::LineOpener open = [&in_use](std::string* error, bool* held) {
    auto line = gsm_open(error, held);
    in_use = *held;
    return line;
  };
  sms::LineWait w = sms::open_line_waiting(open, now, duty_wait);
  if (!w.line) {
    forget_code();
    const std::string why = "the GSM modem " + gsm_name + " cannot be used: " + w.error;
    // Held by another node all along: nothing the sysop must mend.
    const bool busy = in_use;
    if (!busy) warn(why);
    return fail(busy ? "\r\n The text message service is busy. Please try again later." : kCannotSend,
                why + "; no code sent to " + shown);
  }
  if (w.tries > 1)
    note("waited " + std::to_string(w.waited / pc::kSecond) + " seconds for the GSM modem " + gsm_name +
         " (another node was using it)");

  sms::SendResult r;
  {
    const policy::Policy& p = door_policy();
    std::string text = sms::compose_message(p.gsm.message, pc::text_from_dos(port_settings.bbs_name.c_str()),
                                            code.data());
    sms::SenderTiming timing;
    timing.bps = p.gsm.rate;
    sms::Sender sender(*w.line, now, timing);
    r = sender.send(to, text, duty_wait);
    std::fill(text.begin(), text.end(), '\0');
  }
  // The modem is another node's again.
  w.line.reset();

  if (r.sent || r.failure == sms::Failure::no_report) {
    sent_at = pc::machine_time();
    if (r.sent)
      note("code sent to " + to + " through the GSM modem " + gsm_name + ": " + r.words());
    else
      note("a code to " + to + " may have gone through the GSM modem " + gsm_name + ": " + r.words());
    set_color(color_bright_cyan);
    door_print(" A code has been sent to ", 0, 0);
    door_print(number.callback_number.c_str(), 0, 1);
    if (!r.sent) {
      set_color(color_bright_yellow);
      door_print(" It may take a few minutes to arrive.", 0, 1);
    }
    return CodeSend::sent;
  }
  forget_code();
  const std::string why = "no code sent to " + to + " through the GSM modem " + gsm_name + ": " + r.words();
  switch (r.blame()) {
    case sms::Blame::number:
      note(why);
      finish_number_row("send-failed");
      tell_trouble("\r\n That number cannot take a text message.");
      return CodeSend::other_number;
    case sms::Blame::later:
      return fail(kTryLater, why);
    case sms::Blame::set_up:
    case sms::Blame::message:
    case sms::Blame::modem:
      break;
  }
  warn(why);
  return fail(kCannotSend, why);
}

bool enter_code(const CallbackNumber& number) {
  const std::string shown = outcome_words(number.callback_number.c_str());
  for (int tries = 1;; ++tries) {
    set_color(color_bright_green);
    door_print("\r\nEnter the code you were sent:", 0, 0);
    char typed[8];
    fill_blanks(typed, sms::kCodeDigits + 1);
    ++hide_input;
    input_field(typed, "999999", 0, nullptr, 0);
    --hide_input;
    const bool late = pc::machine_time() - sent_at > kCodeLifeNs;
    // Every digit compared, right or wrong, so the time says nothing of them.
    unsigned differ = 0;
    for (int i = 0; i < sms::kCodeDigits; ++i)
      differ |= static_cast<unsigned char>(typed[i] ^ code[static_cast<std::size_t>(i)]);
    std::memset(typed, 0, sizeof typed);
    if (late) {
      forget_code();
      tell_trouble("\r\n That code has expired.");
      const std::string why = "the code sent to " + shown + " for " + caller_name() + " expired after " +
                              std::to_string(kCodeLifeNs / (60 * pc::kSecond)) + " minutes";
      log_outcome(Outcome::code_failed, why.c_str());
      return false;
    }
    if (differ == 0 && code[0] != 0) {
      forget_code();
      return true;
    }
    set_color(color_bright_red);
    door_print("\r\n Wrong code! ", 1, 0);
    if (tries >= kCodeTries) break;
    char left[40];
    const int n = kCodeTries - tries;
    std::snprintf(left, sizeof left, " Only %d %s left.\r\n", n, n == 1 ? "try" : "tries");
    set_color(color_bright_yellow);
    door_print(left, 1, 1);
  }
  forget_code();
  set_color(color_bright_white);
  door_print("\r\n Sorry, you have failed to enter the code you were sent.", 1, 1);
  const std::string why = "the code sent to " + shown + " was not typed back by " + caller_name() + " in " +
                          std::to_string(kCodeTries) + " tries";
  log_outcome(Outcome::code_failed, why.c_str());
  return false;
}
