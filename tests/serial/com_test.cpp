#include <gtest/gtest.h>

#include <array>

#include "core/flags.h"
#include "fakes/com_rig.h"
#include "pc/ticks.h"
#include "serial/com.h"
#include "serial/timing.h"

namespace {

using com_test::Access;
using com_test::caller_local;
using com_test::caller_on_line;
using com_test::plug;
using com_test::uart_accesses;
using harness::record;
using harness::Transcript;
using harness::World;

// Tests that compare register accesses need these options; the runs given plain {} check only
// recorded values, text and how the run ended.
harness::Options logged() {
  harness::Options o;
  o.port_log = true;
  return o;
}

// The -1 matches what uart_accesses stores for a read, so a comparison covers the order and
// address of reads but not the value read.
Access in(std::uint16_t port) { return {false, port, -1}; }
Access out(std::uint16_t port, int value) { return {true, port, value}; }

constexpr std::uint8_t kImrAtBoot = 0xB8;
// One tick period in whole microseconds, cut and rounded up.
constexpr long long kTickUsDown = pc::kTickNanos / pc::kMicrosecond;
constexpr long long kTickUsUp = kTickUsDown + 1;
constexpr std::uint8_t kLinesUp = pc::kLineDcd | pc::kLineCts | pc::kLineDsr;

// --- opening and closing

struct PortCase {
  std::int16_t index;
  // The two cfg_ fields go into port_settings, while base and irq place the board. Where they
  // differ, the open can only succeed if the driver ignores the settings.
  std::int16_t cfg_irq;
  std::uint16_t cfg_base;
  std::uint16_t base;  // where the board really is
  int irq;
  // The interrupt vector of the IRQ, 8 + irq: IRQ 4 gives 0x0C. Keep it in step with irq, or the
  // installed and restored checks look at the wrong vector.
  std::uint8_t vector;
};
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << "COM" << c.index + 1 << " at " << std::hex << c.base << " IRQ " << c.irq;
}

class ComOpen : public testing::TestWithParam<PortCase> {};

// Compares the whole access list from open to close, so an added, missing or reordered register
// access fails even if the port would still work.
TEST_P(ComOpen, RegistersInOrderFromOpenToClose) {
  const PortCase c = GetParam();
  const Transcript t = harness::run(logged(), nullptr, [&](World& w) {
    auto& rig = plug(w, c.base, c.irq);
    caller_on_line(c.index, 19200);
    port_settings.irq = c.cfg_irq;
    port_settings.base = c.cfg_base;
    // Taken before the open, so that after com_close it can be shown that the earlier handler is
    // back.
    const pc::Isr before = pc::dos_get_vector(c.vector);
    open_comm_port();
    record("installed", pc::dos_get_vector(c.vector) == com_rx_isr);
    record("mcr_open", rig.port.uart().mcr());
    record("bps", rig.line.settings.bps);
    // A single byte stays below the FIFO's trigger level of 14, so its arrival alone does not
    // raise the interrupt.
    rig.line.rx('Z');
    wait_ticks(2);  // the FIFO's character timeout raises the interrupt
    record("got", com_getc());
    com_close();
    record("restored", pc::dos_get_vector(c.vector) == before);
    record("mcr_closed", rig.port.uart().mcr());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  const std::uint16_t b = c.base;
  // Only the port's own bit is cleared. For IRQ 4 that is 0xB8 & ~0x10 = 0xA8; the other lines
  // keep their masks.
  const auto unmasked = static_cast<std::uint8_t>(kImrAtBoot & ~(1u << c.irq));
  // While 0x80 is in the line control register (b + 3), b and b + 1 are the divisor latch: 115200
  // / 19200 = 6. Writing 0x03 selects 8 data bits without parity and turns them back into data and
  // interrupt enable. In the interrupt the line status is read again after the byte, to find that
  // no more is waiting. The close sets the mask bit again but does not write b + 4, which is why
  // the modem lines stay up.
  const std::vector<Access> want = {
      // com_open
      in(b), out(b + 2, 0xC1), in(b + 5), out(b + 4, 0x0B), out(b + 1, 0x01), in(0x21),
      out(0x21, unmasked),
      // com_set_line (0, 8) at 19200
      in(b), out(b + 3, 0x80), out(b, 0x06), out(b + 1, 0x00), out(b + 3, 0x03),
      // the receive interrupt, then com_getc's carrier test
      in(b + 5), in(b), in(b + 5), in(b + 6),
      // com_close
      out(b + 1, 0x00), out(b + 2, 0x00), in(0x21), out(0x21, kImrAtBoot)};
  EXPECT_EQ(uart_accesses(t, b), want);
  EXPECT_EQ(t.value("installed"), 1);
  EXPECT_EQ(t.value("mcr_open"), 0x0B);
  EXPECT_EQ(t.value("bps"), 19200);
  EXPECT_EQ(t.value("got"), 'Z');
  EXPECT_EQ(t.value("restored"), 1);
  EXPECT_EQ(t.value("mcr_closed"), 0x0B) << "DTR and RTS stay up for the BBS";
}

// COM1 is given 0x3E8 and IRQ 5 in the settings while its board sits at 0x3F8 on IRQ 4, so taking
// the settings would fail the case. For COM3 and COM4 settings and board agree, and the last case
// moves COM4 to another address and IRQ.
INSTANTIATE_TEST_SUITE_P(
    Ports, ComOpen,
    testing::Values(PortCase{0, 5, 0x3E8, 0x3F8, 4, 0x0C},  // COM1 ignores the configuration
                    PortCase{1, 7, 0x2E8, 0x2F8, 3, 0x0B},  // COM2 likewise
                    PortCase{2, 5, 0x3E8, 0x3E8, 5, 0x0D},  // COM3 on IRQ 5
                    PortCase{3, 5, 0x2E8, 0x2E8, 5, 0x0D},  // COM4 on IRQ 5
                    PortCase{3, 7, 0x2A8, 0x2A8, 7, 0x0F}));

struct RefusedCase {
  const char* what;
  std::int16_t index;
  // Only the IRQ varies in the settings; the base is 0x3E8 throughout, and a board, if there is
  // one, sits there on IRQ 4.
  std::int16_t cfg_irq;
  bool board;  // a UART answers at the address
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }

class ComRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(ComRefused, ShowsMessageAndEndsWithOne) {
  const RefusedCase c = GetParam();
  const Transcript t = harness::run(logged(), nullptr, [&](World& w) {
    if (c.board) plug(w, 0x3E8, 4);
    caller_on_line(c.index, 2400);
    port_settings.irq = c.cfg_irq;
    port_settings.base = 0x3E8;
    std::array<pc::Isr, 256> before{};
    for (int i = 0; i < 256; ++i) before[i] = pc::dos_get_vector(static_cast<std::uint8_t>(i));
    w.on_exit([before, &m = w.machine](int) {
      int changed = 0;
      for (int i = 0; i < 256; ++i)
        if (m.vector(static_cast<std::uint8_t>(i)) != before[i])
          ++changed;
      record("vectors_changed", changed);
      record("port_open", port_open);
    });
    open_comm_port();
  });
  ASSERT_TRUE(t.exited) << c.what << ": " << t.failure;
  EXPECT_EQ(t.exit_code, 1) << c.what;
  EXPECT_NE(t.local_text().find("Cannot Open Communications Port!"), std::string::npos) << c.what;
  EXPECT_EQ(t.value("vectors_changed"), 0) << c.what;
  EXPECT_EQ(t.value("port_open"), 0) << c.what;
  for (const auto& io : t.port_log) {
    const bool uart = (io.port >= 0x3E8 && io.port < 0x3F0) || (io.port >= 0x3F8 && io.port < 0x400);
    EXPECT_FALSE(io.out && (uart || io.port == 0x21)) << c.what << ": wrote port " << io.port;
  }
}

// In the first three cases a UART answers, so the refusal can only come from the IRQ or the port
// index. In the last one index and IRQ are acceptable and only the board is absent.
INSTANTIATE_TEST_SUITE_P(Failures, ComRefused,
                         testing::Values(RefusedCase{"COM3 on IRQ 8", 2, 8, true},
                                         RefusedCase{"COM3 on IRQ 1", 2, 1, true},
                                         RefusedCase{"COM5", 4, 4, true},
                                         RefusedCase{"no UART at COM3", 2, 4, false}));

// With a board, the first read is enough and the FIFO write follows at once, as the ComOpen list
// shows. All ones at the base could also be a received byte, so two more registers are read before
// com_open gives up with 1, without having set up the ring.
TEST(ComOpenMissing, AbsentUartIsThreeReadsOfAllOnes) {
  const Transcript t = harness::run(logged(), nullptr, [](World&) {
    caller_on_line(0, 2400);
    record("open", com_open(1200, 4, 0x3F8));
    record("ring", rx_ring.start != nullptr);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("open"), 1);
  EXPECT_EQ(t.value("ring"), 0);
  EXPECT_EQ(uart_accesses(t, 0x3F8), (std::vector<Access>{in(0x3F8), in(0x3FD), in(0x3FB)}));
}

// The board is plugged in on purpose: the empty port log then shows that local mode keeps away
// from hardware that is there. With nothing to receive, com_getc gives -1 but com_peek gives 0, so
// a peek of 0 alone does not mean that a byte is waiting.
TEST(ComOpenLocal, LocalModeTouchesNothing) {
  const Transcript t = harness::run(logged(), nullptr, [](World& w) {
    plug(w, 0x3F8, 4);
    caller_local();
    const pc::Isr before = pc::dos_get_vector(0x0C);
    open_comm_port();
    com_putc('x');
    com_puts("hello");
    record("getc", com_getc());
    record("empty", com_rx_empty());
    record("peek", com_peek());
    record("vector_same", pc::dos_get_vector(0x0C) == before);
    record("ring", rx_ring.start != nullptr);
    com_close();
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_TRUE(t.port_log.empty());
  EXPECT_EQ(t.value("getc"), -1);
  EXPECT_EQ(t.value("empty"), 1);
  EXPECT_EQ(t.value("peek"), 0);
  EXPECT_EQ(t.value("vector_same"), 1);
  EXPECT_EQ(t.value("ring"), 0);
}

struct RateCase {
  std::uint16_t rate;
  int result;
  // What com_set_line writes after its first read; empty for a rate it refuses.
  std::vector<Access> writes;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " bit/s"; }

class ComRate : public testing::TestWithParam<RateCase> {};

// com_set_line is passed only parity and data bits; the rate comes from caller_info.port_rate,
// which caller_on_line sets.
TEST_P(ComRate, DivisorLatchFromTheRateTable) {
  const RateCase c = GetParam();
  const Transcript t = harness::run(logged(), nullptr, [&](World& w) {
    plug(w, 0x3F8, 4);
    caller_on_line(0, c.rate);
    (void)com_open(1200, 4, 0x3F8);
    // Drops the accesses made by com_open, leaving only those of com_set_line to compare.
    w.machine.clear_port_log();
    record("result", com_set_line(0, 8));
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("result"), c.result) << c.rate;
  // The read at the base comes before the rate is judged, so it is expected for the refused rate
  // as well.
  std::vector<Access> want = {in(0x3F8)};
  want.insert(want.end(), c.writes.begin(), c.writes.end());
  EXPECT_EQ(uart_accesses(t, 0x3F8), want) << c.rate;
}

// The divisor is 115200 / rate, low byte at 0x3F8 and high byte at 0x3F9. 300 bit/s gives 384 =
// 0x0180, the one case with a high byte that is not zero; 38400 gives 3.
INSTANTIATE_TEST_SUITE_P(
    Rates, ComRate,
    testing::Values(
        RateCase{300, 0, {out(0x3FB, 0x80), out(0x3F8, 0x80), out(0x3F9, 0x01), out(0x3FB, 0x03)}},
        RateCase{1200, 0, {out(0x3FB, 0x80), out(0x3F8, 0x60), out(0x3F9, 0x00), out(0x3FB, 0x03)}},
        RateCase{2400, 0, {out(0x3FB, 0x80), out(0x3F8, 0x30), out(0x3F9, 0x00), out(0x3FB, 0x03)}},
        RateCase{4800, 0, {out(0x3FB, 0x80), out(0x3F8, 0x18), out(0x3F9, 0x00), out(0x3FB, 0x03)}},
        RateCase{9600, 0, {out(0x3FB, 0x80), out(0x3F8, 0x0C), out(0x3F9, 0x00), out(0x3FB, 0x03)}},
        RateCase{38400, 0, {out(0x3FB, 0x80), out(0x3F8, 0x03), out(0x3F9, 0x00), out(0x3FB, 0x03)}},
        RateCase{57600, 2, {}}));  // unknown: left as the BBS set it

// Parity other than 0 or 1 and the data sizes 4 and 9 give 2 before any port access, unlike an
// unknown rate, which still costs one read.
TEST(ComSetLine, ArgumentsOutOfRangeWriteNothing) {
  const Transcript t = harness::run(logged(), nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4);
    caller_on_line(0, 9600);
    (void)com_open(1200, 4, 0x3F8);
    w.machine.clear_port_log();
    record("nine_bits", com_set_line(0, 9));
    record("odd_parity_flag", com_set_line(2, 8));
    record("negative_parity", com_set_line(-1, 8));
    record("four_bits", com_set_line(0, 4));
    // Has to be recorded before the valid call below, which does access the port.
    record("logged", static_cast<long long>(w.machine.port_log().size()));
    record("even_seven", com_set_line(1, 7));
    record("lcr", rig.port.uart().lcr());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("nine_bits"), 2);
  EXPECT_EQ(t.value("odd_parity_flag"), 2);
  EXPECT_EQ(t.value("negative_parity"), 2);
  EXPECT_EQ(t.value("four_bits"), 2);
  EXPECT_EQ(t.value("logged"), 0);
  EXPECT_EQ(t.value("even_seven"), 0);
  // 0x02 for seven data bits, 0x08 for parity on and 0x10 for even parity make 0x1A.
  EXPECT_EQ(t.value("lcr"), 0x1A);
}

// com_open first asks for a trigger level of 14 (0xC1), then reads the line status. If the
// transmitter is still busy it writes 0x01, which keeps the FIFO on but lowers the trigger to 1;
// otherwise it goes straight on to the modem control register.
TEST(ComOpenFifo, TriggerLevelDependsOnTheTransmitter) {
  for (const bool busy : {false, true}) {
    const Transcript t = harness::run(logged(), nullptr, [&](World& w) {
      auto& rig = plug(w, 0x3F8, 4);
      caller_on_line(0, 2400);
      rig.line.on_wire = busy;
      if (busy) pc::outp(0x3F8, 'x');  // the BBS's last byte still going out
      w.machine.clear_port_log();
      (void)com_open(1200, 4, 0x3F8);
      record("trigger", static_cast<long long>(rig.port.uart().rx_trigger()));
      record("fifo", rig.port.uart().fifo_enabled());
    });
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("fifo"), 1);
    EXPECT_EQ(t.value("trigger"), busy ? 1 : 14);
    const auto acc = uart_accesses(t, 0x3F8);
    // Stops the test here if the log is too short for the indexed checks that follow.
    ASSERT_GE(acc.size(), 4u);
    EXPECT_EQ(acc[1], out(0x3FA, 0xC1));
    EXPECT_EQ(acc[2], in(0x3FD));
    EXPECT_EQ(acc[3], busy ? out(0x3FA, 0x01) : out(0x3FC, 0x0B));
  }
}

TEST(ComClose, AfterFailedOpenDoesNothing) {
  const Transcript t = harness::run(logged(), nullptr, [](World& w) {
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);  // nothing there
    // The failed open has already logged its probing reads, so only the growth from here on
    // belongs to com_close.
    const auto before = w.machine.port_log().size();
    com_close();
    record("accesses", static_cast<long long>(w.machine.port_log().size() - before));
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("accesses"), 0);
}

// --- receiving

// Bytes one at a time on a FIFO-less chip, each taken by the interrupt.
void feed(com_test::Rig& rig, int count, int first = 0) {
  // Values run from 0 to 250 and then repeat, so 0xFF never occurs. `first` carries a sequence on
  // across calls: byte 1199 is 1199 % 251 = 195.
  for (int i = 0; i < count; ++i) {
    rig.line.rx(static_cast<std::uint8_t>((first + i) % 251));
    (void)pc::bios_key_ready();  // an instruction boundary: the interrupt is taken
  }
}

long long unread() {
  const auto size = rx_ring.end - rx_ring.start;
  // In C++ the remainder of a negative number is negative, hence the added size. With a size of
  // 1200, write at 0 and read at 1, -1 % 1200 is -1 and the result is 1199. Equal pointers count
  // as empty, and the ring must be allocated, as a size of 0 would divide by zero.
  return ((rx_ring.write - rx_ring.read) % size + size) % size;
}

// A ring of 1200 holds 1199 bytes, since a full one must not look empty. Bytes 0 to 1198 fill it;
// byte 1199 pushes out byte 0, so reading goes on with 1 and 2. The byte fed after the flush shows
// that the ring still works once emptied.
TEST(ComRing, FullRingDropsTheOldestByte) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4, pc::UartModel::k8250);
    caller_on_line(0, 38400);
    (void)com_open(1200, 4, 0x3F8);
    feed(rig, 1199);
    record("unread_full", unread());
    record("peek_full", com_peek());
    feed(rig, 1, 1199);
    record("unread_over", unread());
    record("first", com_getc());
    record("second", com_getc());
    com_flush_rx();
    record("flushed_empty", com_rx_empty());
    record("flushed_getc", com_getc());
    feed(rig, 1, 7);
    record("after_flush", com_getc());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("unread_full"), 1199);
  EXPECT_EQ(t.value("peek_full"), 0) << "the oldest byte is still byte 0";
  EXPECT_EQ(t.value("unread_over"), 1199);
  EXPECT_EQ(t.value("first"), 1) << "byte 0 was dropped for the newest";
  EXPECT_EQ(t.value("second"), 2);
  EXPECT_EQ(t.value("flushed_empty"), 1);
  EXPECT_EQ(t.value("flushed_getc"), -1);
  EXPECT_EQ(t.value("after_flush"), 7);
}

// A received 0xFF must come out as 255. Widened as a signed char it would be -1, which is
// com_getc's answer for an empty ring. feed cannot produce this value, so the byte is put on the
// line directly.
TEST(ComRing, ByteFFIsNotNothing) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4, pc::UartModel::k8250);
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);
    rig.line.rx(0xFF);
    (void)pc::bios_key_ready();
    record("peek", com_peek());
    record("getc", com_getc());
    record("then", com_getc());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("peek"), 255);
  EXPECT_EQ(t.value("getc"), 255);
  EXPECT_EQ(t.value("then"), -1);
}

TEST(ComCarrier, LostCarrierIsSeenEvenWithBytesWaiting) {
  for (const std::uint8_t dial : std::initializer_list<std::uint8_t>{0, 1}) {
    const Transcript t = harness::run({}, nullptr, [&](World& w) {
      auto& rig = plug(w, 0x3F8, 4, pc::UartModel::k8250);
      caller_on_line(0, 2400);
      dialing = dial;
      (void)com_open(1200, 4, 0x3F8);
      feed(rig, 1, 'Q');
      rig.line.set_status(pc::kLineCts | pc::kLineDsr);
      record("getc", com_getc());
    });
    if (dial) {
      ASSERT_TRUE(t.returned) << t.failure;
      EXPECT_EQ(t.value("getc"), 'Q' % 251) << "while dialing the byte still comes";
    } else {
      ASSERT_TRUE(t.exited) << t.failure;
      EXPECT_EQ(t.status, 157);
      EXPECT_NE(t.local_text().find("Lost Carrier!"), std::string::npos);
    }
  }
}

// com_puts tests the carrier once before its loop over the characters, which leaves a single modem
// status read for an empty string.
TEST(ComCarrier, EmptyStringOnlyTestsTheCarrier) {
  const Transcript t = harness::run(logged(), nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4);
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);
    w.machine.clear_port_log();
    com_puts("");
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(uart_accesses(t, 0x3F8), (std::vector<Access>{in(0x3FE)}));
  EXPECT_EQ(t.values.at("sent"), "");
}

TEST(ComSend, EachByteWaitsForCtsThenThre) {
  const Transcript t = harness::run(logged(), nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4);
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);
    w.machine.clear_port_log();
    com_puts("ab");
    // Only the low eight bits go out: 0x1FF is sent as 0xFF.
    com_putc(0x1FF);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.values.at("sent"), "ab\xFF");
  // com_puts pays for one carrier test per string, com_putc for one per byte. That is why the last
  // row starts with two modem status reads, the first for the carrier and the second for CTS.
  const std::vector<Access> want = {in(0x3FE),                                   // carrier, once
                                    in(0x3FE), in(0x3FD), out(0x3F8, 'a'),       // CTS, THRE, byte
                                    in(0x3FE), in(0x3FD), out(0x3F8, 'b'),
                                    in(0x3FE), in(0x3FE), in(0x3FD), out(0x3F8, 0xFF)};
  EXPECT_EQ(uart_accesses(t, 0x3F8), want);
}

// The first byte waits about 30 seconds of machine time and is dropped. The port remembers this,
// so "bc" is dropped almost at once. When CTS returns, "de" goes out normally, so giving up is not
// permanent.
TEST(ComSend, CtsThatStaysLowDropsBytesInsteadOfHanging) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4);
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);
    // DCD stays up; without it the driver would end the run for lost carrier instead of waiting
    // for CTS.
    rig.line.set_status(pc::kLineDcd | pc::kLineDsr);
    const pc::Nanos t0 = w.machine.now();
    com_putc('a');
    const pc::Nanos t1 = w.machine.now();
    com_puts("bc");  // the port has given up already: no second long wait
    const pc::Nanos t2 = w.machine.now();
    rig.line.set_status(kLinesUp);
    com_puts("de");
    record("first_wait_ms", (t1 - t0) / pc::kMillisecond);
    record("second_wait_ms", (t2 - t1) / pc::kMillisecond);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_GE(t.value("first_wait_ms"), 29000);
  EXPECT_LE(t.value("first_wait_ms"), 31000);
  EXPECT_LT(t.value("second_wait_ms"), 60);
  EXPECT_EQ(t.values.at("sent"), "de");
}

// On the chip without a FIFO, 'a' goes into the empty holding register at once and stays there.
// Only 'b' has to wait, so the time for both is one timeout of about 30 seconds, not two.
TEST(ComSend, ThreThatNeverComesDropsTheByte) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4, pc::UartModel::k8250);
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);
    rig.line.tx = com_test::Line::Tx::kRefuse;  // the far side takes nothing: THR stays full
    const pc::Nanos t0 = w.machine.now();
    com_puts("ab");
    record("wait_ms", (w.machine.now() - t0) / pc::kMillisecond);
    rig.line.ready();
    com_putc('c');
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_GE(t.value("wait_ms"), 29000);
  EXPECT_LE(t.value("wait_ms"), 31000);
  EXPECT_EQ(t.values.at("sent"), "ac") << "'b' was dropped, 'a' left once the line took it";
}

TEST(ComSend, CarrierLostWhileCtsIsLowEndsTheRunAtOnce) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4);
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);
    rig.line.set_status(pc::kLineDcd | pc::kLineDsr);
    // Drops all lines, DCD included, while com_putc is still waiting for CTS.
    static pc::Timer hang_up(w.machine, [&rig] { rig.line.set_status(0); });
    hang_up.arm(w.machine.now() + 5 * pc::kSecond);
    com_putc('a');
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 157);
  // The line hangs up after 5 seconds, and the CTS wait alone would last about 30. Ending before 7
  // shows that the carrier is tested inside the wait and not only before it.
  EXPECT_LT(t.virtual_end, 7 * pc::kSecond);
}

// --- modem lines

TEST(ComLines, SetDtrTouchesOnlyDtrAndWaitsNineTicks) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4);
    caller_on_line(0, 2400);
    (void)com_open(1200, 4, 0x3F8);
    const pc::Nanos t0 = w.machine.now();
    set_dtr(0);
    record("wait_us", (w.machine.now() - t0) / pc::kMicrosecond);
    record("mcr_low", rig.port.uart().mcr());
    record("line_low", rig.line.controls.back());
    set_dtr(1);
    record("mcr_high", rig.port.uart().mcr());
    record("line_high", rig.line.controls.back());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("mcr_low"), 0x0A);
  EXPECT_EQ(t.value("line_low"), pc::kLineRts);
  EXPECT_EQ(t.value("mcr_high"), 0x0B);
  EXPECT_EQ(t.value("line_high"), pc::kLineDtr | pc::kLineRts);
  // Between eight and nine tick periods, in whole microseconds either way.
  EXPECT_GT(t.value("wait_us"), 8 * kTickUsDown);
  EXPECT_LE(t.value("wait_us"), 9 * kTickUsUp);
}

TEST(ComLines, SetDtrWithThePortClosedOnlyWaits) {
  const Transcript t = harness::run(logged(), nullptr, [](World& w) {
    plug(w, 0x3F8, 4);
    caller_local();
    const pc::Nanos t0 = w.machine.now();
    set_dtr(0);
    set_dtr(1);
    record("wait_us", (w.machine.now() - t0) / pc::kMicrosecond);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_TRUE(t.port_log.empty());
  EXPECT_GT(t.value("wait_us"), 17 * kTickUsDown);
  EXPECT_LE(t.value("wait_us"), 18 * kTickUsUp);
}

TEST(ComLines, CarrierAndRing) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = plug(w, 0x3F8, 4);
    caller_on_line(0, 2400);
    // The port is not open yet, so the answer is 0 although the line has its carrier up: the same
    // line gives 1 right after com_open.
    record("closed_carrier", carrier_present());
    (void)com_open(1200, 4, 0x3F8);
    record("carrier", carrier_present());
    record("ring_idle", ring_indicated());
    rig.line.set_status(kLinesUp | pc::kLineRi);
    record("ring_on", ring_indicated());
    rig.line.set_status(kLinesUp);
    // ring_indicated answers 1 for the ring line itself and also for its latched falling edge.
    // Reading the modem status clears that latch, so another status read placed before this one
    // would lose the ring.
    record("ring_ended", ring_indicated());  // TERI
    record("ring_later", ring_indicated());  // the read cleared it
    rig.line.set_status(pc::kLineCts);
    record("no_carrier", carrier_present());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("closed_carrier"), 0);
  EXPECT_EQ(t.value("carrier"), 1);
  EXPECT_EQ(t.value("ring_idle"), 0);
  EXPECT_EQ(t.value("ring_on"), 1);
  EXPECT_EQ(t.value("ring_ended"), 1);
  EXPECT_EQ(t.value("ring_later"), 0);
  EXPECT_EQ(t.value("no_carrier"), 0);
}

}  // namespace
