// The host display on terminals of every size, rendered as the sysop's
// terminal would show them: the status rows on the bottom rows, a notice when
// the terminal is too narrow, resizes, and the last screen after the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/display_rig.h"
#include "host/terminal.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "sim/virtual_clock.h"
#include "sim/vt_screen.h"

namespace host {
namespace {

using sim::VtScreen;

using display_test::cursor_to;
using display_test::drain;
using display_test::int10;

void write_at(int row, int col, const std::string& text, std::uint8_t attr = 0x0E) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    display_test::put(row, col + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attr);
  }
}

void clear_all() { int10(0x06, 0, 0x0700, 0x0000, 0x184F); }

std::string marker(int row) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "row %02d", row);
  return buf;
}

// Every row of the 80x25 screen says which it is, from its first column to
// its last; rows 23 and 24 are the status rows.
void mark_every_row() {
  for (int r = 0; r < pc::Video::kRows; ++r) {
    write_at(r, 0, marker(r));
    write_at(r, 79, "|");
  }
}

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() {
    pc::bind_door_machine(m_);
    EXPECT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~ScreenTest() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  std::unique_ptr<TerminalDisplay> make(int rows, int cols, const char* term = "xterm") {
    auto d = std::make_unique<TerminalDisplay>(m_, pipe_[1], term);
    EXPECT_TRUE(d->ok()) << term;
    d->set_size(rows, cols);
    d->set_utf8(true);
    return d;
  }
  void frame(TerminalDisplay& d, VtScreen& vt) {
    d.present(m_.video(), true);
    vt.feed(drain(pipe_[0]));
  }

  sim::VirtualClock clk_;
  pc::Machine m_{clk_};
  int pipe_[2] = {-1, -1};
};

// Which row of the screen the terminal's row r shows, or -1 for none.
int screen_row_on(int r, int rows) {
  const int v = r - (rows - pc::Video::kRows);
  return v >= 0 && v < pc::Video::kRows ? v : -1;
}

TEST_F(ScreenTest, TheStatusRowsAreTheTerminalsBottomRows) {
  struct Size {
    int rows, cols;
  };
  for (const Size s : {Size{24, 80}, Size{25, 80}, Size{40, 100}, Size{12, 80}, Size{25, 132},
                       Size{2, 80}}) {
    SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
    mark_every_row();
    cursor_to(22, 10);
    auto d = make(s.rows, s.cols);
    VtScreen vt(s.rows, s.cols);
    frame(*d, vt);
    EXPECT_EQ(vt.row(s.rows - 1).rfind("row 24", 0), 0u);
    EXPECT_EQ(vt.row(s.rows - 2).rfind("row 23", 0), 0u);
    for (int r = 0; r < s.rows; ++r) {
      const int v = screen_row_on(r, s.rows);
      if (v < 0) {
        EXPECT_EQ(vt.row(r), "") << r;
        continue;
      }
      // Whole: from the first column to the 80th, nothing beyond.
      const std::string want = marker(v) + std::string(79 - marker(v).size(), ' ') + "|";
      EXPECT_EQ(vt.row(r), want) << r;
    }
    const int cursor = 22 + s.rows - pc::Video::kRows;
    if (cursor >= 0) {
      EXPECT_EQ(vt.cursor_row(), cursor);
      EXPECT_EQ(vt.cursor_col(), 10);
    }
    d->restore();
    drain(pipe_[0]);
  }
}

TEST_F(ScreenTest, WhatChangesLaterLandsOnTheSameRows) {
  auto d = make(24, 80);
  VtScreen vt(24, 80);
  mark_every_row();
  cursor_to(22, 0);
  frame(*d, vt);
  write_at(22, 0, "the last text row");
  write_at(24, 0, "status changed");
  write_at(0, 0, "off the top");
  cursor_to(22, 17);
  frame(*d, vt);
  EXPECT_EQ(vt.row(21).rfind("the last text row", 0), 0u) << vt.text();
  EXPECT_EQ(vt.row(23).rfind("status changed", 0), 0u);
  EXPECT_EQ(vt.find_row("off the top"), -1);
  EXPECT_EQ(vt.row(0).rfind("row 01", 0), 0u);
}

// A terminal of fewer rows gives up the text rows furthest from the cursor,
// so the cursor's row is always in sight; the status rows stay its bottom
// rows. One display follows the cursor up and down the screen, drawing by
// difference, and every frame must match the cells.
TEST_F(ScreenTest, TheCursorsRowIsAlwaysShown) {
  struct Size {
    int rows;
    std::vector<int> first;  // the first text row shown, for each cursor row in `cursor_rows`
  };
  const std::vector<int> cursor_rows = {0, 5, 10, 11, 12, 16, 22, 3, 0};
  const Size sizes[] = {
      {25, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {24, {0, 0, 0, 1, 1, 1, 1, 0, 0}},
      {20, {0, 0, 2, 3, 4, 5, 5, 0, 0}},
      {12, {0, 1, 6, 7, 8, 12, 13, 0, 0}},
      {3, {0, 5, 10, 11, 12, 16, 22, 3, 0}},
      {2, {}},
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.rows) + " rows");
    mark_every_row();
    auto d = make(s.rows, 80);
    VtScreen vt(s.rows, 80);
    const int text_rows = std::min(23, s.rows - 2);
    for (std::size_t k = 0; k < cursor_rows.size(); ++k) {
      const int cursor = cursor_rows[k];
      SCOPED_TRACE("cursor on row " + std::to_string(cursor));
      cursor_to(cursor, 7);
      frame(*d, vt);
      EXPECT_EQ(vt.row(s.rows - 1).rfind("row 24", 0), 0u) << vt.text();
      EXPECT_EQ(vt.row(s.rows - 2).rfind("row 23", 0), 0u) << vt.text();
      if (text_rows <= 0) continue;
      const int first = s.first[k];
      for (int r = 0; r < text_rows; ++r)
        EXPECT_EQ(vt.row(r + std::max(0, s.rows - 25)).rfind(marker(first + r), 0), 0u) << vt.text();
      // The rows given up are never nearer the cursor than the rows shown.
      for (int hidden = 0; hidden < 23; ++hidden) {
        if (hidden >= first && hidden < first + text_rows) continue;
        EXPECT_GE(std::abs(hidden - cursor), std::abs(first - cursor));
        EXPECT_GE(std::abs(hidden - cursor), std::abs(first + text_rows - 1 - cursor));
      }
      EXPECT_EQ(vt.cursor_row(), cursor - first + std::max(0, s.rows - 25));
      EXPECT_EQ(vt.cursor_col(), 7);
    }
    d->restore();
    drain(pipe_[0]);
  }
}

TEST_F(ScreenTest, ANarrowTerminalShowsANotice) {
  struct Case {
    int rows, cols;
    const char* line;
  } cases[] = {
      {24, 79, "Ringbak needs 80 columns (this terminal has 79)\nKeys typed now are ignored."},
      {24, 40, "Ringbak needs 80 columns (this terminal\nKeys typed now are ignored."},
      {5, 10, "Ringbak ne\nKeys typed"},
      // On ansi the last row's last cell would scroll.
      {2, 20, "Ringbak needs 80 col\nKeys typed now are"},
      {1, 20, "Ringbak needs 80 co"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    mark_every_row();
    auto d = make(c.rows, c.cols, c.rows <= 2 ? "ansi" : "xterm");
    VtScreen vt(c.rows, c.cols);
    frame(*d, vt);
    write_at(3, 0, "more text");  // later frames keep the notice
    frame(*d, vt);
    EXPECT_EQ(vt.text(), c.line);
    d->restore();
    drain(pipe_[0]);
  }
}

// The size comes from the terminal itself at every frame.
TEST_F(ScreenTest, AResizeTakesEffectAtTheNextFrame) {
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  {
    TerminalDisplay d(m_, slave, "xterm");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.rows(), 25);
    VtScreen vt(25, 80);
    mark_every_row();
    auto show = [&] {
      d.present(m_.video(), true);
      vt.feed(drain(master));
    };
    show();
    EXPECT_EQ(vt.row(24).rfind("row 24", 0), 0u);

    struct Step {
      int rows, cols;
      int status_row;  // where "row 24" is, -1 for the notice
    } steps[] = {{24, 80, 23}, {40, 100, 39}, {30, 60, -1}, {20, 90, 19}, {25, 80, 24}};
    int n = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
      winsize next{static_cast<unsigned short>(s.rows), static_cast<unsigned short>(s.cols), 0, 0};
      ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &next), 0);
      vt.resize(s.rows, s.cols);
      write_at(22, 0, "step " + std::to_string(++n));
      show();
      EXPECT_EQ(d.rows(), s.rows);
      EXPECT_EQ(d.cols(), s.cols);
      if (s.status_row < 0) {
        EXPECT_EQ(vt.text(), "Ringbak needs 80 columns (this terminal has 60)\nKeys typed now are ignored.");
        continue;
      }
      EXPECT_EQ(vt.row(s.status_row).rfind("row 24", 0), 0u) << vt.text();
      EXPECT_EQ(vt.row(s.status_row - 2).rfind("step " + std::to_string(n), 0), 0u) << vt.text();
    }
    d.restore();
  }
  ::close(master);
  ::close(slave);
}

// The sysop's shell had a line on the normal screen before the door; after
// the end it is still there, the door's last text area is below it, and the
// next line written (the reason the run ended) goes below that.
TEST_F(ScreenTest, TheLastTextAreaStaysReadableAfterTheEnd) {
  struct Case {
    const char* term;
    int rows, cols;
  } cases[] = {{"xterm", 24, 80}, {"xterm", 40, 100}, {"xterm", 24, 60}, {"screen", 25, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.rows) + "x" + std::to_string(c.cols));
    clear_all();
    VtScreen vt(c.rows, c.cols);
    vt.feed("$ ringbak RINGBAK.CNF\r\n");
    auto d = make(c.rows, c.cols, c.term);
    write_at(1, 0, "Ringbak v1.1", 0x0B);
    write_at(2, 0, "Compile Date - 08/28/90", 0x0B);
    write_at(5, 0, "Returning to Example BBS.");
    write_at(23, 0, "JOHN Q PUBLIC");
    write_at(24, 0, "Time Left: 59");
    frame(*d, vt);
    EXPECT_TRUE(vt.on_alternate_screen());
    EXPECT_EQ(vt.find_row("$ ringbak"), -1);
    d->restore();
    vt.feed(drain(pipe_[0]));
    vt.feed("ringbak: the reason the run ended\r\n");
    EXPECT_FALSE(vt.on_alternate_screen());
    EXPECT_EQ(vt.text(),
              "$ ringbak RINGBAK.CNF\n"
              "Ringbak v1.1\n"
              "Compile Date - 08/28/90\n"
              "\n"
              "\n"
              "Returning to Example BBS.\n"
              "ringbak: the reason the run ended");
    EXPECT_EQ(vt.cursor_col(), 0);
    EXPECT_EQ(vt.cursor_row(), 7);
  }
}

// Without an alternate screen the last frame stays as it was drawn, status
// rows included, and the next line goes below it.
TEST_F(ScreenTest, WithoutAnAlternateScreenTheLastFrameStays) {
  auto d = make(25, 80, "linux");
  VtScreen vt(25, 80);
  write_at(5, 0, "Returning to Example BBS.");
  write_at(24, 0, "Time Left: 59");
  frame(*d, vt);
  d->restore();
  vt.feed(drain(pipe_[0]));
  vt.feed("ringbak: the reason the run ended\r\n");
  // Two lines up: one to leave the status rows, one after the reason.
  EXPECT_EQ(vt.row(3), "Returning to Example BBS.");
  EXPECT_EQ(vt.row(22), "Time Left: 59");
  EXPECT_EQ(vt.row(23), "ringbak: the reason the run ended");
  EXPECT_EQ(vt.cursor_row(), 24);
  EXPECT_EQ(vt.cursor_col(), 0);
}

}  // namespace
}  // namespace host
