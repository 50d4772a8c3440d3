// The 8250 / 16550A UART and its COM port board, driven through the port bus
// the way the door's driver drives it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/trace.h"
#include "pc/uart.h"
#include "sim/virtual_clock.h"
#include "fakes/fake_line.h"

namespace {

using pc::ComPort;
using pc::LineSettings;
using pc::Nanos;
using pc::Uart;
using pc::UartModel;
using fakes::FakeLine;
using Tx = FakeLine::Tx;

// Drives the UART and its COM port board through port reads and writes and compares register
// values, bytes on the line and interrupts with what the chip should show. Rig joins a virtual
// clock, a machine, a fake line and the board at COM1's address. Bytes enter through the line or
// straight into the UART, and leave through the transmit register to the line. Time moves only on
// the virtual clock, so timeouts and paced sending can be checked to the nanosecond. Handlers
// installed as interrupt vectors are plain functions and report through globals, which the tests
// reset before use.
constexpr std::uint16_t kBase = 0x3F8;
constexpr int kIrq = 4;
// IRQ 4 is bit 4, 0x10, in the interrupt controller's mask and request registers.
constexpr std::uint8_t kIrqBit = 1 << kIrq;

// One machine with COM1 and a fake line behind it.
struct Rig {
  explicit Rig(UartModel model = UartModel::k16550A, bool attach = true)
      : m(std::make_unique<pc::Machine>(clk)),
        com(std::make_unique<ComPort>(*m, kBase, kIrq, model)) {
    pc::bind_door_machine(*m);
    if (attach) com->attach(&line);
  }
  std::uint8_t in(int reg) { return pc::inp(static_cast<std::uint16_t>(kBase + reg)); }
  void out(int reg, std::uint8_t v) { pc::outp(static_cast<std::uint16_t>(kBase + reg), v); }
  Uart& uart() { return com->uart(); }
  void receive(const std::string& bytes) {
    for (char c : bytes) uart().line_rx(static_cast<std::uint8_t>(c));
  }
  void set_rate(std::uint16_t divisor, std::uint8_t lcr = 0x03) {
    out(Uart::kLcr, 0x80);
    out(Uart::kDll, static_cast<std::uint8_t>(divisor));
    out(Uart::kDlm, static_cast<std::uint8_t>(divisor >> 8));
    out(Uart::kLcr, lcr);
  }
  std::string read_all() {
    std::string s;
    while (in(Uart::kLsr) & Uart::kLsrDr) s.push_back(static_cast<char>(in(Uart::kRbr)));
    return s;
  }
  // Moves virtual time to `t` and lets the due device timers run.
  void run_to(Nanos t) {
    clk.advance_to(t);
    m->boundary();
  }

  // Members are built in this order and destroyed in reverse. The machine needs the clock, and the
  // line and the board need the machine. The board goes first at the end, while the line it lets
  // go of still exists.
  sim::VirtualClock clk;
  std::unique_ptr<pc::Machine> m;
  FakeLine line{*m, 0};
  std::unique_ptr<ComPort> com;
};

// Gives n consecutive characters, so bytes(3) is "abc" and a lost or swapped byte shows up in a
// comparison.
std::string bytes(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i));
  return s;
}

// --- LSR

TEST(UartLsr, DataReadyThreAndTemtFollowTheState) {
  struct Case {
    const char* name;
    UartModel model;
    std::uint8_t fcr;
    Tx tx;
    bool line_busy;
    bool attached;
    int received;
    int written;
    std::uint8_t lsr;
  };
  // The values add up from DR 0x01, THRE 0x20 and TEMT 0x40. An idle transmitter reads 0x60; a
  // byte gone from the UART but still on the wire leaves only THRE, 0x20; a refused byte clears
  // both. With nothing attached bytes count as sent, so a driver polling for THRE does not hang.
  const Case cases[] = {
      {"idle", UartModel::k16550A, 0x00, Tx::kAccept, false, true, 0, 0, 0x60},
      {"byte taken and gone", UartModel::k16550A, 0x00, Tx::kAccept, false, true, 0, 1, 0x60},
      {"byte taken, still on the wire", UartModel::k16550A, 0x00, Tx::kAccept, true, true, 0, 1,
       0x20},
      {"line refuses: THRE and TEMT clear", UartModel::k16550A, 0x00, Tx::kRefuse, false, true, 0,
       1, 0x00},
      {"FIFO, line refuses three", UartModel::k16550A, 0x01, Tx::kRefuse, false, true, 0, 3, 0x00},
      {"nothing plugged in: bytes vanish", UartModel::k16550A, 0x01, Tx::kRefuse, false, false, 0,
       2, 0x60},
      {"one byte received", UartModel::k16550A, 0x00, Tx::kAccept, false, true, 1, 0, 0x61},
      {"FIFO, five received", UartModel::k16550A, 0x01, Tx::kAccept, false, true, 5, 0, 0x61},
      {"8250, refused byte and a received one", UartModel::k8250, 0x00, Tx::kRefuse, false, true,
       1, 1, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.model, c.attached);
    r.line.tx = c.tx;
    r.line.on_wire = c.line_busy;
    r.out(Uart::kFcr, c.fcr);
    r.receive(bytes(c.received));
    for (int i = 0; i < c.written; ++i) r.out(Uart::kThr, static_cast<std::uint8_t>('A' + i));
    EXPECT_EQ(r.in(Uart::kLsr), c.lsr);
    EXPECT_EQ(r.in(Uart::kLsr), c.lsr) << "reading LSR must not change DR, THRE or TEMT";
    EXPECT_EQ(r.read_all(), bytes(c.received));
    EXPECT_FALSE(r.in(Uart::kLsr) & Uart::kLsrDr);
  }
}

TEST(UartLsr, RefusedByteGoesWhenTheLineIsReady) {
  Rig r;
  r.line.tx = Tx::kRefuse;
  r.out(Uart::kThr, 'x');
  EXPECT_EQ(r.in(Uart::kLsr), 0x00);
  EXPECT_EQ(r.line.sent, "");
  r.line.on_wire = true;
  // The UART offers the held byte again when the line calls back; the driver writes nothing a
  // second time.
  r.line.ready();
  EXPECT_EQ(r.line.sent, "x");
  EXPECT_EQ(r.in(Uart::kLsr), 0x20) << "THRE, but TEMT waits for the line";
  r.line.on_wire = false;
  EXPECT_EQ(r.in(Uart::kLsr), 0x60);
}

// --- receive overrun

TEST(UartRx, OverrunSetsOeAndKeepsWhatTheReceiverHolds) {
  struct Case {
    const char* name;
    UartModel model;
    std::uint8_t fcr;
    int received;
    std::string kept;
    bool overrun;
  };
  // The two modes lose opposite ends of a burst. A full FIFO keeps its oldest 16 and drops what
  // follows, while the single register keeps the newest byte. The 8250 ignores the FIFO bits in
  // 0xC1, so three bytes leave just "c".
  const Case cases[] = {
      {"FIFO exactly full", UartModel::k16550A, 0x01, 16, bytes(16), false},
      {"FIFO keeps its 16, the 17th is lost", UartModel::k16550A, 0x01, 17, bytes(16), true},
      {"FIFO keeps its 16 through a burst", UartModel::k16550A, 0xC1, 24, bytes(16), true},
      {"16550A without FIFO: the newest replaces the unread one", UartModel::k16550A, 0x00, 2,
       "b", true},
      {"8250: the newest replaces the unread one", UartModel::k8250, 0xC1, 3, "c", true},
      {"8250: one byte fits", UartModel::k8250, 0x00, 1, "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(c.model);
    r.out(Uart::kFcr, c.fcr);
    r.receive(bytes(c.received));
    EXPECT_EQ(r.uart().rx_space(), 0u);
    // The value is kept in a variable because this read clears OE; a second read would no longer
    // show the overrun.
    const std::uint8_t lsr = r.in(Uart::kLsr);
    EXPECT_EQ(bool(lsr & Uart::kLsrOe), c.overrun);
    EXPECT_TRUE(lsr & Uart::kLsrDr);
    EXPECT_FALSE(r.in(Uart::kLsr) & Uart::kLsrOe) << "reading LSR clears OE";
    EXPECT_EQ(r.read_all(), c.kept);
  }
}

TEST(UartRx, ErrorsShowWhenTheirCharacterIsNextToRead) {
  Rig r;
  r.out(Uart::kFcr, 0x01);
  r.out(Uart::kIer, 0x04);
  r.receive("a");
  r.uart().line_rx_error('b', Uart::kLsrPe);
  // 'a' is on top: no PE yet, but the FIFO holds an error.
  EXPECT_EQ(r.in(Uart::kIir), 0xC1);
  // 0xE1 is THRE and TEMT (0x60), DR (0x01) and bit 7 (0x80), which says that an error sits
  // somewhere in the FIFO. PE itself stays hidden until 'b' is on top.
  EXPECT_EQ(r.in(Uart::kLsr), 0xE1);
  EXPECT_EQ(r.in(Uart::kRbr), 'a');
  // Reading 'a' brings 'b' and its error to the top, which raises the line status interrupt: 0x06
  // with the FIFO bits 0xC0.
  EXPECT_EQ(r.in(Uart::kIir), 0xC6);
  EXPECT_EQ(r.in(Uart::kLsr), 0xE5);
  EXPECT_EQ(r.in(Uart::kLsr), 0xE1) << "PE cleared; 'b' still in the FIFO";
  EXPECT_EQ(r.in(Uart::kIir), 0xC1);
  EXPECT_EQ(r.in(Uart::kRbr), 'b');
  // Bit 7 still shows on this first read after the bad character has been taken, and is gone on
  // the next.
  EXPECT_EQ(r.in(Uart::kLsr), 0xE0);
  EXPECT_EQ(r.in(Uart::kLsr), 0x60);

  Rig plain(UartModel::k8250);
  // A break arrives as a zero byte: 0x60, BI 0x10, FE 0x08 and DR 0x01 make 0x79. Without a FIFO
  // bit 7 stays clear, and the read drops BI and FE but not the byte.
  plain.uart().line_rx_error(0, Uart::kLsrBi | Uart::kLsrFe);
  EXPECT_EQ(plain.in(Uart::kLsr), 0x79);
  EXPECT_EQ(plain.in(Uart::kLsr), 0x61);
}

TEST(UartRx, ReadingRbrFreesSpaceForTheLine) {
  Rig r;
  r.out(Uart::kFcr, 0x01);
  EXPECT_EQ(r.uart().rx_space(), 16u);
  r.line.rx("xyz");
  EXPECT_EQ(r.uart().rx_space(), 13u);
  EXPECT_EQ(r.in(Uart::kRbr), 'x');
  EXPECT_EQ(r.line.freed, 0) << "the line hears at the next instruction boundary";
  r.m->boundary();
  EXPECT_EQ(r.line.freed, 1);
  EXPECT_EQ(r.uart().rx_space(), 14u);
  // The LSR polls inside read_all supply the boundaries, so the line has heard about both bytes by
  // the end.
  EXPECT_EQ(r.read_all(), "yz");
  EXPECT_EQ(r.line.freed, 3);
  EXPECT_EQ(r.in(Uart::kRbr), 'z') << "an empty RBR reads its last byte";
  // The repeated 'z' took nothing out of the receiver, so no space may be reported for it.
  EXPECT_EQ(r.line.freed, 3);
}

// --- MSR

TEST(UartMsr, DeltasAreClearedOnReadAndTeriLatchesOnlyOnRiGoingOff) {
  struct Step {
    std::uint8_t status;
    bool tell;  // the line reports the change (else the MSR read finds it)
    std::uint8_t msr;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // No step expects 0xFF from a read, so it can serve as a mark. Even all four inputs coming on
  // give 0xFB, since RI going on does not set TERI.
  constexpr std::uint8_t kNoRead = 0xFF;  // change the inputs, read nothing
  // The high four bits are the inputs as they stand, the low four the changes since the last read.
  // A pulse between two reads leaves its delta only if the line reported it; unreported, the poll
  // finds the inputs as they were and sees nothing.
  const Case cases[] = {
      {"DCD up, then steady", {{0x80, true, 0x88}, {0x80, false, 0x80}}},
      {"DCD up and down", {{0x80, true, 0x88}, {0x00, true, 0x08}, {0x00, false, 0x00}}},
      {"RI on: no TERI", {{0x40, true, 0x40}, {0x40, false, 0x40}}},
      {"RI on then off: TERI", {{0x40, true, 0x40}, {0x00, true, 0x04}, {0x00, false, 0x00}}},
      {"RI pulse the line reported", {{0x40, true, kNoRead}, {0x00, true, 0x04}}},
      {"RI pulse nobody saw", {{0x40, false, kNoRead}, {0x00, false, 0x00}}},
      {"CTS pulse the line reported", {{0x10, true, kNoRead}, {0x00, true, 0x01}}},
      {"DSR found by polling", {{0x20, false, 0x22}, {0x20, false, 0x20}}},
      {"all four on", {{0xF0, true, 0xFB}, {0xF0, false, 0xF0}}},
      {"all four off", {{0xF0, true, 0xFB}, {0x00, false, 0x0F}, {0x00, false, 0x00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    for (const Step& s : c.steps) {
      r.line.set_status(s.status, s.tell);
      if (s.msr == kNoRead) continue;
      // Counted around the read because the line may also be asked at other times, such as when it
      // reports a change.
      const int reads = r.line.status_reads;
      EXPECT_EQ(r.in(Uart::kMsr), s.msr);
      EXPECT_GT(r.line.status_reads, reads) << "every MSR read asks the line";
    }
  }
}

TEST(UartMsr, AttachingTakesTheLineAsItIs) {
  Rig r(UartModel::k16550A, false);
  r.line.status = 0xB0;
  r.com->attach(&r.line);
  EXPECT_EQ(r.line.port(), &r.uart());
  // 0xB0 and not 0xBB: inputs that are already on when the line is attached raise no deltas, nor
  // does unplugging it below.
  EXPECT_EQ(r.in(Uart::kMsr), 0xB0);
  r.com->attach(nullptr);
  EXPECT_EQ(r.line.port(), nullptr);
  EXPECT_EQ(r.in(Uart::kMsr), 0x00);
}

// --- FIFO, trigger levels and the character timeout

TEST(UartFifo, ReceiveInterruptAtTheTriggerLevel) {
  struct Case {
    UartModel model;
    std::uint8_t fcr;
    std::size_t trigger;
    std::uint8_t fifo_bits;  // IIR bits 6-7
  };
  // Bits 6 and 7 of FCR choose the level: 0x41 gives 4, 0x81 gives 8, 0xC1 gives 14. They count
  // only together with bit 0 and on a 16550A.
  const Case cases[] = {
      {UartModel::k16550A, 0x01, 1, 0xC0},  {UartModel::k16550A, 0x41, 4, 0xC0},
      {UartModel::k16550A, 0x81, 8, 0xC0},  {UartModel::k16550A, 0xC1, 14, 0xC0},
      {UartModel::k16550A, 0xC0, 1, 0x00},  // bit 0 clear: no FIFO, trigger not programmed
      {UartModel::k8250, 0xC1, 1, 0x00},    // the 8250 has no FIFO
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fcr " << int(c.fcr));
    Rig r(c.model);
    r.out(Uart::kFcr, c.fcr);
    r.out(Uart::kIer, 0x01);
    EXPECT_EQ(r.uart().rx_trigger(), c.trigger);
    // Stops one byte short of the trigger, which for a trigger of 1 means none at all. The next
    // byte must raise the interrupt, and a single read must take it away again.
    r.receive(bytes(static_cast<int>(c.trigger) - 1));
    EXPECT_EQ(r.in(Uart::kIir), c.fifo_bits | 0x01);
    r.receive("!");
    EXPECT_EQ(r.in(Uart::kIir), c.fifo_bits | 0x04);
    EXPECT_TRUE(r.com->uart().interrupt());
    r.in(Uart::kRbr);
    EXPECT_EQ(r.in(Uart::kIir), c.fifo_bits | 0x01);
  }
}

TEST(UartFifo, CharacterTimeoutAfterFourCharacterTimes) {
  Rig r;
  r.set_rate(12);  // 9600 8N1
  r.out(Uart::kFcr, 0xC1);
  r.out(Uart::kIer, 0x01);
  r.out(Uart::kMcr, 0x0B);
  // 9600 8N1 is ten bits a character, so 1,041,667 ns, and four of them make 4,166,668 ns. The
  // trigger is 14, so three bytes can interrupt only through the timeout.
  const Nanos four = 4 * pc::char_time({9600, 8, 'N', 1, false});
  ASSERT_EQ(four, 4 * 1'041'667);

  const Nanos t0 = r.m->now();
  r.receive("abc");
  r.run_to(t0 + four - 1);
  // One nanosecond before the deadline there is still nothing pending.
  EXPECT_EQ(r.in(Uart::kIir), 0xC1);
  EXPECT_FALSE(r.com->irq_level());
  r.run_to(t0 + four);
  // 0xCC is the FIFO bits 0xC0 with 0x0C, the character timeout, and not the 0x04 of a reached
  // trigger.
  EXPECT_EQ(r.in(Uart::kIir), 0xCC);
  EXPECT_TRUE(r.com->irq_level());

  // A read clears it and starts the count again.
  EXPECT_EQ(r.in(Uart::kRbr), 'a');
  EXPECT_EQ(r.in(Uart::kIir), 0xC1);
  const Nanos t1 = r.m->now();
  r.run_to(t1 + four / 2);
  r.receive("d");  // so does a new byte
  r.run_to(t1 + four);
  EXPECT_EQ(r.in(Uart::kIir), 0xC1);
  // The count started again when "d" came at t1 + four / 2, so the timeout falls due a full four
  // characters after that.
  r.run_to(t1 + four / 2 + four);
  EXPECT_EQ(r.in(Uart::kIir), 0xCC);

  EXPECT_EQ(r.read_all(), "bcd");
  r.run_to(r.m->now() + 10 * four);
  EXPECT_EQ(r.in(Uart::kIir), 0xC1) << "an empty FIFO never times out";
}

TEST(UartFifo, FcrClearsAndTurningTheFifoOff) {
  Rig r;
  r.out(Uart::kFcr, 0x41);
  r.receive("hello");
  // 0x43 is the same setup with bit 1 added. Only the receiver is emptied, and the trigger stays
  // at 4.
  r.out(Uart::kFcr, 0x43);  // clear the receiver
  EXPECT_FALSE(r.in(Uart::kLsr) & Uart::kLsrDr);
  EXPECT_EQ(r.uart().rx_trigger(), 4u);

  r.line.tx = Tx::kRefuse;
  for (char c : std::string("abc")) r.out(Uart::kThr, static_cast<std::uint8_t>(c));
  EXPECT_EQ(r.uart().tx_count(), 3u);
  // Bit 2 empties the transmitter, so THRE and TEMT return although the line never took a byte.
  r.out(Uart::kFcr, 0x45);  // clear the transmitter
  EXPECT_EQ(r.in(Uart::kLsr), 0x60);

  for (char c : std::string("xyz")) r.out(Uart::kThr, static_cast<std::uint8_t>(c));
  r.receive("q");
  // Of "xyz" only 'x' is kept for sending, and the received 'q' is dropped, which is why LSR reads
  // 0x00 with no DR.
  r.out(Uart::kFcr, 0x00);  // FIFOs off: the holding register keeps its byte
  EXPECT_EQ(r.in(Uart::kLsr), 0x00);
  EXPECT_EQ(r.in(Uart::kIir), 0x01);
  r.line.ready();
  EXPECT_EQ(r.line.sent, "x");
  EXPECT_EQ(r.in(Uart::kLsr), 0x60);
}

TEST(UartTx, HoldingRegisterAndFifoDepth) {
  struct Case {
    UartModel model;
    std::uint8_t fcr;
    int written;
    std::string sent;
  };
  // Overflow again loses opposite ends: the FIFO drops bytes 17 to 20 and keeps the first 16,
  // while the holding register ends up with the last byte written.
  const Case cases[] = {
      {UartModel::k16550A, 0x01, 16, bytes(16)},
      {UartModel::k16550A, 0x01, 20, bytes(16)},  // a full FIFO drops the rest
      {UartModel::k16550A, 0x00, 3, "c"},          // the holding register is overwritten
      {UartModel::k8250, 0x01, 2, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.written << " written, fcr " << int(c.fcr));
    Rig r(c.model);
    r.out(Uart::kFcr, c.fcr);
    r.line.tx = Tx::kRefuse;
    for (char ch : bytes(c.written)) r.out(Uart::kThr, static_cast<std::uint8_t>(ch));
    EXPECT_EQ(r.in(Uart::kLsr), 0x00);
    r.line.ready();
    EXPECT_EQ(r.line.sent, c.sent);
    EXPECT_EQ(r.in(Uart::kLsr), 0x60);
  }
}

// The driver's polled send on a line that takes one byte per character time:
// the UART retries when the line says, and virtual time moves while the driver
// polls LSR.
TEST(UartTx, PolledSendOnAPacedLineThroughPortIo) {
  Rig r;
  r.line.tx = Tx::kPaced;
  r.set_rate(12);
  r.out(Uart::kFcr, 0x01);
  // Taken from what the line was told, so the pacing is checked against the rate it really
  // received.
  const Nanos ch = pc::char_time(r.line.configs.back());
  const Nanos t0 = r.m->now();
  const std::string text = "ATH0\r";
  for (char c : text) {
    // An empty body is enough because the polling itself lets virtual time move on; without that
    // the loop would never end.
    while (!(r.in(Uart::kLsr) & Uart::kLsrThre)) {
    }
    r.out(Uart::kThr, static_cast<std::uint8_t>(c));
  }
  // THRE would show too early here. TEMT waits until the last character has left the wire, and
  // that is what the final time check needs.
  while (!(r.in(Uart::kLsr) & Uart::kLsrTemt)) {
  }
  EXPECT_EQ(r.line.sent, text);
  ASSERT_EQ(r.line.sent_at.size(), text.size());
  // At 1,041,667 ns a character, byte 4 has to start 4,166,668 ns after t0: no gap, and none sent
  // early.
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(r.line.sent_at[i], t0 + static_cast<Nanos>(i) * ch) << "byte " << i;
  EXPECT_GE(r.m->now(), t0 + static_cast<Nanos>(text.size()) * ch);
}

TEST(UartTx, DrainLetsTheTransmitterFinish) {
  Rig r;
  r.line.tx = Tx::kPaced;
  r.set_rate(3);
  r.out(Uart::kFcr, 0x01);
  for (char c : std::string("bye\r\n")) r.out(Uart::kThr, static_cast<std::uint8_t>(c));
  // The line takes the first byte at once and the other four wait in the FIFO, so there is
  // something left to drain.
  EXPECT_EQ(r.line.sent, "b");
  const Nanos t0 = r.m->now();
  EXPECT_TRUE(r.com->drain_tx(pc::kSecond));
  EXPECT_EQ(r.line.sent, "bye\r\n");
  // Divisor 3 is 38400 bit/s, or 260,417 ns a character, so the five take at least 1,302,085 ns.
  EXPECT_GE(r.m->now(), t0 + 5 * pc::char_time(r.uart().settings()));

  r.line.tx = Tx::kRefuse;
  r.out(Uart::kThr, '!');
  // A drain must end at its limit and report failure, or a dead line would hold up the program's
  // exit.
  EXPECT_FALSE(r.com->drain_tx(100 * pc::kMillisecond)) << "a line that never takes it";
  EXPECT_GE(r.m->now(), t0 + 100 * pc::kMillisecond);
}

// --- interrupts

TEST(UartIrq, IdentificationByPriority) {
  struct Case {
    std::uint8_t ier;
    std::uint8_t iir;
  };
  // Every source pending at once: line status (OE), data, THRE, modem status.
  const Case cases[] = {
      {0x0F, 0x06}, {0x04, 0x06}, {0x0B, 0x04}, {0x03, 0x04},
      {0x0A, 0x02}, {0x08, 0x00}, {0x00, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ier " << int(c.ier));
    Rig r;
    r.line.set_status(0x80);
    // Two bytes without a FIFO overrun the receiver, which gives an overrun and waiting data in
    // one go.
    r.receive("ab");
    r.out(Uart::kIer, c.ier);
    EXPECT_EQ(r.in(Uart::kIir), c.iir);
  }

  // Each source goes away the way the driver clears it.
  Rig r;
  r.line.set_status(0x80);
  r.receive("ab");
  r.out(Uart::kIer, 0x0F);
  EXPECT_EQ(r.in(Uart::kIir), 0x06);
  // Clears the overrun only. The byte is still unread, so the data interrupt comes next.
  r.in(Uart::kLsr);
  EXPECT_EQ(r.in(Uart::kIir), 0x04);
  r.in(Uart::kRbr);
  EXPECT_EQ(r.in(Uart::kIir), 0x02);  // this read clears THRE
  EXPECT_EQ(r.in(Uart::kIir), 0x00);
  r.in(Uart::kMsr);
  EXPECT_EQ(r.in(Uart::kIir), 0x01);
  EXPECT_FALSE(r.uart().interrupt());
}

TEST(UartIrq, ThreInterruptClearedByIirReadOrThrWrite) {
  Rig r;
  r.out(Uart::kIer, 0x02);
  EXPECT_EQ(r.in(Uart::kIir), 0x02) << "enabling it with THR empty raises it";
  EXPECT_EQ(r.in(Uart::kIir), 0x01);
  r.out(Uart::kThr, 'a');  // taken at once: empty again
  EXPECT_EQ(r.in(Uart::kIir), 0x02);

  // Switching the enable off and on raises the interrupt again. The write of 'b' then has a
  // pending interrupt to clear, and no IIR read has done it beforehand.
  r.out(Uart::kIer, 0x00);
  r.out(Uart::kIer, 0x02);
  r.line.tx = Tx::kRefuse;
  r.out(Uart::kThr, 'b');  // clears it; the byte stays in THR
  EXPECT_EQ(r.in(Uart::kIir), 0x01);
  r.line.ready();
  EXPECT_EQ(r.in(Uart::kIir), 0x02);
}

// Handlers are plain functions and cannot reach a test's locals, so the counts live here.
int g_isr_calls = 0;
std::string g_isr_bytes;
// The driver's receive handler: empty the UART, then end of interrupt.
void rx_isr(pc::Regs&) {
  // Counted once per run and not per byte, so a test can see how many bytes one interrupt
  // delivered.
  ++g_isr_calls;
  while (pc::inp(kBase + Uart::kLsr) & Uart::kLsrDr)
    g_isr_bytes.push_back(static_cast<char>(pc::inp(kBase + Uart::kRbr)));
  // Without this end of interrupt the controller would hold IRQ 4 in service and not deliver the
  // next one.
  pc::outp(pc::Pic::kCommand, 0x20);
}

TEST(UartIrq, Out2GatesTheIrq) {
  struct Case {
    std::uint8_t mcr;
    bool irq;
  };
  // OUT2 is bit 3. 0x1B has it set as well, but bit 4 turns loopback on and cuts the board's gate.
  // The UART's own request stays up in all six cases; just the line to the controller differs.
  const Case cases[] = {
      {0x00, false}, {0x03, false}, {0x04, false}, {0x08, true},
      {0x0B, true},  {0x1B, false},  // loopback holds OUT2 inactive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mcr " << int(c.mcr));
    Rig r;
    r.out(Uart::kIer, 0x01);
    r.receive("z");
    r.out(Uart::kMcr, c.mcr);
    EXPECT_TRUE(r.uart().interrupt());
    EXPECT_EQ(r.com->irq_level(), c.irq);
    EXPECT_EQ(bool(r.m->pic().irr() & kIrqBit), c.irq);
  }
}

TEST(UartIrq, EachRisingEdgeReachesTheHandler) {
  Rig r;
  g_isr_calls = 0;
  g_isr_bytes.clear();
  pc::dos_set_vector(0x08 + kIrq, &rx_isr);
  // Unmasks IRQ 4 and leaves the other mask bits as they are.
  pc::outp(pc::Pic::kData, pc::inp(pc::Pic::kData) & ~kIrqBit);
  r.out(Uart::kFcr, 0x01);
  r.out(Uart::kIer, 0x01);
  r.out(Uart::kMcr, 0x03);  // OUT2 off
  r.line.rx("a");
  // The scratch register has no side effects on the UART, so reading it merely gives a pending
  // interrupt a place to be delivered.
  r.in(Uart::kScr);
  EXPECT_EQ(g_isr_calls, 0);
  r.out(Uart::kMcr, 0x0B);  // the byte already waiting raises it now
  r.in(Uart::kScr);
  EXPECT_EQ(g_isr_calls, 1);
  // The handler emptied the receiver, so the line fell; only then can the next byte make a new
  // rising edge.
  EXPECT_FALSE(r.com->irq_level());
  r.line.rx("bc");
  r.in(Uart::kScr);
  r.line.rx("d");
  r.in(Uart::kScr);
  // Three runs for four bytes: "a", then "bc" together, then "d".
  EXPECT_EQ(g_isr_calls, 3);
  EXPECT_EQ(g_isr_bytes, "abcd");
  EXPECT_EQ(r.m->pic().isr(), 0);
}

// --- divisor latch, line settings and control lines

TEST(UartLine, DivisorAndLcrReachTheLineWhenDlabDrops) {
  struct Case {
    std::uint8_t lcr;
    std::uint16_t divisor;
    LineSettings want;
  };
  // The rate is 115200 / divisor, so 96 gives 1200. 0x1A is 7 data bits with even parity. Bit 5
  // makes the parity fixed: 0x2B is mark, 0x3B space. Bit 6 in 0x43 is the break. Divisor 0 is
  // passed on as rate 0.
  const Case cases[] = {
      {0x03, 12, {9600, 8, 'N', 1, false}},  {0x1A, 96, {1200, 7, 'E', 1, false}},
      {0x0B, 3, {38400, 8, 'O', 1, false}},  {0x2B, 6, {19200, 8, 'M', 1, false}},
      {0x3B, 6, {19200, 8, 'S', 1, false}},  {0x07, 384, {300, 8, 'N', 2, false}},
      {0x04, 1, {115200, 5, 'N', 2, false}}, {0x43, 48, {2400, 8, 'N', 1, true}},
      {0x03, 0, {0, 8, 'N', 1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lcr " << int(c.lcr) << " divisor " << c.divisor);
    Rig r;
    r.out(Uart::kLcr, 0x80);
    r.out(Uart::kDll, static_cast<std::uint8_t>(c.divisor));
    r.out(Uart::kDlm, static_cast<std::uint8_t>(c.divisor >> 8));
    // Sets the final format but keeps DLAB on, so the line must not hear of a half-programmed
    // rate.
    r.out(Uart::kLcr, static_cast<std::uint8_t>(c.lcr | 0x80));
    EXPECT_TRUE(r.line.configs.empty()) << "nothing while DLAB is set";
    EXPECT_EQ(r.in(Uart::kDll), c.divisor & 0xFF);
    EXPECT_EQ(r.in(Uart::kDlm), c.divisor >> 8);
    r.out(Uart::kLcr, c.lcr);
    ASSERT_EQ(r.line.configs.size(), 1u);
    EXPECT_EQ(r.line.configs[0], c.want);
    EXPECT_EQ(r.uart().settings(), c.want);
    // Programming the same values passes through LCR 0x80, a different format, yet nothing goes
    // out because the settings are compared only once DLAB drops.
    r.set_rate(c.divisor, c.lcr);
    EXPECT_EQ(r.line.configs.size(), 1u) << "unchanged settings are not pushed again";
  }
}

TEST(UartLine, DlabSwitchesOffsetsZeroAndOne) {
  Rig r;
  // A refusing line would leave a stray transmit byte countable, so tx_count can prove that 0x77
  // never reached the transmitter.
  r.line.tx = Tx::kRefuse;
  r.out(Uart::kIer, 0x05);
  r.set_rate(0x0180);
  r.out(Uart::kLcr, 0x83);
  r.out(Uart::kThr, 0x77);  // lands in DLL
  EXPECT_EQ(r.in(Uart::kDll), 0x77);
  EXPECT_EQ(r.in(Uart::kDlm), 0x01);
  r.out(Uart::kLcr, 0x03);
  // The divisor's high byte was written to the same offset, and IER must not have changed.
  EXPECT_EQ(r.in(Uart::kIer), 0x05);
  EXPECT_EQ(r.uart().tx_count(), 0u);
  // Only the low byte was rewritten, so 0x0180 becomes 0x0177.
  EXPECT_EQ(r.uart().divisor(), 0x0177);
}

TEST(CharTime, StartDataParityStopBits) {
  struct Case {
    LineSettings s;
    Nanos ns;
  };
  // One start bit plus data, parity and stop bits: 7E1 is 10 bits, 8S2 is 12, and 12 / 38400 s is
  // 312,500 ns. Rate 0 is timed as 115200, which avoids a division by zero.
  const Case cases[] = {
      {{115200, 8, 'N', 1, false}, 86'806},     {{0, 8, 'N', 1, false}, 86'806},
      {{9600, 8, 'N', 1, false}, 1'041'667},   {{9600, 7, 'E', 1, false}, 1'041'667},
      {{300, 8, 'N', 2, false}, 36'666'667},   {{2400, 5, 'N', 1, false}, 2'916'667},
      {{38400, 8, 'S', 2, false}, 312'500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.bps << " " << int(c.s.data_bits) << c.s.parity
                                    << int(c.s.stop_bits));
    EXPECT_EQ(pc::char_time(c.s), c.ns);
  }
}

TEST(UartLine, McrPassesDtrAndRts) {
  struct Case {
    std::uint8_t mcr;
    std::uint8_t control;
  };
  const Case cases[] = {{0x0B, 0x03}, {0x0A, 0x02}, {0x09, 0x01}, {0x08, 0x00},
                        {0x07, 0x03}, {0x1B, 0x00}};  // loopback: the line sees them off
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mcr " << int(c.mcr));
    Rig r;
    r.out(Uart::kMcr, c.mcr);
    // One write gives one report, even for 0x08, which leaves DTR and RTS both off.
    ASSERT_EQ(r.line.controls.size(), 1u);
    EXPECT_EQ(r.line.controls[0], c.control);
    EXPECT_EQ(r.in(Uart::kMcr), c.mcr);
  }
}

// --- loopback

TEST(UartLoopback, TransmitComesBackAndMsrFollowsMcr) {
  struct Case {
    std::uint8_t mcr;
    std::uint8_t msr_in;
  };
  // Each output comes back as an input: DTR 0x01 as DSR 0x20, RTS 0x02 as CTS 0x10, OUT1 0x04 as
  // RI 0x40, OUT2 0x08 as DCD 0x80.
  const Case cases[] = {{0x10, 0x00}, {0x11, 0x20}, {0x12, 0x10},
                        {0x14, 0x40}, {0x18, 0x80}, {0x1F, 0xF0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mcr " << int(c.mcr));
    Rig r;
    // The real line's inputs are on and must not show through while loopback holds.
    r.line.status = 0xB0;
    r.out(Uart::kMcr, c.mcr);
    EXPECT_EQ(r.in(Uart::kMsr) & 0xF0, c.msr_in);
    r.out(Uart::kThr, 'L');
    r.line.rx("w");  // the wire is disconnected from the receiver
    EXPECT_EQ(r.read_all(), "L");
    EXPECT_EQ(r.line.sent, "");
  }

  Rig r;
  r.out(Uart::kMcr, 0x1F);
  EXPECT_EQ(r.in(Uart::kMsr), 0xFB);
  r.out(Uart::kMcr, 0x10);
  EXPECT_EQ(r.in(Uart::kMsr), 0x0F) << "RI off: TERI with the other deltas";
  r.line.status = 0x80;
  r.out(Uart::kMcr, 0x03);  // back on the line
  // The return to the line is itself a change: DCD was off under loopback and is on here, so its
  // delta is set with it.
  EXPECT_EQ(r.in(Uart::kMsr), 0x88);
  r.out(Uart::kThr, 'o');
  EXPECT_EQ(r.line.sent, "o");
}

// --- the board

TEST(ComPortBoard, OpenHookRunsAtTheFirstAccess) {
  sim::VirtualClock clk;
  auto m = std::make_unique<pc::Machine>(clk);
  pc::bind_door_machine(*m);
  FakeLine line(*m, 0);
  int calls = 0;
  ComPort com(*m, 0x3E8, 5);
  com.set_open_hook([&] {
    ++calls;
    return &line;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(com.line(), nullptr);
  EXPECT_EQ(pc::inp(0x3E8 + Uart::kLsr), 0x60);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(com.line(), &line);
  EXPECT_EQ(line.port(), &com.uart());
  pc::outp(0x3E8 + Uart::kMcr, 0x0B);
  pc::inp(0x3E8 + Uart::kMsr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(line.controls, std::vector<std::uint8_t>{0x03});
}

TEST(ComPortBoard, NoLineFromTheHookMakesThePortAbsent) {
  sim::VirtualClock clk;
  auto m = std::make_unique<pc::Machine>(clk);
  pc::bind_door_machine(*m);
  FakeLine line(*m, 0);
  int calls = 0;
  ComPort com(*m, kBase, kIrq);
  com.attach(&line);
  com.set_open_hook([&]() -> pc::SerialLine* {
    ++calls;
    return nullptr;
  });
  pc::outp(kBase + Uart::kScr, 0x55);
  EXPECT_TRUE(com.absent());
  EXPECT_EQ(line.port(), nullptr);
  pc::outp(kBase + Uart::kIer, 0x0F);
  pc::outp(kBase + Uart::kMcr, 0x0B);
  for (int reg = 0; reg < 8; ++reg) {
    SCOPED_TRACE(reg);
    EXPECT_EQ(pc::inp(static_cast<std::uint16_t>(kBase + reg)), 0xFF);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(line.controls.empty());
  EXPECT_FALSE(com.irq_level());
}

void count_isr(pc::Regs&) {
  // Leaves the UART's request standing, so the line stays high. The controller acts on edges, so
  // this makes one call and not an endless series.
  ++g_isr_calls;
  pc::outp(pc::Pic::kCommand, 0x20);
}

TEST(ComPortBoard, DestructionUnmapsAndDropsTheIrq) {
  sim::VirtualClock clk;
  auto m = std::make_unique<pc::Machine>(clk);
  pc::bind_door_machine(*m);
  FakeLine line(*m, 0);
  g_isr_calls = 0;
  pc::dos_set_vector(0x08 + kIrq, &count_isr);
  pc::outp(pc::Pic::kData, pc::inp(pc::Pic::kData) & ~kIrqBit);
  {
    ComPort com(*m, kBase, kIrq);
    com.attach(&line);
    pc::outp(kBase + Uart::kIer, 0x02);
    pc::outp(kBase + Uart::kMcr, 0x08);
    EXPECT_TRUE(com.irq_level());
    pc::inp(kBase + Uart::kScr);
    EXPECT_EQ(g_isr_calls, 1);
  }
  EXPECT_EQ(line.port(), nullptr);
  EXPECT_EQ(pc::inp(kBase + Uart::kLsr), 0xFF);
  // The line went low with the board, so a new board's interrupt is a fresh edge.
  ComPort again(*m, kBase, kIrq);
  pc::outp(kBase + Uart::kIer, 0x02);
  pc::outp(kBase + Uart::kMcr, 0x08);
  pc::inp(kBase + Uart::kScr);
  EXPECT_EQ(g_isr_calls, 2);
}

// The door's open sequence: FIFO 14 when the transmitter is idle, else 1.
TEST(ComPortBoard, OpenSequenceOfTheDriver) {
  struct Case {
    bool line_busy;
    std::size_t trigger;
  };
  for (const Case c : {Case{false, 14}, Case{true, 1}}) {
    SCOPED_TRACE(c.line_busy ? "transmitter busy" : "transmitter idle");
    Rig r;
    r.line.on_wire = c.line_busy;
    // The byte comes in before the FIFO is turned on and has to survive the FCR writes, since the
    // handler is expected to read it.
    r.line.rx("+");  // a byte waiting before the port is opened
    g_isr_calls = 0;
    g_isr_bytes.clear();
    pc::dos_set_vector(0x08 + kIrq, &rx_isr);
    r.out(Uart::kFcr, 0xC1);
    // A byte still on the wire makes LSR read 0x20 in these bits and not 0x60, and the trigger
    // drops to 1.
    if ((r.in(Uart::kLsr) & 0x60) != 0x60) r.out(Uart::kFcr, 0x01);
    r.out(Uart::kMcr, 0x0B);
    r.out(Uart::kIer, 0x01);
    EXPECT_EQ(g_isr_calls, 0);
    // 0xEF clears mask bit 4. IRQ 4 is unmasked last, so the handler cannot run while the port is
    // half set up.
    pc::outp(pc::Pic::kData, pc::inp(pc::Pic::kData) & 0xEF);
    r.in(Uart::kScr);
    if (c.trigger > 1) {
      // One byte under a trigger of 14 waits for the character timeout.
      EXPECT_EQ(g_isr_calls, 0);
      // Four character times from now are enough, because the byte arrived before this point.
      r.run_to(r.m->now() + 4 * pc::char_time(r.uart().settings()));
    }
    EXPECT_EQ(g_isr_calls, 1);
    EXPECT_EQ(g_isr_bytes, "+");
    EXPECT_EQ(r.uart().rx_trigger(), c.trigger);
  }
}

// --- the trace

struct TraceLines : pc::TraceSink {
  void write(std::string_view lines) override { text += lines; }
  // The lines without their stamps (date and time).
  std::vector<std::string> bodies() const {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      v.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
      at = end + 1;
    }
    return v;
  }
  std::string text;
};

TEST(UartTrace, RegistersByNameAndTheLinesChanges) {
  Rig r(UartModel::k16550A, false);
  TraceLines out;
  pc::Trace trace(*r.m, out);
  r.m->set_trace(&trace);
  r.line.status = FakeLine::kOnLine;
  r.com->attach(&r.line);
  r.set_rate(12);                              // 9600 bit/s
  r.out(Uart::kFcr, 0x01);
  r.in(Uart::kIir);
  r.out(Uart::kMcr, 0x0B);
  r.in(Uart::kMsr);
  r.in(Uart::kMsr);
  r.in(Uart::kMsr);
  r.line.set_status(pc::kLineCts | pc::kLineDsr);  // the carrier goes
  r.in(Uart::kMsr);
  r.out(Uart::kLcr, 0x43);                    // a break sent
  r.line.port()->line_rx_error(0, Uart::kLsrBi | Uart::kLsrFe);
  r.out(Uart::kMcr, 0x1B);                    // loopback: the line's pins go down, no line input
  r.out(Uart::kThr, 'x');
  trace.finish();
  const std::vector<std::string> want = {
      "trace begins",
      "3F8 line in DCD on CTS on DSR on RI off",
      "3FB out LCR 80",
      "3F8 out DLL 0C",
      "3F9 out DLM 00",
      "3FB out LCR 03",
      "3F8 line out 9600 8N1",
      "3FA out FCR 01",
      "3FA in IIR C1",
      "3FC out MCR 0B",
      "3F8 line out DTR on RTS on",
      "3FE in MSR B0",
      "3FE in MSR B0 (2 more)",
      "3F8 line in DCD off",
      "3FE in MSR 38",
      "3FB out LCR 43",
      "3F8 line out 9600 8N1 break",
      "3F8 line in break framing error",
      "3FC out MCR 1B",
      "3F8 line out DTR off RTS off",
      "3F8 out THR 78",
  };
  EXPECT_EQ(out.bodies(), want) << out.text;
  r.m->set_trace(nullptr);
}

TEST(UartTrace, OffNothingIsWritten) {
  Rig r;
  TraceLines out;
  {
    pc::Trace trace(*r.m, out);  // made, but not the machine's
    r.set_rate(12);
    r.out(Uart::kMcr, 0x0B);
    r.in(Uart::kMsr);
  }
  EXPECT_EQ(out.bodies(), std::vector<std::string>{"trace begins"});
}

}  // namespace
