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
  static constexpr std::uint16_t kHiddenShape = 0x2000;  // CH bit 5: no cursor

  // INT 10h function numbers (AH).
  enum Function : std::uint8_t {
    kSetShape = 0x01,
    kSetCursor = 0x02,
    kReadCursor = 0x03,
    kScrollUp = 0x06,
    kScrollDown = 0x07,
    kReadCell = 0x08,
    kWriteCell = 0x09,
    kWriteChar = 0x0A,
    kTeletype = 0x0E,
    kReadMode = 0x0F,
  };

  explicit Video(Machine& m);

  // The BIOS's own INT 10h handler, in the vector table from machine start.
  static void bios_int10(Regs& r);

  const Cell& cell(int row, int col) const { return cells_[row * kCols + col]; }
  const std::array<Cell, kCols * kRows>& cells() const { return cells_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  std::uint16_t cursor_shape() const { return shape_; }
  bool cursor_hidden() const { return (shape_ & kHiddenShape) != 0; }
  std::uint8_t mode() const { return mode_; }
  void set_mode(std::uint8_t m) {
    mode_ = m;
    touch();
  }
  // Changes on every write, so that a display can tell whether to redraw.
  std::uint64_t generation() const { return generation_; }
  // BEL written through teletype output.
  unsigned bells() const { return bells_; }

  // The characters of a row, trailing blanks removed (for tests and logs).
  std::string row_text(int row) const;

  // Direct access for the BIOS functions. Every page number is taken as page 0.
  void handle(Regs& r);

 private:
  struct Window {
    int top, left, bottom, right;
  };
  static Window window(const Regs& r);
  void scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right);
  void scroll_down(int lines, std::uint8_t attr, int top, int left, int bottom, int right);
  void fill(int from, int count, std::uint8_t ch, const std::uint8_t* attr);
  void teletype(std::uint8_t ch);
  void line_feed();
  void touch() { ++generation_; }
  Cell& at(int row, int col) { return cells_[row * kCols + col]; }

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
