// The machine's I/O port bus: devices by port range, 0xFF where none answers.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pc/machine.h"
#include "sim/virtual_clock.h"

namespace {

// Checks that the port bus sends each access to the device mapped there, and that it remembers the
// last value read per port. Echo answers with its tag plus the port's low four bits, so a reply
// shows both which device answered and which port it was asked for. Writes are logged by port
// alone. Each test builds its own machine, so no mapping carries over.
struct Echo : pc::IoDevice {
  std::uint8_t tag;
  std::vector<std::uint16_t> outs;
  explicit Echo(std::uint8_t t) : tag(t) {}
  std::uint8_t io_in(std::uint16_t port) override { return static_cast<std::uint8_t>(tag + (port & 0x0F)); }
  void io_out(std::uint16_t port, std::uint8_t) override { outs.push_back(port); }
};

TEST(PortBusTest, DevicesAnswerTheirRangesOnly) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  Echo com1(0x10), edge(0x40);
  m.map_ports(0x3F8, 8, &com1);
  m.map_ports(0xFFFE, 4, &edge);  // runs past the top: cut at 0xFFFF
  // 0x3F8 gives 0x10 + 8 = 0x18. Port 0x0000 must stay empty, since an uncut edge range would wrap
  // round onto it.
  const std::pair<std::uint16_t, std::uint8_t> reads[] = {
      {0x3F7, 0xFF}, {0x3F8, 0x18}, {0x3FF, 0x1F}, {0x400, 0xFF}, {0x2F8, 0xFF},
      {0xFFFD, 0xFF}, {0xFFFE, 0x4E}, {0xFFFF, 0x4F}, {0x0000, 0xFF}, {0xF3F8, 0xFF},
  };
  for (const auto& [port, v] : reads) EXPECT_EQ(m.port_in(port), v) << std::hex << port;
  m.port_out(0x3FC, 1);
  m.port_out(0x2FC, 1);  // nobody there: dropped
  EXPECT_EQ(com1.outs, std::vector<std::uint16_t>{0x3FC});

  // Cuts two ports out of the middle of an eight-port range; both sides must still answer.
  m.unmap_ports(0x3FA, 2);
  EXPECT_EQ(m.port_in(0x3F9), 0x19);
  EXPECT_EQ(m.port_in(0x3FA), 0xFF);
  EXPECT_EQ(m.port_in(0x3FB), 0xFF);
  EXPECT_EQ(m.port_in(0x3FC), 0x1C);
  m.unmap_ports(0x1000, 16);  // never mapped
  EXPECT_EQ(m.port_in(0x1000), 0xFF);
}

TEST(PortBusTest, RepeatedReadsAreTrackedPerPort) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  // A port never read counts as last having read 0.
  EXPECT_TRUE(m.port_read_unchanged(0x3FD, 0x00));
  // The changed value is stored as it is reported, so the same 0x60 counts as unchanged next time.
  EXPECT_FALSE(m.port_read_unchanged(0x3FD, 0x60));
  EXPECT_TRUE(m.port_read_unchanged(0x3FD, 0x60));
  EXPECT_FALSE(m.port_read_unchanged(0x2FD, 0x60)) << "another port keeps its own last value";
  EXPECT_FALSE(m.port_read_unchanged(0xFFFF, 0x01));
  EXPECT_TRUE(m.port_read_unchanged(0xFFFF, 0x01));
}

}  // namespace
