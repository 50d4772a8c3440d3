// A host line under test on the virtual clock: the UART's side it talks to,
// and the pumping that runs host I/O and the line's timers.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/virtual_clock.h"

namespace host_test {

// The UART's side, as the line sees it; `limited` gives it only `room` bytes.
struct FakePort : pc::SerialPortSide {
  std::vector<std::uint8_t> rx;
  bool limited = false;
  std::size_t room = 0;
  int status_changes = 0;
  int tx_ready = 0;
  void line_rx(std::uint8_t b) override {
    rx.push_back(b);
    if (limited && room > 0) --room;
  }
  std::size_t rx_space() const override { return limited ? room : 1u << 20; }
  void line_status_changed() override { ++status_changes; }
  void line_tx_ready() override { ++tx_ready; }
};

class LineRig : public ::testing::Test {
 protected:
  // Host I/O, then the instruction boundary that runs the line's timers.
  void pump(int ms = 1) {
    m_.poll_host(ms * pc::kMillisecond);
    m_.boundary();
  }

  // Sends every byte, waiting out the budget in virtual time.
  void send_all(pc::SerialLine& line, const std::vector<std::uint8_t>& data) {
    for (std::uint8_t b : data) {
      int guard = 0;
      while (!line.try_send(b)) {
        ASSERT_LT(++guard, 10000) << "line never took the byte";
        const pc::Nanos at = line.tx_ready_at();
        if (at != pc::kNever) clk_.advance_to(at);
        pump();
      }
    }
    clk_.advance_to(clk_.now() + 10 * pc::kMillisecond);
    pump();
  }

  sim::VirtualClock clk_;
  pc::Machine m_{clk_};
  FakePort port_;
};

}  // namespace host_test
