#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/door.h"
#include "door/keys.h"
#include "door/status.h"
#include "door_fixture.h"
#include "pc/pc.h"
#include "pc/ticks.h"
#include "pc/video.h"
#include "term/more.h"

namespace door_test {
namespace {

// An integer can be recorded in the transcript and compared after the run, where the pointer
// itself would be of no use.
long long address(pc::Isr f) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(f)); }

// Records where INT 10h, 1Bh and 23h point when the program ends.
void record_vectors_at_exit(Child& c) {
  pc::Machine& m = c.m();
  harness::record("int10_before", address(m.vector(0x10)));
  harness::record("int1b_before", address(m.vector(0x1B)));
  harness::record("int23_before", address(m.vector(0x23)));
  c.world.on_exit([&m](int) {
    harness::record("int10_after", address(m.vector(0x10)));
    harness::record("int1b_after", address(m.vector(0x1B)));
    harness::record("int23_after", address(m.vector(0x23)));
  });
}

TEST(DoorStart, ClearsTheCallersScreenByTerminal) {
  struct Case {
    const char* label;
    const char* graphics;
    std::string first_bytes;
  } cases[] = {{"ANSI", "GR", "\x1b[2J"}, {"plain", "NG", "\x0c"}};
  for (const auto& c : cases) {
    DoorRun r;
    r.drop.set(20, c.graphics);
    const auto t = run(r, [](Child&) { harness::record("result", door_start()); });
    ASSERT_TRUE(t.returned) << c.label << ": " << t.failure;
    EXPECT_EQ(t.value("result"), 0);
    EXPECT_EQ(caller_bytes(t), c.first_bytes) << c.label;
  }
}

TEST(DoorStart, LocalModeLeavesThePortAlone) {
  DoorRun r;
  r.drop.local();
  // The log is checked for COM1's registers and for port 21h, the interrupt controller's mask,
  // which is where a serial port's IRQ would be switched on.
  r.opt.port_log = true;
  const auto t = run(r, [](Child&) {
    door_start();
    door_exit(0);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  for (const auto& io : t.port_log)
    EXPECT_FALSE((io.port >= 0x3F8 && io.port <= 0x3FF) || io.port == 0x21) << io.port;
}

TEST(DoorStart, ReplacesTheVectors) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    // Read before door_start, because afterwards the vector leads to video_guard and the BIOS
    // address is found only in saved_video_vector.
    const auto bios = address(c.m().vector(0x10));
    door_start();
    harness::record("guard", c.m().vector(0x10) == video_guard);
    harness::record("saved", address(saved_video_vector) == bios);
    harness::record("int1b", c.m().vector(0x1B) == ignore_break);
    harness::record("int23", c.m().vector(0x23) == ignore_break);
    // Ctrl-Break does nothing to the registers it is given.
    pc::Regs regs;
    // Two recognisable values, so a handler that changed either register would show.
    regs.ax = 0x1234;
    regs.dx = 0x5678;
    pc::int86(0x1B, regs);
    pc::int86(0x23, regs);
    harness::record("regs_kept", regs.ax == 0x1234 && regs.dx == 0x5678);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  for (const char* k : {"guard", "saved", "int1b", "int23", "regs_kept"}) EXPECT_EQ(t.value(k), 1) << k;
}

TEST(DoorStart, MissingDropFileEndsBeforeAnythingChanges) {
  for (const std::uint8_t pcboard : std::initializer_list<std::uint8_t>{0, 1}) {
    DoorRun r;
    r.write_drop = false;
    r.pcboard = pcboard;
    const auto t = run(r, [](Child& c) {
      record_vectors_at_exit(c);
      door_start();
    });
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.local_text().find("\n\nCould Not Read DOOR.SYS\n"), std::string::npos)
        << t.local_text();
    EXPECT_EQ(t.values.at("int10_before"), t.values.at("int10_after"));
    EXPECT_EQ(t.values.at("int1b_before"), t.values.at("int1b_after"));
    EXPECT_EQ(t.values.at("int23_before"), t.values.at("int23_after"));
    EXPECT_EQ(caller_bytes(t), "");
  }
}

TEST(DoorStart, PortThatCannotOpenEndsWithCodeOne) {
  DoorRun r;
  r.drop.set(1, "COM3:");  // no IRQ configured for COM3
  const auto t = run(r, [](Child& c) {
    record_vectors_at_exit(c);
    door_start();
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 1);
  const std::string screen = t.local_text();
  // The port never opened, so the error and the closing message are looked for on the local
  // screen.
  EXPECT_NE(screen.find("Cannot Open Communications Port!"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Returning to Test BBS."), std::string::npos) << screen;
  EXPECT_EQ(t.values.at("int10_before"), t.values.at("int10_after"));
  EXPECT_EQ(t.values.at("int1b_before"), t.values.at("int1b_after"));
}

TEST(DoorExit, RemoteCallerGetsTheReturnMessageAndAPause) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    record_vectors_at_exit(c);
    door_start();
    harness::record("exit_at", c.now());
    door_exit(0);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(caller_bytes(t), "\x1b[2J\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n");
  const pc::Nanos pause = t.virtual_end - t.value("exit_at");
  EXPECT_GE(pause, pc::tick_time(35));
  EXPECT_LT(pause, 2100 * pc::kMillisecond);
  EXPECT_EQ(t.values.at("int10_before"), t.values.at("int10_after"));
  EXPECT_EQ(t.values.at("int1b_before"), t.values.at("int1b_after"));
}

TEST(DoorExit, LocalModeShowsTheMessageWithoutPause) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    harness::record("exit_at", c.now());
    door_exit(0);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.row(2), "Returning to Test BBS.");
  // Far below the 1.92 s a remote caller is given, so a pause left in by mistake would fail here.
  EXPECT_LT(t.virtual_end - t.value("exit_at"), 100 * pc::kMillisecond);
}

TEST(DoorExit, SilentExitRestoresEverythingAndGives157) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    record_vectors_at_exit(c);
    door_start();
    harness::record("exit_at", c.now());
    door_exit(-99);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.exit_code, -99);
  // The process status keeps the low eight bits: -99 + 256 = 157. exit_code still holds the signed
  // value.
  EXPECT_EQ(t.status, 157);
  // Just the clear from the start: the silent exit sends neither the colour nor the message.
  EXPECT_EQ(caller_bytes(t), "\x1b[2J");
  EXPECT_EQ(t.local_text().find("Returning"), std::string::npos);
  EXPECT_LT(t.virtual_end - t.value("exit_at"), 100 * pc::kMillisecond);
  EXPECT_EQ(t.values.at("int10_before"), t.values.at("int10_after"));
  EXPECT_EQ(t.values.at("int1b_before"), t.values.at("int1b_after"));
  // INT 23h stays with the door: DOS puts its own back when the program ends.
  EXPECT_NE(t.values.at("int23_before"), t.values.at("int23_after"));
}

TEST(DoorExit, LeavesTheLocalScreenInWhite) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    c.world.on_exit([](int) { pc::dos_direct_out('w'); });
    door_exit(-99);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.row(0), "w");
  EXPECT_EQ(t.attr(0, 0), 0x07);
}

// The goodbye's line breaks can stop at a paging prompt, whose wait runs the
// time check again: the second end only finishes what the first began.
TEST(DoorExit, EndReachedInsideTheGoodbyeFinishesTheTeardown) {
  DoorRun r;
  // One minute left and a page of two lines: time runs out soon, and the goodbye has enough line
  // breaks to fill the page.
  r.drop.set(19, "1").set(21, "2");
  const auto t = run(r, [](Child& c) {
    record_vectors_at_exit(c);
    door_start();
    // Paging is switched on after door_start, just before the wait begins.
    more_active = 1;
    more_mode = 1;
    // No key is ever queued. The loop ends when the time check reached from get_key ends the
    // program.
    for (;;) get_key();
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  const std::string bytes = caller_bytes(t);
  EXPECT_NE(bytes.find("Your Time Has Expired!"), std::string::npos) << bytes;
  // The prompt proves that the goodbye really did stop for paging, without which the second end
  // would not be reached.
  EXPECT_NE(bytes.find("MORE - "), std::string::npos) << bytes;
  EXPECT_EQ(t.values.at("int10_before"), t.values.at("int10_after"));
  EXPECT_EQ(t.values.at("int1b_before"), t.values.at("int1b_after"));
}

}  // namespace
}  // namespace door_test
