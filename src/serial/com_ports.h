// Where the PC's four COM ports sit: the I/O base of each UART and the IRQ
// line its board wires it to.
#pragma once

#include <cstdint>

struct ComAddress {
  std::uint16_t base;
  std::uint8_t irq;
};

constexpr int kComPorts = 4;
// COM3 and COM4 are at their usual places here, but the door takes theirs
// from the configuration; only COM1 and COM2 are fixed.
constexpr ComAddress kComAddresses[kComPorts] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};
constexpr int kFixedComPorts = 2;

// The IRQ lines a configured port may use: the first 8259's, less the timer
// and the keyboard.
constexpr int kComIrqLowest = 2, kComIrqHighest = 7;
constexpr bool com_irq_usable(int irq) { return irq >= kComIrqLowest && irq <= kComIrqHighest; }
