// The door's account of its run: which outcome a run keeps, and the closing
// line with the number, the attempts and the verified exit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "door/outcome.h"
#include "harness/harness.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/run_log.h"

namespace {

std::string why(const harness::Transcript& t) { return t.failure + "\n" + t.log_text(); }

TEST(Outcome, WhichOutcomeTheRunKeeps) {
  using O = Outcome;
  struct Case {
    const char* what;
    std::vector<std::pair<O, const char*>> sets;
    O kept;
    const char* reason;
  };
  const Case cases[] = {
      {"the last one", {{O::verified, "a"}, {O::lost_carrier, "b"}}, O::lost_carrier, "b"},
      {"time running out in the goodbye", {{O::verified, "a"}, {O::expired, "b"}}, O::verified, "a"},
      {"no response after a failed dial", {{O::failed_dial, "a"}, {O::no_response, "b"}}, O::failed_dial, "a"},
      {"sent back after a failed dial", {{O::failed_dial, "a"}, {O::sent_back, "b"}}, O::failed_dial, "a"},
      {"a second failed dial keeps the first words", {{O::failed_dial, "too long"}, {O::failed_dial, "b"}},
       O::failed_dial, "too long"},
      {"sent back at a prompt", {{O::sent_back, "a"}}, O::sent_back, "a"},
      {"a signal after all", {{O::failed_dial, "a"}, {O::error, "ended by SIGTERM"}}, O::error, "ended by SIGTERM"},
      {"control characters dropped", {{O::refused, "\r\nBad Password!\r\n"}}, O::refused, "Bad Password!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = harness::run({}, nullptr, [&c](harness::World&) {
      for (const auto& [o, reason] : c.sets) log_outcome(o, reason);
      pc::dos_exit(0);
    });
    ASSERT_TRUE(t.exited) << why(t);
    const auto f = t.closing();
    ASSERT_FALSE(f.empty()) << why(t);
    EXPECT_EQ(f.at("outcome"), outcome_name(c.kept));
    EXPECT_EQ(f.at("reason"), c.reason);
  }
}

// A signal stops the run from outside, whatever the door has said by then.
TEST(Outcome, AStopFromOutsideHasTheLastWord) {
  const auto t = harness::run({}, nullptr, [](harness::World& w) {
    log_number("(212)555-1234");
    log_attempt(3);
    log_outcome(Outcome::failed_dial, "no connection to (212)555-1234");
    w.machine.record().stop("ended by SIGTERM");
    log_outcome(Outcome::expired, "the caller's time ran out");
    w.machine.exit(143);
  });
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_EQ(t.status, 143);
  const auto f = t.closing();
  ASSERT_FALSE(f.empty()) << why(t);
  EXPECT_EQ(f.at("outcome"), "error");
  EXPECT_EQ(f.at("reason"), "ended by SIGTERM");
  EXPECT_EQ(f.at("number"), "(212)555-1234");
  EXPECT_EQ(f.at("attempts"), "3");
  EXPECT_EQ(f.at("exit"), "143");
}

TEST(Outcome, ClosingLineAndTheVerifiedExit) {
  using O = Outcome;
  struct Case {
    O outcome;
    int verified_exit;
    int code;
    int status;
  };
  const Case cases[] = {
      {O::verified, 0, 0, 0},     {O::verified, 7, 0, 7},   {O::declined, 7, 0, 0},
      {O::recheck_failed, 7, 0, 0}, {O::lost_carrier, 7, -99, -99}, {O::verified, 255, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(outcome_name(c.outcome) + std::string(" ") + std::to_string(c.verified_exit));
    harness::Options opt;
    opt.verified_exit = c.verified_exit;
    const auto t = harness::run(opt, nullptr, [&c](harness::World& w) {
      log_number("(212)555-1234");
      log_attempt(2);
      log_outcome(c.outcome, "why it ended");
      harness::record("status", w.machine.record().finish(c.code));
      harness::record("again", w.machine.record().finish(1));
      harness::record("summary", w.machine.record().summary());
    });
    ASSERT_TRUE(t.returned) << why(t);
    EXPECT_EQ(t.value("status"), c.status);
    EXPECT_EQ(t.value("again"), c.status) << "the first end decides";
    ASSERT_EQ(t.log.size(), 1u) << why(t);
    const std::string line = t.closing_line();
    EXPECT_NE(line.find(": end outcome="), std::string::npos) << line;
    const auto f = t.closing();
    EXPECT_EQ(f.at("outcome"), outcome_name(c.outcome));
    EXPECT_EQ(f.at("reason"), "why it ended");
    EXPECT_EQ(f.at("number"), "(212)555-1234");
    EXPECT_EQ(f.at("attempts"), "2");
    EXPECT_EQ(f.at("exit"), std::to_string(c.status & 0xFF));
    EXPECT_EQ(t.values.at("summary"), "why it ended (exit " + std::to_string(c.status & 0xFF) + ")");
  }
}

TEST(Outcome, AnEndNobodyExplainedIsAnError) {
  const auto t = harness::run({}, nullptr, [](harness::World&) { pc::dos_exit(3); });
  ASSERT_TRUE(t.exited) << why(t);
  const auto f = t.closing();
  ASSERT_FALSE(f.empty()) << why(t);
  EXPECT_EQ(f.at("outcome"), "error");
  EXPECT_EQ(f.at("reason"), "the door ended without saying why");
  EXPECT_EQ(f.at("number"), "");
  EXPECT_EQ(f.at("attempts"), "0");
}

TEST(Outcome, WithoutASinkTheOutcomeStillCounts) {
  harness::Options opt;
  opt.verified_exit = 9;
  const auto t = harness::run(opt, nullptr, [](harness::World& w) {
    w.machine.record().set_sink(nullptr);
    pc::log_note("nowhere");
    log_outcome(Outcome::verified, "ok");
    pc::dos_exit(0);
  });
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_EQ(t.status, 9);
  EXPECT_TRUE(t.log.empty());
}

}  // namespace
