#include "pc/video.h"

#include <algorithm>

namespace pc {
namespace {

int clamp_row(int r) { return std::clamp(r, 0, Video::kRows - 1); }
int clamp_col(int c) { return std::clamp(c, 0, Video::kCols - 1); }

}  // namespace

Video::Video(Machine& m) : m_(m) {}

void Video::bios_int10(Regs& r) { Machine::of_handler().video().handle(r); }

std::string Video::row_text(int row) const {
  std::string s;
  for (int c = 0; c < kCols; ++c) s += static_cast<char>(cell(row, c).ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void Video::handle(Regs& r) {
  switch (r.ah()) {
    case kSetShape:
      shape_ = r.cx;
      touch();
      break;
    case kSetCursor:
      // A position off the screen is held at its edge rather than stored.
      row_ = clamp_row(r.dh());
      col_ = clamp_col(r.dl());
      touch();
      break;
    case kReadCursor:
      r.dx = Regs::hl(static_cast<std::uint8_t>(row_), static_cast<std::uint8_t>(col_));
      r.cx = shape_;
      break;
    case kScrollUp: {
      const Window w = window(r);
      scroll_up(r.al(), r.bh(), w.top, w.left, w.bottom, w.right);
      break;
    }
    case kScrollDown: {
      const Window w = window(r);
      scroll_down(r.al(), r.bh(), w.top, w.left, w.bottom, w.right);
      break;
    }
    case kReadCell: {
      const Cell& c = cell(row_, col_);
      r.ax = Regs::hl(c.attr, c.ch);
      break;
    }
    case kWriteCell: {
      const std::uint8_t attr = r.bl();
      // The attribute goes by pointer so that the character-only function can pass null and leave
      // existing colours alone. Neither function moves the cursor.
      fill(row_ * kCols + col_, r.cx, r.al(), &attr);
      break;
    }
    case kWriteChar:
      fill(row_ * kCols + col_, r.cx, r.al(), nullptr);
      break;
    case kTeletype:
      teletype(r.al());
      break;
    case kReadMode:
      r.ax = Regs::hl(kCols, mode_);
      r.bx = static_cast<std::uint16_t>(r.bx & 0x00FF);  // BH: active page 0
      break;
    default:
      break;
  }
}

Video::Window Video::window(const Regs& r) {
  // Clamping doesn't reorder the corners, so an inverted window stays inverted and the scrolls
  // return without touching anything.
  return {clamp_row(r.ch()), clamp_col(r.cl()), clamp_row(r.dh()), clamp_col(r.dl())};
}

// Count cells from a linear position, stopping at the end of the screen.
void Video::fill(int from, int count, std::uint8_t ch, const std::uint8_t* attr) {
  // From row 24, column 78, the start is 1998, so a count of 5 ends at 2000 and writes two cells.
  const int end = std::min(from + count, kCols * kRows);
  for (int i = from; i < end; ++i) {
    cells_[i].ch = ch;
    if (attr) cells_[i].attr = *attr;
  }
  touch();
}

void Video::scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // Zero lines blanks the whole window.
  if (lines == 0 || lines > height) lines = height;
  // Going top down reads each source row before it is overwritten. With rows 5 to 9 and 2 lines,
  // row 5 takes row 7, while 8 and 9 become blank.
  for (int row = top; row <= bottom; ++row) {
    const int src = row + lines;
    for (int col = left; col <= right; ++col)
      at(row, col) = src <= bottom ? at(src, col) : Cell{' ', attr};
  }
  touch();
}

void Video::scroll_down(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = height;
  // Bottom up, because here the sources lie above their targets.
  for (int row = bottom; row >= top; --row) {
    const int src = row - lines;
    for (int col = left; col <= right; ++col)
      at(row, col) = src >= top ? at(src, col) : Cell{' ', attr};
  }
  touch();
}

void Video::teletype(std::uint8_t ch) {
  switch (ch) {
    case 7:
      ++bells_;
      break;
    case 8:
      // Backspace only moves the cursor: it erases nothing and stops at column 0.
      if (col_ > 0) --col_;
      break;
    case 10:
      line_feed();
      break;
    case 13:
      col_ = 0;
      break;
    default:
      at(row_, col_).ch = ch;
      if (++col_ == kCols) {
        // The column is reset first, so a scroll that follows takes its fill attribute from column
        // 0 of the last row.
        col_ = 0;
        line_feed();
      }
      break;
  }
  touch();
}

// On the last row the BIOS scrolls through INT 10h itself, as the real one
// does, so that whatever sits in front of it sees that scroll too.
void Video::line_feed() {
  if (row_ < kRows - 1) {
    ++row_;
    return;
  }
  Regs s;
  // One line over the full screen; the cursor stays on the last row.
  s.ax = Regs::hl(kScrollUp, 1);
  s.bx = Regs::hl(cell(row_, col_).attr, 0);
  s.cx = 0;
  s.dx = Regs::hl(kRows - 1, kCols - 1);
  m_.call_interrupt(0x10, s);
}

}  // namespace pc
