// The modem's line side: what the far end of a call and the phone line do,
// and what the modem makes of it; and the quirks that come on their own.
#include <algorithm>

#include "sim/hayes_modem.h"

namespace sim {

// ---------------------------------------------------------------------------
// The far end

void HayesModem::far_end_send(std::uint8_t byte) {
  // In online command state the far end's data is dropped.
  if (mode_ == Mode::data && !losing_carrier_) dte_.send(std::string(1, static_cast<char>(byte)));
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

void HayesModem::line_answered(CallerTerminal* far, std::uint32_t rate) {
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
// Quirks that act on their own

void HayesModem::noise_due() {
  if (!carrier_) return;
  noise_timer_.arm(noise_timer_.due() + q_.noise_period);
  if (mode_ != Mode::data) return;
  noise_state_ = noise_state_ * 1103515245u + 12345u;
  dte_.send(std::string(1, static_cast<char>(noise_state_ >> 16)));
}

void HayesModem::garbage_due() {
  const pc::Nanos now = m_.now();
  while (next_garbage_ < q_.garbage.size() && q_.garbage[next_garbage_].first <= now)
    dte_.send(q_.garbage[next_garbage_++].second);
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
