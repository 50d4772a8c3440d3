// The Hayes core's calls: dialing, answering, the handshake, data mode with
// its +++ escape, the loss of carrier, and what DTR going off does.
#include <algorithm>

#include "sim/hayes_modem.h"

namespace sim {
namespace {

constexpr pc::Nanos kTenth = 100 * pc::kMillisecond;
constexpr pc::Nanos kFiftieth = 20 * pc::kMillisecond;

}  // namespace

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
        dial_tone_due();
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

// The dial tone was heard (or waited for blind): dial. A dead line gives up.
void HayesModem::dial_tone_due() {
  if (q_.no_dial_tone && (x_ == 2 || x_ == 4)) {
    end_call();
    result(Result::no_dialtone);
  } else {
    dial_digits();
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
  CallerTerminal* caller = line_.ringing() ? line_.answer(&rate) : nullptr;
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
  drop_far_end();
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
  drop_far_end();
  answering_far_ = nullptr;
  carrier_ = false;
  losing_carrier_ = false;
  off_hook_ = false;
  mode_ = Mode::command;
  phase_ = Phase::dial_tone;
  plus_count_ = 0;
  reader_.reset();
  update_status();
}

// The call's far end hears that we are gone.
void HayesModem::drop_far_end() {
  if (!far_) return;
  CallerTerminal* f = far_;
  far_ = nullptr;
  f->disconnect();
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
  reader_.reset();
  result(Result::ok);
}

// DTR going off, as &D asks: &D0 ignores it, &D1 goes to command state, &D2
// hangs up (NO CARRIER when a call was up or under way), &D3 also resets.
void HayesModem::dte_dtr_dropped() {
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
bool HayesModem::may_auto_answer() const { return dtr_mode_ < 2 || !dte_.dtr_known() || dte_.dtr(); }

}  // namespace sim
