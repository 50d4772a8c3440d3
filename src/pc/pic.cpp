/*
 * Turns device line changes into interrupt requests and hands them out by priority, with bit n of
 * each register standing for IRQ n. set_line latches a request, acknowledge moves it to
 * in-service, and an end-of-interrupt write through io_out lets that IRQ and lower ones through
 * again.
 */
#include "pc/pic.h"

namespace pc {

void Pic::set_line(int irq, bool level) {
  const auto bit = static_cast<std::uint8_t>(1u << (irq & 7));
  const bool was = lines_ & bit;
  // A line held high asks once; it must drop before it can ask again.
  if (level && !was) irr_ |= bit;
  if (level) lines_ |= bit; else lines_ &= static_cast<std::uint8_t>(~bit);
}

int Pic::next() const {
  if ((irr_ & static_cast<std::uint8_t>(~imr_)) == 0) return -1;  // nothing asks: the usual case
  // With IRQ 1 in service the loop ends at i = 1, so only IRQ 0 can interrupt.
  for (int i = 0; i < 8; ++i) {
    const auto bit = static_cast<std::uint8_t>(1u << i);
    if (isr_ & bit) return -1;  // fully nested: lower priorities wait
    if ((irr_ & bit) && !(imr_ & bit)) return i;
  }
  return -1;
}

std::uint8_t Pic::acknowledge() {
  const int i = next();
  if (i < 0) return static_cast<std::uint8_t>(kVectorBase + 7);  // spurious
  const auto bit = static_cast<std::uint8_t>(1u << i);
  irr_ &= static_cast<std::uint8_t>(~bit);
  isr_ |= bit;
  return static_cast<std::uint8_t>(kVectorBase + i);
}

std::uint8_t Pic::io_in(std::uint16_t port) {
  if (port == kData) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic::io_out(std::uint16_t port, std::uint8_t value) {
  if (port == kData) {
    imr_ = value;
    return;
  }
  if (value == 0x20) {  // non-specific EOI: clear the highest in service
    for (int i = 0; i < 8; ++i) {
      const auto bit = static_cast<std::uint8_t>(1u << i);
      if (isr_ & bit) {
        isr_ &= static_cast<std::uint8_t>(~bit);
        break;
      }
    }
  } else if ((value & 0xF8) == 0x60) {  // specific EOI
    isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
  } else if ((value & 0x18) == 0x08) {  // OCW3: register select
    // 0x0B selects the in-service register for later command port reads, 0x0A the request
    // register.
    if (value & 0x02) read_isr_ = value & 0x01;
  }
}

}  // namespace pc
