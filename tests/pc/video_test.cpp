// The video BIOS: INT 10h functions over the 80x25 cell buffer.
#include <gtest/gtest.h>

#include <vector>

#include "fakes/int10_recorder.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "sim/virtual_clock.h"

namespace {

using pc::Cell;
using pc::Regs;
using pc::Video;
using fakes::int10::calls;

class VideoTest : public ::testing::Test {
 protected:
  Regs bios(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t bx = 0, std::uint16_t cx = 0,
            std::uint16_t dx = 0) {
    Regs r;
    r.ax = Regs::hl(ah, al);
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.call_interrupt(0x10, r);
    return r;
  }
  void goto_rc(int row, int col) {
    bios(Video::kSetCursor, 0, 0, 0, Regs::hl(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col)));
  }
  // Fills every row with its own letter, attribute = row, so moves are visible.
  void paint() {
    for (int row = 0; row < Video::kRows; ++row) {
      goto_rc(row, 0);
      bios(Video::kWriteCell, static_cast<std::uint8_t>('A' + row), static_cast<std::uint16_t>(row), Video::kCols);
    }
    goto_rc(0, 0);
  }
  // Every call from here on is recorded on its way to the BIOS.
  void record() { fakes::int10::install(m, &fakes::int10::recorder); }

  sim::VirtualClock clk;
  pc::Machine m{clk};
  Video& v = m.video();
};

TEST_F(VideoTest, StartsBlankWithNormalCursorInMode3) {
  for (const Cell& c : v.cells()) EXPECT_EQ(c, (Cell{' ', 7}));
  EXPECT_EQ(v.cursor_row(), 0);
  EXPECT_EQ(v.cursor_col(), 0);
  EXPECT_EQ(v.cursor_shape(), 0x0607);
  EXPECT_FALSE(v.cursor_hidden());
  const Regs r = bios(Video::kReadMode, 0, 0x0012);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
  EXPECT_EQ(r.bh(), 0);
  v.set_mode(7);
  EXPECT_EQ(bios(Video::kReadMode).al(), 7);
}

TEST_F(VideoTest, CursorShapeAndPositionReadBack) {
  // Bit 5 of the start scan line, the high byte of CX, hides the cursor; the shape must still read
  // back unchanged.
  bios(Video::kSetShape, 0, 0, 0x2000);
  EXPECT_TRUE(v.cursor_hidden());
  goto_rc(12, 34);
  const Regs r = bios(Video::kReadCursor);
  EXPECT_EQ(r.dh(), 12);
  EXPECT_EQ(r.dl(), 34);
  EXPECT_EQ(r.cx, 0x2000);
  bios(Video::kSetShape, 0, 0, 0x0C0D);
  EXPECT_FALSE(v.cursor_hidden());
  EXPECT_EQ(bios(Video::kReadCursor).cx, 0x0C0D);
}

TEST_F(VideoTest, SetCursorIsHeldOnTheScreen) {
  struct Case {
    int dh, dl, row, col;
  };
  // 255 must be taken as unsigned: read as -1 it would be held at 0 instead of 24 or 79.
  for (const Case& c : {Case{5, 10, 5, 10}, Case{24, 79, 24, 79}, Case{25, 0, 24, 0},
                        Case{0, 80, 0, 79}, Case{255, 255, 24, 79}}) {
    goto_rc(c.dh, c.dl);
    EXPECT_EQ(v.cursor_row(), c.row) << c.dh << "," << c.dl;
    EXPECT_EQ(v.cursor_col(), c.col) << c.dh << "," << c.dl;
  }
}

TEST_F(VideoTest, WriteCellRepeatsWithoutMovingAndStopsAtScreenEnd) {
  goto_rc(3, 78);
  // Four cells from column 78 are two at the end of row 3 and two at the start of row 4.
  bios(Video::kWriteCell, 'x', 0x1E, 4);
  EXPECT_EQ(v.cell(3, 77), (Cell{' ', 7}));
  for (auto [row, col] : {std::pair{3, 78}, std::pair{3, 79}, std::pair{4, 0}, std::pair{4, 1}})
    EXPECT_EQ(v.cell(row, col), (Cell{'x', 0x1E}));
  EXPECT_EQ(v.cell(4, 2), (Cell{' ', 7}));
  EXPECT_EQ(v.cursor_row(), 3);
  EXPECT_EQ(v.cursor_col(), 78);

  goto_rc(24, 75);
  // The start is cell 24 * 80 + 75 = 1995 of 2000, so only five of the 1000 repeats land.
  bios(Video::kWriteCell, 'y', 0x70, 1000);
  EXPECT_EQ(v.row_text(24), std::string(75, ' ') + "yyyyy");
  EXPECT_EQ(v.cell(0, 0), (Cell{' ', 7}));  // nothing wrapped round to the top
}

TEST_F(VideoTest, WriteCharKeepsAttributesAndReadCellReturnsBoth) {
  goto_rc(1, 0);
  bios(Video::kWriteCell, 'a', 0x4F, 3);
  // The zero attribute passed here must be ignored: the first three cells keep 0x4F, the next two
  // the default 7.
  bios(Video::kWriteChar, 'b', 0x00, 5);
  EXPECT_EQ(v.row_text(1), "bbbbb");
  EXPECT_EQ(v.cell(1, 2).attr, 0x4F);
  EXPECT_EQ(v.cell(1, 3).attr, 7);
  goto_rc(1, 1);
  const Regs r = bios(Video::kReadCell);
  EXPECT_EQ(r.al(), 'b');
  EXPECT_EQ(r.ah(), 0x4F);
}

TEST_F(VideoTest, ScrollWindowUpAndDown) {
  struct Case {
    const char* what;
    std::uint8_t ah, lines;
    std::uint8_t top, left, bottom, right;
    // Expected letter in rows 2..6 at column 5 (inside) and column 9 (outside).
    const char* inside;
  };
  const Case cases[] = {
      {"up 1", Video::kScrollUp, 1, 2, 3, 6, 7, "DEFG "},
      {"up 2", Video::kScrollUp, 2, 2, 3, 6, 7, "EFG  "},
      {"up 0 clears", Video::kScrollUp, 0, 2, 3, 6, 7, "     "},
      {"up past height clears", Video::kScrollUp, 9, 2, 3, 6, 7, "     "},
      {"down 1", Video::kScrollDown, 1, 2, 3, 6, 7, " CDEF"},
      {"down 3", Video::kScrollDown, 3, 2, 3, 6, 7, "   CD"},
      {"down 0 clears", Video::kScrollDown, 0, 2, 3, 6, 7, "     "},
      {"inverted window does nothing", Video::kScrollUp, 1, 6, 3, 2, 7, "CDEFG"},
  };
  for (const Case& c : cases) {
    paint();
    bios(c.ah, c.lines, 0x3100, Regs::hl(c.top, c.left), Regs::hl(c.bottom, c.right));
    std::string inside, outside;
    for (int row = 2; row <= 6; ++row) {
      inside += static_cast<char>(v.cell(row, 5).ch);
      outside += static_cast<char>(v.cell(row, 9).ch);
      if (v.cell(row, 5).ch == ' ') {
        EXPECT_EQ(v.cell(row, 5).attr, 0x31) << c.what;
      }
    }
    EXPECT_EQ(inside, c.inside) << c.what;
    EXPECT_EQ(outside, "CDEFG") << c.what;
    EXPECT_EQ(v.cell(1, 5).ch, 'B') << c.what;
    EXPECT_EQ(v.cell(7, 5).ch, 'H') << c.what;
  }
}

TEST_F(VideoTest, ScrollWindowIsClampedToTheScreen) {
  paint();
  // The far corner is held at row 24, column 79, so row 20 receives V from row 21 and the last row
  // becomes blank.
  bios(Video::kScrollUp, 1, 0x0700, Regs::hl(20, 70), Regs::hl(200, 200));
  EXPECT_EQ(v.cell(20, 79).ch, 'V');
  EXPECT_EQ(v.cell(23, 70).ch, 'Y');
  EXPECT_EQ(v.cell(24, 79), (Cell{' ', 7}));
  EXPECT_EQ(v.cell(20, 69).ch, 'U');
}

TEST_F(VideoTest, TeletypeControlsAndPrintables) {
  goto_rc(2, 0);
  bios(Video::kWriteCell, ' ', 0x1F, 80);
  bios(Video::kTeletype, 'h');
  bios(Video::kTeletype, 'i');
  EXPECT_EQ(v.row_text(2), "hi");
  EXPECT_EQ(v.cell(2, 0).attr, 0x1F);  // teletype keeps the cell's attribute
  EXPECT_EQ(v.cursor_col(), 2);
  bios(Video::kTeletype, 8);
  EXPECT_EQ(v.cursor_col(), 1);
  EXPECT_EQ(v.row_text(2), "hi");  // backspace does not erase
  bios(Video::kTeletype, 13);
  EXPECT_EQ(v.cursor_col(), 0);
  // At column 0 a backspace stays put and does not climb to the row above.
  bios(Video::kTeletype, 8);
  EXPECT_EQ(v.cursor_col(), 0);
  bios(Video::kTeletype, 10);
  EXPECT_EQ(v.cursor_row(), 3);
  EXPECT_EQ(v.cursor_col(), 0);
  const auto before = v.cells();
  bios(Video::kTeletype, 7);
  bios(Video::kTeletype, 7);
  EXPECT_EQ(v.bells(), 2u);
  EXPECT_EQ(v.cells(), before);
  EXPECT_EQ(v.cursor_row(), 3);
  // Any other control code is a glyph.
  bios(Video::kTeletype, 0x18);
  EXPECT_EQ(v.cell(3, 0).ch, 0x18);
}

TEST_F(VideoTest, TeletypeWrapsAtColumn80) {
  goto_rc(5, 79);
  bios(Video::kTeletype, 'z');
  EXPECT_EQ(v.cell(5, 79).ch, 'z');
  EXPECT_EQ(v.cursor_row(), 6);
  EXPECT_EQ(v.cursor_col(), 0);
}

TEST_F(VideoTest, LineFeedOnLastRowScrollsThroughTheVectorTable) {
  paint();
  goto_rc(24, 40);
  bios(Video::kWriteCell, 'Y', 0x5A, 1);
  record();
  bios(Video::kTeletype, 10);
  ASSERT_EQ(calls().size(), 2u);
  // The first recorded call is the teletype itself; the second is the scroll it raises from
  // inside, over the full screen: 0x184F is row 24, column 79.
  const Regs& s = calls()[1];
  EXPECT_EQ(s.ah(), Video::kScrollUp);
  EXPECT_EQ(s.al(), 1);
  EXPECT_EQ(s.bh(), 0x5A);  // the attribute under the cursor
  EXPECT_EQ(s.cx, 0x0000);
  EXPECT_EQ(s.dx, 0x184F);
  EXPECT_EQ(v.cell(0, 0).ch, 'B');
  EXPECT_EQ(v.cell(23, 0).ch, 'Y');
  EXPECT_EQ(v.cell(24, 0), (Cell{' ', 0x5A}));
  EXPECT_EQ(v.cursor_row(), 24);
  EXPECT_EQ(v.cursor_col(), 40);

  // A wrap on the last row scrolls the same way.
  fakes::int10::calls().clear();
  // This cursor call is recorded too, hence three calls below. The 'w' is drawn before the scroll,
  // so it ends up on row 23.
  goto_rc(24, 79);
  bios(Video::kTeletype, 'w');
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[2].ah(), Video::kScrollUp);
  EXPECT_EQ(v.cell(23, 79).ch, 'w');
  EXPECT_EQ(v.cursor_row(), 24);
  EXPECT_EQ(v.cursor_col(), 0);
}

// A handler in front that bends the scroll is obeyed by the BIOS's own scroll.
void bend_scroll(Regs& r) {
  // 0x164F ends the window at row 22, column 79, which keeps the last two rows out of the scroll.
  if (r.ah() == Video::kScrollUp && r.dh() >= 23) r.dx = 0x164F;
  fakes::int10::bios(r);
}

TEST_F(VideoTest, BentScrollLeavesTheBottomRowsAlone) {
  paint();
  fakes::int10::install(m, &bend_scroll);
  goto_rc(24, 0);
  bios(Video::kTeletype, 10);
  EXPECT_EQ(v.cell(0, 0).ch, 'B');
  EXPECT_EQ(v.cell(21, 0).ch, 'W');
  EXPECT_EQ(v.cell(22, 0).ch, ' ');
  EXPECT_EQ(v.cell(23, 0).ch, 'X');
  EXPECT_EQ(v.cell(24, 0).ch, 'Y');
}

TEST_F(VideoTest, GenerationMovesOnChangesOnly) {
  auto gen = v.generation();
  for (std::uint8_t ah : std::initializer_list<std::uint8_t>{
           Video::kReadCursor, Video::kReadCell, Video::kReadMode, 0x00, 0x4F, 0xFF}) {
    bios(ah);
    EXPECT_EQ(v.generation(), gen) << int{ah};
  }
  for (std::uint8_t ah : {Video::kSetShape, Video::kSetCursor, Video::kScrollUp,
                          Video::kScrollDown, Video::kWriteCell, Video::kWriteChar,
                          Video::kTeletype}) {
    // The scrolls get 'q' as a line count, far above the window's two rows, so both blank it. The
    // second finds it blank already, yet the generation must still advance: it follows drawing
    // calls, not a comparison of contents.
    bios(ah, 'q', 0, 1, 0x0101);
    EXPECT_GT(v.generation(), gen) << int{ah};
    gen = v.generation();
  }
}

TEST_F(VideoTest, UnknownFunctionsChangeNothing) {
  paint();
  const auto before = v.cells();
  for (int ah : {0x00, 0x04, 0x05, 0x0B, 0x10, 0x13, 0x4F, 0xFF}) {
    Regs r = bios(static_cast<std::uint8_t>(ah), 0x55, 0x1234, 0x5678, 0x0A0B);
    EXPECT_EQ(r.ax, Regs::hl(static_cast<std::uint8_t>(ah), 0x55));
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(r.cx, 0x5678);
    EXPECT_EQ(r.dx, 0x0A0B);
  }
  EXPECT_EQ(v.cells(), before);
  EXPECT_EQ(v.cursor_row(), 0);
}

}  // namespace
