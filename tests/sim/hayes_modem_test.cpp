#include "sim/hayes_modem.h"

#include <gtest/gtest.h>

#include <memory>

#include "rig.h"

namespace {

using sim::Callee;
using sim::Result;
using simtest::kMillisecond;
using simtest::kSecond;
using simtest::Nanos;
using simtest::Rig;
using simtest::run_for;
using simtest::run_until;

struct Timed {
  Result result;
  Nanos at;  // after the CR of the dial command arrived
  bool operator==(const Timed&) const = default;
};

// Lets a failed comparison print result and time instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Timed& t) {
  return os << static_cast<int>(t.result) << "@" << t.at / kMillisecond << "ms";
}

// Earlier results are left out and times are made relative to t0, so the expected values do not
// depend on how long sending the command took.
std::vector<Timed> results_since(const Rig& rig, Nanos t0) {
  std::vector<Timed> out;
  for (const auto& r : rig.modem.results())
    if (r.t >= t0) out.push_back({r.result, r.t - t0});
  return out;
}

// Dial tone 1.5 s, seven tone digits 0.7 s, 1.5 s to the first ringback,
// rings every 6 s, the far end picks up as its last ring ends, 2.5 s of
// handshake; S7 counts from the last digit.
TEST(HayesDial, EachKindOfCallee) {
  const Nanos first_ring = 3700 * kMillisecond;
  struct Case {
    const char* name;
    Callee::Kind kind;
    int rings;
    std::vector<Timed> expected;
    bool carrier_after;
  };
  std::vector<Timed> never;
  for (int k = 0; k < 9; ++k) never.push_back({Result::ringing, first_ring + k * 6 * kSecond});
  never.push_back({Result::no_carrier, 52200 * kMillisecond});
  const Case cases[] = {
      {"answers after two rings", Callee::Kind::answers, 2,
       {{Result::ringing, first_ring},
        {Result::ringing, first_ring + 6 * kSecond},
        {Result::connect, 14200 * kMillisecond}},
       true},
      {"answers at once", Callee::Kind::answers, 0, {{Result::connect, 6200 * kMillisecond}}, true},
      {"busy", Callee::Kind::busy, 0, {{Result::busy, 6700 * kMillisecond}}, false},
      {"never answers", Callee::Kind::never_answers, 0, never, false},
      {"answers, hangs up after 30 s", Callee::Kind::answers_then_hangs_up, 1,
       {{Result::ringing, first_ring},
        {Result::connect, 8200 * kMillisecond},
        {Result::no_carrier, (8200 + 30000 + 1400) * kMillisecond}},
       false},
  };
  for (const auto& c : cases) {
    Rig rig;
    sim::CallerTerminal far(rig.m);
    Callee callee;
    callee.kind = c.kind;
    callee.rings = c.rings;
    callee.online_for = 30 * kSecond;
    callee.terminal = &far;
    rig.modem.add_callee("555-1234", callee);
    rig.send("ATDT5551234\r");
    const Nanos t0 = rig.last_in();
    run_until(rig.m, t0 + 60 * kSecond);
    EXPECT_EQ(results_since(rig, t0), c.expected) << c.name;
    EXPECT_EQ(rig.modem.carrier(), c.carrier_after) << c.name;
    EXPECT_EQ(rig.dcd(), c.carrier_after) << c.name;
    EXPECT_EQ(rig.modem.off_hook(), c.carrier_after) << c.name;
    EXPECT_EQ(far.connected(), c.carrier_after) << c.name;
  }
}

TEST(HayesDial, CarrierComesWithConnect) {
  Rig rig;
  sim::CallerTerminal far(rig.m);
  rig.modem.add_callee("5551234", Callee::answers(far, 1, 2400));
  rig.send("ATDT5551234\r");
  const Nanos t0 = rig.last_in();
  run_until(rig.m, t0 + 8199 * kMillisecond);
  EXPECT_FALSE(rig.dcd());
  EXPECT_EQ(rig.port.rx, "\r\nRINGING\r\n");
  run_until(rig.m, t0 + 8200 * kMillisecond);
  EXPECT_TRUE(rig.dcd());
  EXPECT_TRUE(rig.modem.online());
  run_for(rig.m, 100 * kMillisecond);
  EXPECT_EQ(rig.port.rx, "\r\nRINGING\r\n\r\nCONNECT 2400\r\n");

  // Online: bytes go both ways.
  rig.send("Hello");
  EXPECT_EQ(far.received(), "Hello");
  far.type("hi");
  run_for(rig.m, 10 * kMillisecond);
  EXPECT_EQ(rig.port.rx.substr(rig.port.rx.size() - 2), "hi");
}

TEST(HayesDial, ResultsFollowTheResultLevel) {
  struct Case {
    int x;
    Callee::Kind kind;
    std::string reply;  // what the DTE got within 60 s
  };
  const Case cases[] = {
      {4, Callee::Kind::answers, "\r\nRINGING\r\n\r\nCONNECT 2400\r\n"},
      {3, Callee::Kind::answers, "\r\nCONNECT 2400\r\n"},
      {1, Callee::Kind::answers, "\r\nCONNECT 2400\r\n"},
      {0, Callee::Kind::answers, "\r\nCONNECT\r\n"},
      {3, Callee::Kind::busy, "\r\nBUSY\r\n"},
      {2, Callee::Kind::busy, "\r\nNO CARRIER\r\n"},  // busy tone not known: S7 runs out
      {0, Callee::Kind::busy, "\r\nNO CARRIER\r\n"},
  };
  for (const auto& c : cases) {
    Rig rig;
    sim::CallerTerminal far(rig.m);
    Callee callee = Callee::answers(far, 1);
    callee.kind = c.kind;
    rig.modem.add_callee("5551234", callee);
    rig.command("ATX" + std::to_string(c.x));
    const std::size_t mark = rig.port.rx.size();
    rig.send("ATDT5551234\r");
    run_for(rig.m, 60 * kSecond);
    EXPECT_EQ(rig.port.rx.substr(mark), c.reply) << "X" << c.x;
  }
}

TEST(HayesDial, NumericCodesAndConnectSuffix) {
  {
    sim::ModemQuirks q;
    q.numeric = true;
    Rig rig(q);
    sim::CallerTerminal far(rig.m);
    rig.modem.add_callee("5551234", Callee::answers(far, 2, 2400));
    rig.send("ATDT5551234\r");
    run_for(rig.m, 20 * kSecond);
    EXPECT_EQ(rig.port.rx, "11\r11\r10\r");
  }
  {
    sim::ModemQuirks q;
    q.connect_suffix = "/ARQ/MNP5";
    q.echo = true;
    Rig rig(q);
    sim::CallerTerminal far(rig.m);
    rig.modem.add_callee("5551234", Callee::answers(far, 0, 14400));
    rig.send("ATDT5551234\r");
    run_for(rig.m, 20 * kSecond);
    EXPECT_EQ(rig.port.rx, "ATDT5551234\r\r\nCONNECT 14400/ARQ/MNP5\r\n");
    EXPECT_EQ(rig.modem.results().back().code, 25);
  }
}

TEST(HayesDial, DeadLine) {
  struct Case {
    int x;
    bool spaced;
    std::string reply;
    Nanos at;
  };
  // With tone detection the modem gives up after 5 s. At X3 it dials without waiting for a tone: 2
  // s of S6, 0.7 s for seven digits and 50 s of S7 make 52.7 s.
  const Case cases[] = {
      {4, false, "\r\nNO DIALTONE\r\n", 5 * kSecond},
      {2, true, "\r\nNO DIAL TONE\r\n", 5 * kSecond},
      {3, false, "\r\nNO CARRIER\r\n", 52700 * kMillisecond},  // blind dial after S6, then S7
  };
  for (const auto& c : cases) {
    sim::ModemQuirks q;
    q.no_dial_tone = true;
    q.spaced_no_dial_tone = c.spaced;
    // Set as a power-up value and not with ATX, so port.rx holds nothing but the reply to the
    // dial.
    q.result_level = c.x;
    Rig rig(q);
    rig.send("ATDT5551234\r");
    const Nanos t0 = rig.last_in();
    run_for(rig.m, 60 * kSecond);
    EXPECT_EQ(rig.port.rx, c.reply) << "X" << c.x;
    EXPECT_EQ(rig.modem.results().back().t - t0, c.at) << "X" << c.x;
    EXPECT_FALSE(rig.modem.off_hook());
  }
}

TEST(HayesDial, ModifiersAndAborts) {
  Rig rig;
  // Pulse digits: 5 pulses and a gap, a two-second comma.
  rig.send("ATDP5,;\r");
  const Nanos t0 = rig.last_in();
  run_for(rig.m, 10 * kSecond);
  ASSERT_EQ(rig.modem.results().size(), 1u);
  EXPECT_EQ(rig.modem.results()[0].result, Result::ok);
  // Dial tone, the pulsed 5 and the comma add up to 4.75 s. OK comes only after the last step, not
  // when the line is read.
  EXPECT_EQ(rig.modem.results()[0].t - t0, 1500 * kMillisecond + 1250 * kMillisecond + 2 * kSecond);
  EXPECT_TRUE(rig.modem.off_hook());  // ';' stays off hook in command state
  // Puts the line back on hook, so that the next dial starts from the idle state.
  EXPECT_EQ(rig.command("ATH0"), "\r\nOK\r\n");

  // '@' reports NO ANSWER when S7 runs out.
  rig.command("ATS7=10");
  std::size_t mark = rig.port.rx.size();
  rig.send("ATDT5550000@\r");
  run_for(rig.m, 20 * kSecond);
  // No callee has this number, so it just rings. The digits end at 2.2 s and S7 is now 10 s, which
  // gives up at 12.2 s: rings at 3.7 s and 9.7 s fit, the one at 15.7 s does not.
  EXPECT_EQ(rig.port.rx.substr(mark), "\r\nRINGING\r\n\r\nRINGING\r\n\r\nNO ANSWER\r\n");

  // Any character aborts a dial: a command ended by CR LF hangs itself up.
  mark = rig.port.rx.size();
  rig.send("ATDT5550000\r\n");
  run_for(rig.m, 100 * kMillisecond);
  // The LF behind the CR is the aborting character; it arrives while the modem is still waiting to
  // dial.
  EXPECT_EQ(rig.port.rx.substr(mark), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(rig.modem.off_hook());
}

// DTR going off while online, as each &D setting takes it.
TEST(HayesDtr, DropWhileOnline) {
  struct Case {
    int d;
    std::string reply;
    bool carrier;
    bool command_mode;
  };
  const Case cases[] = {
      {0, "", true, false},
      {1, "\r\nOK\r\n", true, true},
      {2, "\r\nNO CARRIER\r\n", false, true},
      {3, "", false, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    sim::CallerTerminal caller(rig.m);
    rig.command("AT&D" + std::to_string(c.d));
    rig.modem.connect_caller(caller, 2400);
    ASSERT_TRUE(rig.dcd());
    const std::size_t mark = rig.port.rx.size();
    run_for(rig.m, kSecond);
    const Nanos drop = rig.m.now();
    rig.modem.set_control(pc::kLineRts);
    EXPECT_EQ(rig.dcd(), c.carrier) << "&D" << c.d;  // at once
    run_for(rig.m, 500 * kMillisecond);
    rig.modem.set_control(pc::kLineDtr | pc::kLineRts);
    EXPECT_EQ(rig.port.rx.substr(mark), c.reply) << "&D" << c.d;
    EXPECT_EQ(rig.modem.carrier(), c.carrier) << "&D" << c.d;
    EXPECT_EQ(caller.connected(), c.carrier) << "&D" << c.d;
    EXPECT_EQ(rig.modem.in_command_mode(), c.command_mode) << "&D" << c.d;
    const auto& log = rig.modem.dtr_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].t, drop);
    EXPECT_FALSE(log[1].on);
    EXPECT_EQ(log[2].t, drop + 500 * kMillisecond);
    EXPECT_TRUE(log[2].on);
  }
}

TEST(HayesDtr, TheFirstLevelIsWhereTheLineStarts) {
  Rig rig({}, false);
  sim::CallerTerminal caller(rig.m);
  rig.modem.connect_caller(caller, 2400);
  rig.modem.set_control(0);  // a UART out of reset: not a drop
  EXPECT_TRUE(rig.modem.carrier());
  rig.modem.set_control(pc::kLineDtr);
  rig.modem.set_control(0);
  EXPECT_FALSE(rig.modem.carrier());
}

// The door's own sequence after a caller asked to be called back.
TEST(HayesDtr, TheDoorsHangUpAndRedial) {
  Rig rig;
  sim::CallerTerminal caller(rig.m);
  rig.modem.add_callee("5551234", Callee::answers(caller, 2));
  rig.modem.connect_caller(caller, 2400);
  rig.modem.set_control(pc::kLineRts);
  run_for(rig.m, kSecond);
  rig.modem.set_control(pc::kLineDtr | pc::kLineRts);
  rig.send("ATH1\r");
  run_for(rig.m, 10 * kSecond);
  rig.send("ATH0\r");
  run_for(rig.m, kSecond);
  rig.send("ATDT5551234\r");
  run_for(rig.m, 20 * kSecond);
  EXPECT_EQ(rig.port.rx, "\r\nNO CARRIER\r\n\r\nOK\r\n\r\nOK\r\n\r\nRINGING\r\n\r\nRINGING\r\n\r\nCONNECT 2400\r\n");
  EXPECT_EQ(rig.modem.commands(), (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
  EXPECT_TRUE(caller.connected());
  EXPECT_EQ(caller.calls(), 2);
}

// +++ with a second of silence either side, then back with ATO.
TEST(HayesEscape, GuardTime) {
  struct Case {
    const char* name;
    std::vector<std::pair<Nanos, std::string>> sends;  // pause before, bytes
    bool escapes;
  };
  const Nanos g = kSecond;
  const Case cases[] = {
      {"clean", {{g, "+++"}}, true},
      {"no silence before", {{g, "x+++"}}, false},
      {"a byte inside the guard after", {{g, "+++"}, {g / 2, "x"}}, false},
      {"too slow between", {{g, "++"}, {g, "+"}}, false},
      {"four", {{g, "++++"}}, false},
      {"after data", {{g, "data"}, {g, "+++"}}, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    sim::CallerTerminal caller(rig.m);
    rig.modem.connect_caller(caller, 2400);
    std::string all;
    for (const auto& [pause, bytes] : c.sends) {
      run_for(rig.m, pause);
      rig.send(bytes);
      all += bytes;
    }
    const Nanos last = rig.last_in();
    run_for(rig.m, 2 * g);
    EXPECT_EQ(rig.modem.in_command_mode(), c.escapes) << c.name;
    EXPECT_EQ(rig.port.rx, c.escapes ? "\r\nOK\r\n" : "") << c.name;
    if (c.escapes) {
      EXPECT_EQ(rig.modem.results().back().t, last + g) << c.name;
    }
    EXPECT_EQ(caller.received(), all) << c.name;  // the pluses went through as data
    EXPECT_TRUE(rig.dcd()) << c.name;
  }
}

TEST(HayesEscape, OnlineCommandStateAndHangUp) {
  for (const bool says_no_carrier : {false, true}) {
    sim::ModemQuirks q;
    q.hang_up_says_no_carrier = says_no_carrier;
    Rig rig(q);
    sim::CallerTerminal caller(rig.m);
    rig.modem.connect_caller(caller, 9600);
    run_for(rig.m, 2 * kSecond);
    rig.send("+++");
    run_for(rig.m, 2 * kSecond);
    caller.type("lost");  // the far end's data is dropped in command state
    EXPECT_EQ(rig.command("ATS12?"), "\r\n050\r\n\r\nOK\r\n");
    EXPECT_EQ(rig.command("ATO"), "\r\nCONNECT 9600\r\n");
    EXPECT_TRUE(rig.modem.online());
    rig.send("back");
    EXPECT_EQ(caller.received(), "+++back");
    run_for(rig.m, 2 * kSecond);
    rig.send("+++");
    run_for(rig.m, 2 * kSecond);
    EXPECT_EQ(rig.command("ATH"), says_no_carrier ? "\r\nNO CARRIER\r\n" : "\r\nOK\r\n");
    EXPECT_FALSE(rig.dcd());
    EXPECT_FALSE(caller.connected());
  }
}

TEST(HayesFarEnd, CallerHangsUp) {
  Rig rig;
  sim::CallerTerminal caller(rig.m);
  rig.modem.connect_caller(caller, 2400);
  run_for(rig.m, kSecond);
  const Nanos t = rig.m.now();
  caller.hang_up();
  EXPECT_FALSE(caller.connected());
  run_until(rig.m, t + 1399 * kMillisecond);
  EXPECT_TRUE(rig.dcd());  // S10: a short loss is forgiven
  run_until(rig.m, t + 1400 * kMillisecond);
  EXPECT_FALSE(rig.dcd());
  EXPECT_FALSE(rig.modem.off_hook());
  run_for(rig.m, 100 * kMillisecond);
  EXPECT_EQ(rig.port.rx, "\r\nNO CARRIER\r\n");
}

TEST(HayesFarEnd, EitherSideMayGoFirst) {
  {
    Rig rig;
    auto caller = std::make_unique<sim::CallerTerminal>(rig.m);
    rig.modem.connect_caller(*caller, 2400);
    caller.reset();  // the far end vanishes: a hang-up
    rig.send("data");
    run_for(rig.m, 2 * kSecond);
    EXPECT_FALSE(rig.modem.carrier());
    EXPECT_EQ(rig.modem.far_end(), nullptr);
  }
  {
    sim::VirtualClock clk;
    pc::Machine m(clk);
    sim::CallerTerminal caller(m);
    {
      sim::HayesModem modem(m);
      modem.connect_caller(caller, 2400);
      EXPECT_TRUE(caller.connected());
    }
    EXPECT_FALSE(caller.connected());
    caller.type("x");  // goes nowhere
    caller.hang_up();
  }
}

TEST(HayesIncoming, RingAndAnswer) {
  Rig rig;
  sim::CallerTerminal caller(rig.m);
  ASSERT_TRUE(rig.modem.ring_in(caller, 2400));
  run_for(rig.m, 100 * kMillisecond);
  EXPECT_TRUE(rig.ri());
  EXPECT_EQ(rig.modem.s_register(1), 1);
  run_until(rig.m, 2 * kSecond - kMillisecond);
  EXPECT_TRUE(rig.ri());
  run_until(rig.m, 2 * kSecond);
  EXPECT_FALSE(rig.ri());
  run_until(rig.m, 6 * kSecond);
  EXPECT_TRUE(rig.ri());
  run_for(rig.m, 100 * kMillisecond);
  EXPECT_EQ(rig.port.rx, "\r\nRING\r\n\r\nRING\r\n");
  const std::size_t mark = rig.port.rx.size();
  rig.send("ATA\r");
  EXPECT_FALSE(rig.ri());
  const Nanos t0 = rig.last_in();
  run_until(rig.m, t0 + 3 * kSecond);
  EXPECT_TRUE(rig.dcd());
  run_for(rig.m, 100 * kMillisecond);
  EXPECT_EQ(rig.port.rx.substr(mark), "\r\nCONNECT 2400\r\n");
  EXPECT_TRUE(caller.connected());
  EXPECT_FALSE(rig.modem.ring_in(caller));  // the line is busy now
}

TEST(HayesIncoming, AutoAnswerAndDtr) {
  struct Case {
    int s0;
    bool dtr;
    bool answers;
  };
  for (const Case c : {Case{2, true, true}, Case{2, false, false}, Case{0, true, false}}) {
    sim::ModemQuirks q;
    q.auto_answer = c.s0;
    Rig rig(q);
    if (!c.dtr) rig.modem.set_control(0);
    sim::CallerTerminal caller(rig.m);
    rig.modem.ring_in(caller, 2400, 4);
    // The second ring ends at 8 s; the answer handshake takes 3.
    run_until(rig.m, 11 * kSecond - kMillisecond);
    EXPECT_FALSE(rig.dcd());
    run_until(rig.m, 11 * kSecond);
    EXPECT_EQ(rig.dcd(), c.answers) << "S0=" << c.s0 << " DTR " << c.dtr;
    run_for(rig.m, 30 * kSecond);
    EXPECT_EQ(caller.connected(), c.answers);
    if (!c.answers) {
      EXPECT_EQ(rig.port.rx, "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n");
      EXPECT_FALSE(rig.ri());
      EXPECT_EQ(rig.modem.s_register(1), 0);  // cleared 8 s after the caller gave up
    }
  }
}

TEST(HayesIncoming, PhantomRing) {
  sim::ModemQuirks q;
  // A time on the simulated clock, at which one ring of normal length comes without a caller.
  q.phantom_rings = {5 * kSecond};
  Rig rig(q);
  run_until(rig.m, 5 * kSecond);
  EXPECT_TRUE(rig.ri());
  run_until(rig.m, 7 * kSecond);
  EXPECT_FALSE(rig.ri());
  run_for(rig.m, 10 * kSecond);
  EXPECT_EQ(rig.port.rx, "\r\nRING\r\n");
  EXPECT_FALSE(rig.modem.off_hook());
}

TEST(HayesLines, StatusLinesAndQuirks) {
  {
    Rig rig;
    EXPECT_EQ(rig.modem.modem_status(), pc::kLineCts | pc::kLineDsr);
    rig.command("AT&C0");
    EXPECT_EQ(rig.modem.modem_status(), pc::kLineCts | pc::kLineDsr | pc::kLineDcd);
    EXPECT_GE(rig.port.status_changes, 1);
  }
  {
    sim::ModemQuirks q;
    q.cts_stuck_low = true;
    Rig rig(q);
    sim::CallerTerminal caller(rig.m);
    rig.modem.connect_caller(caller, 2400);
    EXPECT_EQ(rig.modem.modem_status(), pc::kLineDsr | pc::kLineDcd);
  }
}

TEST(HayesLines, PacingBothWays) {
  Rig rig;
  const Nanos ct = pc::char_time(rig.modem.line_settings());
  const Nanos t = rig.m.now();
  EXPECT_TRUE(rig.modem.try_send('A'));
  // One byte at a time: a refused byte is not queued, and the sender has to try again at
  // tx_ready_at().
  EXPECT_FALSE(rig.modem.try_send('T'));  // still on the wire
  EXPECT_FALSE(rig.modem.tx_empty());
  EXPECT_EQ(rig.modem.tx_ready_at(), t + ct);
  run_until(rig.m, t + ct);
  EXPECT_EQ(rig.port.tx_ready, 1);
  EXPECT_TRUE(rig.modem.tx_empty());
  // Completes the AT begun with the A above; the refused T left nothing behind, or the line would
  // read ATT.
  rig.send("T\r");
  run_for(rig.m, 100 * kMillisecond);
  ASSERT_EQ(rig.port.rx, "\r\nOK\r\n");
  for (std::size_t i = 1; i < rig.port.rx_times.size(); ++i)
    EXPECT_EQ(rig.port.rx_times[i] - rig.port.rx_times[i - 1], ct);
  // The modem starts to answer as soon as the CR is in, and the first byte then needs one
  // character time to arrive.
  EXPECT_EQ(rig.port.rx_times[0], rig.last_in() + ct);

  // A slower rate stretches every byte.
  rig.modem.configure(pc::LineSettings{2400, 8, 'N', 1, false});
  // At 2400 baud a character of ten bits, start and stop included, takes about 4.17 ms.
  const Nanos slow = pc::char_time(rig.modem.line_settings());
  EXPECT_GT(slow, ct);
  rig.command("AT");
  EXPECT_EQ(rig.port.rx_times.back() - rig.port.rx_times[rig.port.rx_times.size() - 2], slow);
}

TEST(HayesLines, GarbageAndNoise) {
  sim::ModemQuirks q;
  q.garbage = {{3 * kSecond, std::string("\xff\0~", 3)}};
  q.noise_period = 500 * kMillisecond;
  Rig rig(q);
  run_until(rig.m, 3 * kSecond + 10 * kMillisecond);
  EXPECT_EQ(rig.port.rx, std::string("\xff\0~", 3));
  sim::CallerTerminal caller(rig.m);
  rig.modem.connect_caller(caller, 2400);
  const std::size_t mark = rig.port.rx.size();
  run_for(rig.m, 2 * kSecond + 10 * kMillisecond);
  EXPECT_EQ(rig.port.rx.size() - mark, 4u);  // one byte every half second
  caller.hang_up();
  run_for(rig.m, 10 * kSecond);
  EXPECT_EQ(rig.port.rx.substr(rig.port.rx.size() - 14), "\r\nNO CARRIER\r\n");
}

}  // namespace
