// Whole remote runs where no callback is made: a dial string that cannot be
// dialed, and a dial that fails. Nothing the door writes for the caller may
// then reach a modem in command mode, and nothing the modem says may count
// as the caller's typing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness.h"
#include "scenarios/remote_bbs.h"

namespace {

using namespace remote_bbs;

// How long the local text area showed `text`, in virtual time, as the sysop
// watching the screen would have seen it.
void time_shown(harness::World& w, const std::string& text) {
  static pc::Nanos first = -1, last = -1;
  const std::string wanted = text;
  w.on_idle([&w, wanted] {
    for (int r = 0; r < 23; ++r)
      if (w.machine.video().row_text(r).find(wanted) != std::string::npos) {
        if (first < 0) first = w.machine.now();
        last = w.machine.now();
      }
    return false;
  });
  w.on_exit([](int) { harness::record("shown_ns", first < 0 ? -1 : last - first); });
}

// At the end: DTR's drops, the carrier, and what the DTE sent the modem after
// the dialer's last hang-up.
void record_line(harness::World& w) {
  w.on_exit([&w](int) {
    int drops = 0;
    for (const auto& d : w.modem->dtr_log()) drops += d.on ? 0 : 1;
    harness::record("dtr_drops", drops);
    harness::record("dcd", w.modem->carrier());
    pc::Nanos since = -1;
    for (const auto& c : w.modem->command_log())
      if (c.text == "ATH0") since = c.t;
    std::string after;
    const auto& bytes = w.modem->from_dte();
    const auto& times = w.modem->from_dte_times();
    for (std::size_t i = 0; i < bytes.size() && i < times.size(); ++i)
      if (times[i] > since) after += bytes[i];
    harness::record("sent_after_hang_up", after);
  });
}

TEST(NoCallback, ADialStringTooLongKeepsTheCallerOnTheLine) {
  harness::Options opt = remote();
  // 21 characters of prefix and the 7 digits do not fit 24.
  std::string cnf = config();
  cnf.replace(cnf.find("ATDT"), 4, "ATX4&C1DT9,,,,,,,,,,,");
  opt.files["RINGBAK.CNF"] = cnf;
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          caller_asks(w);
                          time_shown(w, "Dial String Too Long!");
                          record_line(w);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0) << t.local_text();
  EXPECT_TRUE(t.modem_commands.empty()) << t.modem_commands.size();
  EXPECT_EQ(t.value("dtr_drops"), 0);
  EXPECT_EQ(t.value("dcd"), 1);
  // On the screen for a while before the re-check cleared it.
  EXPECT_GE(t.value("shown_ns"), 2 * pc::kSecond);
  // The caller, still there, is asked for the password and goes back.
  EXPECT_NE(t.caller_bytes.find("Please enter password:"), std::string::npos);
  EXPECT_EQ(t.caller_bytes.find("Wrong Password!"), std::string::npos);
  EXPECT_NE(t.caller_text().find("Returning to Example BBS."), std::string::npos);
}

// Nothing was hung up, so the caller who hangs up at the password prompt
// that follows is a lost carrier at once, not a wait for no response.
TEST(NoCallback, AHangUpAfterADialStringTooLongIsALostCarrier) {
  harness::Options opt = remote();
  std::string cnf = config();
  cnf.replace(cnf.find("ATDT"), 4, "ATX4&C1DT9,,,,,,,,,,,");
  opt.files["RINGBAK.CNF"] = cnf;
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "y\r");
                          w.script->when_caller_sees(*w.caller, "number to call:").type(*w.caller, "2125551234\r");
                          w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
                          w.script->when_caller_gets(*w.caller, "password:")
                              .run([&w] { harness::record("hung_up_ns", w.machine.now()); })
                              .hang_up(*w.caller);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 157) << t.local_text();
  EXPECT_NE(t.local_text().find("Lost Carrier!"), std::string::npos) << t.local_text();
  ASSERT_GT(t.value("hung_up_ns"), 0);
  // The carrier's loss is heard, then the banner's second: nowhere near the
  // four minutes of no response.
  EXPECT_LT(t.virtual_end - t.value("hung_up_ns"), 5 * pc::kSecond);
  const auto f = t.closing();
  EXPECT_EQ(f.at("outcome"), "lost-carrier") << t.log_text();
  EXPECT_EQ(f.at("attempts"), "0");
  EXPECT_EQ(f.at("exit"), "157");
}

TEST(NoCallback, AFailedDialLeavesTheLineQuiet) {
  // A modem that echoes what it hears in command state, as from the factory.
  sim::ModemQuirks echoing;
  echoing.echo = true;
  harness::Options opt = remote({.attempts = 1, .quirks = echoing});
  opt.watch_local = true;
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          caller_asks(w, sim::Callee::busy(), {});
                          w.script->when_local_shows("Please enter password:").press_text("CALLBACK\r");
                          record_line(w);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0) << t.local_text();
  // The re-check, the banner and the return message never reached the modem.
  EXPECT_EQ(t.modem_commands,
            (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234", "ATH1", "ATH0"}));
  EXPECT_EQ(t.values["sent_after_hang_up"], "");
  // Nothing came back to use up the tries: the sysop's one entry passed.
  EXPECT_TRUE(t.local_saw("Please enter password:"));
  EXPECT_FALSE(t.local_saw("Wrong Password!"));
  EXPECT_NE(t.local_text().find("Returning to Example BBS."), std::string::npos);
}

}  // namespace
