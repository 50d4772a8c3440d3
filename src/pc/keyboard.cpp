/*
 * Queues keys first in, first out, refusing new ones when full.
 */
#include "pc/keyboard.h"

namespace pc {

bool Keyboard::push(std::uint16_t key) {
  if (keys_.size() >= kCapacity) return false;
  keys_.push_back(key);
  return true;
}

// Requires empty() to be false beforehand.
std::uint16_t Keyboard::pop() {
  const std::uint16_t k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace pc
