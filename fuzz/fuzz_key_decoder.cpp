// Terminal bytes with arrival times into the key decoder: it must never hold
// more than a bounded sequence, never crash, and always come back to its
// ground state once the Esc wait has passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::KeyDecoder d;
  // A few terminfo-like extras, so the prefix matching gets exercised too.
  d.add_sequence("\x1b?t", {0x3F, 0});
  d.add_sequence("\x1b[25~", {0x3B, 0});
  d.add_sequence("\x1bZZZZ", {0x44, 0});
  pc::Nanos t = 0;
  std::size_t keys = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // 0xF5 and up are rare in terminal input: use them as pauses, from 10 ms
    // (inside a sequence) to beyond the Esc wait.
    if (data[i] >= 0xF5) {
      const int step = data[i] - 0xF4;
      t += step * step * 10 * pc::kMillisecond;
      keys += d.poll_timeout(t).size();
      continue;
    }
    const host::KeyBatch b = d.feed(data[i], t);
    keys += b.size();
    if (b.size() > 4) std::abort();
    for (const host::PcKey& k : b)
      if (k.scan == 0 && k.ch == 0) std::abort();
    if (d.deadline() != pc::kNever && d.deadline() > t + host::KeyDecoder::kEscWait)
      std::abort();
  }
  d.poll_timeout(t + host::KeyDecoder::kEscWait);
  if (d.deadline() != pc::kNever) std::abort();
  (void)keys;
  return 0;
}
