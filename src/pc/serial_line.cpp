#include "pc/serial_line.h"

namespace pc {

int frame_bits(const LineSettings& s) { return 1 + s.data_bits + (s.parity != 'N' ? 1 : 0) + s.stop_bits; }

Nanos char_time(const LineSettings& s) {
  const Nanos bps = s.bps ? s.bps : 115200;
  const Nanos bits = frame_bits(s);
  // Rounded up: a character never takes less than its bits.
  return (bits * kSecond + bps - 1) / bps;
}

}  // namespace pc
