// The keyboard BIOS buffer: (scan code, character) pairs as INT 16h gives
// them. The host key decoder or a script puts keys in.
#pragma once

#include <cstdint>
#include <deque>

namespace pc {

class Keyboard {
 public:
  static constexpr std::size_t kCapacity = 15;  // the BIOS's 16-word ring holds 15

  // A key as scan code << 8 | character. False when the buffer is full (the
  // BIOS beeps and drops it).
  bool push(std::uint16_t key);
  bool push(std::uint8_t scan, std::uint8_t ch) {
    return push(static_cast<std::uint16_t>(scan << 8 | ch));
  }
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  std::uint16_t peek() const { return keys_.front(); }
  std::uint16_t pop();

 private:
  std::deque<std::uint16_t> keys_;
};

}  // namespace pc
