// How each clock waits for the machine's next event.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/real_clock.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"

namespace {

struct Source : pc::WaitSource {
  bool has_fds = true;
  std::vector<pc::Nanos> polls;
  bool ready = false;  // what each poll finds
  bool poll(pc::Nanos timeout) override {
    polls.push_back(timeout);
    return ready;
  }
  bool empty() const override { return !has_fds; }
};

TEST(ClockWait, VirtualTimeJumpsAndTheSourceIsLookedAtWithoutWaiting) {
  sim::VirtualClock clk;
  Source src;
  clk.wait_until(5 * pc::kSecond, &src);
  EXPECT_EQ(clk.now(), 5 * pc::kSecond);
  EXPECT_EQ(src.polls, std::vector<pc::Nanos>{0});
  clk.wait_until(pc::kSecond, &src);  // never backwards
  EXPECT_EQ(clk.now(), 5 * pc::kSecond);
  src.has_fds = false;
  clk.wait_until(6 * pc::kSecond, &src);
  EXPECT_EQ(clk.now(), 6 * pc::kSecond);
  // The two polls come from the first two waits, the backward one included; the third found the
  // source empty.
  EXPECT_EQ(src.polls.size(), 2u) << "nothing to hear: no poll";
  clk.wait_until(7 * pc::kSecond, nullptr);
  EXPECT_EQ(clk.now(), 7 * pc::kSecond);
  EXPECT_FALSE(clk.runs_while_busy());
}

// Input already there came before any jump: time stays where it was.
TEST(ClockWait, VirtualTimeStaysWhenTheSourceHasSomethingReady) {
  sim::VirtualClock clk;
  Source src;
  src.ready = true;
  clk.wait_until(5 * pc::kSecond, &src);
  EXPECT_EQ(clk.now(), 0);
  EXPECT_EQ(src.polls, std::vector<pc::Nanos>{0});
}

TEST(ClockWait, RealTimeWaitsInTheSourceForWhatIsLeft) {
  host::RealClock clk;
  Source src;
  const pc::Nanos span = 50 * pc::kMillisecond;
  const pc::Nanos start = clk.now();
  clk.wait_until(start + span, &src);
  // The source returns at once, long before the 50 ms are over, and still there is one poll: the
  // clock does not loop until the deadline.
  ASSERT_EQ(src.polls.size(), 1u);
  EXPECT_GT(src.polls[0], 0);
  // A range, since some real time passes between reading `start` and the wait.
  EXPECT_LE(src.polls[0], span);
  clk.wait_until(start - pc::kSecond, &src);  // already past: no waiting
  ASSERT_EQ(src.polls.size(), 2u);
  EXPECT_EQ(src.polls[1], 0);
  EXPECT_TRUE(clk.runs_while_busy());
}

// The machine's idle goes through its clock and its wait source.
TEST(ClockWait, TheMachineIdlesThroughItsWaitSource) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  auto owned = std::make_unique<Source>();
  // The machine takes ownership of the source; this pointer stays valid as long as `m` keeps it.
  Source* src = owned.get();
  m.set_wait_source(std::move(owned));
  int fired = 0;
  pc::Timer t(m, [&] { ++fired; });
  t.arm(3 * pc::kMillisecond);
  m.idle();
  EXPECT_EQ(clk.now(), 3 * pc::kMillisecond) << "the timer comes before the next tick";
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(src->polls, std::vector<pc::Nanos>{0});
}

}  // namespace
