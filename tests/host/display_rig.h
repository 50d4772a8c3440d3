// What the host display tests share: reading what the display wrote, and
// the video BIOS calls that put cells on the PC's screen.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/regs.h"

namespace display_test {

// Everything waiting on a non-blocking descriptor.
inline std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

inline void int10(std::uint8_t ah, std::uint8_t al, std::uint16_t bx, std::uint16_t cx,
                  std::uint16_t dx) {
  pc::Regs r;
  r.ax = pc::Regs::hl(ah, al);
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  pc::int86(0x10, r);  // as the door calls the BIOS
}

inline void cursor_to(int row, int col) {
  int10(0x02, 0, 0, 0,
        pc::Regs::hl(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col)));
}

// One cell, as INT 10h function 09h writes it at the cursor.
inline void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
  cursor_to(row, col);
  int10(0x09, ch, attr, 1, 0);
}

}  // namespace display_test
