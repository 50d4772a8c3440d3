#include "pc/pit.h"

namespace pc {

std::uint8_t Pit::io_in(std::uint16_t port) {
  if (port == kPortB) return port_b_;
  if (port == kChannel2) return static_cast<std::uint8_t>(divisor_);
  return 0xFF;
}

void Pit::io_out(std::uint16_t port, std::uint8_t value) {
  const bool was_on = speaker_on();
  if (port == kPortB) {
    port_b_ = value;
  } else if (port == kControl) {
    if ((value >> 6) == 2) {  // channel 2
      mode_ = value;
      high_next_ = false;
    }
    return;
  } else if (port == kChannel2) {
    const int access = (mode_ >> 4) & 3;
    if (access == 3) {
      if (!high_next_) {
        latch_ = value;
        high_next_ = true;
        return;
      }
      // The low byte comes first: 0xA9 then 0x04 gives 0x04A9 = 1193, which sounds at 1000 Hz.
      divisor_ = static_cast<std::uint16_t>(latch_ | (value << 8));
      high_next_ = false;
    } else if (access == 1) {
      divisor_ = value;
    } else if (access == 2) {
      divisor_ = static_cast<std::uint16_t>(value << 8);
    }
  }
  speaker_changed(was_on);
}

void Pit::speaker_changed(bool) {
  const std::uint32_t hz = speaker_on() ? kPitInputHz / (divisor_ ? divisor_ : kPitFullCount) : 0;
  if (tones_.empty() ? hz == 0 : tones_.back().hz == hz) return;
  tones_.push_back({m_.now(), hz});
  if (tones_.size() > 4096) tones_.erase(tones_.begin(), tones_.begin() + 2048);
}

}  // namespace pc
