// 8253 channel 2 and the speaker gate on port 0x61 (system control port B).
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pc/ticks.h"

namespace pc {

class Pit : public IoDevice {
 public:
  static constexpr std::uint16_t kChannel2 = 0x42;
  static constexpr std::uint16_t kControl = 0x43;
  static constexpr std::uint16_t kPortB = 0x61;

  explicit Pit(Machine& m) : m_(m) {}

  std::uint16_t divisor() const { return divisor_; }
  std::uint8_t port_b() const { return port_b_; }
  bool speaker_on() const { return (port_b_ & 3) == 3; }

  // Each time the speaker starts or stops: when, and at what frequency (0 = off).
  struct Tone {
    Nanos t;
    std::uint32_t hz;
  };
  const std::vector<Tone>& tones() const { return tones_; }

  std::uint8_t io_in(std::uint16_t port) override;
  void io_out(std::uint16_t port, std::uint8_t value) override;

 private:
  void speaker_changed(bool was_on);
  Machine& m_;
  std::uint8_t mode_ = 0;
  std::uint16_t divisor_ = 0;
  std::uint16_t latch_ = 0;
  bool high_next_ = false;
  std::uint8_t port_b_ = 0x30;  // parity checks off, gate and speaker off
  std::vector<Tone> tones_;
};

}  // namespace pc
