// The number entry on line: the field takes five refusals, then the door goes
// on with what the field holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness/harness.h"
#include "scenarios/remote_bbs.h"
#include "sim/script.h"

namespace {

using namespace remote_bbs;

TEST(NumberEntry, FiveRefusalsOfAnEmptyFieldDialTheBlanksAsTheyAre) {
  harness::Options opt = remote({.attempts = 1});
  const auto t = harness::run(
      opt,
      [](harness::World& w) {
        sim::CallerTerminal& caller = *w.caller;
        w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
        w.script->when_caller_sees(caller, "number to call:").type(caller, "\r");
        // Each refusal rings the caller's bell; Enter again after each one.
        for (unsigned bells = 1; bells < 5; ++bells)
          w.script->when([&caller, bells] { return caller.bells() >= bells; }).type(caller, "\r");
        w.script->when_caller_sees(caller, "To Continue").type(caller, " ");
        // Nobody answers the blanks; the sysop sends the caller back at the re-check.
        w.script->when_local_shows("Please enter password:").press(sim::keys::kF8);
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(std::count(t.caller_bytes.begin(), t.caller_bytes.end(), '\a'), 5) << t.caller_bytes;
  EXPECT_NE(t.caller_bytes.find(" You will be called at (   )   -    "), std::string::npos)
      << t.caller_bytes;
  // Out of the local area ("   " is not 212): 1, the blank area code and the blank number.
  ASSERT_GE(t.modem_commands.size(), 3u);
  EXPECT_EQ(t.modem_commands[2], "ATDT1          ");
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
