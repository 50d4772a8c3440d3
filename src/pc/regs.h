// Registers of a software or hardware interrupt call, and the handler type held
// in the vector table.
#pragma once

#include <cstdint>

namespace pc {

struct Regs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  std::uint16_t si = 0, di = 0, bp = 0, ds = 0, es = 0;
  std::uint16_t flags = 0;

  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(bx); }
  std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
  std::uint8_t cl() const { return static_cast<std::uint8_t>(cx); }
  std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
  std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
  static std::uint16_t hl(std::uint8_t h, std::uint8_t l) {
    return static_cast<std::uint16_t>((h << 8) | l);
  }
};

// An interrupt handler. Passing a call on is calling the saved handler.
using Isr = void (*)(Regs&);

}  // namespace pc
