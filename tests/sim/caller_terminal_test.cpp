#include "sim/caller_terminal.h"

#include <gtest/gtest.h>

#include "rig.h"

namespace {

using simtest::FakeLink;
using simtest::kMillisecond;
using simtest::run_for;

struct TermRig {
  sim::VirtualClock clk;
  pc::Machine m{clk};
  FakeLink link;  // outlives the terminal, which hangs up on it when destroyed
  sim::CallerTerminal term{m};
};

TEST(CallerTerminal, ClearScreenHomesAsAnsiSysDoes) {
  // A VT100 leaves the cursor where it was after ESC[2J; BBS terminals home it,
  // and take a form feed as a clear screen.
  for (const char* clear : {"\x1b[2J", "\f"}) {
    TermRig r;
    r.term.receive("one\r\ntwo\r\nthree");
    r.term.receive(clear);
    r.term.receive("Hi");
    EXPECT_EQ(r.term.screen_text(), "Hi") << clear;
    EXPECT_EQ(r.term.cursor_row(), 0);
    EXPECT_EQ(r.term.cursor_col(), 2);
  }
}

TEST(CallerTerminal, CursorMovesAndErases) {
  TermRig r;
  r.term.receive("\x1b[5;10HX\x1b[1;1Habcdef\x1b[1;3H\x1b[K");
  EXPECT_EQ(r.term.row_text(0), "ab");
  EXPECT_EQ(r.term.row_text(4), "         X");
  r.term.receive("\x1b[s\x1b[20;1Hlow\x1b[uZ");  // save, move, restore
  EXPECT_EQ(r.term.row_text(0), "abZ");
  EXPECT_EQ(r.term.row_text(19), "low");
  EXPECT_TRUE(r.term.contains("abZ\n\n\n\n         X"));
  EXPECT_FALSE(r.term.contains("abc"));
}

TEST(CallerTerminal, Colours) {
  TermRig r;
  r.term.receive("\x1b[0;1;33mY\x1b[0;31mR\x1b[44mB\x1b[0;5;37mW\x1b[0mN");
  struct Case {
    int col;
    const char* text;
    int fg, bg;
    bool bold, blink;
  };
  const Case cases[] = {
      {0, "Y", 3, -1, true, false},   // bright yellow: bold and yellow
      {1, "R", 1, -1, false, false},  // ESC[0 took the bold away
      {2, "B", 1, 4, false, false},
      {3, "W", 7, -1, false, true},
      {4, "N", -1, -1, false, false},
  };
  for (const auto& c : cases) {
    const sim::TermCell cell = r.term.cell(0, c.col);
    EXPECT_EQ(cell.text, c.text);
    EXPECT_EQ(cell.fg, c.fg) << c.text;
    EXPECT_EQ(cell.bg, c.bg) << c.text;
    EXPECT_EQ(cell.bold, c.bold) << c.text;
    EXPECT_EQ(cell.blink, c.blink) << c.text;
  }
}

TEST(CallerTerminal, Cp437AndRawBytes) {
  TermRig r;
  const std::string bytes = "\xC9\xCD\xBB \x82t\x82\a";
  r.term.receive(bytes);
  EXPECT_EQ(r.term.row_text(0), "╔═╗ été");
  EXPECT_EQ(r.term.received(), bytes);
  EXPECT_EQ(r.term.bells(), 1u);
}

TEST(CallerTerminal, AnswersTheCursorQuery) {
  TermRig r;
  FakeLink& link = r.link;
  r.term.connect(&link);
  r.term.receive("\x1b[3;7H\x1b[6n");
  EXPECT_EQ(link.sent, "\x1b[3;7R");
  r.term.set_answers_queries(false);
  r.term.receive("\x1b[6n");
  EXPECT_EQ(link.sent, "\x1b[3;7R");
}

TEST(CallerTerminal, TypesAtOnceOrPaced) {
  TermRig r;
  FakeLink& link = r.link;
  r.term.type("lost");  // no call yet: goes nowhere
  r.term.connect(&link);
  EXPECT_EQ(r.term.calls(), 1);
  r.term.type("ab");
  EXPECT_EQ(link.sent, "ab");
  r.term.type("cd", 100 * kMillisecond);
  EXPECT_TRUE(r.term.typing());
  run_for(r.m, 99 * kMillisecond);
  EXPECT_EQ(link.sent, "ab");
  run_for(r.m, kMillisecond);
  EXPECT_EQ(link.sent, "abc");
  run_for(r.m, 100 * kMillisecond);
  EXPECT_EQ(link.sent, "abcd");
  EXPECT_FALSE(r.term.typing());
  EXPECT_EQ(r.term.typed(), "lostabcd");
  r.term.hang_up();
  EXPECT_EQ(link.hang_ups, 1);
  EXPECT_FALSE(r.term.connected());
  r.term.hang_up();  // nobody there any more
  EXPECT_EQ(link.hang_ups, 1);
}

TEST(CallerTerminal, SequencesSplitAcrossWrites) {
  TermRig r;
  r.term.receive("abc\r\ndef");
  for (const char* part : {"\x1b", "[", "2", "J", "x"}) r.term.receive(part);
  EXPECT_EQ(r.term.screen_text(), "x");
}

}  // namespace
