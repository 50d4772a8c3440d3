// A serial line under the test's hand, standing where a modem would: it
// records what the UART gives it and lets the test drive the modem inputs
// and the received bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace fakes {

class FakeLine : public pc::SerialLine {
 public:
  // A caller's modem on line: DCD, CTS and DSR up.
  static constexpr std::uint8_t kOnLine = pc::kLineDcd | pc::kLineCts | pc::kLineDsr;

  enum class Tx {
    kAccept,  // takes every byte at once
    kRefuse,  // takes nothing until told otherwise (a blocked host descriptor)
    kPaced,   // one byte per character time, like a real wire
  };

  explicit FakeLine(pc::Machine& m, std::uint8_t initial = kOnLine) : status(initial), m_(m) {}

  Tx tx = Tx::kAccept;
  bool on_wire = false;  // kAccept: the last byte taken has not left yet (no TEMT)
  std::uint8_t status;

  std::string sent;
  std::vector<pc::Nanos> sent_at;
  std::vector<std::uint8_t> controls;
  std::vector<pc::LineSettings> configs;
  pc::LineSettings settings;  // the last of configs
  int status_reads = 0;
  int freed = 0;

  bool try_send(std::uint8_t byte) override;
  pc::Nanos tx_ready_at() const override { return tx == Tx::kPaced ? busy_until_ : pc::kNever; }
  bool tx_empty() const override;
  std::uint8_t modem_status() override {
    ++status_reads;
    return status;
  }
  void set_control(std::uint8_t dtr_rts) override { controls.push_back(dtr_rts); }
  void configure(const pc::LineSettings& s) override {
    configs.push_back(s);
    settings = s;
  }
  void rx_space_freed() override { ++freed; }

  pc::SerialPortSide* port() const { return port_; }
  // Bytes arriving on the wire, all at once.
  void rx(std::uint8_t byte) { port_->line_rx(byte); }
  void rx(std::string_view bytes);
  // New modem inputs; `tell` says whether the line reports the change at once
  // (a host line that only polls its device leaves it to the next MSR read).
  void set_status(std::uint8_t s, bool tell = true);
  // The line takes bytes again, in the given way.
  void ready(Tx now_tx = Tx::kAccept);

 private:
  pc::Machine& m_;
  pc::Nanos busy_until_ = 0;
};

}  // namespace fakes
