#include "serial/timing.h"

#include "pc/pc.h"
#include "pc/ticks.h"
#include "serial/tick_count.h"

namespace {

constexpr std::uint16_t kPitChannel2 = 0x42;
constexpr std::uint16_t kPitControl = 0x43;
constexpr std::uint16_t kPortB = 0x61;
constexpr std::uint8_t kChannel2SquareWave = 0xB6;
constexpr std::uint8_t kSpeakerBits = 0x03;  // gate channel 2, pass it to the speaker

}  // namespace

std::uint16_t read_tick_count() {
  bool midnight = false;
  const std::uint32_t ticks = pc::bios_read_ticks(&midnight);
  if (midnight) {
    // Reading the counter took the flag away from DOS: give it back and let
    // a time read move the date on.
    pc::bios_set_midnight_flag(1);
    (void)pc::dos_get_time();
  }
  return static_cast<std::uint16_t>(ticks);
}

void wait_ticks(std::int16_t ticks) {
  if (ticks <= 0) return;
  std::uint16_t last = read_tick_count();
  std::int16_t changes = 0;
  for (;;) {
    const std::uint16_t now = read_tick_count();
    if (now == last) continue;
    last = now;
    if (++changes >= ticks) return;
  }
}

void set_tone_frequency(std::uint16_t frequency) {
  pc::outp(kPitControl, kChannel2SquareWave);
  // Below 19 Hz the divisor no longer fits 16 bits; a count of 0 is the
  // timer's longest period, the lowest tone it can give.
  std::uint32_t divisor = frequency ? pc::kPitInputHz / frequency : 0;
  if (divisor > 0xFFFF) divisor = 0;
  pc::outp(kPitChannel2, static_cast<std::uint8_t>(divisor & 0xFF));
  pc::outp(kPitChannel2, static_cast<std::uint8_t>(divisor >> 8));
}

void play_tone(std::uint16_t frequency, std::int16_t ticks) {
  set_tone_frequency(frequency);
  pc::outp(kPortB, static_cast<std::uint8_t>(pc::inp(kPortB) | kSpeakerBits));
  wait_ticks(ticks);
  pc::outp(kPortB, static_cast<std::uint8_t>(pc::inp(kPortB) & ~kSpeakerBits));
}

void two_tone_beep() {
  play_tone(1000, 3);
  play_tone(500, 3);
}
