// The simulated GSM modem behind a serial line: the AT commands of text-mode
// messaging (3GPP TS 27.005) and of the SIM and the network (27.007) that a
// sender uses, the "> " prompt and the text up to Ctrl-Z (ESC abandons it),
// message references, the +CMS and +CME errors a real one gives, and a SIM,
// a network and an SMS centre whose states a test sets. Every delay is a
// pc::Timer, so the modem runs in virtual time; what it "sent" is kept.
//
// The SIM is checked when AT+CMGS is given (310 no SIM, 311 PIN wanted, 316
// PUK wanted): no prompt then. The SMS centre and the network are checked
// when the text is submitted, as the network would: 330 no centre, 331 no
// network; a network that never answers gives 332 after its timeout.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/dte_wire.h"

namespace sim {

struct GsmTiming {
  pc::Nanos reply = 20 * pc::kMillisecond;             // a command's answer
  pc::Nanos prompt = 50 * pc::kMillisecond;            // the "> " after AT+CMGS
  pc::Nanos submit = 3 * pc::kSecond;                  // the network's report of a message
  pc::Nanos network_timeout = 40 * pc::kSecond;        // until 332 from a network that is silent
};

struct GsmSetup {
  enum class Sim { ready, wants_pin, wants_puk, absent };
  enum class Network {
    home,       // registered, the messages go
    roaming,    // registered, the messages go
    searching,  // not registered: 331
    none,       // not registered, not searching: 331
    denied,     // registration denied: 331
    silent,     // registered, but the network never answers a message: 332
  };
  Sim sim = Sim::ready;
  std::string pin = "1234";
  Network network = Network::home;
  std::string centre = "+12125550100";  // empty: no SMS centre set
  bool echo = true;                     // E1 at power-up, as modems come
  bool gives_prompt = true;             // false: AT+CMGS waits for text without a prompt
  int fails_with = 0;                   // a +CMS ERROR for every message submitted (0: none)
  bool deaf = false;                    // answers nothing at all
  int first_reference = 0;              // the first message reference (0-255)
  // Lines the modem says on its own at these times since the machine began
  // ("RING", "+CMTI: \"SM\",3").
  std::vector<std::pair<pc::Nanos, std::string>> unsolicited;
  GsmTiming timing;
};

struct SentMessage {
  pc::Nanos t;  // when the report came
  std::string number;
  std::string text;
  int reference;
};

class GsmModem : public pc::SerialLine, private DteWire::Events {
 public:
  // The modem must not outlive the machine.
  explicit GsmModem(pc::Machine& m, GsmSetup setup = {});
  ~GsmModem() override;
  GsmModem(const GsmModem&) = delete;
  GsmModem& operator=(const GsmModem&) = delete;

  // --- the DTE side (pc::SerialLine)
  bool try_send(std::uint8_t byte) override { return dte_.try_send(byte); }
  pc::Nanos tx_ready_at() const override { return dte_.tx_ready_at(); }
  bool tx_empty() const override { return dte_.tx_empty(); }
  // No data call: DSR and CTS on, DCD off.
  std::uint8_t modem_status() override { return pc::kLineDsr | pc::kLineCts; }
  void set_control(std::uint8_t dtr_rts) override { dte_.set_control(dtr_rts); }
  void configure(const pc::LineSettings& s) override { dte_.configure(s); }

  // --- the states a test changes as it goes
  void set_sim(GsmSetup::Sim s) { s_.sim = s; }
  void set_network(GsmSetup::Network n) { s_.network = n; }
  void set_centre(std::string c) { s_.centre = std::move(c); }

  // --- what it did
  const std::vector<SentMessage>& sent() const { return sent_; }
  // Texts given up with ESC (at the prompt, or waiting for one).
  int abandoned() const { return abandoned_; }
  // Every command line received, as typed ("AT+CMGF=1").
  const std::vector<std::string>& commands() const { return commands_; }
  const std::string& from_dte() const { return dte_.from_dte(); }
  const std::string& to_dte() const { return dte_.to_dte(); }
  bool taking_text() const { return mode_ == Mode::text; }
  bool echo() const { return echo_; }
  bool text_mode() const { return text_mode_; }

 private:
  enum class Mode { command, text, submitting };

  void dte_byte(std::uint8_t b) override;
  void dte_dtr_dropped() override {}
  void command_byte(std::uint8_t b);
  void text_byte(std::uint8_t b);
  void execute(const std::string& line);
  // One command of a line; false when it failed (its answer is then given).
  bool run(const std::string& cmd, std::string& info);
  bool extended(const std::string& cmd, std::string& info);
  bool cmgs(const std::string& arg);
  void submit();
  void submitted();
  void say(const std::string& text, pc::Nanos after);
  void result(const char* r) { say(std::string("\r\n") + r + "\r\n", s_.timing.reply); }
  void cms(int code);
  void cme(int code);
  void out_due();
  void unsolicited_due();

  pc::Machine& m_;
  GsmSetup s_;
  DteWire dte_;

  Mode mode_ = Mode::command;
  bool echo_ = true;
  bool text_mode_ = false;  // +CMGF=1; PDU mode at power-up
  std::string charset_ = "IRA";
  std::string line_;
  std::string number_;
  std::string text_;
  int next_reference_ = 0;
  bool failed_ = false;  // the line's answer was an error already given

  std::deque<std::pair<pc::Nanos, std::string>> out_;
  pc::Timer out_timer_;
  pc::Timer submit_timer_;
  pc::Timer unsolicited_timer_;
  std::size_t next_unsolicited_ = 0;

  std::vector<SentMessage> sent_;
  int abandoned_ = 0;
  std::vector<std::string> commands_;
};

}  // namespace sim
