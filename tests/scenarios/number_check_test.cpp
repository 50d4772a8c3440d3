// The number checked between the entry and the pre-call screen, in whole
// remote runs: each refused number reaches the caller as its own line, the
// line is never touched for it, and the caller may try another number, up
// to three.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/check.h"
#include "harness/harness.h"
#include "scenarios/remote_bbs.h"
#include "sim/script.h"

namespace {

using namespace remote_bbs;

constexpr const char kRed[] = "\x1b[0;1;31m";

// What the caller got as the refusal: bright red, on a line of its own, and the bell.
std::string refusal_line(const std::string& words) { return std::string(kRed) + "\r\n " + words + ".\r\n\a"; }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A few rows in the record before the run, in the run's folder: blocks and
// earlier callbacks an hour ago.
void seed_record(const std::vector<std::string>& blocked, const std::vector<std::string>& called = {}) {
  policy::Record r = policy::Record::open("RINGBAK.DB", policy::Record::Mode::write, nullptr);
  const policy::Moment hour_ago = policy::local_moment(2026, 12, 24, 13, 0, 0);
  for (const std::string& n : blocked) {
    bool added = false;
    policy::block_number(r, n, hour_ago.unix_seconds, &added);
  }
  for (const std::string& n : called) {
    const policy::Claim c = policy::claim_callback(r, policy::Policy{}, {"JOHN Q PUBLIC", 1, 100}, n, hour_ago);
    policy::finish_callback(r, c.row, "dial-failed", 3, hour_ago.unix_seconds);
  }
  if (!r.is_open()) harness::record("seed", r.warning());
}

struct Refusal {
  const char* what;
  const char* typed;
  bool field_refuses;  // the field's own rules refuse it first, five times
  const char* words;   // the caller's line
  const char* reason;  // the log's word for it
};

const Refusal kRefusals[] = {
    {"the emergency number, after the field's five refusals", "2179111234", true,
     "That is a service number, not a telephone number", "exchange-service-code"},
    {"directory assistance", "2174111234", true, "That is a service number, not a telephone number",
     "exchange-service-code"},
    {"the international prefix", "2170114420", true, "A telephone number never starts with 0 or 1",
     "exchange-0-or-1"},
    {"area code 900", "9005550199", false, "Premium-rate numbers are not called back", "premium-rate"},
    {"another country of the plan", "8765550199", false, "That number is in a country this BBS does not call",
     "country"},
    {"the exchange 976", "2179765555", false, "Premium-rate numbers are not called back", "premium-rate"},
    {"a number the sysop blocked", "2125550123", false, "That number may not be called from this BBS",
     "blocked"},
};

// The caller reads why and is asked again, then hangs up: nothing was ever
// said to the modem, so the line was never dropped nor dialed.
TEST(NumberCheck, EachRefusalReachesTheCallerAndTheLineIsNeverTouched) {
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.what);
    const auto t = harness::run(
        remote(),
        [&c](harness::World& w) {
          seed_record({"+12125550123"});
          w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
          caller_types_number(w, c.typed, c.field_refuses);
          w.script->when_caller_gets(*w.caller, c.words).when_caller_gets(*w.caller, "number to call:")
              .hang_up(*w.caller);
        },
        entry);
    ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
    EXPECT_EQ(t.status, 157) << t.log_text();
    EXPECT_NE(t.caller_bytes.find(refusal_line(c.words) + "\x1b[0;1;37mEnter number to call:"), std::string::npos)
        << cli::escaped(t.caller_bytes);
    EXPECT_TRUE(t.modem_commands.empty()) << t.modem_commands.front();
    if (c.field_refuses) {
      // Five bells from the field, the sixth with the refusal.
      EXPECT_EQ(count(t.caller_bytes, "\a"), 6u);
    }
    EXPECT_NE(t.log_text().find(std::string("number refused for JOHN Q PUBLIC (") + c.reason + ")"),
              std::string::npos)
        << t.log_text();
    EXPECT_EQ(t.closing().at("outcome"), "lost-carrier");
  }
}

TEST(NumberCheck, AnotherNumberAfterARefusalIsCalledBack) {
  const auto t = harness::run(
      remote(),
      [](harness::World& w) {
        w.modem->add_callee("5551234", sim::Callee::answers(*w.caller, 2));
        w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
        caller_types_number(w, "8765550199");
        caller_types_number(w, "2125551234");
        w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
        w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, "CALLBACK\r");
        record_rows_at_end(w);
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.caller_bytes.find(refusal_line("That number is in a country this BBS does not call")),
            std::string::npos);
  EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
  const auto f = t.closing();
  EXPECT_EQ(f.at("outcome"), "verified");
  EXPECT_EQ(f.at("number"), "(212)555-1234");
  // The refused number left no row; the one called back is finished.
  EXPECT_EQ(t.values.at("rows"), "JOHN Q PUBLIC +12125551234 verified 1\n");
}

TEST(NumberCheck, TheThirdRefusedNumberEndsTheRun) {
  const auto t = harness::run(
      remote(),
      [](harness::World& w) {
        w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
        for (const char* n : {"9005550199", "8765550199", "8005551234"}) caller_types_number(w, n);
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(count(t.caller_bytes, "number to call:"), 3u);
  EXPECT_NE(t.caller_bytes.find(refusal_line("Toll-free numbers are not called back")), std::string::npos);
  EXPECT_NE(t.caller_text().find("Returning to Example BBS."), std::string::npos);
  EXPECT_TRUE(t.modem_commands.empty());
  const auto f = t.closing();
  EXPECT_EQ(f.at("outcome"), "refused-number");
  EXPECT_EQ(f.at("reason").rfind("third number refused for JOHN Q PUBLIC (type): +18005551234", 0), 0u)
      << f.at("reason");
  EXPECT_EQ(f.at("number"), "(800)555-1234");
}

// The caller's own limit: no other number would do, so the run ends at once.
TEST(NumberCheck, ARefusalNoNumberCanCureEndsTheRunAtOnce) {
  const auto t = harness::run(
      remote(),
      [](harness::World& w) {
        seed_record({}, {"+12125550101", "+12125550102", "+12125550103"});
        w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
        caller_types_number(w, "2125551234");
        record_rows_at_end(w);
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.caller_bytes.find(refusal_line("You have had too many callbacks today; try again tomorrow")),
            std::string::npos)
      << t.caller_bytes;
  EXPECT_EQ(count(t.caller_bytes, "number to call:"), 1u);
  EXPECT_TRUE(t.modem_commands.empty());
  const auto f = t.closing();
  EXPECT_EQ(f.at("outcome"), "refused-number");
  EXPECT_EQ(f.at("reason").rfind("number refused for JOHN Q PUBLIC (caller-limit)", 0), 0u) << f.at("reason");
  EXPECT_EQ(count(t.values.at("rows"), "\n"), 3u) << "a refused callback adds no row";
}

// Local mode dials nothing and keeps no record, but judges the number as a
// remote run would, so the sysop can try the policy out at the console.
TEST(NumberCheck, LocalModeJudgesTheNumberAndRecordsNothing) {
  harness::Options opt = remote();
  opt.files["DOOR.SYS"] = door_sys("COM0:");
  opt.collect = {"RINGBAK.DB"};
  const auto t = harness::run(
      opt,
      [](harness::World& w) {
        w.on_local_screen("(Y/n)", "Y\r");
        w.script->when_local_shows("number to call:").press_text("9005550199\r");
        w.script->when_local_shows("Premium-rate numbers are not called back.").press_text("2125551234\r");
        w.script->when_local_shows("To Continue").press_text(" ");
        w.script->when_local_shows("password:").press_text("CALLBACK\r");
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.closing().at("outcome"), "verified");
  EXPECT_NE(t.log_text().find("number refused for JOHN Q PUBLIC (premium-rate)"), std::string::npos);
  EXPECT_NE(t.log_text().find("(local mode: not dialed, not recorded)"), std::string::npos) << t.log_text();
  EXPECT_EQ(t.files.at("RINGBAK.DB").rfind('\0', 0), 0u) << "a record was made";
}

}  // namespace
