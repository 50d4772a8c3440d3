// The video BIOS (INT 10h, page 0) over an 80x25 buffer of character and
// attribute cells, the way a colour text adapter in mode 3 keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/machine.h"

namespace pc {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

class Video {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  explicit Video(Machine& m);

  // The BIOS's own INT 10h handler, in the vector table from machine start.
  static void bios_int10(Regs& r);

  const Cell& cell(int row, int col) const { return cells_[row * kCols + col]; }
  const std::array<Cell, kCols * kRows>& cells() const { return cells_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  std::uint16_t cursor_shape() const { return shape_; }
  bool cursor_hidden() const { return (shape_ & 0x2000) != 0; }
  std::uint8_t mode() const { return mode_; }
  void set_mode(std::uint8_t m) { mode_ = m; }
  // Changes on every write, so that a display can tell whether to redraw.
  std::uint64_t generation() const { return generation_; }
  // BEL written through teletype output.
  unsigned bells() const { return bells_; }

  // The characters of a row, trailing blanks removed (for tests and logs).
  std::string row_text(int row) const;

  // Direct access for the BIOS functions.
  void handle(Regs& r);

 private:
  void scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right);
  void teletype(std::uint8_t ch);
  void touch() { ++generation_; }

  Machine& m_;
  std::array<Cell, kCols * kRows> cells_{};
  int row_ = 0;
  int col_ = 0;
  std::uint16_t shape_ = 0x0607;
  std::uint8_t mode_ = 3;
  std::uint64_t generation_ = 0;
  unsigned bells_ = 0;
};

}  // namespace pc
