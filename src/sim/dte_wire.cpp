#include "sim/dte_wire.h"

namespace sim {

DteWire::DteWire(pc::Machine& m, Events& events, pc::SerialPortSide* const& port)
    : m_(m),
      ev_(events),
      port_(port),
      char_time_(pc::char_time(settings_)),
      rx_timer_(m, [this] { rx_due(); }),
      tx_timer_(m, [this] { tx_due(); }) {}

void DteWire::report_status(std::uint8_t status) {
  if (status == reported_) return;
  reported_ = status;
  if (port_) port_->line_status_changed();
}

// The first level the UART sets is where the line starts: only later
// changes act, so a UART coming out of reset does not hang up a caller the
// BBS left connected.
void DteWire::set_control(std::uint8_t dtr_rts) {
  const bool on = (dtr_rts & pc::kLineDtr) != 0;
  rts_ = (dtr_rts & pc::kLineRts) != 0;
  if (dtr_ && *dtr_ == on) return;
  const bool first = !dtr_.has_value();
  dtr_ = on;
  dtr_log_.push_back({m_.now(), on});
  if (!first && !on) ev_.dte_dtr_dropped();
}

void DteWire::configure(const pc::LineSettings& s) {
  settings_ = s;
  char_time_ = pc::char_time(s);
}

// Bytes to the DTE are not held back for a full receiver: the UART overruns,
// as it would behind a real modem without flow control.
void DteWire::send(std::string_view bytes) {
  for (const char c : bytes) out_.push_back(static_cast<std::uint8_t>(c));
  if (!rx_timer_.armed() && !out_.empty()) rx_timer_.arm(m_.now() + char_time_);
}

void DteWire::rx_due() {
  if (out_.empty()) return;
  const std::uint8_t b = out_.front();
  out_.pop_front();
  if (!out_.empty()) rx_timer_.arm(rx_timer_.due() + char_time_);
  to_dte_ += static_cast<char>(b);
  to_dte_times_.push_back(m_.now());
  if (port_) port_->line_rx(b);
}

bool DteWire::try_send(std::uint8_t byte) {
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

void DteWire::tx_due() {
  const bool refused = tx_refused_;
  tx_refused_ = false;
  arrive(tx_byte_);
  if (refused && port_) port_->line_tx_ready();
}

void DteWire::arrive(std::uint8_t b) {
  from_dte_ += static_cast<char>(b);
  from_dte_times_.push_back(m_.now());
  ev_.dte_byte(b);
}

}  // namespace sim
