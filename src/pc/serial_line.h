// The line side of a UART: what stands behind a COM port (a host tty, an
// RFC 2217 connection, the simulated modem). It speaks in the UART's own bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/machine.h"

namespace pc {

// Modem-status inputs, as in the MSR's upper nibble.
constexpr std::uint8_t kLineCts = 0x10;
constexpr std::uint8_t kLineDsr = 0x20;
constexpr std::uint8_t kLineRi = 0x40;
constexpr std::uint8_t kLineDcd = 0x80;
// Modem-control outputs, as in the MCR's low bits.
constexpr std::uint8_t kLineDtr = 0x01;
constexpr std::uint8_t kLineRts = 0x02;

struct LineSettings {
  std::uint32_t bps = 0;        // 115200 / divisor; 0 while the divisor is 0
  std::uint8_t data_bits = 8;   // 5 to 8
  char parity = 'N';            // N, O, E, M, S
  std::uint8_t stop_bits = 1;   // 1 or 2 (1.5 is reported as 2)
  bool break_on = false;
  bool operator==(const LineSettings&) const = default;
};

// Bits of one character's frame: start bit, data, parity, stop bits.
int frame_bits(const LineSettings& s);
// Nanoseconds one character takes on the wire at these settings (start bit,
// data, parity, stop bits). A rate of 0 is taken as 115200.
Nanos char_time(const LineSettings& s);

// What the line calls on the UART.
class SerialPortSide {
 public:
  virtual ~SerialPortSide() = default;
  // A character arrived on the wire. The line calls this at the pace the
  // characters arrive; a host line holds bytes back while rx_space() is 0.
  virtual void line_rx(std::uint8_t byte) = 0;
  // A character that arrived with a parity or framing error, or a break: the
  // LSR's PE, FE and BI bits. A side that keeps no line status takes the byte.
  virtual void line_rx_error(std::uint8_t byte, std::uint8_t lsr_errors) {
    (void)lsr_errors;
    line_rx(byte);
  }
  // Bytes the receiver can take before it overruns (FIFO or holding register).
  virtual std::size_t rx_space() const = 0;
  // CTS, DSR, RI or DCD changed: the UART reads modem_status() again.
  virtual void line_status_changed() = 0;
  // The line can take bytes again after try_send() refused one.
  virtual void line_tx_ready() = 0;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  void attach(SerialPortSide* port) { port_ = port; }

  // Hand one byte to the line. False when it cannot take it yet
  // (backpressure): the byte stays in the UART, and the UART tries again at
  // tx_ready_at(), or when the line calls line_tx_ready().
  virtual bool try_send(std::uint8_t byte) = 0;
  virtual Nanos tx_ready_at() const { return kNever; }
  // Everything handed over has left (for TEMT).
  virtual bool tx_empty() const { return true; }

  // CTS, DSR, RI and DCD in the MSR's bit positions.
  virtual std::uint8_t modem_status() = 0;
  // DTR and RTS in the MCR's bit positions.
  virtual void set_control(std::uint8_t dtr_rts) = 0;
  virtual void configure(const LineSettings& s) = 0;
  // The UART's receiver has room again: the driver read the RBR. Told at the
  // next instruction boundary after the read, outside any interrupt handler,
  // so bytes handed over from here arrive after the handler that made room.
  virtual void rx_space_freed() {}

 protected:
  SerialPortSide* port_ = nullptr;
};

}  // namespace pc
