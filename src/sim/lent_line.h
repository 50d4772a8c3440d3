// A line lent for a while: the simulated GSM modem a run keeps for all its
// sends, lent to each one as a line of its own, so that what it sent is
// still there when the sender has let it go.
#pragma once

#include "pc/serial_line.h"

namespace sim {

class LentLine : public pc::SerialLine, private pc::SerialPortSide {
 public:
  // `line` must outlive this; it hears this line's port for as long as it lives.
  explicit LentLine(pc::SerialLine& line) : line_(line) { line_.attach(this); }
  ~LentLine() override { line_.attach(nullptr); }
  LentLine(const LentLine&) = delete;
  LentLine& operator=(const LentLine&) = delete;

  bool try_send(std::uint8_t byte) override { return line_.try_send(byte); }
  pc::Nanos tx_ready_at() const override { return line_.tx_ready_at(); }
  bool tx_empty() const override { return line_.tx_empty(); }
  std::uint8_t modem_status() override { return line_.modem_status(); }
  void set_control(std::uint8_t dtr_rts) override { line_.set_control(dtr_rts); }
  void configure(const pc::LineSettings& s) override { line_.configure(s); }
  void rx_space_freed() override { line_.rx_space_freed(); }

 private:
  void line_rx(std::uint8_t byte) override {
    if (port_) port_->line_rx(byte);
  }
  void line_rx_error(std::uint8_t byte, std::uint8_t lsr_errors) override {
    if (port_) port_->line_rx_error(byte, lsr_errors);
  }
  std::size_t rx_space() const override { return port_ ? port_->rx_space() : 0; }
  void line_status_changed() override {
    if (port_) port_->line_status_changed();
  }
  void line_tx_ready() override {
    if (port_) port_->line_tx_ready();
  }

  pc::SerialLine& line_;
};

}  // namespace sim
