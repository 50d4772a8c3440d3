#include "pc/console.h"

#include <algorithm>

#include "pc/video.h"

namespace pc {
namespace {

// The limits below are zero-based and inclusive, while the sequences count rows and columns from
// 1.
constexpr std::uint8_t kEsc = 0x1B;
constexpr int kLastRow = Video::kRows - 1;
constexpr int kLastCol = Video::kCols - 1;

// ANSI colour order (red before blue) to the adapter's (blue in bit 0).
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

Console::Console(Machine& m) : m_(m) {}

void Console::put(std::uint8_t c) {
  switch (state_) {
    case State::kText:
      text(c);
      return;
    case State::kEscape:
      if (c == '[') {
        state_ = State::kCsi;
        params_.fill(0);
        fields_ = 0;
        foreign_ = false;
      } else if (c == kEsc) {
        // a fresh ESC starts over
      } else if (c >= 0x20 && c <= 0x2F) {
        state_ = State::kEscapeIntermediate;
      } else if (c >= 0x30 && c <= 0x7E) {
        state_ = State::kText;  // a two-byte sequence we do not act on
      } else {
        state_ = State::kText;  // not a sequence: drop the ESC, keep the byte
        text(c);
      }
      return;
    case State::kEscapeIntermediate:
      if (c == kEsc) {
        state_ = State::kEscape;
      } else if (c >= 0x30 && c <= 0x7E) {
        state_ = State::kText;
      } else if (c < 0x20 || c > 0x7E) {
        state_ = State::kText;
        text(c);
      }
      return;
    case State::kCsi:
      csi(c);
      return;
    case State::kCsiString:
      // A control ends it as it ends any sequence; the string is never used.
      if (c == '"') {
        state_ = State::kCsi;
      } else if (c == kEsc) {
        state_ = State::kEscape;
      } else if (c < 0x20) {
        state_ = State::kText;
        text(c);
      }
      return;
  }
}

void Console::text(std::uint8_t c) {
  switch (c) {
    case 0:
      break;  // padding
    case 7:
      teletype(7);
      break;
    case 8: {
      int row, col;
      read_cursor(row, col);
      if (col > 0) set_cursor(row, col - 1);
      break;
    }
    case 9:
      tab();
      break;
    case 10:
      teletype(10);
      break;
    case 13: {
      int row, col;
      read_cursor(row, col);
      set_cursor(row, 0);
      break;
    }
    case kEsc:
      state_ = State::kEscape;
      break;
    default:
      glyph(c);
      break;
  }
}

void Console::csi(std::uint8_t c) {
  if (c >= '0' && c <= '9') {
    if (fields_ == 0) fields_ = 1;
    if (fields_ <= kMaxParams) {
      auto& p = params_[fields_ - 1];
      p = static_cast<std::uint16_t>(std::min<int>(p * 10 + (c - '0'), kParamMax));
    }
  } else if (c == ';') {
    fields_ = std::min(std::max(fields_, 1) + 1, kMaxParams + 1);
  } else if (c == '"') {
    // Only a key reassignment takes strings, and keys are never redefined
    // here: the whole sequence is passed over.
    state_ = State::kCsiString;
    foreign_ = true;
  } else if (c >= 0x3A && c <= 0x3F) {
    foreign_ = true;  // ':' sub-parameters and the private markers < = > ?
  } else if (c >= 0x20 && c <= 0x2F) {
    foreign_ = true;
  } else if (c >= 0x40 && c <= 0x7E) {
    state_ = State::kText;
    if (!foreign_) dispatch(c);
  } else if (c == kEsc) {
    state_ = State::kEscape;
  } else {
    // A control or high byte cannot be part of a sequence: give up on it.
    state_ = State::kText;
    text(c);
  }
}

// An explicit 0 counts as missing, so ESC[0A moves up one row just as ESC[A does.
int Console::param(int i, int fallback) const {
  if (i >= fields_ || i >= kMaxParams || params_[i] == 0) return fallback;
  return params_[i];
}

void Console::dispatch(std::uint8_t final) {
  switch (final) {
    case 'm':
      select_graphic_rendition();
      break;
    case 'H':
    case 'f':
      set_cursor(std::min(param(0, 1), kLastRow + 1) - 1, std::min(param(1, 1), kLastCol + 1) - 1);
      break;
    case 'A':
      move_by(-param(0, 1), 0);
      break;
    case 'B':
      move_by(param(0, 1), 0);
      break;
    case 'C':
      move_by(0, param(0, 1));
      break;
    case 'D':
      move_by(0, -param(0, 1));
      break;
    case 'J':
      erase_display(param(0, 0));
      break;
    case 'K':
      erase_line(param(0, 0));
      break;
    case 's':
      read_cursor(saved_row_, saved_col_);
      break;
    case 'u':
      set_cursor(saved_row_, saved_col_);
      break;
    case 'p':
      // A key reassignment: whatever a modem or a display file sends, the
      // sysop's keys stay the keys they are.
      break;
    default:
      break;
  }
}

void Console::select_graphic_rendition() {
  // A bare ESC[m has no fields but must still reset, so at least one parameter is read, as 0.
  const int n = std::clamp(fields_, 1, kMaxParams);
  for (int i = 0; i < n; ++i) {
    const int p = param(i, 0);
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bold_ = blink_ = reverse_ = conceal_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 5) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 8) {
      conceal_ = true;
    } else if (p == 22) {
      bold_ = false;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p == 28) {
      conceal_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = kPcColour[p - 30];
    } else if (p == 39) {
      fg_ = 7;
    } else if (p >= 40 && p <= 47) {
      bg_ = kPcColour[p - 40];
    } else if (p == 49) {
      bg_ = 0;
    }
  }
  update_attribute();
}

// Packs blink in bit 7, background in bits 4 to 6, bold in bit 3 and foreground in the low three.
// Bold red on blue gives 0x1C. Reverse swaps only the colours, so bold then brightens the new
// foreground: 0x49. Concealed text takes the background colour and loses bold, which would
// otherwise make it visible.
void Console::update_attribute() {
  std::uint8_t fore = reverse_ ? bg_ : fg_;
  const std::uint8_t back = reverse_ ? fg_ : bg_;
  bool bright = bold_;
  if (conceal_) {
    fore = back;
    bright = false;
  }
  attr_ = static_cast<std::uint8_t>((blink_ ? 0x80 : 0) | back << 4 | (bright ? 0x08 : 0) | fore);
}

// Moves stop at the screen's edges; whatever sits in front of the BIOS may
// bend them further.
void Console::move_by(int drow, int dcol) {
  int row, col;
  read_cursor(row, col);
  set_cursor(std::clamp(row + drow, 0, kLastRow), std::clamp(col + dcol, 0, kLastCol));
}

void Console::erase_display(int how) {
  int row, col;
  switch (how) {
    case 0:  // cursor to end of screen
      read_cursor(row, col);
      write_cells(' ', Video::kCols - col);
      // On the last row nothing lies below, and the window's top would pass its bottom.
      if (row < kLastRow) clear_window(row + 1, 0, kLastRow, kLastCol);
      break;
    case 1:  // start of screen to cursor
      read_cursor(row, col);
      if (row > 0) clear_window(0, 0, row - 1, kLastCol);
      // Cells are written rightwards from the cursor, so it goes to column 0 first and back
      // afterwards. The count col + 1 includes the cursor's own cell.
      set_cursor(row, 0);
      write_cells(' ', col + 1);
      set_cursor(row, col);
      break;
    case 2:
      clear_window(0, 0, kLastRow, kLastCol);
      set_cursor(0, 0);
      break;
    default:
      break;
  }
}

void Console::erase_line(int how) {
  int row, col;
  read_cursor(row, col);
  switch (how) {
    case 0:
      write_cells(' ', Video::kCols - col);
      break;
    case 1:
      set_cursor(row, 0);
      write_cells(' ', col + 1);
      set_cursor(row, col);
      break;
    case 2:
      set_cursor(row, 0);
      write_cells(' ', Video::kCols);
      set_cursor(row, col);
      break;
    default:
      break;
  }
}

// Filling the last column wraps at once: the cursor returns to column 0 and a line feed moves it
// down, leaving any scrolling at the bottom row to the BIOS.
void Console::glyph(std::uint8_t c) {
  write_cells(c, 1);
  int row, col;
  read_cursor(row, col);
  if (col < kLastCol) {
    set_cursor(row, col + 1);
  } else {
    set_cursor(row, 0);
    teletype(10);
  }
}

// Blanks up to the next multiple of eight; the cursor is read back after each
// one, since the BIOS or a handler in front of it may have moved it.
void Console::tab() {
  // From column 3 five blanks reach column 8. A wrap to column 0 ends the tab too, and the bound
  // of eight stops the loop if a handler keeps the cursor off every tab stop.
  for (int i = 0; i < 8; ++i) {
    glyph(' ');
    int row, col;
    read_cursor(row, col);
    if (col % 8 == 0) break;
  }
}

void Console::read_cursor(int& row, int& col) {
  Regs r;
  r.ax = Regs::hl(Video::kReadCursor, 0);
  r.bx = 0;
  bios(r);
  // Clamped because a handler may report a position off the screen; the erase code relies on kCols
  // - col being at least 1.
  row = std::min<int>(r.dh(), kLastRow);
  col = std::min<int>(r.dl(), kLastCol);
}

void Console::set_cursor(int row, int col) {
  Regs r;
  r.ax = Regs::hl(Video::kSetCursor, 0);
  r.bx = 0;
  r.dx = Regs::hl(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col));
  bios(r);
}

void Console::teletype(std::uint8_t c) {
  Regs r;
  r.ax = Regs::hl(Video::kTeletype, c);
  r.bx = 0;
  bios(r);
}

// 09h leaves the cursor where it is.
void Console::write_cells(std::uint8_t c, int count) {
  Regs r;
  r.ax = Regs::hl(Video::kWriteCell, c);
  // The attribute fills BL and leaves BH, the page, at 0, the same page the cursor calls use.
  r.bx = attr_;
  r.cx = static_cast<std::uint16_t>(count);
  bios(r);
}

// A scroll by 0 lines blanks the whole window, its corners included, with the attribute in BH. The
// cursor stays put, so callers place it themselves.
void Console::clear_window(int top, int left, int bottom, int right) {
  Regs r;
  r.ax = Regs::hl(Video::kScrollUp, 0);
  r.bx = Regs::hl(attr_, 0);
  r.cx = Regs::hl(static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(left));
  r.dx = Regs::hl(static_cast<std::uint8_t>(bottom), static_cast<std::uint8_t>(right));
  bios(r);
}

}  // namespace pc
