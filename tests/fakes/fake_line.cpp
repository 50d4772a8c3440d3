/*
 * Answers the UART's sends by the mode in `tx`, stamping each accepted byte with machine time, and
 * passes received bytes and status notices to the attached port.
 */
#include "fakes/fake_line.h"

namespace fakes {

bool FakeLine::try_send(std::uint8_t byte) {
  const pc::Nanos now = m_.now();
  if (tx == Tx::kRefuse) return false;
  if (tx == Tx::kPaced) {
    if (now < busy_until_) return false;
    // Moved on acceptance only, so a refused attempt does not push the deadline out.
    busy_until_ = now + pc::char_time(settings);
  }
  sent.push_back(static_cast<char>(byte));
  sent_at.push_back(now);
  return true;
}

bool FakeLine::tx_empty() const {
  if (tx == Tx::kPaced) return m_.now() >= busy_until_;
  return !on_wire;
}

void FakeLine::rx(std::string_view bytes) {
  for (const char c : bytes) port_->line_rx(static_cast<std::uint8_t>(c));
}

void FakeLine::set_status(std::uint8_t s, bool tell) {
  status = s;
  if (tell && port_) port_->line_status_changed();
}

void FakeLine::ready(Tx now_tx) {
  tx = now_tx;
  if (port_) port_->line_tx_ready();
}

}  // namespace fakes
