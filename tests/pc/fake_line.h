// A serial line under the test's hand: it records what the UART gives it and
// lets the test drive the modem inputs and the received bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace pc_test {

class FakeLine : public pc::SerialLine {
 public:
  enum class Tx {
    kAccept,  // takes every byte at once
    kRefuse,  // takes nothing until told otherwise
    kPaced,   // one byte per character time, like a real wire
  };
  Tx tx = Tx::kAccept;
  bool busy = false;  // kAccept: the last byte is still on the wire (no TEMT)
  std::uint8_t status = 0;

  std::string sent;
  std::vector<pc::Nanos> sent_at;
  std::vector<std::uint8_t> controls;
  std::vector<pc::LineSettings> configs;
  int status_reads = 0;
  int freed = 0;

  bool try_send(std::uint8_t byte) override {
    const pc::Nanos now = pc::Machine::current().now();
    if (tx == Tx::kRefuse) return false;
    if (tx == Tx::kPaced) {
      if (now < busy_until_) return false;
      busy_until_ = now + pc::char_time(configs.empty() ? pc::LineSettings{} : configs.back());
    }
    sent.push_back(static_cast<char>(byte));
    sent_at.push_back(now);
    return true;
  }
  pc::Nanos tx_ready_at() const override { return tx == Tx::kPaced ? busy_until_ : pc::kNever; }
  bool tx_empty() const override {
    if (tx == Tx::kPaced) return pc::Machine::current().now() >= busy_until_;
    return !busy;
  }
  std::uint8_t modem_status() override {
    ++status_reads;
    return status;
  }
  void set_control(std::uint8_t dtr_rts) override { controls.push_back(dtr_rts); }
  void configure(const pc::LineSettings& s) override { configs.push_back(s); }
  void rx_space_freed() override { ++freed; }

  pc::SerialPortSide* port() const { return port_; }
  void rx(const std::string& bytes) {
    for (char c : bytes) port_->line_rx(static_cast<std::uint8_t>(c));
  }
  // New modem inputs; `tell` says whether the line reports the change at once
  // (a host line that only polls its device leaves it to the next MSR read).
  void set_status(std::uint8_t s, bool tell = true) {
    status = s;
    if (tell) port_->line_status_changed();
  }
  void ready(Tx now_tx = Tx::kAccept) {
    tx = now_tx;
    port_->line_tx_ready();
  }

 private:
  pc::Nanos busy_until_ = 0;
};

}  // namespace pc_test
