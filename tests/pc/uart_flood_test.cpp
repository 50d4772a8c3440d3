// A receive flood through the UART, the 8259 and the CPU's interrupt
// delivery: a line that always has the next byte ready never keeps a
// receive handler from finding the UART empty, and so never costs the
// handler its next interrupt; and the machine's idle rule under input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fakes/flood_line.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "sim/virtual_clock.h"

namespace {

using fakes::FloodLine;
using pc::Nanos;
using pc::Uart;
using pc::UartModel;

constexpr std::uint16_t kBase = 0x3F8;
constexpr int kIrq = 4;
constexpr std::uint8_t kVector = 8 + kIrq;
constexpr std::uint16_t kNoDevice = 0x80;  // nothing answers there

// What a handler run saw; the handler is a plain function, so it lives here.
struct HandlerLog {
  pc::ComPort* port = nullptr;
  long runs = 0;
  long bytes = 0;
  long most_in_one_run = 0;
  long ended_with_irq_high = 0;
  long back_to_back = 0;  // runs with no step of the main line since the last
  long main_steps = 0;
  long main_steps_at_last_run = -1;
  std::uint8_t last = 0;
};
HandlerLog g_log;

// Drains the UART while LSR shows data, as a receive handler does, with a
// bound against a bus that reads all ones.
void drain_handler(pc::Regs&) {
  pc::disable();
  long n = 0;
  while (n < 4096 && (pc::inp(kBase + Uart::kLsr) & Uart::kLsrDr)) {
    g_log.last = pc::inp(kBase + Uart::kRbr);
    ++n;
  }
  ++g_log.runs;
  g_log.bytes += n;
  g_log.most_in_one_run = std::max(g_log.most_in_one_run, n);
  if (g_log.port->irq_level()) ++g_log.ended_with_irq_high;
  if (g_log.main_steps == g_log.main_steps_at_last_run) ++g_log.back_to_back;
  g_log.main_steps_at_last_run = g_log.main_steps;
  pc::enable();
  pc::outp(0x20, 0x20);
}

struct FloodRig {
  FloodRig(UartModel model, std::uint8_t fcr) : port(m, kBase, kIrq, model) {
    pc::bind_door_machine(m);
    g_log = HandlerLog{};
    g_log.port = &port;
    line.plug(port);
    pc::dos_set_vector(kVector, drain_handler);
    pc::outp(kBase + Uart::kLcr, 0x80);
    pc::outp(kBase + Uart::kDll, 0x03);  // 38400 bit/s
    pc::outp(kBase + Uart::kDlm, 0x00);
    pc::outp(kBase + Uart::kLcr, 0x03);
    pc::outp(kBase + Uart::kFcr, fcr);
    pc::outp(kBase + Uart::kMcr, 0x0B);
    pc::outp(kBase + Uart::kIer, 0x01);
    pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) & ~(1u << kIrq)));
  }
  // The main line polling as a door waiting for a key does; every poll is a
  // step of its own, between which interrupts come.
  void main_poll() {
    ++g_log.main_steps;
    pc::inp(kBase + Uart::kMsr);
  }

  sim::VirtualClock clk;
  pc::Machine m{clk};
  FloodLine line;  // outlives the port, which lets go of it as it ends
  pc::ComPort port;
};

TEST(UartFlood, EveryHandlerRunFindsTheUartEmptyAndTheNextInterruptComes) {
  struct Case {
    const char* name;
    UartModel model;
    std::uint8_t fcr;
    long capacity;  // bytes the receiver holds
  };
  const Case cases[] = {
      {"8250", UartModel::k8250, 0x00, 1},
      {"16550A, FIFO off", UartModel::k16550A, 0x00, 1},
      {"16550A, trigger 1", UartModel::k16550A, 0x01, 16},
      {"16550A, trigger 4", UartModel::k16550A, 0x41, 16},
      {"16550A, trigger 8", UartModel::k16550A, 0x81, 16},
      {"16550A, trigger 14", UartModel::k16550A, 0xC1, 16},
  };
  constexpr long kFlood = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloodRig r(c.model, c.fcr);
    r.line.flood(kFlood);
    r.line.queue("N");
    for (long guard = 0; r.line.waiting() > 0 && guard < 8 * kFlood; ++guard) r.main_poll();
    ASSERT_EQ(r.line.waiting(), 0u) << "the handler stopped taking bytes after " << g_log.bytes;
    // The answer after the flood: at most a FIFO timeout away.
    const Nanos quiet = r.m.now();
    for (int guard = 0; g_log.bytes < kFlood + 1 && guard < 100000; ++guard) r.main_poll();
    EXPECT_EQ(g_log.bytes, kFlood + 1);
    EXPECT_EQ(g_log.last, 'N');
    EXPECT_LT(r.m.now() - quiet, pc::kSecond);
    // The world waited for each run: a run takes what the receiver held.
    EXPECT_LE(g_log.most_in_one_run, c.capacity);
    EXPECT_EQ(g_log.ended_with_irq_high, 0);
    EXPECT_EQ(g_log.back_to_back, 0) << "the main line must run between handler runs";
  }
}

// --- device timers and host input wait for a hardware interrupt handler

int g_fired = 0;
int g_fired_in_handler = -1;
pc::Timer* g_timer = nullptr;
pc::Machine* g_timer_machine = nullptr;

void arming_handler(pc::Regs&) {
  g_timer->arm(g_timer_machine->now());
  for (int i = 0; i < 10; ++i) pc::inp(kNoDevice);  // too few to idle
  g_fired_in_handler = g_fired;
  pc::outp(0x20, 0x20);
}

TEST(InterruptDelivery, TimersDueInAHandlerRunAfterIt) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  pc::bind_door_machine(m);
  pc::Timer t(m, [] { ++g_fired; });
  g_timer = &t;
  g_timer_machine = &m;
  g_fired = 0;
  pc::dos_set_vector(kVector, arming_handler);
  pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) & ~(1u << kIrq)));
  m.pic().set_line(kIrq, true);
  pc::inp(kNoDevice);  // the interrupt comes here
  EXPECT_EQ(g_fired_in_handler, 0);
  pc::inp(kNoDevice);
  EXPECT_EQ(g_fired, 1);
}

bool g_flag = false;

void waiting_handler(pc::Regs&) {
  while (!g_flag) pc::inp(kNoDevice);
  pc::outp(0x20, 0x20);
}

TEST(InterruptDelivery, AHandlerThatWaitsLetsTimeAndTimersMove) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  pc::bind_door_machine(m);
  g_flag = false;
  pc::Timer t(m, [] { g_flag = true; });
  t.arm(5 * pc::kMillisecond);
  pc::dos_set_vector(kVector, waiting_handler);
  pc::outp(0x21, static_cast<std::uint8_t>(pc::inp(0x21) & ~(1u << kIrq)));
  m.pic().set_line(kIrq, true);
  pc::inp(kNoDevice);
  EXPECT_TRUE(g_flag);
  EXPECT_GE(m.now(), 5 * pc::kMillisecond);
}

// --- the idle rule

TEST(IdleRule, APollThatTookInputIsNotAnEmptyOne) {
  struct Case {
    const char* name;
    bool took_input;
    bool clock_moves;
  };
  const Case cases[] = {
      {"nothing taken: the machine idles to the next tick", false, true},
      {"a byte taken at each poll: no idling", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::VirtualClock clk;
    pc::Machine m(clk);
    pc::bind_door_machine(m);
    for (int i = 0; i < 1000; ++i) {
      pc::dos_calendar_seconds();
      pc::inp(kNoDevice);
      if (c.took_input) pc::note_input();
    }
    EXPECT_EQ(m.now() > 0, c.clock_moves);
  }
}

}  // namespace
