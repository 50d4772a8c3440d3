// The DOS console device with its ANSI driver. Every character written to
// the console ends in INT 10h calls made through the vector table, so that a
// handler in front of the video BIOS sees every cursor move, scroll and line feed.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

class Console {
 public:
  explicit Console(Machine& m);
  void put(std::uint8_t c);
  std::uint8_t attribute() const { return attr_; }

 private:
  Machine& m_;
  std::uint8_t attr_ = 7;
};

}  // namespace pc
