// Whole remote runs on the simulated modem: the caller on line from the start,
// the hang-up, the dial, the carrier and the password again.
#include <gtest/gtest.h>

#include <sstream>

#include "harness/harness.h"
#include "pc/ticks.h"
#include "scenarios/remote_bbs.h"

namespace {

using namespace remote_bbs;

TEST(RemoteRun, FullCallback) {
  auto t = harness::run(remote(),
                        [](harness::World& w) {
                          caller_asks(w);
                          w.on_exit([&w](int) {
                            harness::record("calls", w.caller->calls());
                            harness::record("dcd", w.modem->carrier());
                          });
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0) << t.local_text();
  EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
  EXPECT_EQ(t.caller_bytes.rfind("\x1b[2J", 0), 0u);
  EXPECT_EQ(t.caller_bytes.find("Wrong Password!"), std::string::npos);
  EXPECT_NE(t.caller_text().find("Returning to Example BBS."), std::string::npos);
  EXPECT_EQ(t.value("calls"), 2);  // the call from the BBS, then the call back
  EXPECT_EQ(t.value("dcd"), 1);    // the line stays up for the BBS
}

// The drop file's graphics field is NG here instead of GR. That turns the opening clear screen
// into a form feed and must keep escape sequences out of everything the caller receives, not just
// out of the first screen.
TEST(RemoteRun, PlainCallerGetsAFormFeed) {
  auto t = harness::run(remote({.ansi = "NG"}),
                        [](harness::World& w) {
                          w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "N\r");
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  ASSERT_FALSE(t.caller_bytes.empty());
  EXPECT_EQ(t.caller_bytes[0], '\f');
  EXPECT_EQ(t.caller_bytes.find('\x1b'), std::string::npos);
  EXPECT_NE(t.caller_bytes.find("Ringbak v1.1  \r\nCompile Date - 08/28/90"), std::string::npos);
}

// The caller drops the line with the number half typed, so the door is waiting for more input when
// the carrier goes. The run must end there with 157 and without the return message.
TEST(RemoteRun, HangUpBeforeTheDialIsALostCarrier) {
  auto t = harness::run(remote(),
                        [](harness::World& w) {
                          w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
                          w.script->when_caller_sees(*w.caller, "number to call:")
                              .type(*w.caller, "212").hang_up(*w.caller);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 157);
  EXPECT_NE(t.local_text().find("Lost Carrier!"), std::string::npos) << t.local_text();
  EXPECT_EQ(t.local_text().find("Returning to"), std::string::npos);
}

constexpr pc::Nanos kTick = pc::kTickNanos;

// DTR's changes as "ticks:0/1" from the modem's log, recorded at program end.
void record_dtr(harness::World& w) {
  w.on_exit([&w](int) {
    std::string s;
    for (const auto& d : w.modem->dtr_log()) s += std::to_string(d.t / kTick) + (d.on ? ":1 " : ":0 ");
    harness::record("dtr", s);
  });
}

// Reads back what record_dtr wrote: for the item "120:0", atol stops at the colon and gives 120,
// and the last character gives 0. The lookup throws if nothing was recorded, so call it only for a
// run that used record_dtr and has exited.
std::vector<std::pair<long, int>> dtr_changes(const harness::Transcript& t) {
  std::vector<std::pair<long, int>> v;
  std::istringstream ss(t.values.at("dtr"));
  std::string item;
  while (ss >> item) v.emplace_back(std::atol(item.c_str()), item.back() - '0');
  return v;
}

TEST(RemoteRun, SilentHangUpAtAPromptIsNoticedAtOnce) {
  harness::Options opt = remote();
  opt.quirks.quiet = true;  // Q1: no NO CARRIER to tell the door
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          w.script->when_caller_sees(*w.caller, "(Y/n)").hang_up(*w.caller);
                          w.on_exit([&w](int) { harness::record("t", w.machine.now()); });
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 157);
  EXPECT_NE(t.local_text().find("Lost Carrier!"), std::string::npos);
  // Well before the four-minute inactivity limit.
  EXPECT_LT(t.value("t"), 60 * pc::kSecond);
}

TEST(RemoteRun, RecheckPassedAtTheFifthTry) {
  auto t = harness::run(remote(),
                        [](harness::World& w) {
                          // The first wrong password goes in through caller_asks and three more
                          // follow in the loop, so CALLBACK is the fifth and last try.
                          caller_asks(w, {"WRONG\r"});
                          for (int i = 0; i < 3; ++i)
                            w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, "BAD\r");
                          w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, "CALLBACK\r");
                          record_dtr(w);

                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  for (int left = 4; left >= 1; --left)
    EXPECT_NE(t.caller_bytes.find(" Only " + std::to_string(left) + " tries left."), std::string::npos);
  // Four failures count down 4, 3, 2, 1. A zero would mean that the good password had been counted
  // as a failure too.
  EXPECT_EQ(t.caller_bytes.find(" Only 0 tries left."), std::string::npos);
  EXPECT_NE(t.caller_text().find("Returning to Example BBS."), std::string::npos);
  // DTR up at the start, dropped once for the hang-up before the dial, and
  // never at the exit.
  EXPECT_EQ(dtr_changes(t).size(), 3u) << t.values["dtr"];
}

TEST(RemoteRun, RecheckFailedFiveTimesHangsUpBeforeReturning) {
  auto t = harness::run(remote(),
                        [](harness::World& w) {
                          caller_asks(w, {"WRONG\r"});
                          for (int i = 0; i < 4; ++i)
                            w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, "BAD\r");
                          record_dtr(w);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.caller_bytes.find(" Only 0 tries left."), std::string::npos);
  EXPECT_NE(t.caller_bytes.find(" Sorry, you have failed to enter the correct password."),
            std::string::npos);
  const auto dtr = dtr_changes(t);
  ASSERT_EQ(dtr.size(), 5u) << t.values["dtr"];
  EXPECT_EQ(dtr[3].second, 0);
  EXPECT_NEAR(static_cast<double>(dtr[4].first - dtr[3].first), 39, 1);
  // The line is hung up, so the caller never reads the return message.
  EXPECT_EQ(t.caller_text().find("Returning to"), std::string::npos);
  EXPECT_NE(t.local_text().find("Returning to Example BBS."), std::string::npos);
}

// A single attempt at a busy number leaves no caller on the line, but the door still asks for the
// password. The script therefore answers from the local keyboard, waiting for the prompt on the
// local screen.
TEST(RemoteRun, FailedDialLeavesThePromptToTheSysop) {
  harness::Options opt = remote({.attempts = 1});
  opt.watch_local = true;
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          w.modem->add_callee("5551234", sim::Callee::busy());
                          w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "y\r");
                          w.script->when_caller_sees(*w.caller, "number to call:")
                              .type(*w.caller, "2125551234\r");
                          w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
                          w.script->when_local_shows("Please enter password:").press_text("CALLBACK\r");
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0) << t.local_text();
  // The line is down after the failed dial, and that must not be taken for a caller who hung up.
  EXPECT_EQ(t.local_text().find("Lost Carrier!"), std::string::npos);
  EXPECT_NE(t.local_text().find("Returning to Example BBS."), std::string::npos);
  // The modem's answers to the last hang-up took none of the tries.
  EXPECT_TRUE(t.local_saw("Please enter password:"));
  EXPECT_FALSE(t.local_saw("Wrong Password!"));
}

TEST(RemoteRun, CallerHangingUpDuringTheDialIsIgnored) {
  auto t = harness::run(remote(),
                        [](harness::World& w) {
                          caller_asks(w);
                          // Hang up while the door holds the line off hook, before the dial.
                          side_script(w).when([&w] { return w.modem->off_hook() && !w.modem->online(); })
                              .hang_up(*w.caller);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0) << t.local_text();
  // The full command list shows that the dial went ahead although the caller had already gone, and
  // status 0 that the loss of carrier at this stage did not end the run with 157.
  EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
}

}  // namespace
