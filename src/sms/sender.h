// A text message sent through a GSM modem in text mode (3GPP TS 27.005),
// and the modem asked how it stands, over any serial line (a host tty, a
// network serial port, the simulated modem) on the machine's clock.
//
// A send, in its stages:
//   settling    ESC, and whatever the modem says for a moment dropped: a
//               node that went away at the prompt leaves no text half typed
//   echo_off    ATE0                     OK
//   errors      AT+CMEE=1                OK (an ERROR is taken: errors then
//                                        come as plain ERROR, without a number)
//   text_mode   AT+CMGF=1                OK
//   charset     AT+CSCS="GSM"            OK (an ERROR is taken: the text is
//                                        the same in every character set)
//   recipient   AT+CMGS="<E.164>"        the prompt "> "; none in time: ESC,
//   abandoning                           and the modem's last words dropped
//   message     the text and Ctrl-Z      +CMGS: <reference>, then OK
// An error (ERROR, +CMS ERROR: n, +CME ERROR: n) or a wait run out ends it
// with the failure said in words. The status query is settling, echo_off,
// errors, then AT+CPIN? (sim), AT+CREG? (network) and AT+CSCA? (centre),
// each answer kept, an error to one of them kept as its answer.
//
// Every wait has its deadline on the caller's clock. A caller that runs
// its own waits calls step() until it returns false, waiting between calls
// at most until deadline(); send() and query() do that through the Wait the
// caller gives (on the door's machine, one that idles it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sms/modem_errors.h"

namespace sms {

// The caller's clock, and a wait on it that returns when something may have
// happened (a byte came, a timer ran, the line can take bytes again), at
// the latest at `deadline`.
using Now = std::function<pc::Nanos()>;
using Wait = std::function<void(pc::Nanos deadline)>;

struct SenderTiming {
  std::uint32_t bps = 115200;                 // the modem's serial rate, 8N1
  pc::Nanos settle = 300 * pc::kMillisecond;  // after the opening ESC
  pc::Nanos command = 5 * pc::kSecond;        // a command's OK or error
  pc::Nanos prompt = 5 * pc::kSecond;         // the "> " after AT+CMGS
  pc::Nanos report = 60 * pc::kSecond;        // +CMGS after the text: the network's word
  pc::Nanos abandon = 2 * pc::kSecond;        // the modem's last words after ESC
};

// The longest one send can take at these waits.
constexpr pc::Nanos longest_send(const SenderTiming& t) {
  return t.settle + 4 * t.command + t.prompt + (t.report > t.abandon ? t.report : t.abandon);
}

enum class Stage : std::uint8_t {
  idle,
  settling,
  echo_off,
  errors,
  text_mode,
  charset,
  recipient,
  message,
  abandoning,
  sim,
  network,
  centre,
  done,
};

enum class Failure : std::uint8_t {
  none,
  bad_number,  // not a number in E.164 form
  bad_text,    // not sendable as it is (sms/gsm_text.h)
  no_answer,   // the modem said nothing in time, or its line took no bytes
  refused,     // ERROR to a command
  cms_error,   // +CMS ERROR: n
  cme_error,   // +CME ERROR: n
  no_prompt,   // no "> " after AT+CMGS: abandoned with ESC
  no_report,   // nothing after the text: it may have gone or not
};

struct SendResult {
  bool sent = false;
  int reference = -1;  // +CMGS: the message reference; -1 when none was given
  Failure failure = Failure::none;
  int code = -1;        // the number of +CMS or +CME ERROR; -1 when it came in words
  std::string command;  // what the modem was asked when it failed ("AT+CMGF=1")
  std::string detail;   // the modem's own words for its error, or what was wrong
  // One line for the run log and the sysop. It never holds the text.
  std::string words() const;
  Blame blame() const;
};

struct ModemStatus {
  bool answered = false;  // the modem answered at all
  std::string sim;        // what +CPIN: said ("READY", "SIM PIN"); empty when it did not
  int sim_error = -1;     // +CME ERROR to AT+CPIN? (10: no SIM)
  int registration = -1;  // +CREG: 0 none, 1 home, 2 searching, 3 denied, 4 unknown, 5 roaming
  std::string centre;     // the SMS centre's number; empty when none is set
  int centre_error = -1;  // +CMS ERROR to AT+CSCA? (330: unknown)
  std::string problem;    // why the query ended early; empty when it did not
  bool sim_ready() const { return sim == "READY"; }
  bool registered() const { return registration == 1 || registration == 5; }
  bool centre_set() const { return !centre.empty(); }
  bool ready() const { return sim_ready() && registered() && centre_set(); }
  // "SIM ready", "registered, roaming", "SMS centre +447958879879", ...
  std::string sim_words() const;
  std::string registration_words() const;
  std::string centre_words() const;
};

// "+" and 1 to 15 digits, the first not 0.
bool is_e164(std::string_view number);

class Sender : private pc::SerialPortSide {
 public:
  // Takes `line` for as long as it lives: attached to it, set to the
  // timing's rate, 8N1, DTR and RTS on. The line must outlive it.
  Sender(pc::SerialLine& line, Now now, SenderTiming timing = {});
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Starts a send, or a status query. False when the sender is busy, or
  // (result() says why) when the number or the text cannot be sent.
  bool begin_send(std::string_view e164, std::string_view text);
  bool begin_status();
  // Does what can be done now. True while the job goes on.
  bool step();
  // When step() must be called again at the latest; kNever when idle.
  pc::Nanos deadline() const;

  Stage stage() const { return stage_; }
  const SendResult& result() const { return result_; }
  const ModemStatus& status() const { return status_; }

  // A whole send or query, waiting through `wait`.
  SendResult send(std::string_view e164, std::string_view text, const Wait& wait);
  ModemStatus query(const Wait& wait);

 private:
  static constexpr std::size_t kLineMax = 256;
  static constexpr std::size_t kLinesKept = 32;

  // pc::SerialPortSide
  void line_rx(std::uint8_t byte) override;
  std::size_t rx_space() const override { return std::size_t{1} << 16; }
  void line_status_changed() override {}
  void line_tx_ready() override {}

  bool busy() const { return stage_ != Stage::idle && stage_ != Stage::done; }
  void start(bool send);
  void expect(Stage s, std::string_view bytes, pc::Nanos wait);
  void command(Stage s, std::string_view text);
  void push_out(pc::Nanos now);
  void handle(const std::string& line);
  void next();
  void timed_out();
  void fail(Failure f, int code = -1, std::string detail = {});
  void finish();

  pc::SerialLine& line_;
  Now now_;
  SenderTiming t_;

  Stage stage_ = Stage::idle;
  bool sending_ = false;
  std::string number_;
  std::string text_;
  std::string asked_;  // the command now waiting for its answer

  std::string out_;
  std::size_t out_off_ = 0;
  pc::Nanos queued_at_ = 0;
  pc::Nanos drained_at_ = pc::kNever;
  pc::Nanos wait_ = 0;

  std::string cur_;  // the line coming in
  std::deque<std::string> lines_;

  SendResult result_;
  ModemStatus status_;
};

}  // namespace sms
