#include "sim/hayes_modem.h"

#include <algorithm>
#include <cstdio>

namespace sim {
namespace {

constexpr pc::Nanos kTenth = 100 * pc::kMillisecond;
constexpr pc::Nanos kFiftieth = 20 * pc::kMillisecond;

}  // namespace

int connect_code(std::uint32_t rate) {
  switch (rate) {
    case 1200: return 5;
    case 2400: return 10;
    case 4800: return 18;
    case 7200: return 20;
    case 9600: return 13;
    case 12000: return 21;
    case 14400: return 25;
    default: return 1;
  }
}

HayesModem::HayesModem(pc::Machine& m, ModemQuirks quirks)
    : m_(m),
      q_(std::move(quirks)),
      line_(m, *this, q_.timing.line),
      rx_timer_(m, [this] { rx_due(); }),
      tx_timer_(m, [this] { tx_due(); }),
      step_timer_(m, [this] { step_due(); }),
      s7_timer_(m, [this] { carrier_wait_expired(); }),
      escape_timer_(m, [this] { escape_due(); }),
      s1_timer_(m, [this] { s_[1] = 0; }),
      noise_timer_(m, [this] { noise_due(); }),
      garbage_timer_(m, [this] { garbage_due(); }),
      phantom_timer_(m, [this] { phantom_due(); }) {
  stored_ = factory_profile();
  apply(stored_);
  char_time_ = pc::char_time(settings_);
  reported_status_ = status();
  noise_state_ = q_.noise_seed ? q_.noise_seed : 1;
  std::stable_sort(q_.garbage.begin(), q_.garbage.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(q_.phantom_rings.begin(), q_.phantom_rings.end());
  if (!q_.garbage.empty()) garbage_timer_.arm(q_.garbage.front().first);
  if (!q_.phantom_rings.empty()) phantom_timer_.arm(q_.phantom_rings.front());
}

HayesModem::~HayesModem() {
  if (far_) {
    Terminal* f = far_;
    far_ = nullptr;
    f->disconnect();
  }
}

std::vector<std::string> HayesModem::commands() const {
  std::vector<std::string> out;
  out.reserve(command_log_.size());
  for (const auto& c : command_log_) out.push_back(c.text);
  return out;
}

// ---------------------------------------------------------------------------
// Start states

void HayesModem::connect_caller(Terminal& caller, std::uint32_t rate) {
  if (mode_ != Mode::command || off_hook_) end_call();
  off_hook_ = true;
  mode_ = Mode::data;
  carrier_ = true;
  rate_ = rate;
  far_ = &caller;
  caller.connect(this);
  enter_data_mode();
  update_status();
}

bool HayesModem::ring_in(Terminal& caller, std::uint32_t rate, int max_rings) {
  if (mode_ != Mode::command || off_hook_ || line_.ringing()) return false;
  line_.incoming(&caller, rate, max_rings);
  return true;
}

// ---------------------------------------------------------------------------
// Profile

HayesModem::Profile HayesModem::factory_profile() const {
  Profile p{};
  p.echo = q_.echo;
  p.verbose = !q_.numeric;
  p.quiet = q_.quiet;
  p.dcd_always = q_.dcd_always;
  p.result_level = std::clamp(q_.result_level, 0, 4);
  p.dtr_mode = std::clamp(q_.dtr_mode, 0, 3);
  p.s.fill(0);
  p.s[0] = static_cast<std::uint8_t>(std::clamp(q_.auto_answer, 0, 255));
  p.s[2] = '+';
  p.s[3] = '\r';
  p.s[4] = '\n';
  p.s[5] = '\b';
  p.s[6] = 2;    // seconds before a blind dial
  p.s[7] = 50;   // seconds to wait for carrier
  p.s[8] = 2;    // seconds of a comma
  p.s[9] = 6;    // tenths of carrier before it counts
  p.s[10] = 14;  // tenths of carrier loss before hanging up
  p.s[11] = 50;  // milliseconds of a DTMF tone, and of the gap after it
  p.s[12] = 50;  // fiftieths of guard time around +++
  return p;
}

HayesModem::Profile HayesModem::current_profile() const {
  Profile p{};
  p.echo = echo_;
  p.verbose = verbose_;
  p.quiet = quiet_;
  p.dcd_always = dcd_always_;
  p.result_level = x_;
  p.dtr_mode = dtr_mode_;
  p.s = s_;
  return p;
}

void HayesModem::apply(const Profile& p) {
  echo_ = p.echo;
  verbose_ = p.verbose;
  quiet_ = p.quiet;
  dcd_always_ = p.dcd_always;
  x_ = p.result_level;
  dtr_mode_ = p.dtr_mode;
  const std::uint8_t rings = s_[1];
  s_ = p.s;
  s_[1] = rings;  // the ring count is the line's, not the profile's
  current_reg_ = 0;
  update_status();
}

// ---------------------------------------------------------------------------
// Hayes core: bytes from the DTE

void HayesModem::dte_byte(std::uint8_t b) {
  switch (mode_) {
    case Mode::data:
      data_byte(b);
      break;
    case Mode::calling:
    case Mode::answering:
      // Any character aborts a call in progress, as on Hayes modems. (So does
      // the LF of a command ended by CR LF: the door ends its commands with
      // CR alone.)
      end_call();
      result(Result::no_carrier);
      break;
    case Mode::command:
    case Mode::online_command:
      if (q_.deaf) break;
      // The modem echoes everything it hears in command state, not only
      // command lines.
      if (echo_) to_dte_queue(std::string(1, static_cast<char>(b)));
      command_char(b);
      break;
  }
}

// The command-line collector. "AT" (either case) starts a line, "A/" repeats
// the last one at once; S3 ends a line and S5 takes back a character; other
// control characters are dropped.
void HayesModem::command_char(std::uint8_t b) {
  const char c = static_cast<char>(b);
  switch (cmd_) {
    case Cmd::idle:
      if (c == 'A' || c == 'a') {
        cmd_ = Cmd::got_a;
        cmd_prefix_ = c;
      }
      break;
    case Cmd::got_a:
      if (c == 'T' || c == 't') {
        cmd_ = Cmd::line;
        cmd_prefix_ += c;
        cmd_body_.clear();
        cmd_overflow_ = false;
      } else if (c == '/') {
        cmd_ = Cmd::idle;
        command_log_.push_back({m_.now(), cmd_prefix_ + c});
        execute_line(last_body_);
      } else if (c == 'A' || c == 'a') {
        cmd_prefix_ = c;
      } else {
        cmd_ = Cmd::idle;
      }
      break;
    case Cmd::line:
      if (b == s_[3]) {
        cmd_ = Cmd::idle;
        command_log_.push_back({m_.now(), cmd_prefix_ + cmd_body_});
        if (cmd_overflow_) {
          result(Result::error);
        } else {
          execute_line(cmd_body_);
        }
      } else if (b == s_[5]) {
        if (!cmd_body_.empty()) cmd_body_.pop_back();
      } else if (b < 0x20 || b == 0x7F) {
        // dropped
      } else if (cmd_body_.size() < kMaxCommandLine) {
        cmd_body_ += c;
      } else {
        cmd_overflow_ = true;
      }
      break;
  }
}

// Runs a command line from left to right. The commands before an error have
// taken effect; A, D, O and Z end the line (what follows them is ignored).
void HayesModem::execute_line(const std::string& body) {
  last_body_ = body;
  const AtLine line = parse_at_line(body);
  bool failed = false;
  bool started = false;  // the command reports for itself later
  bool stopped = false;  // the rest of the line is ignored
  Result final = Result::ok;
  const auto flag = [](int v, bool& out) {
    if (v < 0) v = 0;
    if (v > 1) return false;
    out = v == 1;
    return true;
  };
  for (const AtCommand& cmd : line.commands) {
    const int v = cmd.value < 0 ? 0 : cmd.value;
    bool ok = true;
    bool stop = false;
    if (cmd.prefix == '&') {
      switch (cmd.name) {
        case 'C':
          ok = v <= 1;
          if (ok) dcd_always_ = v == 0;
          break;
        case 'D':
          ok = v <= 3;
          if (ok) dtr_mode_ = v;
          break;
        case 'F':
          ok = v == 0;
          if (ok) apply(factory_profile());
          break;
        case 'W':
          ok = v == 0;
          if (ok) stored_ = current_profile();
          break;
        default:
          ok = false;
      }
    } else {
      switch (cmd.name) {
        case 'A':
          ok = mode_ == Mode::command;
          if (ok) {
            start_answer();
            started = stop = true;
          }
          break;
        case 'D': {
          const DialPlan plan = parse_dial_string(cmd.dial);
          ok = mode_ == Mode::command && plan.ok;
          if (ok) {
            start_dial(plan);
            started = stop = true;
          }
          break;
        }
        case 'E':
          ok = flag(cmd.value, echo_);
          break;
        case 'V':
          ok = flag(cmd.value, verbose_);
          break;
        case 'Q':
          ok = flag(cmd.value, quiet_);
          break;
        case 'X':
          ok = v <= 4;
          if (ok) x_ = v;
          break;
        case 'M':
        case 'L':
          ok = v <= 3;  // the speaker: nothing to hear here
          break;
        case 'H':
          ok = v <= 1;
          if (!ok) break;
          if (v == 0) {
            if (mode_ == Mode::online_command) {
              end_call();
              if (q_.hang_up_says_no_carrier) final = Result::no_carrier;
            } else {
              off_hook_ = false;
            }
          } else if (mode_ == Mode::command) {
            off_hook_ = true;
          }
          break;
        case 'O':
          ok = v <= 1;
          if (!ok) break;
          stop = true;
          if (mode_ == Mode::online_command) {
            mode_ = Mode::data;
            enter_data_mode();
            final = Result::connect;
          } else {
            final = Result::no_carrier;
          }
          break;
        case 'Z':
          ok = v == 0;
          if (!ok) break;
          if (mode_ != Mode::command || off_hook_) end_call();
          apply(stored_);
          stop = true;
          break;
        case 'S': {
          const int reg = cmd.reg < 0 ? current_reg_ : cmd.reg;
          ok = reg < kRegisters;
          if (!ok) break;
          current_reg_ = reg;
          if (cmd.op == '=') {
            ok = v <= 255;
            if (ok) s_[reg] = static_cast<std::uint8_t>(v);
          } else if (cmd.op == '?') {
            char digits[4];
            std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(s_[reg]));
            send_info(digits);
          }
          break;
        }
        default:
          ok = false;
      }
    }
    if (!ok) {
      failed = true;
      break;
    }
    if (stop) {
      stopped = true;
      break;
    }
  }
  update_status();  // &C may have changed DCD
  if (failed || (line.error && !stopped)) {
    result(Result::error);
  } else if (!started) {
    result(final);
  }
}

// Result codes: "CR LF text CR LF" verbose, "digits CR" numeric (nothing
// before the digits), nothing at all with Q1. The CR and LF are S3 and S4.
void HayesModem::result(Result r) {
  std::string text;
  int code = static_cast<int>(r);
  switch (r) {
    case Result::ok: text = "OK"; break;
    case Result::connect:
      // X0 reports every connection as plain CONNECT; 300 bit/s is CONNECT
      // at every level.
      if (x_ == 0 || rate_ <= 300) {
        text = "CONNECT";
      } else {
        text = "CONNECT " + std::to_string(rate_) + q_.connect_suffix;
        code = connect_code(rate_);
      }
      break;
    case Result::ring: text = "RING"; break;
    case Result::no_carrier: text = "NO CARRIER"; break;
    case Result::error: text = "ERROR"; break;
    case Result::no_dialtone: text = q_.spaced_no_dial_tone ? "NO DIAL TONE" : "NO DIALTONE"; break;
    case Result::busy: text = "BUSY"; break;
    case Result::no_answer: text = "NO ANSWER"; break;
    case Result::ringing: text = "RINGING"; break;
  }
  results_.push_back({m_.now(), r, code, text});
  if (quiet_) return;
  const char cr = static_cast<char>(s_[3]);
  const char lf = static_cast<char>(s_[4]);
  if (verbose_) {
    to_dte_queue(std::string{cr, lf} + text + std::string{cr, lf});
  } else {
    to_dte_queue(std::to_string(code) + cr);
  }
}

// Information text (register values): framed like a verbose result, or
// followed by CR LF alone in numeric mode; Q1 does not hide it.
void HayesModem::send_info(std::string_view text) {
  const char cr = static_cast<char>(s_[3]);
  const char lf = static_cast<char>(s_[4]);
  std::string out;
  if (verbose_) out = std::string{cr, lf};
  out += text;
  out += cr;
  out += lf;
  to_dte_queue(out);
}

// ---------------------------------------------------------------------------
// Hayes core: calls

void HayesModem::start_dial(const DialPlan& plan) {
  plan_ = plan;
  off_hook_ = true;
  mode_ = Mode::calling;
  phase_ = Phase::dial_tone;
  // X2 and X4 listen for dial tone; the others dial blind after S6 seconds.
  const bool detect = x_ == 2 || x_ == 4;
  if (q_.no_dial_tone && detect) {
    step_timer_.arm(m_.now() + q_.timing.no_dial_tone);
  } else {
    step_timer_.arm(m_.now() + (detect ? q_.timing.dial_tone : s_[6] * pc::kSecond));
  }
}

void HayesModem::step_due() {
  switch (mode_) {
    case Mode::calling:
      if (phase_ == Phase::dial_tone) {
        if (q_.no_dial_tone && (x_ == 2 || x_ == 4)) {
          end_call();
          result(Result::no_dialtone);
        } else {
          dial_digits();
        }
      } else if (phase_ == Phase::digits) {
        dialed();
      } else if (phase_ == Phase::handshake) {
        handshake_done();
      }
      break;
    case Mode::answering:
      handshake_done();
      break;
    case Mode::data:
    case Mode::online_command:
      if (losing_carrier_) {
        end_call();
        result(Result::no_carrier);
      }
      break;
    case Mode::command:
      break;
  }
}

// Tone digits take S11 ms of tone and as much gap; a pulse digit takes its
// pulses and the gap between digits.
void HayesModem::dial_digits() {
  phase_ = Phase::digits;
  pc::Nanos d = 0;
  for (const char c : plan_.steps) {
    switch (c) {
      case 'T': pulse_ = false; break;
      case 'P': pulse_ = true; break;
      case ',': d += s_[8] * pc::kSecond; break;
      case 'W': d += q_.timing.dial_tone; break;
      case '!': d += q_.timing.flash; break;
      default:
        if (pulse_ && c >= '0' && c <= '9') {
          d += (c == '0' ? 10 : c - '0') * q_.timing.pulse + q_.timing.pulse_gap;
        } else {
          d += 2 * s_[11] * pc::kMillisecond;
        }
    }
  }
  step_timer_.arm(m_.now() + d);
}

void HayesModem::dialed() {
  if (plan_.stay_in_command) {
    mode_ = Mode::command;  // still off hook, as for a voice call
    result(Result::ok);
    return;
  }
  phase_ = Phase::progress;
  s7_timer_.arm(m_.now() + s_[7] * pc::kSecond);
  if (!q_.no_dial_tone) line_.call(plan_.number);
}

void HayesModem::start_answer() {
  std::uint32_t rate = 0;
  Terminal* caller = line_.ringing() ? line_.answer(&rate) : nullptr;
  off_hook_ = true;
  mode_ = Mode::answering;
  phase_ = Phase::handshake;
  ri_ = false;
  update_status();
  s7_timer_.arm(m_.now() + s_[7] * pc::kSecond);
  if (caller) {
    answering_far_ = caller;
    answering_rate_ = std::min(rate, q_.max_rate);
    step_timer_.arm(m_.now() + q_.timing.answer_handshake);
  }
}

void HayesModem::handshake_done() {
  const bool originated = mode_ == Mode::calling;
  s7_timer_.cancel();
  mode_ = Mode::data;
  carrier_ = true;
  rate_ = answering_rate_;
  far_ = answering_far_;
  answering_far_ = nullptr;
  if (far_) far_->connect(this);
  enter_data_mode();
  update_status();
  result(Result::connect);
  if (originated) line_.call_connected();
}

void HayesModem::enter_data_mode() {
  plus_count_ = 0;
  last_data_byte_ = m_.now();
  escape_timer_.cancel();
  if (q_.noise_period > 0 && !noise_timer_.armed()) noise_timer_.arm(m_.now() + q_.noise_period);
}

void HayesModem::carrier_wait_expired() {
  if (mode_ != Mode::calling && mode_ != Mode::answering) return;
  const bool no_answer = mode_ == Mode::calling && plan_.quiet_answer;
  end_call();
  result(no_answer ? Result::no_answer : Result::no_carrier);
}

// The far end is gone. The modem holds DCD for S10 tenths (a short loss of
// carrier is forgiven) and then hangs up with NO CARRIER.
void HayesModem::lose_carrier() {
  losing_carrier_ = true;
  if (far_) {
    Terminal* f = far_;
    far_ = nullptr;
    f->disconnect();
  }
  line_.hang_up();
  escape_timer_.cancel();
  step_timer_.arm(m_.now() + s_[10] * kTenth);
}

void HayesModem::end_call() {
  step_timer_.cancel();
  s7_timer_.cancel();
  escape_timer_.cancel();
  noise_timer_.cancel();
  line_.hang_up();
  if (far_) {
    Terminal* f = far_;
    far_ = nullptr;
    f->disconnect();
  }
  answering_far_ = nullptr;
  carrier_ = false;
  losing_carrier_ = false;
  off_hook_ = false;
  mode_ = Mode::command;
  phase_ = Phase::dial_tone;
  plus_count_ = 0;
  cmd_ = Cmd::idle;
  update_status();
}

// The +++ escape: S2 three times, with S12 fiftieths of silence before the
// first and after the last, and less than that between them. The three
// characters still reach the far end, as on the real modems.
void HayesModem::data_byte(std::uint8_t b) {
  const pc::Nanos now = m_.now();
  const pc::Nanos guard = s_[12] * kFiftieth;
  const bool quiet_before = now - last_data_byte_ >= guard;
  if (s_[2] <= 127 && b == s_[2]) {
    if (plus_count_ >= 1 && plus_count_ <= 2 && !quiet_before) {
      ++plus_count_;
    } else {
      plus_count_ = quiet_before ? 1 : 0;
    }
    if (plus_count_ == 3) {
      escape_timer_.arm(now + guard);
    } else {
      escape_timer_.cancel();
    }
  } else {
    plus_count_ = 0;
    escape_timer_.cancel();
  }
  last_data_byte_ = now;
  if (far_) far_->receive(b);
}

void HayesModem::escape_due() {
  if (mode_ != Mode::data) return;
  mode_ = Mode::online_command;
  plus_count_ = 0;
  cmd_ = Cmd::idle;
  result(Result::ok);
}

// DTR going off, as &D asks: &D0 ignores it, &D1 goes to command state, &D2
// hangs up (NO CARRIER when a call was up or under way), &D3 also resets.
void HayesModem::dtr_dropped() {
  switch (dtr_mode_) {
    case 0:
      break;
    case 1:
      if (mode_ == Mode::data) {
        mode_ = Mode::online_command;
        plus_count_ = 0;
        escape_timer_.cancel();
        result(Result::ok);
      }
      break;
    case 2:
      if (mode_ != Mode::command) {
        end_call();
        result(Result::no_carrier);
      } else if (off_hook_) {
        end_call();
      }
      break;
    default:
      if (mode_ != Mode::command || off_hook_) end_call();
      apply(stored_);
      break;
  }
}

// With &D2 or &D3 a modem whose DTR is off does not answer the phone.
bool HayesModem::may_auto_answer() const { return dtr_mode_ < 2 || !dtr_ || *dtr_; }

// ---------------------------------------------------------------------------
// The far end

void HayesModem::far_end_send(std::uint8_t byte) {
  // In online command state the far end's data is dropped.
  if (mode_ == Mode::data && !losing_carrier_) to_dte_queue(std::string(1, static_cast<char>(byte)));
}

void HayesModem::far_end_hang_up() {
  if (carrier_) {
    if (!losing_carrier_) lose_carrier();
  } else if (answering_far_) {
    // Gone during the handshake: no carrier comes, S7 runs out.
    answering_far_ = nullptr;
    step_timer_.cancel();
  } else {
    line_.caller_hung_up();
  }
}

// ---------------------------------------------------------------------------
// Phone line events

void HayesModem::line_ringback() {
  if (mode_ == Mode::calling && phase_ == Phase::progress && x_ == 4 && q_.reports_ringing)
    result(Result::ringing);
}

// Below X3 the modem does not know a busy tone; it waits out S7.
void HayesModem::line_busy() {
  if (mode_ == Mode::calling && phase_ == Phase::progress && x_ >= 3) {
    end_call();
    result(Result::busy);
  }
}

void HayesModem::line_answered(Terminal* far, std::uint32_t rate) {
  if (mode_ != Mode::calling || phase_ != Phase::progress) return;
  phase_ = Phase::handshake;
  answering_far_ = far;
  answering_rate_ = std::min(rate, q_.max_rate);
  step_timer_.arm(m_.now() + q_.timing.handshake);
}

void HayesModem::line_far_hang_up() {
  if (carrier_ && !losing_carrier_) lose_carrier();
}

// RING at the start of each ring; the answer comes as the S0th ring ends.
void HayesModem::line_ring(bool on) {
  if (on) {
    if (mode_ != Mode::command || off_hook_) return;
    ri_ = true;
    update_status();
    s1_timer_.cancel();
    if (s_[1] < 255) ++s_[1];
    result(Result::ring);
    return;
  }
  if (!ri_) return;
  ri_ = false;
  update_status();
  s1_timer_.arm(m_.now() + q_.timing.ring_count_reset);
  if (mode_ == Mode::command && !off_hook_ && s_[0] > 0 && s_[1] >= s_[0] && may_auto_answer())
    start_answer();
}

void HayesModem::line_caller_gone() {
  if (ri_) {
    ri_ = false;
    update_status();
  }
  if (!s1_timer_.armed()) s1_timer_.arm(m_.now() + q_.timing.ring_count_reset);
}

// ---------------------------------------------------------------------------
// DTE side

std::uint8_t HayesModem::status() const {
  std::uint8_t st = pc::kLineDsr;
  if (!q_.cts_stuck_low) st |= pc::kLineCts;
  if (ri_) st |= pc::kLineRi;
  if (carrier_ || dcd_always_) st |= pc::kLineDcd;
  return st;
}

void HayesModem::update_status() {
  const std::uint8_t st = status();
  if (st == reported_status_) return;
  reported_status_ = st;
  if (port_) port_->line_status_changed();
}

// The first level the UART sets is where the line starts: only later
// changes act, so a UART coming out of reset does not hang up a caller the
// BBS left connected.
void HayesModem::set_control(std::uint8_t dtr_rts) {
  const bool on = (dtr_rts & pc::kLineDtr) != 0;
  rts_ = (dtr_rts & pc::kLineRts) != 0;
  if (dtr_ && *dtr_ == on) return;
  const bool first = !dtr_.has_value();
  dtr_ = on;
  dtr_log_.push_back({m_.now(), on});
  if (!first && !on) dtr_dropped();
}

void HayesModem::configure(const pc::LineSettings& s) {
  settings_ = s;
  char_time_ = pc::char_time(s);
}

// One character time per byte each way, at the rate the UART set. Bytes to
// the DTE are not held back for a full receiver: the UART overruns, as it
// would behind a real modem without flow control.
void HayesModem::to_dte_queue(std::string_view bytes) {
  for (const char c : bytes) out_.push_back(static_cast<std::uint8_t>(c));
  if (!rx_timer_.armed() && !out_.empty()) rx_timer_.arm(m_.now() + char_time_);
}

void HayesModem::rx_due() {
  if (out_.empty()) return;
  const std::uint8_t b = out_.front();
  out_.pop_front();
  if (!out_.empty()) rx_timer_.arm(rx_timer_.due() + char_time_);
  to_dte_ += static_cast<char>(b);
  to_dte_times_.push_back(m_.now());
  if (port_) port_->line_rx(b);
}

bool HayesModem::try_send(std::uint8_t byte) {
  const pc::Nanos now = m_.now();
  if (tx_timer_.armed()) {
    if (tx_timer_.due() > now) {
      tx_refused_ = true;
      return false;
    }
    // Its time has come but its timer has not run yet: it arrives first.
    tx_timer_.cancel();
    tx_refused_ = false;
    arrive(tx_byte_);
  }
  tx_byte_ = byte;
  tx_busy_until_ = now + char_time_;
  tx_timer_.arm(tx_busy_until_);
  return true;
}

void HayesModem::tx_due() {
  const bool refused = tx_refused_;
  tx_refused_ = false;
  arrive(tx_byte_);
  if (refused && port_) port_->line_tx_ready();
}

void HayesModem::arrive(std::uint8_t b) {
  from_dte_ += static_cast<char>(b);
  from_dte_times_.push_back(m_.now());
  dte_byte(b);
}

// ---------------------------------------------------------------------------
// Quirks that act on their own

void HayesModem::noise_due() {
  if (!carrier_) return;
  noise_timer_.arm(noise_timer_.due() + q_.noise_period);
  if (mode_ != Mode::data) return;
  noise_state_ = noise_state_ * 1103515245u + 12345u;
  to_dte_queue(std::string(1, static_cast<char>(noise_state_ >> 16)));
}

void HayesModem::garbage_due() {
  const pc::Nanos now = m_.now();
  while (next_garbage_ < q_.garbage.size() && q_.garbage[next_garbage_].first <= now)
    to_dte_queue(q_.garbage[next_garbage_++].second);
  if (next_garbage_ < q_.garbage.size()) garbage_timer_.arm(q_.garbage[next_garbage_].first);
}

void HayesModem::phantom_due() {
  const pc::Nanos now = m_.now();
  while (next_phantom_ < q_.phantom_rings.size() && q_.phantom_rings[next_phantom_] <= now) {
    ++next_phantom_;
    if (mode_ == Mode::command && !off_hook_ && !line_.ringing()) line_.incoming(nullptr, 0, 1);
  }
  if (next_phantom_ < q_.phantom_rings.size()) phantom_timer_.arm(q_.phantom_rings[next_phantom_]);
}

}  // namespace sim
