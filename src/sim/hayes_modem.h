// The simulated Hayes-compatible modem behind a COM port, in the layers such
// modems are built of:
//   the command parser (at_parser.h)  command lines from the DTE's bytes, and
//                                     the commands and dial plans in them;
//   the Hayes core (hayes_modem.cpp,  command and online modes, S registers,
//     hayes_commands.cpp,             profiles, result codes, and the calls
//     hayes_calls.cpp)                with their timers;
//   the DTE side (dte_wire.h)         the UART's wire: pacing at the line
//                                     settings, CTS/DSR/RI/DCD, DTR and RTS;
//   the line side (hayes_line.cpp,    what the far end and the exchange do,
//     phone_line.h)                   and what the modem makes of it.
// The modem is the UART's SerialLine. Every wait is a pc::Timer, so the whole
// modem runs in virtual time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/at_parser.h"
#include "sim/caller_terminal.h"
#include "sim/dte_wire.h"
#include "sim/phone_line.h"

namespace sim {

// Result codes with their numeric values. CONNECT with a rate has its own
// number (see connect_code); RINGING is 11, as USR modems number it.
enum class Result {
  ok = 0,
  connect = 1,
  ring = 2,
  no_carrier = 3,
  error = 4,
  no_dialtone = 6,
  busy = 7,
  no_answer = 8,
  ringing = 11,
};

// The numeric code of "CONNECT <rate>": 1 at 300 and for rates without a code
// of their own, 5 at 1200, 10 at 2400, then the USR numbers (18 at 4800, 13
// at 9600, 25 at 14400, ...).
int connect_code(std::uint32_t rate);

// How long things take, besides what the S registers hold.
struct ModemTiming {
  pc::Nanos dial_tone = 1500 * pc::kMillisecond;          // until dial tone is heard
  pc::Nanos no_dial_tone = 5 * pc::kSecond;               // giving up on it (X2, X4)
  pc::Nanos pulse = 100 * pc::kMillisecond;               // one pulse of a pulse digit
  pc::Nanos pulse_gap = 750 * pc::kMillisecond;           // between pulse digits
  pc::Nanos flash = 500 * pc::kMillisecond;               // '!'
  pc::Nanos handshake = 2500 * pc::kMillisecond;          // carrier negotiation, originate
  pc::Nanos answer_handshake = 3 * pc::kSecond;           // answer tone and negotiation
  pc::Nanos ring_count_reset = 8 * pc::kSecond;           // S1 clears this long after a ring
  LineTiming line;
};

// How this modem differs from a plain one, and the profile it starts with.
struct ModemQuirks {
  // Power-up profile (ATZ and AT&F come back to it).
  bool echo = false;      // E1: command lines echoed, CR included
  bool numeric = false;   // V0: "digits CR" results
  bool quiet = false;     // Q1: no results at all
  int result_level = 4;   // X0-X4
  bool dcd_always = false;  // &C0
  int dtr_mode = 2;       // &D0-&D3
  int auto_answer = 0;    // S0

  std::string connect_suffix;         // verbose CONNECT text after the rate: "/ARQ/MNP5"
  bool spaced_no_dial_tone = false;   // "NO DIAL TONE" as some modems spell it
  bool reports_ringing = true;        // RINGING at X4 (not every modem knows it)
  bool hang_up_says_no_carrier = false;  // ATH while online answers NO CARRIER, not OK
  bool cts_stuck_low = false;         // CTS never comes on
  bool deaf = false;                  // takes no command at all: no echo, no result, nothing done
  bool no_dial_tone = false;          // the phone line is dead
  std::uint32_t max_rate = 14400;     // the fastest carrier this modem makes

  // Rings with nobody there, at these times (since machine start).
  std::vector<pc::Nanos> phantom_rings;
  // Bytes the modem sends the DTE at these times whatever it is doing (power
  // glitches, firmware chatter).
  std::vector<std::pair<pc::Nanos, std::string>> garbage;
  // Line noise while online: one random byte to the DTE this often (0: none).
  pc::Nanos noise_period = 0;
  std::uint32_t noise_seed = 1;

  ModemTiming timing;
};

class HayesModem : public pc::SerialLine,
                   public CallLink,
                   private PhoneLine::Events,
                   private DteWire::Events {
 public:
  static constexpr int kRegisters = 38;  // S0-S37

  // The modem must not outlive the machine; callee terminals must outlive the
  // modem's calls to them.
  explicit HayesModem(pc::Machine& m, ModemQuirks quirks = {});
  ~HayesModem() override;
  HayesModem(const HayesModem&) = delete;
  HayesModem& operator=(const HayesModem&) = delete;

  // --- the phone book and the start states
  void add_callee(std::string_view number, const Callee& callee) { line_.add(number, callee); }
  // Already online with a caller, as a BBS hands the door its line: DCD on,
  // data mode, no result code.
  void connect_caller(CallerTerminal& caller, std::uint32_t rate);
  // An incoming call from `caller`, ringing until answered (ATA, or S0 rings)
  // or, when max_rings > 0, until it has rung that often. False when the line
  // is busy (off hook or in a call): the caller hears a busy tone.
  bool ring_in(CallerTerminal& caller, std::uint32_t rate = 2400, int max_rings = 0);

  // --- the far end (CallLink)
  void far_end_send(std::uint8_t byte) override;
  // The far end hangs up or the carrier is lost: DCD goes off after S10 and
  // NO CARRIER comes.
  void far_end_hang_up() override;

  // --- the DTE side (pc::SerialLine)
  bool try_send(std::uint8_t byte) override { return dte_.try_send(byte); }
  pc::Nanos tx_ready_at() const override { return dte_.tx_ready_at(); }
  bool tx_empty() const override { return dte_.tx_empty(); }
  std::uint8_t modem_status() override { return status(); }
  void set_control(std::uint8_t dtr_rts) override { dte_.set_control(dtr_rts); }
  void configure(const pc::LineSettings& s) override { dte_.configure(s); }

  // --- state, for tests and scenarios
  bool off_hook() const { return off_hook_; }
  bool carrier() const { return carrier_; }
  bool online() const { return mode_ == Mode::data; }
  bool in_command_mode() const { return mode_ == Mode::command || mode_ == Mode::online_command; }
  bool dtr() const { return dte_.dtr(); }
  bool rts() const { return dte_.rts(); }
  std::uint32_t rate() const { return rate_; }
  int s_register(int n) const { return n >= 0 && n < kRegisters ? s_[n] : -1; }
  CallerTerminal* far_end() const { return far_; }
  const pc::LineSettings& line_settings() const { return dte_.settings(); }

  // --- logs
  struct TimedLine {
    pc::Nanos t;
    std::string text;
  };
  struct ResultEntry {
    pc::Nanos t;
    Result result;
    int code;          // numeric code
    std::string text;  // verbose text, whether or not V1 or Q0 let it out
  };
  using DtrChange = DteWire::DtrChange;
  // Every command line received, as typed after editing ("ATH1", "A/").
  std::vector<std::string> commands() const;
  const std::vector<TimedLine>& command_log() const { return command_log_; }
  const std::vector<ResultEntry>& results() const { return results_; }
  // Every byte delivered to the DTE, and when it arrived there.
  const std::string& to_dte() const { return dte_.to_dte(); }
  const std::vector<pc::Nanos>& to_dte_times() const { return dte_.to_dte_times(); }
  // Every byte the DTE sent, and when it had fully arrived.
  const std::string& from_dte() const { return dte_.from_dte(); }
  const std::vector<pc::Nanos>& from_dte_times() const { return dte_.from_dte_times(); }
  const std::vector<DtrChange>& dtr_log() const { return dte_.dtr_log(); }

 private:
  enum class Mode {
    command,         // command state, on or off hook, no call
    calling,         // ATD: dial tone, digits, call progress, handshake
    answering,       // ATA or auto-answer: handshake
    data,            // online
    online_command,  // online, in command state after +++ (or &D1)
  };
  enum class Phase { dial_tone, digits, progress, handshake };

  struct Profile {
    bool echo, verbose, quiet, dcd_always;
    int result_level, dtr_mode;
    std::array<std::uint8_t, kRegisters> s;
  };

  // What one command of a line did.
  struct CommandEffect {
    bool ok = true;        // false: ERROR, and the rest of the line is not run
    bool stop = false;     // the rest of the line is ignored (A, D, O, Z)
    bool started = false;  // the command reports for itself later (A, D)
  };

  // Hayes core: profiles and result codes (hayes_modem.cpp)
  Profile factory_profile() const;
  Profile current_profile() const;
  void apply(const Profile& p);
  void result(Result r);
  std::string result_text(Result r, int& code) const;
  void send_info(std::string_view text);
  std::uint8_t status() const;
  void update_status();

  // Hayes core: command state (hayes_commands.cpp)
  void dte_byte(std::uint8_t b) override;
  void command_char(std::uint8_t b);
  void execute_line(const std::string& body);
  CommandEffect extended_command(const AtCommand& cmd);
  CommandEffect basic_command(const AtCommand& cmd, Result& final);
  CommandEffect hook_command(int v, Result& final);
  CommandEffect online_command(int v, Result& final);
  CommandEffect register_command(const AtCommand& cmd);

  // Hayes core: calls (hayes_calls.cpp)
  void start_dial(const DialPlan& plan);
  void step_due();
  void dial_tone_due();
  void dial_digits();
  void dialed();
  void start_answer();
  void handshake_done();
  void enter_data_mode();
  void carrier_wait_expired();
  void lose_carrier();
  void end_call();
  void drop_far_end();
  void data_byte(std::uint8_t b);
  void escape_due();
  void dte_dtr_dropped() override;
  bool may_auto_answer() const;

  // the line side: the far end and the phone line's events (hayes_line.cpp)
  void line_ringback() override;
  void line_busy() override;
  void line_answered(CallerTerminal* far, std::uint32_t rate) override;
  void line_far_hang_up() override;
  void line_ring(bool on) override;
  void line_caller_gone() override;
  void noise_due();
  void garbage_due();
  void phantom_due();

  pc::Machine& m_;
  ModemQuirks q_;
  PhoneLine line_;

  // the profile in force, and the one ATZ comes back to
  Profile stored_{};
  bool echo_ = false, verbose_ = true, quiet_ = false, dcd_always_ = false;
  int x_ = 4, dtr_mode_ = 2;
  std::array<std::uint8_t, kRegisters> s_{};
  int current_reg_ = 0;
  bool pulse_ = false;  // the dial mode last used

  // call state
  Mode mode_ = Mode::command;
  Phase phase_ = Phase::dial_tone;
  bool off_hook_ = false;
  bool carrier_ = false;
  bool ri_ = false;
  bool losing_carrier_ = false;
  std::uint32_t rate_ = 0;
  CallerTerminal* far_ = nullptr;
  CallerTerminal* answering_far_ = nullptr;
  std::uint32_t answering_rate_ = 0;
  DialPlan plan_;

  // command line
  AtLineReader reader_;
  std::string last_body_;

  // +++ escape
  int plus_count_ = 0;
  pc::Nanos last_data_byte_ = 0;

  DteWire dte_;

  std::uint32_t noise_state_ = 1;
  std::size_t next_garbage_ = 0;
  std::size_t next_phantom_ = 0;

  pc::Timer step_timer_;    // dial tone, digits, handshake, carrier loss
  pc::Timer s7_timer_;      // waiting for carrier
  pc::Timer escape_timer_;  // the guard time after +++
  pc::Timer s1_timer_;      // ring count reset
  pc::Timer noise_timer_;
  pc::Timer garbage_timer_;
  pc::Timer phantom_timer_;

  // logs
  std::vector<TimedLine> command_log_;
  std::vector<ResultEntry> results_;
};

}  // namespace sim
