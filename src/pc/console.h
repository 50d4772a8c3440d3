// The DOS console device with its ANSI driver. Every character written to
// the console ends in INT 10h calls made through the vector table, so that a
// handler in front of the video BIOS sees every cursor move, scroll and line feed.
#pragma once

#include <array>
#include <cstdint>

#include "pc/machine.h"

namespace pc {

class Console {
 public:
  // At most this many numbers of a sequence are kept; each is held at kParamMax.
  static constexpr int kMaxParams = 8;
  static constexpr std::uint16_t kParamMax = 9999;

  explicit Console(Machine& m);
  // One byte, as DOS hands it to the console device.
  void put(std::uint8_t c);
  // The attribute that text is written in now (SGR state).
  std::uint8_t attribute() const { return attr_; }
  // Whether an escape sequence has been started and not yet finished.
  bool in_sequence() const { return state_ != State::kText; }

 private:
  // kCsiString: inside a quoted string of a sequence, as the keyboard
  // reassignment of DOS ANSI drivers has them (ESC [ 0;68;"dir";13 p).
  enum class State : std::uint8_t { kText, kEscape, kEscapeIntermediate, kCsi, kCsiString };

  void text(std::uint8_t c);
  void csi(std::uint8_t c);
  void dispatch(std::uint8_t final);
  void glyph(std::uint8_t c);
  void tab();
  void select_graphic_rendition();
  void erase_display(int how);
  void erase_line(int how);
  void move_by(int drow, int dcol);
  void update_attribute();
  int param(int i, int fallback) const;

  // INT 10h through the vector table.
  void bios(Regs& r) { m_.call_interrupt(0x10, r); }
  void read_cursor(int& row, int& col);
  void set_cursor(int row, int col);
  void teletype(std::uint8_t c);
  void write_cells(std::uint8_t c, int count);
  void clear_window(int top, int left, int bottom, int right);

  Machine& m_;
  std::uint8_t attr_ = 7;

  State state_ = State::kText;
  std::array<std::uint16_t, kMaxParams> params_{};
  int fields_ = 0;        // parameter fields begun, up to kMaxParams + 1
  bool foreign_ = false;  // private marker or intermediate: parsed, not acted on

  std::uint8_t fg_ = 7;
  std::uint8_t bg_ = 0;
  bool bold_ = false;
  bool blink_ = false;
  bool reverse_ = false;
  bool conceal_ = false;

  int saved_row_ = 0;
  int saved_col_ = 0;
};

}  // namespace pc
