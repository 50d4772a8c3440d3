// 8259 interrupt controller, master only: IRQ 0-7 at vectors 8-15, edge
// triggered, mask register at 0x21, commands at 0x20.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

class Pic : public IoDevice {
 public:
  static constexpr std::uint16_t kCommand = 0x20;
  static constexpr std::uint16_t kData = 0x21;
  static constexpr std::uint8_t kVectorBase = 8;

  Pic() = default;
  // A device's interrupt output. A rising edge requests the interrupt.
  void set_line(int irq, bool level);
  // The highest-priority request that is unmasked and not blocked by one in service.
  bool pending() const { return next() >= 0; }
  // The CPU takes the interrupt: its vector; the request moves to in-service.
  std::uint8_t acknowledge();

  std::uint8_t imr() const { return imr_; }
  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }
  void set_imr(std::uint8_t v) { imr_ = v; }

  std::uint8_t io_in(std::uint16_t port) override;
  void io_out(std::uint16_t port, std::uint8_t value) override;

 private:
  int next() const;
  std::uint8_t imr_ = 0xB8;  // as a PC BIOS leaves it: timer, keyboard, cascade, FDC open
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t lines_ = 0;
  bool read_isr_ = false;
};

}  // namespace pc
