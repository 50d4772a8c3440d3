// The machine's own parts: its idle and exit hooks, each lasting as long as
// its handle, with lists that stay sound when a hook takes another (or
// itself) back while they run; the BIOS's handlers on the machine that calls
// them; the door's services on the machine bound for the door.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/video.h"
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

// Two machines, the door's and another: each one's BIOS answers on its own.
TEST(MachineHandlers, TheBiosRunsOnTheMachineThatCalledIt) {
  sim::VirtualClock clk;
  pc::Machine door(clk), other(clk);
  pc::bind_door_machine(door);
  // A hardware interrupt nobody claimed is acknowledged on its own 8259.
  other.pic().set_imr(0xEF);
  other.pic().set_line(4, true);
  other.boundary();
  EXPECT_EQ(other.pic().isr(), 0) << "the unclaimed IRQ 4 is still in service";
  // The video BIOS writes the screen of the machine whose vector table it was
  // called through, whatever the door's services reach.
  pc::Regs r;
  r.ax = pc::Regs::hl(pc::Video::kTeletype, 'X');
  other.call_interrupt(0x10, r);
  EXPECT_EQ(other.video().cell(0, 0).ch, 'X');
  EXPECT_EQ(door.video().cell(0, 0).ch, ' ');
  pc::int86(0x10, r);  // the door's own call
  EXPECT_EQ(door.video().cell(0, 0).ch, 'X');
}

// The door's services reach the machine bound for them, not the one built
// last, until it is gone.
TEST(MachineHandlers, TheServicesReachTheBoundMachine) {
  sim::VirtualClock clk;
  pc::Machine door(clk);
  pc::bind_door_machine(door);
  {
    pc::Machine later(clk);
    pc::dos_direct_out('D');
    EXPECT_EQ(door.video().cell(0, 0).ch, 'D');
    EXPECT_EQ(later.video().cell(0, 0).ch, ' ');
  }
  pc::dos_direct_out('E');
  EXPECT_EQ(door.video().cell(0, 1).ch, 'E');
  EXPECT_DEATH(
      {
        pc::Machine* gone = new pc::Machine(clk);
        pc::bind_door_machine(*gone);
        delete gone;
        pc::dos_direct_out('x');
      },
      "no machine bound for the door");
}

}  // namespace
