// A host line under test on the virtual clock: the UART's side it talks to,
// and the pumping that runs host I/O and the line's timers.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_port.h"
#include "host/host_poll.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/virtual_clock.h"

namespace host_test {

using FakePort = fakes::FakePort;

class LineRig : public ::testing::Test {
 protected:
  // Host I/O, then the instruction boundary that runs the line's timers.
  void pump(int ms = 1) {
    host::host_poll(m_).poll(ms * pc::kMillisecond);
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
  FakePort port_{m_};
};

}  // namespace host_test
