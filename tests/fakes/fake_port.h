// The UART's side of a line, as the line sees it: it keeps every byte with
// the time it came and counts the notices. `limited` gives it only `room`
// bytes before the receiver is full.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace fakes {

class FakePort : public pc::SerialPortSide {
 public:
  explicit FakePort(pc::Machine& m) : m_(m) {}

  void line_rx(std::uint8_t b) override {
    rx += static_cast<char>(b);
    rx_times.push_back(m_.now());
    if (limited && room > 0) --room;
  }
  std::size_t rx_space() const override { return limited ? room : std::size_t{1} << 20; }
  void line_status_changed() override { ++status_changes; }
  void line_tx_ready() override { ++tx_ready; }

  // What came, as bytes.
  std::vector<std::uint8_t> rx_bytes() const { return {rx.begin(), rx.end()}; }

  std::string rx;
  std::vector<pc::Nanos> rx_times;
  bool limited = false;
  std::size_t room = 0;
  int status_changes = 0;
  int tx_ready = 0;

 private:
  pc::Machine& m_;
};

}  // namespace fakes
