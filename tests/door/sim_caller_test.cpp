// The door runtime with the simulated modem and a caller at the far end.
#include <gtest/gtest.h>

#include <string>

#include "door/chat.h"
#include "door/door.h"
#include "door/keys.h"
#include "door_fixture.h"
#include "sim/caller_terminal.h"

namespace door_test {
namespace {

// sysop_chat does not return until the chat is over, so both sides' typing is scheduled
// beforehand: the sysop at 1 s, the caller at 2 s. The caller's closing \x18 is Ctrl-X, which ends
// the chat and leaves chat_active at 0.
TEST(SimulatedCaller, ChatsUntilTheCallerSendsCtrlX) {
  DoorRun r;
  r.sim_caller = true;
  const auto t = run(r, [](Child& c) {
    door_start();
    c.world.keys_at(1 * kSec, "Hello from the sysop\r");
    auto* answer = new pc::Timer(c.m(), [&c] { c.world.caller->type("hi there\x18"); });
    answer->arm(2 * kSec);
    sysop_chat();
    harness::record("chat_active", chat_active);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("chat_active"), 0);
  const std::string seen = t.caller_text();
  EXPECT_NE(seen.find("Hi, This Is Sysop"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Hello from the sysop"), std::string::npos) << seen;
  EXPECT_NE(seen.find("hi there"), std::string::npos) << seen;
  EXPECT_NE(t.local_text().find("hi there"), std::string::npos) << t.local_text();
}

// The loop has no way out of its own, so the run can only end when the door notices the lost
// carrier during get_key. It then exits with 157 rather than the 0 of an ordinary goodbye, within
// seven seconds of the hang-up at 3 s.
TEST(SimulatedCaller, HangUpWhileTheDoorWaitsEndsTheRun) {
  DoorRun r;
  r.sim_caller = true;
  const auto t = run(r, [](Child& c) {
    door_start();
    auto* hang_up = new pc::Timer(c.m(), [&c] { c.world.caller->hang_up(); });
    hang_up->arm(3 * kSec);
    for (;;) get_key();
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 157);
  EXPECT_NE(t.local_text().find("Lost Carrier!"), std::string::npos) << t.local_text();
  EXPECT_LT(t.virtual_end, 10 * kSec);
}

}  // namespace
}  // namespace door_test
