// The machine's idle and exit hooks: each lasts as long as its handle, and the
// lists stay sound when a hook takes another (or itself) back while they run.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "sim/script.h"
#include "sim/virtual_clock.h"

namespace {

TEST(MachineHooks, AHookLastsAsLongAsItsHandle) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  std::string calls;
  pc::Hook a = m.add_idle_hook([&] { calls += 'a'; return false; });
  {
    const pc::Hook b = m.add_idle_hook([&] { calls += 'b'; return false; });
    m.idle();
  }
  m.idle();
  pc::Hook moved = std::move(a);
  EXPECT_FALSE(a) << "a moved-from handle holds nothing";
  EXPECT_TRUE(moved);
  m.idle();
  a.reset();  // nothing to take back
  moved.reset();
  EXPECT_FALSE(moved);
  m.idle();
  pc::Hook c = m.add_idle_hook([&] { calls += 'c'; return false; });
  c = m.add_idle_hook([&] { calls += 'd'; return false; });  // the first one goes
  m.idle();
  EXPECT_EQ(calls, "abaad");
}

// Three hooks in the order added: early, actor, late. In the first idle the
// actor takes one of them back, or adds one (n).
TEST(MachineHooks, TakenBackOrAddedWhileTheListRuns) {
  enum class Act { drop_late, drop_itself, drop_early, add };
  struct Case {
    const char* what;
    Act act;
    const char* calls;  // two idles
  };
  const Case cases[] = {
      {"a hook not run yet", Act::drop_late, "ea" "ea"},
      {"the hook itself", Act::drop_itself, "eal" "el"},
      {"a hook already run", Act::drop_early, "eal" "al"},
      {"a hook added meanwhile waits for the next idle", Act::add, "eal" "ealn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::VirtualClock clk;
    pc::Machine m(clk);
    std::string calls;
    pc::Hook early, actor, late, added;
    bool first = true;
    early = m.add_idle_hook([&] { calls += 'e'; return false; });
    // Its own state is read after it is taken back: the function must live
    // until it returns.
    actor = m.add_idle_hook([&, label = std::string("a"), act = c.act] {
      calls += label;
      if (!first) return false;
      first = false;
      if (act == Act::drop_late) late.reset();
      if (act == Act::drop_itself) actor.reset();
      if (act == Act::drop_early) early.reset();
      if (act == Act::add) added = m.add_idle_hook([&] { calls += 'n'; return false; });
      if (label != "a") calls += '?';
      return false;
    });
    late = m.add_idle_hook([&] { calls += 'l'; return false; });
    m.idle();
    m.idle();
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(MachineHooks, ABridgeGoneBeforeTheMachineIsNotCalled) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  auto script = std::make_unique<sim::Script>(m);
  bool ran = false;
  script->run([&] { ran = true; });
  script.reset();
  m.idle();
  EXPECT_FALSE(ran);
}

// Exit hooks run last added first; one taken back before or during the
// program end does not run.
TEST(MachineHooks, ExitHooksRunLastAddedFirst) {
  const auto t = harness::run(harness::Options{}, nullptr, [](harness::World& w) {
    static std::string order;
    static std::vector<pc::Hook> hooks(4);
    w.on_exit([](int) { harness::record("order", order); });  // the last to run
    hooks[0] = w.machine.add_exit_hook([](int code) { order += "a" + std::to_string(code); });
    hooks[1] = w.machine.add_exit_hook([](int) { order += 'b'; });
    hooks[2] = w.machine.add_exit_hook([](int) {
      order += 'c';
      hooks[1].reset();
    });
    hooks[3] = w.machine.add_exit_hook([](int) { order += 'd'; });
    hooks[3].reset();
    pc::dos_exit(7);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 7);
  EXPECT_EQ(t.values.at("order"), "ca7");
}

}  // namespace
