// The 8250 / 16550A UART at register level, and the COM port board that puts
// it at a base address and wires its interrupt output, gated by OUT2, to the
// 8259.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace pc {

enum class UartModel { k8250, k16550A };

class Uart : public SerialPortSide {
 public:
  // Register offsets from the base address.
  static constexpr int kRbr = 0, kThr = 0, kDll = 0;
  static constexpr int kIer = 1, kDlm = 1;
  static constexpr int kIir = 2, kFcr = 2;
  static constexpr int kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;

  // LSR bits.
  static constexpr std::uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08,
                                kLsrBi = 0x10, kLsrThre = 0x20, kLsrTemt = 0x40,
                                kLsrFifoError = 0x80;
  // MSR delta bits (the inputs use kLineCts... of serial_line.h).
  static constexpr std::uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04,
                                kMsrDdcd = 0x08;
  // MCR bits.
  static constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                                kMcrLoop = 0x10;
  // IER bits: which events raise the interrupt line.
  static constexpr std::uint8_t kIerRxData = 0x01, kIerThre = 0x02, kIerLineStatus = 0x04,
                                kIerModem = 0x08, kIerMask = 0x0F;
  // FCR bits; the receive trigger level is in the top two.
  static constexpr std::uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04;
  static constexpr int kFcrTriggerShift = 6;
  // LCR fields.
  static constexpr std::uint8_t kLcrWordLength = 0x03, kLcrTwoStops = 0x04, kLcrParity = 0x08,
                                kLcrEven = 0x10, kLcrStick = 0x20, kLcrBreak = 0x40,
                                kLcrDlab = 0x80;
  // The MCR bits that exist; the others read 0.
  static constexpr std::uint8_t kMcrMask = 0x1F;
  // IIR: both bits set while the FIFOs are on.
  static constexpr std::uint8_t kIirFifosOn = 0xC0;
  // IIR interrupt identification (low nibble); 0x01 is "none pending".
  static constexpr std::uint8_t kIirNone = 0x01, kIirModem = 0x00, kIirThre = 0x02,
                                kIirRxData = 0x04, kIirLineStatus = 0x06, kIirTimeout = 0x0C;

  static constexpr std::size_t kFifoSize = 16;
  static constexpr std::uint32_t kClockBps = 115200;  // 1.8432 MHz / 16

  explicit Uart(Machine& m, UartModel model = UartModel::k16550A);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Registers by offset 0-7, with the side effects of a CPU access. The
  // board (ComPort) puts them on the bus.
  std::uint8_t read(int reg);
  void write(int reg, std::uint8_t value);

  // What stands behind the chip; not owned, nullptr for nothing. The line must
  // stay alive while attached. Its modem status becomes the baseline for the
  // MSR deltas, and it is told the settings and control lines the driver has
  // set so far.
  void set_line(SerialLine* line);
  SerialLine* line() const { return line_; }
  // The base address its board put it at: how the trace names it.
  void set_base(std::uint16_t base) { base_ = base; }
  // A register's name by offset, as a read or a write with DLAB set or not
  // reaches it (RBR, THR or DLL at 0, and so on).
  static const char* register_name(int reg, bool write, bool dlab);

  // SerialPortSide
  void line_rx(std::uint8_t byte) override;
  std::size_t rx_space() const override;
  void line_status_changed() override;
  void line_tx_ready() override;
  // A character that arrived with a parity or framing error, or as a break
  // (any of kLsrPe, kLsrFe, kLsrBi).
  void line_rx_error(std::uint8_t byte, std::uint8_t lsr_errors) override;

  // The chip's interrupt output, computed from the registers.
  bool interrupt() const { return interrupt_id() != kIirNone; }
  // The OUT2 pin: MCR bit 3, held inactive in loopback as the outputs are.
  bool out2() const { return (mcr_ & kMcrOut2) && !(mcr_ & kMcrLoop); }
  // Called after anything that may change interrupt() or out2().
  void set_output_listener(std::function<void()> fn) { listener_ = std::move(fn); }

  // State without side effects, for bridges and tests.
  UartModel model() const { return model_; }
  std::uint8_t interrupt_id() const;
  std::uint8_t ier() const { return ier_; }
  std::uint8_t lcr() const { return lcr_; }
  std::uint8_t mcr() const { return mcr_; }
  std::uint8_t lsr() const;
  std::uint16_t divisor() const { return divisor_; }
  // What the divisor and LCR say now (pushed to the line when DLAB is clear).
  LineSettings settings() const;
  bool fifo_enabled() const { return fifo_on_; }
  std::size_t rx_trigger() const { return fifo_on_ ? trigger_ : 1; }
  std::size_t rx_count() const { return rx_count_; }
  std::size_t tx_count() const { return tx_count_; }

 private:
  bool loopback() const { return mcr_ & kMcrLoop; }
  std::size_t rx_capacity() const { return fifo_on_ ? kFifoSize : 1; }
  void receive(std::uint8_t byte, std::uint8_t errors);
  std::uint8_t read_rbr();
  std::uint8_t read_iir();
  std::uint8_t read_lsr();
  std::uint8_t read_msr();
  void write_thr(std::uint8_t v);
  void write_ier(std::uint8_t v);
  void write_fcr(std::uint8_t v);
  void write_lcr(std::uint8_t v);
  void write_mcr(std::uint8_t v);
  void clear_rx();
  void restart_rx_timeout();
  void pump_tx();
  void refresh_msr();
  void push_settings();
  void push_control();
  void notify();
  bool rx_has_errors() const;

  Machine& m_;
  UartModel model_;
  SerialLine* line_ = nullptr;
  std::function<void()> listener_;

  std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
  std::uint16_t divisor_ = 0;
  bool fifo_on_ = false;
  std::size_t trigger_ = 1;

  // Receiver: byte | LSR error bits << 8; one entry without FIFO (the RBR).
  std::array<std::uint16_t, kFifoSize> rx_{};
  std::size_t rx_head_ = 0, rx_count_ = 0;
  std::uint8_t rbr_last_ = 0;
  // Transmitter: bytes the line has not taken yet; one without FIFO (the THR).
  std::array<std::uint8_t, kFifoSize> tx_{};
  std::size_t tx_head_ = 0, tx_count_ = 0;
  bool pumping_ = false;

  std::uint8_t lsr_errors_ = 0;  // OE PE FE BI, latched until LSR is read
  bool fifo_error_ = false;
  std::uint8_t msr_in_ = 0;     // CTS DSR RI DCD as last seen
  std::uint8_t msr_delta_ = 0;  // DCTS DDSR TERI DDCD since the last MSR read
  bool thre_pending_ = false;
  bool timeout_pending_ = false;

  std::optional<LineSettings> pushed_settings_;
  bool control_written_ = false;
  int pushed_control_ = -1;  // DTR and RTS as last set on the line, -1 before
  std::uint16_t base_ = 0;

  Timer tx_retry_;
  Timer rx_timeout_;
  Timer rx_room_;  // tells the line the driver has read bytes
};

// The board: the chip at a base address, its interrupt output gated by MCR
// OUT2 onto an IRQ of the 8259.
class ComPort {
 public:
  ComPort(Machine& m, std::uint16_t base, int irq, UartModel model = UartModel::k16550A);
  ~ComPort();  // unmaps its ports
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // What stands behind the port (may be nullptr: nothing plugged in).
  void attach(SerialLine* line);
  // Called once, at the first access to the port's registers, to open the line
  // lazily. Its answer replaces any line attached before. Returning nullptr
  // makes the port absent: from then on every register reads 0xFF, as an empty
  // bus address does, and writes go nowhere.
  void set_open_hook(std::function<SerialLine*()> hook);
  Uart& uart() { return uart_; }
  SerialLine* line() { return uart_.line(); }

  std::uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  bool absent() const { return absent_; }
  // The level the board drives onto its IRQ.
  bool irq_level() const { return irq_level_; }

  // Lets the transmitter finish, as the chip goes on sending after a program
  // ends: idles the machine until the UART and its line hold no byte (TEMT), or
  // `timeout` has passed. For the program-end path, before the line's output is
  // collected or the line is closed. True when everything has gone.
  bool drain_tx(Nanos timeout);

 private:
  class Bus : public IoDevice {
   public:
    explicit Bus(ComPort& c) : c_(c) {}
    std::uint8_t io_in(std::uint16_t port) override;
    void io_out(std::uint16_t port, std::uint8_t value) override;

   private:
    ComPort& c_;
  };

  void first_access();
  void update_irq();

  Machine& m_;
  std::uint16_t base_;
  int irq_;
  Uart uart_;
  Bus bus_;
  std::function<SerialLine*()> open_hook_;
  bool absent_ = false;
  bool irq_level_ = false;
};

}  // namespace pc
