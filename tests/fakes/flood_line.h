// A line with bytes always waiting, as a host descriptor is while a caller
// floods it: what it holds reaches the UART the moment the UART has room,
// from every notice of room, however many bytes the driver has read already.
// In front of another line (the simulated modem) it passes that line's bytes
// on the same way, behind any flood queued before them, and everything else
// straight through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "pc/serial_line.h"
#include "pc/uart.h"

namespace fakes {

class FloodLine : public pc::SerialLine, public pc::SerialPortSide {
 public:
  explicit FloodLine(pc::SerialLine* inner = nullptr) : inner_(inner) {}

  // Stands between the port and the inner line from now on.
  void plug(pc::ComPort& port) {
    port.attach(this);
    if (inner_) inner_->attach(this);
  }

  void flood(std::size_t n, std::uint8_t byte = 0) {
    if (n > 0) q_.push_back({byte, n});
    feed();
  }
  void queue(const std::string& bytes) {
    for (char c : bytes) q_.push_back({static_cast<std::uint8_t>(c), 1});
    feed();
  }
  // Bytes handed to the UART so far, and those still waiting for room.
  std::uint64_t handed() const { return handed_; }
  std::uint64_t waiting() const {
    std::uint64_t n = 0;
    for (const Run& r : q_) n += r.count;
    return n;
  }
  const std::string& sent() const { return sent_; }

  // --- the UART's calls
  bool try_send(std::uint8_t byte) override {
    if (inner_) return inner_->try_send(byte);
    sent_.push_back(static_cast<char>(byte));
    return true;
  }
  pc::Nanos tx_ready_at() const override { return inner_ ? inner_->tx_ready_at() : pc::kNever; }
  bool tx_empty() const override { return inner_ ? inner_->tx_empty() : true; }
  std::uint8_t modem_status() override {
    return inner_ ? inner_->modem_status() : pc::kLineDcd | pc::kLineCts | pc::kLineDsr;
  }
  void set_control(std::uint8_t dtr_rts) override {
    if (inner_) inner_->set_control(dtr_rts);
  }
  void configure(const pc::LineSettings& s) override {
    if (inner_) inner_->configure(s);
  }
  void rx_space_freed() override { feed(); }

  // --- the inner line's calls
  void line_rx(std::uint8_t byte) override { queue(std::string(1, static_cast<char>(byte))); }
  std::size_t rx_space() const override { return 1u << 30; }  // the inner line never waits
  void line_status_changed() override {
    if (port_) port_->line_status_changed();
  }
  void line_tx_ready() override {
    if (port_) port_->line_tx_ready();
  }

 private:
  struct Run {
    std::uint8_t byte;
    std::size_t count;
  };

  void feed() {
    while (port_ && !q_.empty() && port_->rx_space() > 0) {
      Run& r = q_.front();
      const std::uint8_t b = r.byte;
      if (--r.count == 0) q_.pop_front();
      ++handed_;
      port_->line_rx(b);
    }
  }

  pc::SerialLine* inner_;
  std::deque<Run> q_;
  std::uint64_t handed_ = 0;
  std::string sent_;
};

}  // namespace fakes
