// The ANSI console driver: every byte ends in INT 10h calls through the vector table.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fakes/int10_recorder.h"
#include "pc/door_machine.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/video.h"
#include "sim/virtual_clock.h"

namespace {

using pc::Cell;
using pc::Regs;
using pc::Video;

using fakes::int10::calls;
using fakes::int10::recorder;
using fakes::int10::swallow;

// Feeds byte strings to the ANSI console of a simulated PC and checks the cells, cursor, attribute
// and INT 10h calls that result. A test may put a handler in the vector with in_front(): one that
// records calls, one that swallows them, or status_guard, which rewrites requests aimed at rows 23
// and 24 before handing them to the fake BIOS. The guard and its scroll helper share g_depth:
// while it is above zero, nested calls reach the BIOS unaltered. Set-up whose calls must not meet
// a handler has to run before that handler is installed.
int g_depth = 0;

// Results left in the registers are discarded, so this suits only calls made for their effect.
// Code that needs an answer, like the cursor read in status_guard, fills its own Regs.
void int10(std::uint8_t ah, std::uint8_t al, std::uint16_t bx, std::uint16_t cx,
           std::uint16_t dx) {
  Regs r;
  r.ax = Regs::hl(ah, al);
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  pc::int86(0x10, r);  // as the door calls the BIOS
}

// The door keeps rows 23 and 24 for itself with a handler like this one.
void scroll_rows_0_to_22() {
  // The two calls below go through the vector and so enter status_guard again; the raised depth
  // makes it pass them on as they are.
  ++g_depth;
  // Scrolls one line with blanks in attribute 07h, from row 0, column 0 to DX = 164Fh, which is
  // row 16h = 22, column 4Fh = 79.
  int10(Video::kScrollUp, 1, 0x0700, 0x0000, 0x164F);
  int10(Video::kSetCursor, 0, 0, 0, 0x1600);
  --g_depth;
}

// Rewrites the registers in place, then lets the BIOS act on them. Three requests could touch the
// status rows: a cursor move to row 23 or below, a scroll window reaching that far, and a line
// feed on row 22.
void status_guard(Regs& r) {
  if (g_depth == 0) {
    // The move becomes a scroll plus a move to the start of row 22, and the column asked for is
    // lost: DX = 180Ah (row 24, column 10) turns into 1600h.
    if (r.ah() == Video::kSetCursor && r.dh() >= 23) {
      scroll_rows_0_to_22();
      r.dx = 0x1600;
    } else if (r.ah() == Video::kScrollUp && r.dh() >= 23) {
      // Only the bottom right corner is pulled up to row 22, column 79, so a whole-screen clear
      // (0000h to 184Fh) still blanks the text area.
      r.dx = 0x164F;
    } else if (r.ah() == Video::kTeletype && r.al() == 10) {
      Regs q;
      q.ax = 0x0300;
      // Asks the BIOS directly, not through the vector, so the query does not pass through this
      // handler again.
      fakes::int10::bios(q);
      if (q.dh() == 22) {
        // The line feed has been replaced by the scroll, so the call is turned into a harmless
        // cursor read; passed on as teletype, it would move the cursor down into row 23.
        r.ax = 0x0300;
        r.bx = 0;
        scroll_rows_0_to_22();
        r.dx = 0x1600;
      }
    }
  }
  fakes::int10::bios(r);
}

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { pc::bind_door_machine(m); }
  void feed(std::string_view s) {
    for (char c : s) con.put(static_cast<std::uint8_t>(c));
  }
  void in_front(pc::Isr handler) {
    g_depth = 0;
    fakes::int10::install(m, handler);
  }
  std::pair<int, int> cursor() const { return {v.cursor_row(), v.cursor_col()}; }
  // Fills rows 23 and 24 the way the status bar is drawn, straight at the BIOS.
  void draw_status() {
    int10(Video::kScrollUp, 0, 0x7000, 0x1700, 0x184F);
    for (int row = 23; row <= 24; ++row) {
      int10(Video::kSetCursor, 0, 0, 0, Regs::hl(static_cast<std::uint8_t>(row), 0));
      int10(Video::kWriteChar, static_cast<std::uint8_t>('0' + row - 20), 0, 80, 0);
    }
    int10(Video::kSetCursor, 0, 0, 0, 0);
  }

  // Declaration order matters: the machine is built on the clock, and the two references are bound
  // to parts of the machine.
  sim::VirtualClock clk;
  pc::Machine m{clk};
  Video& v = m.video();
  pc::Console& con = m.console();
};

TEST_F(ConsoleTest, SelectGraphicRendition) {
  struct Case {
    const char* seq;
    std::uint8_t attr;
  };
  // ANSI and PC colour numbers differ: 31 (red) gives 4, 34 (blue) gives 1. Bold adds 08h and
  // blink 80h, so 31;1;44;5 is 80h + 10h + 08h + 04h = 9Ch. Reverse swaps the two colours but
  // leaves the bold bit: 1Eh becomes 69h. An empty number counts as 0, so "[;1m" resets before it
  // sets bold.
  const Case cases[] = {
      {"", 0x07},
      {"\x1b[0;1;33m", 0x0E},
      {"\x1b[0;30;47m", 0x70},
      {"\x1b[0;30;47m\x1b[30;47;5m", 0xF0},
      {"\x1b[31;1;44;5m", 0x9C},
      {"\x1b[1;31m\x1b[22m", 0x04},
      {"\x1b[1;32m\x1b[m", 0x07},
      {"\x1b[1;32m\x1b[;1m", 0x0F},
      {"\x1b[34m", 0x01},
      {"\x1b[36;41m", 0x43},
      {"\x1b[31;39m\x1b[41;49m", 0x07},
      {"\x1b[5m\x1b[25m", 0x07},
      {"\x1b[7m", 0x70},
      {"\x1b[1;33;44;7m", 0x69},
      {"\x1b[7m\x1b[27m", 0x07},
      {"\x1b[1;44;8m", 0x11},
      {"\x1b[8m\x1b[28m", 0x07},
      {"\x1b[4;1;2;3;6;9;38;99;100m", 0x0F},
      // Eight numbers are kept, the rest are dropped.
      {"\x1b[0;0;0;0;0;0;0;1m", 0x0F},
      {"\x1b[0;0;0;0;0;0;0;0;1m", 0x07},
      {"\x1b[99999999999999999999;33m", 0x06},
  };
  for (const Case& c : cases) {
    feed("\x1b[0m");
    feed(c.seq);
    EXPECT_EQ(con.attribute(), c.attr) << testing::PrintToString(std::string(c.seq));
    feed("*");
    EXPECT_EQ(v.cell(0, 0).attr, c.attr);
    // Back to column 0, so the next case's star lands in the same cell.
    feed("\r");
  }
}

TEST_F(ConsoleTest, CursorMovesAreClampedToTheScreen) {
  struct Case {
    const char* seq;
    int row, col;
  };
  // Sequences count from 1, the expected values from 0, and a missing or zero number acts as 1.
  // 4294967297 is 2^32 + 1: a count that wrapped at 32 bits would move up one row to 8, while the
  // right answer is the top row.
  const Case cases[] = {
      {"\x1b[5;10H", 4, 9},
      {"\x1b[5;10H\x1b[H", 0, 0},
      {"\x1b[;5H", 0, 4},
      {"\x1b[10H", 9, 0},
      {"\x1b[0;0f", 0, 0},
      {"\x1b[7;3f", 6, 2},
      {"\x1b[99;999H", 24, 79},
      {"\x1b[99999999999999999999;99999999999999999999H", 24, 79},
      {"\x1b[10;10H\x1b[3A", 6, 9},
      {"\x1b[10;10H\x1b[A", 8, 9},
      {"\x1b[10;10H\x1b[0A", 8, 9},
      {"\x1b[2;2H\x1b[5A", 0, 1},
      {"\x1b[10;10H\x1b[4294967297A", 0, 9},
      {"\x1b[10;10H\x1b[2B", 11, 9},
      {"\x1b[10;10H\x1b[50B", 24, 9},
      {"\x1b[10;10H\x1b[C", 9, 10},
      {"\x1b[10;10H\x1b[500C", 9, 79},
      {"\x1b[10;10H\x1b[4D", 9, 5},
      {"\x1b[10;10H\x1b[40D", 9, 0},
      {"\x1b[5;5H\x1b[s\x1b[20;70H\x1b[u", 4, 4},
      {"\x1b[20;70H\x1b[u", 0, 0},
      {"abc\r", 0, 0},
      {"abc\b\b", 0, 1},
      {"\b", 0, 0},
      {"ab\n", 1, 2},
      {"\t", 0, 8},
      {"abcdefgh\t", 0, 16},
      {"a\t\t", 0, 16},
      {"\x1b[1;73H\t", 1, 0},
      {"\x1b[1;78H\t", 1, 0},
      {"\x1b[1;80Hz", 1, 0},
  };
  for (const Case& c : cases) {
    // Saving the home position keeps a case that restores without saving from picking up the
    // position an earlier case stored.
    feed("\x1b[H\x1b[s");
    feed(c.seq);
    EXPECT_EQ(cursor(), std::pair(c.row, c.col)) << testing::PrintToString(std::string(c.seq));
  }
}

TEST_F(ConsoleTest, TextIsWrittenInTheCurrentAttribute) {
  feed("\x1b[1;33mHi\x1b[0;36m!");
  EXPECT_EQ(v.row_text(0), "Hi!");
  EXPECT_EQ(v.cell(0, 0), (Cell{'H', 0x0E}));
  EXPECT_EQ(v.cell(0, 1), (Cell{'i', 0x0E}));
  EXPECT_EQ(v.cell(0, 2), (Cell{'!', 0x03}));
  EXPECT_EQ(cursor(), std::pair(0, 3));
}

TEST_F(ConsoleTest, ControlGlyphsAreCellsAndNulIsDropped) {
  // The length is given because the NUL would otherwise end the string. Eight bytes go in and
  // seven cells come out.
  feed(std::string_view("\x18\x19\x01\x0c\x7f\xdb\0\x1f", 8));
  const std::string expect = "\x18\x19\x01\x0c\x7f\xdb\x1f";
  EXPECT_EQ(v.row_text(0), expect);
  EXPECT_EQ(cursor(), std::pair(0, 7));
  EXPECT_EQ(v.bells(), 0u);
  feed("\a\a");
  EXPECT_EQ(v.bells(), 2u);
  EXPECT_EQ(v.row_text(0), expect);
}

TEST_F(ConsoleTest, BackspaceMovesWithoutErasingAndTabWritesBlanks) {
  feed("abc\b\b");
  EXPECT_EQ(v.row_text(0), "abc");
  feed("\x1b[44mX");
  EXPECT_EQ(v.row_text(0), "aXc");
  // From column 2 the tab writes six blanks up to column 7, which wipes the 'c'; column 8, where
  // the cursor stops, keeps its old attribute.
  feed("\t");
  EXPECT_EQ(v.row_text(0), "aX");
  for (int col = 2; col < 8; ++col) EXPECT_EQ(v.cell(0, col), (Cell{' ', 0x17})) << col;
  EXPECT_EQ(v.cell(0, 8), (Cell{' ', 0x07}));
}

TEST_F(ConsoleTest, EraseInLine) {
  struct Case {
    const char* seq;
    const char* text;
    int first, last;  // cleared columns
  };
  // The cursor stands on column 4, and both partial erases include it. The last case expects
  // nothing cleared, which the empty range 80 to 79 expresses.
  const Case cases[] = {
      {"\x1b[K", "0123", 4, 79},
      {"\x1b[0K", "0123", 4, 79},
      {"\x1b[1K", "     56789", 0, 4},
      {"\x1b[2K", "", 0, 79},
      {"\x1b[7K", "0123456789", 80, 79},
  };
  for (const Case& c : cases) {
    // The text goes on row 1 so that an erase spilling onto the row above would change its text or
    // leave the cursor elsewhere.
    feed("\x1b[0m\x1b[2J\r\n\x1b[1;31m");
    feed("0123456789\x1b[2;5H");
    feed("\x1b[0;42m");
    feed(c.seq);
    EXPECT_EQ(v.row_text(1), c.text) << testing::PrintToString(std::string(c.seq));
    for (int col = 0; col < 80; ++col) {
      const bool cleared = col >= c.first && col <= c.last;
      const std::uint8_t attr = cleared ? 0x27 : col < 10 ? 0x0C : 0x07;
      EXPECT_EQ(v.cell(1, col).attr, attr) << c.seq << " col " << col;
    }
    EXPECT_EQ(v.row_text(0), "");
    EXPECT_EQ(cursor(), std::pair(1, 4));
  }
}

TEST_F(ConsoleTest, EraseInDisplay) {
  struct Case {
    const char* seq;
    std::pair<int, int> cursor;
    // Row text of rows 4, 5 and 6 after the erase; the cursor starts at (5, 2).
    const char* rows[3];
  };
  // With the cursor at column 2, "[J" keeps "ro" of "row5", while "[1J" blanks columns 0 to 2 and
  // leaves "   5".
  const Case cases[] = {
      {"\x1b[2J", {0, 0}, {"", "", ""}},
      {"\x1b[J", {5, 2}, {"row4", "ro", ""}},
      {"\x1b[1J", {5, 2}, {"", "   5", "row6"}},
  };
  for (const Case& c : cases) {
    feed("\x1b[0m\x1b[2J");
    for (int row = 0; row < 25; ++row)
      feed("\x1b[" + std::to_string(row + 1) + "Hrow" + std::to_string(row));
    feed("\x1b[6;3H\x1b[45m");
    feed(c.seq);
    EXPECT_EQ(cursor(), c.cursor) << testing::PrintToString(std::string(c.seq));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.row_text(4 + i), c.rows[i]) << c.seq << i;
  }
  // 2J blanks everything in the current attribute.
  for (const Cell& cell : v.cells()) {
    if (cell.ch != ' ') continue;
    EXPECT_TRUE(cell.attr == 0x57 || cell.attr == 0x07);
  }
  // Magenta background is still set from the last case, hence 57h in every cell.
  feed("\x1b[2J");
  for (const Cell& cell : v.cells()) EXPECT_EQ(cell, (Cell{' ', 0x57}));
}

// The exact INT 10h calls behind each kind of byte.
TEST_F(ConsoleTest, CallsMadeForEachByte) {
  struct Case {
    const char* seq;
    std::vector<std::uint16_t> ax;  // AH, with AL for teletype
  };
  // A printed character takes three calls: write, read cursor, set cursor. Backspace at column 0
  // only reads the cursor, since there is nowhere to go, and a colour change makes no call because
  // the console holds the attribute itself.
  const Case cases[] = {
      {"A", {0x0941, 0x0300, 0x0200}},
      {"\r", {0x0300, 0x0200}},
      {"\n", {0x0E0A}},
      {"\a", {0x0E07}},
      {"\b", {0x0300}},
      {"\x1b[5;5H", {0x0200}},
      {"\x1b[1;33m", {}},
      {"\x1b[2J", {0x0600, 0x0200}},
      {"\x1b[K", {0x0300, 0x0920}},
      {"\x1b[3C", {0x0300, 0x0200}},
      {"\x1b[s", {0x0300}},
      {"\x1b[u", {0x0200}},
      {"\x1b[6n\x1b[?7h\x1b[=3h", {}},
  };
  for (const Case& c : cases) {
    // Homed before the recorder goes in, so this move is not among the calls compared.
    feed("\x1b[H");
    in_front(&recorder);
    feed(c.seq);
    std::vector<std::uint16_t> got;
    // AL is kept only where it carries the character; elsewhere it is masked off and just the
    // function number is compared.
    for (const Regs& r : calls())
      got.push_back(r.ah() == Video::kTeletype || r.ah() == Video::kWriteCell ? r.ax
                                                                                : r.ax & 0xFF00);
    EXPECT_EQ(got, c.ax) << testing::PrintToString(std::string(c.seq));
    fakes::int10::uninstall(m);
  }
}

TEST_F(ConsoleTest, WriteCallsCarryTheAttributeAndPageZero) {
  feed("\x1b[1;37;41m");
  in_front(&recorder);
  feed("Q\x1b[K\x1b[2J");
  ASSERT_GE(calls().size(), 6u);
  EXPECT_EQ(calls()[0].bx, 0x004F);  // 09h: BL attribute, BH page
  EXPECT_EQ(calls()[0].cx, 1);
  // Index 4, because 'Q' makes calls 0 to 2 and the erase first reads the cursor as call 3. The
  // count is 80 - 1 = 79, as 'Q' moved the cursor to column 1.
  const Regs& k = calls()[4];
  EXPECT_EQ(k.ax, 0x0920);
  EXPECT_EQ(k.bx, 0x004F);
  EXPECT_EQ(k.cx, 79);
  const Regs& j = calls()[5];
  EXPECT_EQ(j.ax, 0x0600);
  // A scroll takes its attribute in BH, where the character write has the page, so 4Fh sits in the
  // high byte here.
  EXPECT_EQ(j.bx, 0x4F00);
  EXPECT_EQ(j.cx, 0x0000);
  EXPECT_EQ(j.dx, 0x184F);
}

TEST_F(ConsoleTest, WrapsAfterColumn79WithALineFeed) {
  feed(std::string(79, 'a'));
  EXPECT_EQ(cursor(), std::pair(0, 79));
  in_front(&recorder);
  feed("b");
  // Write, read cursor, move to column 0 of the same row, then a teletype line feed. Because the
  // wrap ends in a real line feed, a handler in front can catch it on the last row just like a
  // typed one.
  ASSERT_EQ(calls().size(), 4u);
  EXPECT_EQ(calls()[2].ax & 0xFF00, 0x0200);
  EXPECT_EQ(calls()[2].dx, 0x0000);
  EXPECT_EQ(calls()[3].ax, 0x0E0A);
  EXPECT_EQ(cursor(), std::pair(1, 0));
  feed("c");
  EXPECT_EQ(v.row_text(0), std::string(79, 'a') + "b");
  EXPECT_EQ(v.row_text(1), "c");
}

TEST_F(ConsoleTest, LineFeedOnTheLastRowScrollsThroughTheVectorTable) {
  feed("top\x1b[25;1H\x1b[1;35mX");
  in_front(&recorder);
  feed("\r\n");
  ASSERT_EQ(calls().size(), 4u);
  EXPECT_EQ(calls()[2].ax, 0x0E0A);
  // The scroll that follows the line feed is seen by the recorder too, which is what lets a
  // handler limit it.
  EXPECT_EQ(calls()[3].ax, 0x0601);
  EXPECT_EQ(calls()[3].bh(), 0x0D);
  EXPECT_EQ(calls()[3].dx, 0x184F);
  EXPECT_EQ(v.row_text(0), "");
  EXPECT_EQ(v.row_text(23), "X");
  EXPECT_EQ(v.cell(24, 0), (Cell{' ', 0x0D}));
  EXPECT_EQ(cursor(), std::pair(24, 0));
}

TEST_F(ConsoleTest, NothingReachesTheScreenButThroughInt10) {
  in_front(&swallow);
  const auto gen = v.generation();
  feed("plain text\r\n\t\b\a\x1b[1;33mcolour\x1b[2J\x1b[K\x1b[J\x1b[1J\x1b[2K\x1b[1K");
  feed("\x1b[10;10H\x1b[3A\x1b[B\x1b[C\x1b[D\x1b[s\x1b[u" + std::string(200, 'w'));
  // The 200 'w' characters account for 600 calls at three each; the rest of the input must push
  // the total above that.
  EXPECT_GT(calls().size(), 600u);
  EXPECT_EQ(v.generation(), gen);
  for (const Cell& c : v.cells()) EXPECT_EQ(c, (Cell{' ', 7}));
  EXPECT_EQ(v.bells(), 0u);
}

TEST_F(ConsoleTest, MalformedSequencesAreDroppedSensibly) {
  struct Case {
    const char* seq;
    const char* text;
    std::uint8_t attr;  // of the last cell written
  };
  // Most cases end in plain text, which would go missing if the parser were still waiting for a
  // final byte. In "[1 ESC [32m" the unfinished bold is forgotten, so 'G' is 02h and not 0Ah.
  const Case cases[] = {
      {"\x1bXab", "ab", 0x07},            // ESC and a final byte: dropped together
      {"\x1b(Bab", "ab", 0x07},           // with an intermediate
      {"\x1b\x01z", "\x01z", 0x07},       // ESC before a control: the control stays
      {"\x1b\xdbz", "\xdbz", 0x07},       // ... and before a high byte
      {"ab\x1b[12;\rq", "qb", 0x07},      // a control ends the sequence and acts
      {"\x1b\x1b[1mB", "B", 0x0F},        // a second ESC starts over
      {"\x1b[1\x1b[32mG", "G", 0x02},
      {"\x1b[?25hok", "ok", 0x07},        // private sequences are not ours
      {"\x1b[2 Jok", "ok", 0x07},
      {"\x1b[38:5:196mok", "ok", 0x07},
      {"\x1b[[Aok", "Aok", 0x07},         // ESC [ [ ends at the second [
      {"\x1b[5;5zok", "ok", 0x07},        // unknown final byte
  };
  for (const Case& c : cases) {
    feed("\x1b[0m\x1b[2J");
    feed(c.seq);
    EXPECT_FALSE(con.in_sequence()) << testing::PrintToString(std::string(c.seq));
    const std::string text = v.row_text(0);
    EXPECT_EQ(text, c.text) << testing::PrintToString(std::string(c.seq));
    // An empty row would give column -1 below.
    if (!text.empty()) {
      EXPECT_EQ(v.cell(0, static_cast<int>(text.size()) - 1).attr, c.attr) << c.seq;
    }
  }
}

// The keyboard reassignment of DOS ANSI drivers (ESC [ key ; text p), in a
// modem's reply or a display file: passed over whole, quoted strings too,
// and never acted on: the keys stay what they are.
TEST_F(ConsoleTest, KeyReassignmentsAreNeverActedOn) {
  struct Case {
    const char* seq;
    const char* text;  // row 0 after "before", the sequence and "after"
  };
  const Case cases[] = {
      {"\x1b[65;66p", "beforeafter"},                  // A types B
      {"\x1b[0;68;\"DIR\";13p", "beforeafter"},        // F10 types DIR and Enter
      {"\x1b[\"A\";\"ECHO; OWNED p\";13p", "beforeafter"},
      {"\x1b[0;59;\"x\"\"y\";13p", "beforeafter"},     // strings side by side
      {"\x1b[\"ab\x1b[1m", "beforeafter"},             // ESC in a string starts over
      {"\x1b[\"ab\r", "aftere"},                       // a control ends it and acts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.seq)));
    feed("\x1b[0m\x1b[2J");
    feed("before");
    feed(c.seq);
    feed("after");
    EXPECT_FALSE(con.in_sequence());
    EXPECT_EQ(v.row_text(0), c.text);
    EXPECT_TRUE(m.keyboard().empty());
    for (std::uint16_t key : {std::uint16_t{0x1E41}, std::uint16_t{0x4400}, std::uint16_t{0x1C0D}}) {
      ASSERT_TRUE(m.keyboard().push(key));
      EXPECT_EQ(pc::bios_read_key(), key);
    }
  }
}

TEST_F(ConsoleTest, SequenceSplitAcrossCallsWaits) {
  // The cut falls inside the number 34, so the digits read so far must survive too: bold plus blue
  // gives 09h.
  feed("\x1b[1;3");
  EXPECT_TRUE(con.in_sequence());
  EXPECT_EQ(v.row_text(0), "");
  feed("4m#");
  EXPECT_FALSE(con.in_sequence());
  EXPECT_EQ(v.cell(0, 0), (Cell{'#', 0x09}));
}

TEST_F(ConsoleTest, GuardInFrontKeepsTheStatusRows) {
  // Drawn and copied before the guard goes in, as the reference for the final comparison.
  draw_status();
  const auto status = [&] { return v.row_text(23) + "|" + v.row_text(24); }();
  in_front(&status_guard);

  // Text on row 22 followed by CR LF scrolls only rows 0 to 22.
  feed("first\x1b[23;1Hlast\r\n");
  EXPECT_EQ(v.row_text(21), "last");
  EXPECT_EQ(v.row_text(22), "");
  EXPECT_EQ(v.cell(22, 0), (Cell{' ', 7}));
  EXPECT_EQ(cursor(), std::pair(22, 0));

  // A move to row 24, column 10 scrolls and lands at the start of row 22.
  feed("mark\x1b[25;11H");
  EXPECT_EQ(v.row_text(21), "mark");
  EXPECT_EQ(cursor(), std::pair(22, 0));

  // Clearing the screen clears the text area only.
  feed("\x1b[44m\x1b[2J");
  EXPECT_EQ(v.cell(22, 79), (Cell{' ', 0x17}));
  EXPECT_EQ(cursor(), std::pair(0, 0));

  // The longest line is 7 + 59 = 66 characters, so none wraps and each scroll comes from its line
  // feed.
  for (int i = 0; i < 60; ++i) feed("line " + std::to_string(i) + std::string(i, '.') + "\r\n");
  // The move down aims at row 24 and is sent to the start of row 22. Twelve tabs then cover 96
  // columns, more than a row holds, so they also test a wrap on the last text row.
  feed("\x1b[99B\x1b[J\x1b[1J\x1b[2K\t\t\t\t\t\t\t\t\t\t\t\t");
  EXPECT_LE(v.cursor_row(), 22);
  EXPECT_EQ(v.row_text(23) + "|" + v.row_text(24), status);
  // The comparison above covers text only; this checks that the bar's colour survived.
  for (int col = 0; col < 80; ++col) EXPECT_EQ(v.cell(24, col).attr, 0x70);
}

// Deterministic noise weighted towards the bytes that matter to the parser.
TEST_F(ConsoleTest, NoiseNeverLeavesTheScreenNorTheTextArea) {
  draw_status();
  const auto status = [&] { return v.row_text(23) + "|" + v.row_text(24); }();
  in_front(&status_guard);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  const std::string_view alphabet = "\x1b[;0123456789HfABCDJKmsu?\r\n\b\t\a x";
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short cycles, so they are dropped.
    const std::uint32_t pick = seed >> 8;
    // About one byte in four may have any value, the others come from the alphabet. The choice
    // uses the two lowest bits and the byte comes from bit 4 upwards, so the two do not share
    // bits.
    con.put(pick % 4 == 0 ? static_cast<std::uint8_t>(pick >> 4)
                          : static_cast<std::uint8_t>(alphabet[(pick >> 4) % alphabet.size()]));
    // Checked after every byte, so the test stops at the first one that sends the cursor out of
    // the text area.
    ASSERT_LE(v.cursor_row(), 22);
    ASSERT_LE(v.cursor_col(), 79);
  }
  EXPECT_EQ(v.row_text(23) + "|" + v.row_text(24), status);
}

}  // namespace
