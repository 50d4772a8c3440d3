#include "sim/script.h"

#include <gtest/gtest.h>

#include "pc/door_machine.h"
#include "pc/keyboard.h"
#include "pc/pc.h"
#include "rig.h"

namespace {

using sim::Callee;
using sim::Script;
using simtest::FakeLink;
using simtest::kMillisecond;
using simtest::kSecond;
using simtest::Rig;
using simtest::run_for;
using simtest::run_until;

TEST(Keys, KeyFor) {
  struct Case {
    char c;
    std::uint16_t key;
  };
  // The high byte is the key's scan code and the low byte its ASCII value: 'a' and 'A' share 0x1E
  // but end in 0x61 and 0x41.
  const Case cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41}, {'1', 0x0231}, {'!', 0x0221}, {'0', 0x0B30},
      {'z', 0x2C7A}, {'?', 0x353F}, {' ', 0x3920}, {'\r', 0x1C0D}, {'\b', 0x0E08},
      {'\x1b', 0x011B}, {'\x03', 0x2E03}, {'(', 0x0A28}, {'-', 0x0C2D},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::key_for(c.c), c.key) << c.c;
}

TEST(Script, CallerAnswersPromptsInOrder) {
  Rig rig;
  sim::CallerTerminal caller(rig.m);
  rig.modem.connect_caller(caller, 2400);
  Script s(rig.m);
  s.when_caller_sees(caller, "number to call:")
      .type(caller, "2125551234\r", 200 * kMillisecond)
      .when_caller_gets(caller, "Password:")
      .type(caller, "secret\r");
  run_for(rig.m, kSecond);
  EXPECT_EQ(s.position(), 0u);
  rig.send("Enter number to call: ");
  run_for(rig.m, 3 * kSecond);
  EXPECT_EQ(rig.port.rx, "2125551234\r");
  EXPECT_EQ(s.position(), 2u);  // typed, now waiting for the prompt
  rig.send("\r\nPassword: ");
  run_for(rig.m, kSecond);
  EXPECT_EQ(rig.port.rx, "2125551234\rsecret\r");
  EXPECT_TRUE(s.done());
}

TEST(Script, FreshBytesVersusWhatIsOnScreen) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  pc::bind_door_machine(m);
  FakeLink link;
  sim::CallerTerminal t(m);
  t.connect(&link);
  t.receive("Password: ");
  Script s(m);
  s.when_caller_sees(t, "Password:").type(t, "one\r").when_caller_gets(t, "Password:").type(t, "two\r");
  run_for(m, kSecond);
  EXPECT_EQ(link.sent, "one\r");  // the prompt still on screen does not count twice
  t.receive("\r\nPassword: ");
  run_for(m, kSecond);
  EXPECT_EQ(link.sent, "one\rtwo\r");
}

TEST(Script, LocalKeysRespectTheBuffer) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  pc::bind_door_machine(m);
  Script s(m);
  s.when_local_shows("Sysop").press_text("abcdefghijklmnopqrst").press(sim::keys::kF10);
  run_for(m, kSecond);
  EXPECT_TRUE(m.keyboard().empty());
  for (const char c : std::string("\x1b[2;5HSysop")) pc::dos_direct_out(c);
  run_for(m, 100 * kMillisecond);
  EXPECT_EQ(m.keyboard().size(), pc::Keyboard::kCapacity);
  std::string got;
  for (int i = 0; i < 5; ++i) got += static_cast<char>(m.keyboard().pop() & 0xFF);
  run_for(m, 100 * kMillisecond);
  EXPECT_EQ(m.keyboard().size(), pc::Keyboard::kCapacity);
  EXPECT_FALSE(s.done());
  while (!m.keyboard().empty()) {
    const std::uint16_t k = m.keyboard().pop();
    got += (k & 0xFF) ? static_cast<char>(k & 0xFF) : '#';
    run_for(m, 10 * kMillisecond);
  }
  EXPECT_EQ(got, "abcdefghijklmnopqrst#");
  EXPECT_TRUE(s.done());
}

TEST(Script, TimedStepsLandOnTheirTime) {
  Rig rig;
  sim::CallerTerminal caller(rig.m);
  rig.modem.connect_caller(caller, 2400);
  const auto t_key = 4 * 60 * kSecond + 10 * kSecond;
  Script s(rig.m);
  pc::Nanos pressed_at = -1;
  pc::Nanos hung_up_at = -1;
  s.at(t_key)
      .press(sim::keys::kF10)
      .run([&] { pressed_at = rig.m.now(); })
      .after(3 * kSecond)
      .hang_up(caller)
      .run([&] { hung_up_at = rig.m.now(); });
  run_until(rig.m, t_key - kMillisecond);
  EXPECT_TRUE(rig.m.keyboard().empty());
  run_until(rig.m, t_key + kSecond);
  EXPECT_EQ(pressed_at, t_key);
  EXPECT_EQ(rig.m.keyboard().peek(), sim::keys::kF10);
  run_for(rig.m, 5 * kSecond);
  EXPECT_EQ(hung_up_at, t_key + 3 * kSecond);
  EXPECT_FALSE(caller.connected());
  EXPECT_FALSE(rig.modem.carrier());
  EXPECT_TRUE(s.done());
}

TEST(Script, CarrierDropsOnCue) {
  Rig rig;
  sim::CallerTerminal caller(rig.m);
  rig.modem.add_callee("5551234", Callee::answers(caller, 1));
  Script s(rig.m);
  s.when([&] { return rig.modem.carrier(); }).after(10 * kSecond).drop_carrier(rig.modem);
  rig.send("ATDT5551234\r");
  const pc::Nanos t0 = rig.last_in();
  run_until(rig.m, t0 + 8200 * kMillisecond + 10 * kSecond);
  EXPECT_TRUE(rig.modem.carrier());
  run_for(rig.m, 1400 * kMillisecond);
  EXPECT_FALSE(rig.modem.carrier());
  EXPECT_TRUE(s.done());
}

}  // namespace
