// After a failed dial the driver keeps the line quiet while there is no
// carrier: the modem is in command mode and nobody is there to read or type.
#include <gtest/gtest.h>

#include "app/dialer.h"
#include "core/flags.h"
#include "fakes/com_rig.h"
#include "serial/com.h"
#include "serial/timing.h"

namespace {

using harness::record;
using harness::Transcript;
using harness::World;

constexpr std::uint8_t kNoCarrier = pc::kLineCts | pc::kLineDsr;
constexpr std::uint8_t kCarrier = kNoCarrier | pc::kLineDcd;

TEST(ComQuietLine, AfterAFailedDialWithoutCarrierNothingGoesOutOrComesIn) {
  struct Case {
    const char* what;
    bool failed;
    std::uint8_t lines;
    bool quiet;
  } cases[] = {
      {"dialing, no carrier yet", false, kNoCarrier, false},
      {"failed, no carrier", true, kNoCarrier, true},
      {"failed, a carrier again", true, kCarrier, false},
  };
  for (const Case& c : cases) {
    const Transcript t = harness::run({}, nullptr, [&](World& w) {
      auto& rig = com_test::plug(w, 0x3F8, 4);
      com_test::caller_on_line(0, 2400);
      ++dialing;  // as from the dial on: a missing carrier does not end the run
      open_comm_port();
      rig.line.set_status(c.lines);
      dial_failed = c.failed ? 1 : 0;
      com_puts("Please enter password:");
      com_putc(7);
      rig.line.rx('O');
      rig.line.rx('K');
      wait_ticks(2);  // the FIFO's character timeout raises the interrupt
      record("got", com_getc());
      record("empty_after", com_rx_empty());
      com_test::record_sent(rig);
    });
    ASSERT_TRUE(t.returned) << c.what << ": " << t.failure;
    EXPECT_EQ(t.values.at("sent"), c.quiet ? "" : "Please enter password:\a") << c.what;
    EXPECT_EQ(t.value("got"), c.quiet ? -1 : 'O') << c.what;
    // What the modem said is dropped, not kept for later.
    EXPECT_EQ(t.value("empty_after"), c.quiet ? 1 : 0) << c.what;
  }
}

}  // namespace
