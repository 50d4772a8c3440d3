/*
 * Runs the sysop chat on a simulated machine and compares the bytes that reached the caller and
 * the rows of the local screen. The door is started first, then keys or caller bytes are scheduled
 * at virtual times, and the chat is entered last, because that call does not come back until
 * something ends it. Values needed by the checks are recorded by name during the run and read from
 * the transcript afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/chat.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/keys.h"
#include "door/timelimit.h"
#include "door_fixture.h"
#include "pc/pc.h"
#include "term/more.h"

namespace door_test {
namespace {

const std::string kStart = "\x1b[2J";
// In these colour strings 0 resets the attributes, 1 is bold and the last number is the foreground
// colour.
const std::string kGreen = "\x1b[0;1;32m";
const std::string kWhite = "\x1b[0;1;37m";
const std::string kYellow = "\x1b[0;1;33m";
// Two line breaks, the text, a line break, the bell (07h) and another line break. With the cursor
// starting on row 0 the text lands on row 2 and the chat itself begins on row 4.
const std::string kGreeting = kGreen + "\r\n\r\nHi, This Is Sysop\r\n\x07\r\n";

// A chat from door start: the sysop types `keys` at 1 s, then Esc at 5 s.
harness::Transcript chat(DoorRun r, const std::string& keys) {
  return run(r, [keys](Child& c) {
    door_start();
    c.world.keys_at(1 * kSec, keys);
    c.world.keys_at(5 * kSec, "\x1b");
    sysop_chat();
    harness::record("ended_at", c.now());
    harness::record("chat_active", chat_active);
    harness::record("credit", caller_info.time_credit);
  });
}

// What the caller saw of the chat itself: after the greeting, before the end.
std::string chat_text(const harness::Transcript& t) {
  std::string b = caller_bytes(t);
  const std::size_t from = b.find(kGreeting);
  // A missing greeting gives a readable text instead of an empty string, so a case that expects
  // nothing cannot pass by accident and the bytes show in the failure.
  if (from == std::string::npos) return "no greeting in: " + b;
  b = b.substr(from + kGreeting.size());
  // The yellow that closes a chat is cut only at the very end. The size test comes first because
  // the unsigned subtraction would wrap on a shorter string.
  if (b.size() >= kYellow.size() && b.compare(b.size() - kYellow.size(), kYellow.size(), kYellow) == 0)
    b.resize(b.size() - kYellow.size());
  return b;
}

TEST(Chat, GreetsTheCallerAndEndsOnTheSysopsEsc) {
  DoorRun r;
  const auto t = chat(r, "");
  ASSERT_TRUE(t.returned) << t.failure;
  // Nothing was typed, so the green belongs to the pass that found the Esc, and the yellow follows
  // as the chat ends.
  EXPECT_EQ(caller_bytes(t), kStart + kGreeting + kGreen + kYellow);
  EXPECT_EQ(t.value("chat_active"), 0);
  EXPECT_GE(t.value("ended_at"), 5 * kSec);
  EXPECT_EQ(t.row(2), "Hi, This Is Sysop");
}

// Searches from the start again after each erase, so a piece formed by the joined remains goes
// too. The piece must not be empty: find would succeed forever.
std::string without(std::string s, const std::string& piece) {
  for (std::size_t p = s.find(piece); p != std::string::npos; p = s.find(piece)) s.erase(p, piece.size());
  return s;
}

// The sysop's colour goes out again with every pass that finds keys waiting,
// so the text is compared without it.
TEST(Chat, WhatTheSysopTypes) {
  std::string sentence;
  for (int i = 0; i < 15; ++i) sentence += "abcd ";  // 75 columns, the last a space
  // The wrap cases rest on a line of 76 columns. After the 75-column sentence w takes column 76;
  // the caller then gets its rubout (back, space, back), a line break and the whole word wxyz.
  // Eighty q's have no word start to go back to, so they split into 76 and 4. A space that falls
  // after column 76 is replaced by the line break.
  struct Case {
    const char* label;
    std::string keys;
    std::string shown;  // to the caller
  } cases[] = {
      {"a word", "hi there", "hi there"},
      {"Enter", "a\rb", "a\r\nb"},
      {"backspace", "ab\bc", "ab\b \bc"},
      {"backspace and delete at the line start", "\b\x7f" "a", "a"},
      {"backspace after Enter stays on the line", "a\r\bb", "a\r\nb"},
      {"Ctrl-K dropped", "a\x0b" "b", "ab"},
      {"word wrapped at 76", sentence + "wxyz", sentence + "w\b \b\r\nwxyz"},
      {"80 characters without a space", std::string(80, 'q'),
       std::string(76, 'q') + "\r\n" + "qqqq"},
      {"space at column 76", std::string(76, 'b') + " c", std::string(76, 'b') + "\r\nc"},
  };
  for (const auto& k : cases) {
    DoorRun r;
    const auto t = chat(r, k.keys);
    ASSERT_TRUE(t.returned) << k.label << ": " << t.failure;
    EXPECT_EQ(without(chat_text(t), kGreen), k.shown) << k.label;
  }
}

TEST(Chat, CtrlKEndsThePassOfTheSysopsSide) {
  DoorRun r;
  // The literal is split because \x0bb would be read as a single hex escape.
  const auto t = chat(r, "a\x0b" "b");
  ASSERT_TRUE(t.returned) << t.failure;
  // The first pass prints a and stops at Ctrl-K, the second prints b, and the Esc at 5 s brings
  // the third green. Without Ctrl-K both letters would belong to one pass.
  EXPECT_EQ(chat_text(t), kGreen + "a" + kGreen + "b" + kGreen);
}

TEST(Chat, WrapsOnBothScreens) {
  std::string sentence;
  for (int i = 0; i < 15; ++i) sentence += "abcd ";
  DoorRun r;
  r.drop.local();
  const auto t = chat(r, sentence + "wxyz\r" + std::string(80, 'q'));
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.row(2), "Hi, This Is Sysop");
  // The sentence's 75th character is a space, and row() gives the text without trailing blanks,
  // hence 74.
  EXPECT_EQ(t.row(4), sentence.substr(0, 74));
  EXPECT_EQ(t.row(5), "wxyz");
  EXPECT_EQ(t.row(6), std::string(76, 'q'));
  EXPECT_EQ(t.row(7), "qqqq");
}

TEST(Chat, WrapCountsALineForPaging) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    // One character more than a line holds, so there is exactly one wrap.
    c.world.keys_at(1 * kSec, std::string(77, 'q'));
    c.world.keys_at(5 * kSec, "\x1b");
    // Set to zero after door_start, so that line breaks from the start are not in the count.
    more_lines = 0;
    more_active = 1;
    sysop_chat();
    harness::record("lines", more_lines);
    harness::record("more_active", more_active);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  // The greeting's four line breaks, then the wrap.
  EXPECT_EQ(t.value("lines"), 5);
  EXPECT_EQ(t.value("more_active"), 1);
}

TEST(Chat, WhatTheCallerTypes) {
  struct Case {
    const char* label;
    // The case with byte 0 passes a length of 3, since a string made from the bare literal would
    // stop at the zero.
    std::string bytes;
    bool ends_early;
    std::string shown;
  } cases[] = {
      {"Ctrl-X ends the chat", "hi\x18", true, kWhite + "hi"},
      {"Esc alone ends the chat", "\x1b", true, kWhite + "\x1b"},
      {"Esc followed by more goes on", "\x1bq", false, kWhite + "\x1bq"},
      {"byte 0 dropped", std::string("a\0b", 3), false, kWhite + "ab"},
  };
  for (const auto& k : cases) {
    DoorRun r;
    const auto t = run(r, [&](Child& c) {
      door_start();
      // The bytes go out 2 ms apart, so in the third case q follows close behind the Esc, and that
      // keeps the chat going.
      c.caller_types(1 * kSec, k.bytes);
      c.world.keys_at(5 * kSec, "\x1b");
      sysop_chat();
      harness::record("ended_at", c.now());
    });
    ASSERT_TRUE(t.returned) << k.label << ": " << t.failure;
    // A case that ends itself is over before 2 s. The others last until the sysop's Esc at 5 s,
    // and the pass that reads it adds one more green.
    if (k.ends_early) {
      EXPECT_LT(t.value("ended_at"), 2 * kSec) << k.label;
      EXPECT_EQ(chat_text(t), k.shown) << k.label;
    } else {
      EXPECT_GE(t.value("ended_at"), 5 * kSec) << k.label;
      EXPECT_EQ(chat_text(t), k.shown + kGreen) << k.label;
    }
  }
}

TEST(Chat, StatusPageKeyResendsTheSysopsColour) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    door_start();
    c.world.key_at(1 * kSec, 0x51, 0);  // PgDn
    c.world.keys_at(1 * kSec, "a");
    c.world.key_at(1 * kSec, 0x44, 0);  // F10 does nothing here
    c.world.keys_at(5 * kSec, "\x1b");
    sysop_chat();
  });
  ASSERT_TRUE(t.returned) << t.failure;
  // One green opens the pass, PgDn brings the second before a, and the Esc brings the last. F10
  // adds none.
  EXPECT_EQ(chat_text(t), kGreen + kGreen + "a" + kGreen);
  EXPECT_NE(t.row(24).find("Pwrd : ************"), std::string::npos);
  // A single greeting on the local side shows that F10 did not open a chat within the chat.
  EXPECT_EQ(count_of(t.local_text(), "Hi, This Is"), 1);
}

TEST(Chat, LocalModeSendsNothing) {
  DoorRun r;
  r.drop.local();
  r.opt.port_log = true;
  const auto t = chat(r, "hello");
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.row(4), "hello");
  // 3F8h to 3FFh are the eight registers of COM1.
  for (const auto& io : t.port_log) EXPECT_FALSE(io.port >= 0x3F8 && io.port <= 0x3FF) << io.port;
}

TEST(Chat, TimeSpentChattingIsGivenBack) {
  struct Case {
    const char* label;
    int minutes_left;
    pc::Nanos length;
    int credit;
  } cases[] = {
      {"150 seconds", 60, 150 * kSec, 2},
      {"longer than the time left", 2, 200 * kSec, 3},
  };
  for (const auto& k : cases) {
    DoorRun r;
    r.drop.set(19, std::to_string(k.minutes_left));
    const auto t = run(r, [&](Child& c) {
      door_start();
      c.world.keys_at(k.length, "\x1b");
      sysop_chat();
      harness::record("credit", caller_info.time_credit);
      harness::record("input_time", last_input_time - start_time);
    });
    ASSERT_TRUE(t.returned) << k.label << ": " << t.failure;
    EXPECT_EQ(t.value("credit"), k.credit) << k.label;
    // The last input time equals the moment the chat ended, so the time spent chatting does not
    // count as the caller being idle.
    EXPECT_EQ(t.value("input_time"), k.length / kSec) << k.label;
    EXPECT_EQ(count_of(caller_bytes(t), "Your Time Has Expired!"), 0) << k.label;
  }
}

TEST(Chat, F5InsideTheChatStartsANewLine) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    c.world.keys_at(1 * kSec, "ab");
    c.world.key_at(2 * kSec, 0x3F, 0);
    // The Esc rides behind cd in the same string, so the chat ends at 3 s without a further key.
    c.world.keys_at(3 * kSec, "cd\x1b");
    sysop_chat();
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.row(1), "I'm Back!");
  // cd stands alone on its row: the ab typed before F5 is not continued.
  EXPECT_EQ(t.row(3), "cd");
}

}  // namespace
}  // namespace door_test
