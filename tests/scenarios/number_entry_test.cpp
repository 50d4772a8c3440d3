// The number entry on line: the field takes five refusals, then the door goes
// on with what the field holds, which the number check then judges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness/harness.h"
#include "scenarios/remote_bbs.h"
#include "sim/script.h"

namespace {

using namespace remote_bbs;

// The field gives up with its blanks; that is no number to dial, and the
// caller is asked for one again.
TEST(NumberEntry, FiveRefusalsOfAnEmptyFieldAreNeverDialed) {
  harness::Options opt = remote({.attempts = 1});
  const auto t = harness::run(
      opt,
      [](harness::World& w) {
        sim::CallerTerminal& caller = *w.caller;
        w.modem->add_callee("5551234", sim::Callee::answers(caller, 2));
        w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
        w.script->when_caller_sees(caller, "number to call:").type(caller, "\r");
        // Each refusal rings the caller's bell; Enter again after each one.
        for (unsigned bells = 1; bells < 5; ++bells)
          w.script->when([&caller, bells] { return caller.bells() >= bells; }).type(caller, "\r");
        w.script->when_caller_gets(caller, "number to call:").type(caller, "2125551234\r");
        w.script->when_caller_sees(caller, "To Continue").type(caller, " ");
        w.script->when_caller_gets(caller, "password:").type(caller, "CALLBACK\r");
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  // Five from the field, one with the refusal.
  EXPECT_EQ(std::count(t.caller_bytes.begin(), t.caller_bytes.end(), '\a'), 6) << t.caller_bytes;
  EXPECT_NE(t.caller_bytes.find("\r\n That is not a whole telephone number.\r\n"), std::string::npos)
      << t.caller_bytes;
  EXPECT_EQ(t.caller_bytes.find(" You will be called at (   )"), std::string::npos);
  EXPECT_NE(t.caller_bytes.find(" You will be called at (212)555-1234"), std::string::npos);
  EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
}

TEST(NumberEntry, AnAreaCodeOfEqualDigitsIsTypedAgainWithoutABell) {
  const auto t = harness::run(
      remote(),
      [](harness::World& w) {
        sim::CallerTerminal& caller = *w.caller;
        w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
        w.script->when_caller_sees(caller, "number to call:").type(caller, "2225551234\r");
        // Refused: editing resumes on the first digit of the area code.
        w.script->after(2 * pc::kSecond).type(caller, "212\r");
        w.script->when_caller_sees(caller, "To Continue").type(caller, "N");
        w.script->when_local_shows("Please enter password:").press(sim::keys::kF8);
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.caller_bytes.find('\a'), std::string::npos) << t.caller_bytes;
  EXPECT_NE(t.caller_bytes.find(" You will be called at (212)555-1234"), std::string::npos)
      << t.caller_bytes;
  ASSERT_GE(t.modem_commands.size(), 3u);
  EXPECT_EQ(t.modem_commands[2], "ATDT5551234");
}

}  // namespace
