#include "term/screen.h"

#include "pc/pc.h"

namespace {

constexpr std::uint8_t kTextAttr = 0x07;

}  // namespace

void video_call(pc::Regs& r) { pc::int86(0x10, r); }

std::uint16_t read_cursor() {
  pc::Regs r;
  r.ax = pc::Regs::hl(kReadCursor, 0);
  r.bx = 0;
  video_call(r);
  return r.dx;
}

void set_cursor(std::uint16_t row_col) {
  pc::Regs r;
  r.ax = pc::Regs::hl(kSetCursor, 0);
  r.bx = 0;
  r.dx = row_col;
  video_call(r);
}

void set_cursor(std::uint8_t row, std::uint8_t col) { set_cursor(pc::Regs::hl(row, col)); }

void clear_window(std::uint8_t lines, std::uint8_t attr, std::uint16_t top_left,
                  std::uint16_t bottom_right) {
  pc::Regs r;
  r.ax = pc::Regs::hl(kScrollUp, lines);
  r.bx = pc::Regs::hl(attr, 0);
  r.cx = top_left;
  r.dx = bottom_right;
  video_call(r);
}

int set_cursor_visible(std::uint8_t visible) {
  std::uint16_t shape = 0x2000;
  if (visible) {
    pc::Regs m;
    m.ax = pc::Regs::hl(kReadMode, 0);
    video_call(m);
    shape = m.al() == 7 ? 0x0C0D : 0x0607;
  }
  pc::Regs r;
  r.ax = pc::Regs::hl(kSetShape, 0);
  r.cx = shape;
  video_call(r);
  return 1;
}

void clear_text_area() {
  clear_window(0, kTextAttr, 0, kTextAreaBottomRight);
  set_cursor(0, 0);
}

void scroll_text_area() {
  clear_window(1, kTextAttr, 0, kTextAreaBottomRight);
  set_cursor(kTextAreaLastLine);
}
