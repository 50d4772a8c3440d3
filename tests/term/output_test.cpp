#include <gtest/gtest.h>

#include <cstring>

#include "pc/pit.h"
#include "pc/video.h"
#include "term/more.h"
#include "term/output.h"
#include "term/term_rig.h"

namespace {

using harness::record;
using harness::Transcript;
using harness::World;
using term_test::rep;

// After clear_screen() only "After" is left on the screen, in bright red (0x0C), so the colour set
// at the start outlives the clearing. The bell asked for in the first print rings nowhere.
TEST(Output, LocalModeSendsNothingToTheLine) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, true);
    caller_info.local_mode = 1;  // the port is open, yet the sysop is alone
    set_color(color_bright_red);
    door_print("Hi", 1, 1);
    door_putc('x');
    new_lines(1);
    erase_chars(1);
    cursor_back(1, 1);
    cursor_back(0, 1);
    clear_screen();
    door_print("After", 1, 0);
    record("bells", w.machine.video().bells());
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "");
  EXPECT_EQ(t.row(0), "After");
  EXPECT_EQ(t.attr(0, 0), 0x0C) << "colour strings reach the local screen";
  EXPECT_EQ(t.value("bells"), 0);
}

// With 1 as first argument cursor_back() only moves, two backspaces for two steps; with 0 it also
// blanks the character.
TEST(Output, AnsiOffSendsPlainControls) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    set_color(color_bright_red);
    door_print("ab", 0, 0);
    cursor_back(1, 2);
    cursor_back(0, 1);
    // Taken before clear_screen(), so the form feed can be told apart from the cursor controls.
    record("before_clear", rig.line.sent);
    clear_screen();
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("before_clear"), "ab\b\b\b \b");
  EXPECT_EQ(t.values.at("sent"), "ab\b\b\b \b\f");
  EXPECT_EQ(t.attr(0, 0), 0x07) << "no colour without ANSI";
  EXPECT_EQ(t.row(0), "") << "cleared locally, without the form feed";
}

// Two steps plus the one for a count of zero make three sequences, although only two characters
// were printed. The local cursor stops at column 0.
TEST(Output, AnsiOnSendsSequences) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, true);
    set_color(color_bright_cyan);
    door_print("ab", 0, 0);
    cursor_back(1, 2);
    cursor_back(1, 0);  // the first step is taken whatever the count
    record("cursor_col", w.machine.video().cursor_col());
    clear_screen();
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\x1b[0;1;36mab\x1b[1D\x1b[1D\x1b[1D\x1b[2J");
  EXPECT_EQ(t.value("cursor_col"), 0);
  EXPECT_EQ(t.row(0), "");
}

struct PrintCase {
  // A flag counts as set only when it is exactly 1, which the case with 2 in both checks.
  std::uint8_t bell, newline;
  bool local;
  const char* sent;
  int cursor_row;
};
void PrintTo(const PrintCase& c, std::ostream* os) {
  *os << "bell " << int{c.bell} << " newline " << int{c.newline} << (c.local ? " local" : "");
}

class DoorPrint : public testing::TestWithParam<PrintCase> {};

TEST_P(DoorPrint, FlagsOfExactlyOne) {
  const PrintCase c = GetParam();
  const Transcript t = harness::run({}, nullptr, [&](World& w) {
    auto& rig = term_test::caller(w, true);
    caller_info.local_mode = c.local ? 1 : 0;
    // Far more lines than the test prints, so the counter is not reset and can be compared
    // directly.
    caller_info.page_length = 100;
    door_print("text", c.bell, c.newline);
    record("lines", more_lines);
    record("bells", w.machine.video().bells());
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), c.sent);
  EXPECT_EQ(t.row(0), "text");
  EXPECT_EQ(t.cursor_row, c.cursor_row);
  // Output starts on row 0 with the counter at zero, so one expected number serves for both.
  EXPECT_EQ(t.value("lines"), c.cursor_row) << "the line break is counted";
  EXPECT_EQ(t.value("bells"), 0) << "the bell is the caller's alone";
}

// The bell comes after the line break. In local mode nothing is sent, yet the line break still
// moves the cursor and is counted.
INSTANTIATE_TEST_SUITE_P(Flags, DoorPrint,
                         testing::Values(PrintCase{1, 1, false, "text\r\n\x07", 1},
                                         PrintCase{0, 1, false, "text\r\n", 1},
                                         PrintCase{1, 0, false, "text\x07", 0},
                                         PrintCase{2, 2, false, "text", 0},
                                         PrintCase{1, 1, true, "", 1}));

TEST(Output, LineFeedsAreCountedCarriageReturnsAreNot) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    caller_info.page_length = 100;
    door_putc(13);
    record("after_cr", more_lines);
    door_putc(10);
    record("after_lf", more_lines);
    // The byte goes out as a line feed, but the count looks at the whole value, so it stays at 1.
    door_putc(0x10A);  // low byte 10, but not a line feed
    record("after_10a", more_lines);
    new_lines(2);
    record("after_two", more_lines);
    // This brings the count from 3 to 4; a count of zero does not mean no output here, unlike in
    // erase_chars().
    new_lines(0);  // still one line break
    record("after_zero", more_lines);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("after_cr"), 0);
  EXPECT_EQ(t.value("after_lf"), 1);
  EXPECT_EQ(t.value("after_10a"), 1);
  EXPECT_EQ(t.value("after_two"), 3);
  EXPECT_EQ(t.value("after_zero"), 4);
  EXPECT_EQ(t.values.at("sent"), "\r\n\n\r\n\r\n\r\n");
}

// Zero and negative counts send nothing. A count of 2 removes the c and then the b, which leaves
// "a" on the screen.
TEST(Output, EraseCharsCounts) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    door_print("abc", 0, 0);
    erase_chars(0);
    erase_chars(-1);
    record("nothing", rig.line.sent);
    erase_chars(2);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("nothing"), "abc");
  EXPECT_EQ(t.values.at("sent"), "abc\b \b\b \b");
  EXPECT_EQ(t.row(0), "a");
}

TEST(Output, LocalPutsReachesTheScreenOnly) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    local_puts("sysop ");
    local_putc('!');
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "");
  EXPECT_EQ(t.row(0), "sysop !");
}

// --- pure buffer helpers

TEST(FillBlanks, LeavesLengthMinusOneSpaces) {
  struct Case {
    std::int16_t length;
    const char* want;
  };
  for (const Case c : {Case{14, "             "}, Case{2, " "}, Case{1, ""}}) {
    char buf[20];
    std::memset(buf, 'G', sizeof buf);
    fill_blanks(buf, c.length);
    EXPECT_STREQ(buf, c.want) << c.length;
    EXPECT_EQ(buf[c.length], 'G') << "nothing past the length";
  }
  char guard[2] = {'G', 'G'};
  // A length of zero or less leaves no room even for a terminator, so nothing may be written.
  fill_blanks(guard, 0);
  fill_blanks(guard, -5);
  EXPECT_EQ(guard[0], 'G');
}

TEST(TrimRight, RemovesOnlyTrailingSpaces) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Trimming stops at a tab, and text made only of blanks becomes empty.
  for (const Case c : {Case{"ab  ", "ab"}, Case{"   ", ""}, Case{"a\t ", "a\t"},
                       Case{"", ""}, Case{" a b", " a b"}}) {
    char buf[16];
    std::strcpy(buf, c.in);
    // Works in place and returns its own argument, so a call can be used inside an expression.
    EXPECT_EQ(trim_right(buf), buf);
    EXPECT_STREQ(buf, c.want) << '"' << c.in << '"';
  }
}

struct BellCase {
  bool local;
  bool page_bell;
  int tones;         // speaker starts
  const char* sent;  // to the caller
};
void PrintTo(const BellCase& c, std::ostream* os) {
  *os << (c.local ? "local" : "remote") << (c.page_bell ? ", page bell" : ", no page bell");
}

class SoundBell : public testing::TestWithParam<BellCase> {};

TEST_P(SoundBell, LocalToneAndCallerBel) {
  const BellCase c = GetParam();
  harness::Options o;
  o.port_log = true;
  const Transcript t = harness::run(o, nullptr, [&](World& w) {
    auto& rig = com_test::plug(w, 0x3F8, 4);
    if (c.local) {
      com_test::caller_local();
    } else {
      com_test::caller_on_line(0, 2400);
      (void)com_open(1200, 4, 0x3F8);
    }
    caller_info.page_bell = c.page_bell ? 1 : 0;
    w.machine.clear_port_log();
    const pc::Nanos t0 = w.machine.now();
    sound_bell();
    record("elapsed_ms", (w.machine.now() - t0) / pc::kMillisecond);
    int starts = 0;
    for (const auto& tone : w.machine.pit().tones()) starts += tone.hz != 0;
    record("tones", starts);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("tones"), c.tones);
  EXPECT_EQ(t.values.at("sent"), c.sent);
  if (c.local && !c.page_bell) {
    EXPECT_TRUE(t.port_log.empty());
    EXPECT_EQ(t.value("elapsed_ms"), 0);
  }
  if (c.page_bell) {
    EXPECT_GE(t.value("elapsed_ms"), 5 * 54);  // about a third of a second
    EXPECT_LE(t.value("elapsed_ms"), 6 * 55 + 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SoundBell,
                         testing::Values(BellCase{true, false, 0, ""}, BellCase{true, true, 2, ""},
                                         BellCase{false, false, 0, "\x07"},
                                         BellCase{false, true, 2, "\x07"}));

}  // namespace
