#include <gtest/gtest.h>

#include <string>

#include "door/chat.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/keys.h"
#include "door/status.h"
#include "door/timelimit.h"
#include "door_fixture.h"
#include "pc/pc.h"

namespace door_test {
namespace {

TEST(GetKey, CallersByteComesBeforeTheConsoleKey) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    door_start();
    c.caller_types(c.now(), "a");
    // Both inputs must be pending before the first get_key. Without this wait the byte might still
    // be on its way, and 'b' could be read first.
    c.wait_for_caller_byte();
    c.key(0x30, 'b');
    harness::record("first", get_key());
    harness::record("second", get_key());
    // With nothing left to read, get_key returns 0 at once instead of waiting.
    harness::record("third", get_key());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("first"), 'A');
  EXPECT_EQ(t.value("second"), 'B');
  EXPECT_EQ(t.value("third"), 0);
}

// Letters are raised to upper case except while chat_active is set, when the text has to keep its
// case. The 0xE9 case guards against sign extension: in a signed char it is negative, yet the key
// code has to be 233.
TEST(GetKey, CallersBytes) {
  struct Case {
    const char* label;
    char byte;
    std::uint8_t chatting;
    KeyCode want;
  } cases[] = {
      {"lower case", 'y', 0, 'Y'},
      {"lower case in the chat", 'y', 1, 'y'},
      {"byte 0", '\0', 0, 0},
      {"high byte kept", '\xE9', 0, 0xE9},
      {"Esc", '\x1b', 0, 27},
  };
  for (const auto& k : cases) {
    DoorRun r;
    const auto t = run(r, [&](Child& c) {
      door_start();
      chat_active = k.chatting;
      // The count form of the string constructor keeps byte 0 as one real character; from a C
      // string it would be empty and nothing would be sent.
      c.caller_types(c.now(), std::string(1, k.byte));
      c.wait_for_caller_byte();
      harness::record("key", get_key());
    });
    ASSERT_TRUE(t.returned) << k.label << ": " << t.failure;
    EXPECT_EQ(t.value("key"), k.want) << k.label;
  }
}

// A nonzero character decides the result, except that 255 gives 0. When the character is 0 the
// scan code decides, and keys without a code for the program, such as F1 or PgUp, also give 0.
TEST(GetKey, ConsoleKeys) {
  struct Case {
    const char* label;
    std::uint8_t scan, ch;
    std::uint8_t chatting;
    KeyCode want;
  } cases[] = {
      {"q", 0x10, 'q', 0, 'Q'},
      {"q in the chat", 0x10, 'q', 1, 'q'},
      {"Enter", 0x1C, 13, 0, 13},
      {"character 255", 0x00, 0xFF, 0, 0},
      {"F1", 0x3B, 0, 0, 0},
      {"Ctrl-F10", 0x67, 0, 0, kKeyCtrlF10},
      {"Home", 0x47, 0, 0, kKeyStatusPage},
      {"End", 0x4F, 0, 0, kKeyStatusPage},
      {"PgDn", 0x51, 0, 0, kKeyStatusPage},
      {"F10 during the chat", 0x44, 0, 1, 0},
      {"PgUp", 0x49, 0, 0, 0},
  };
  for (const auto& k : cases) {
    DoorRun r;
    r.drop.local();
    const auto t = run(r, [&](Child& c) {
      door_start();
      chat_active = k.chatting;
      c.key(k.scan, k.ch);
      harness::record("key", get_key());
      // Keys that give 0 must still be taken out of the BIOS buffer, or they would block the keys
      // behind them.
      harness::record("none_left", !pc::bios_key_ready());
    });
    ASSERT_TRUE(t.returned) << k.label << ": " << t.failure;
    EXPECT_EQ(t.value("key"), k.want) << k.label;
    EXPECT_EQ(t.value("none_left"), 1) << k.label;
    // This is the chat's greeting. F10 while chat_active is set must not open a second chat inside
    // the first.
    EXPECT_EQ(t.local_text().find("Hi, This Is"), std::string::npos) << k.label;
  }
}

TEST(GetKey, StatusPageKeysDrawTheirPages) {
  struct Case {
    std::uint8_t scan;
    const char* row23_has;
  } cases[] = {{0x4F, "[F5] = Dos Shell"}, {0x51, "Home : 217-555-1212"}, {0x47, "JOHN Q PUBLIC"}};
  for (const auto& k : cases) {
    DoorRun r;
    r.drop.local();
    const auto t = run(r, [&](Child& c) {
      door_start();
      c.key(0x4F, 0);  // the key help first, so that Home has something to change
      get_key();
      c.key(k.scan, 0);
      harness::record("key", get_key());
    });
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("key"), kKeyStatusPage);
    EXPECT_NE(t.row(23).find(k.row23_has), std::string::npos) << t.row(23);
  }
}

TEST(GetKey, UpAndDownChangeTheTimeCredit) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    for (const std::uint8_t scan : std::initializer_list<std::uint8_t>{0x48, 0x48, 0x48, 0x50}) {
      c.key(scan, 0);
      harness::record("key", get_key());
    }
    harness::record("credit", caller_info.time_credit);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("credit"), 10);
  EXPECT_EQ(t.value("key"), 0);
}

// F8 ends the program from inside get_key, so the record after it is never made and t.value gives
// -999999, its answer for a missing name.
TEST(GetKey, F8SendsTheCallerBack) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    door_start();
    c.key(0x42, 0);
    get_key();
    harness::record("returned", 1);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.value("returned"), -999999);
  // The caller's whole stream is compared, so status row output that leaked to the line would fail
  // here too.
  EXPECT_EQ(caller_bytes(t),
            "\x1b[2J\r\n\x1b[0;1;31mReturning You To The BBS\r\n\x07"
            "\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n");
}

TEST(GetKey, F5RunsTheShellAndPutsTheDirectoryBack) {
  DoorRun r;
  // Creating SUB/x also creates the folder that the shell runner moves into.
  r.file("SUB/x", "");
  const auto t = run(
      r,
      [](Child& c) {
        door_start();
        char before[80];
        pc::dos_get_cwd(before, sizeof before);
        harness::record("before", before);
        c.key(0x3F, 0);
        harness::record("key", get_key());
        char after[80];
        pc::dos_get_cwd(after, sizeof after);
        harness::record("after", after);
        harness::record("input_time", last_input_time - start_time);
      },
      [](Child& c) {
        // This stands in for the command interpreter. It changes the folder and lets a minute of
        // virtual time pass, so that the test can see both being dealt with on return.
        c.m().set_shell_runner([&c](const char* command) {
          harness::record("command", command);
          pc::dos_chdir("SUB");
          // The sysop spends a minute at the prompt.
          const pc::Nanos until = c.now() + 60 * kSec;
          while (c.now() < until) c.m().idle();
          return 0;
        });
      });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("key"), 13);
  EXPECT_EQ(t.values.at("command"), "COMMAND");
  EXPECT_EQ(t.values.at("after"), t.values.at("before"));
  // The input time is renewed after the shell. Otherwise the sysop's minute at the prompt would
  // count as silence from the caller.
  EXPECT_GE(t.value("input_time"), 60);
  const std::string bytes = caller_bytes(t);
  EXPECT_NE(bytes.find("\r\n\r\nSysop Has Exited To Dos, Please Wait ...\r\n\x07"), std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("\r\nI'm Back!\r\n\x07"), std::string::npos) << bytes;
  // The text area was cleared after the shell and the caller page drawn again.
  EXPECT_EQ(t.row(1), "I'm Back!");
  EXPECT_NE(t.row(23).find("JOHN Q PUBLIC"), std::string::npos);
}

// No shell runner is set here, and F5 still gives 13 and the same return message as after a shell
// that ran.
TEST(GetKey, ShellThatCannotStartStillComesBack) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    c.key(0x3F, 0);
    harness::record("key", get_key());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("key"), 13);
  EXPECT_EQ(t.row(1), "I'm Back!");
}

// peek_key looks at the console first, the reverse of get_key: 'a' is reported while the caller's
// 'z' is still waiting. It also leaves letters in lower case.
TEST(PeekKey, LooksWithoutTaking) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    door_start();
    harness::record("nothing", peek_key());
    c.caller_types(c.now(), "z");
    c.wait_for_caller_byte();
    harness::record("from_caller", peek_key());
    c.key(0x1E, 'a');
    harness::record("console", peek_key());
    harness::record("console_key", read_local_key());
    c.key(0x3B, 0);
    // An extended key peeks as 0, the same as no key at all, so a 0 here doesn't prove that the
    // console buffer is empty. read_local_key is what tells them apart.
    harness::record("extended", peek_key());
    harness::record("extended_key", read_local_key());
    harness::record("caller_still", peek_key());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("nothing"), 0);
  EXPECT_EQ(t.value("from_caller"), 'z');
  EXPECT_EQ(t.value("console"), 'a');
  EXPECT_EQ(t.value("console_key"), 'a');
  EXPECT_EQ(t.value("extended"), 0);
  EXPECT_EQ(t.value("extended_key"), kKeyF1);
  EXPECT_EQ(t.value("caller_still"), 'z');
}

}  // namespace
}  // namespace door_test
