#include "serial/com.h"

#include <cstdlib>

#include "core/door_handlers.h"
#include "core/flags.h"
#include "core/records.h"
#include "pc/pc.h"
#include "serial/com_ports.h"
#include "serial/tick_count.h"
#include "serial/timing.h"

std::uint8_t port_open;
RxRing rx_ring;

namespace {

// The UART's registers, as offsets from its base address. With DLAB set in
// the LCR, offsets 0 and 1 are the divisor latch.
constexpr std::uint16_t kRegRbr = 0, kRegThr = 0, kRegDll = 0;
constexpr std::uint16_t kRegIer = 1, kRegDlm = 1;
constexpr std::uint16_t kRegFcr = 2, kRegLcr = 3, kRegMcr = 4, kRegLsr = 5, kRegMsr = 6;

struct UartPort {
  std::uint16_t rbr, thr, dll, dlm, ier, fcr, lcr, mcr, lsr, msr;
  std::uint16_t pic_unmask;
  std::uint16_t pic_bit;
  std::uint16_t vector;
  pc::Isr saved_vector;
};

UartPort uart_port;

constexpr std::uint16_t kPicCommand = 0x20;
constexpr std::uint16_t kPicMask = 0x21;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
// IRQ 0 to 7 arrive at vectors 8 to 15.
constexpr std::uint8_t kIrqVectorBase = 8;

// What a read of an address with no device behind it gives.
constexpr std::uint8_t kEmptyBus = 0xFF;

constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrThre = 0x20;
constexpr std::uint8_t kLsrTemt = 0x40;
constexpr std::uint8_t kMsrTeri = 0x04;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
constexpr std::uint8_t kMcrDtr = 0x01;

constexpr std::uint8_t kFifo14 = 0xC1;      // FIFOs on, receive trigger at 14 bytes
constexpr std::uint8_t kFifo1 = 0x01;       // FIFOs on, trigger at 1 byte
constexpr std::uint8_t kMcrOpen = 0x0B;     // DTR, RTS, OUT2
constexpr std::uint8_t kFifoOff = 0x00;
constexpr std::uint8_t kIerRxData = 0x01;
constexpr std::uint8_t kIerNone = 0x00;
constexpr std::uint8_t kLcrParityEven = 0x18;  // parity on, even
constexpr std::uint8_t kLcrNoParity = 0x00;
constexpr std::uint8_t kLcrDlab = 0x80;

// A modem that holds CTS low (or a UART that never empties) gets this long
// per byte before the byte is dropped; after that, bytes that cannot go at
// once are dropped at once until the line takes one again.
constexpr std::int16_t kTxPatienceTicks = 30 * kTicksPerSecond;
std::uint8_t tx_stalled;

// The receive handler empties the UART in one pass; a bus that reads as
// all ones (a port that went away) would show data ready for ever.
constexpr int kRxDrainLimit = 4096;

struct RateDivisor {
  std::uint16_t rate;
  std::uint8_t dll, dlm;
};
constexpr RateDivisor kRates[] = {
    {300, 0x80, 0x01},  {1200, 0x60, 0x00},  {2400, 0x30, 0x00},  {4800, 0x18, 0x00},
    {9600, 0x0C, 0x00}, {19200, 0x06, 0x00}, {38400, 0x03, 0x00},
};

void ring_advance(std::uint8_t*& p) {
  ++p;
  if (p == rx_ring.end) p = rx_ring.start;
}

void free_ring() {
  std::free(rx_ring.start);
  rx_ring = RxRing{};
}

void fill_port(std::uint16_t base) {
  const auto at = [base](std::uint16_t reg) { return static_cast<std::uint16_t>(base + reg); };
  uart_port.rbr = at(kRegRbr);
  uart_port.thr = at(kRegThr);
  uart_port.dll = at(kRegDll);
  uart_port.dlm = at(kRegDlm);
  uart_port.ier = at(kRegIer);
  uart_port.fcr = at(kRegFcr);
  uart_port.lcr = at(kRegLcr);
  uart_port.mcr = at(kRegMcr);
  uart_port.lsr = at(kRegLsr);
  uart_port.msr = at(kRegMsr);
}

// Polls a status register until `bit` shows; false when the wait gave up.
// With `carrier`, DCD off meanwhile is handed up as a lost carrier.
bool wait_for(std::uint16_t reg, std::uint8_t bit, bool carrier) {
  std::uint8_t v = pc::inp(reg);
  if (v & bit) return true;
  if (tx_stalled) return false;
  std::uint16_t last = read_tick_count();
  std::int16_t waited = 0;
  for (;;) {
    // CTS held low by a modem that has dropped the call: the carrier test
    // ends the run now rather than after the whole wait.
    if (carrier && reg == uart_port.msr && !(v & kMsrDcd)) door_handlers.carrier_lost();
    const std::uint16_t now = read_tick_count();
    if (now != last) {
      last = now;
      if (++waited >= kTxPatienceTicks) {
        tx_stalled = 1;
        return false;
      }
    }
    v = pc::inp(reg);
    if (v & bit) return true;
  }
}

// After a failed dial nobody is on the line and the modem is in command
// mode: text for the caller would reach it as commands, and its answers would
// read as the caller's keys.
bool line_quiet() { return dial_failed && !(pc::inp(uart_port.msr) & kMsrDcd); }

// One byte onto the wire once CTS and THRE allow it; false when it was
// dropped.
bool send_byte(std::uint8_t byte, bool carrier = true) {
  if (!wait_for(uart_port.msr, kMsrCts, carrier) || !wait_for(uart_port.lsr, kLsrThre, carrier)) {
    if (carrier) check_carrier();
    return false;
  }
  tx_stalled = 0;
  pc::outp(uart_port.thr, byte);
  return true;
}

// The next byte of the ring, which holds one.
std::uint8_t take_byte() {
  const std::uint8_t byte = *rx_ring.read;
  ring_advance(rx_ring.read);
  // A byte the caller of this ignores (a NUL at a prompt) is still input:
  // a backlog in the ring is worked through at full speed, never a byte per
  // idle sleep.
  pc::note_input();
  return byte;
}

}  // namespace

int com_open(std::uint16_t ring_size, std::int16_t irq, std::uint16_t base) {
  // A ring needs room for one byte besides the slot that tells full from empty.
  if (ring_size < 2) return 1;
  auto* block = static_cast<std::uint8_t*>(std::malloc(ring_size));
  if (!block) return 1;
  rx_ring.start = block;
  rx_ring.end = block + ring_size;
  rx_ring.read = block;
  rx_ring.write = block;

  // COM1 and COM2 sit at their fixed places; COM3 and COM4 where the
  // configuration says.
  const int port = caller_info.port_index;
  if (port < 0 || port >= kComPorts || (port >= kFixedComPorts && !com_irq_usable(irq))) {
    free_ring();
    return 1;
  }
  const ComAddress at = port < kFixedComPorts ? kComAddresses[port] : ComAddress{base, static_cast<std::uint8_t>(irq)};
  const std::uint16_t port_base = at.base;
  const std::uint8_t line = at.irq;
  uart_port.vector = static_cast<std::uint16_t>(kIrqVectorBase + line);
  uart_port.pic_bit = static_cast<std::uint16_t>(1u << line);
  uart_port.pic_unmask = static_cast<std::uint16_t>(~(1u << line) & 0xFF);
  fill_port(port_base);

  if (uart_absent()) {
    free_ring();
    return 1;
  }

  const auto vec = static_cast<std::uint8_t>(uart_port.vector);
  uart_port.saved_vector = pc::dos_get_vector(vec);
  pc::dos_set_vector(vec, com_rx_isr);

  pc::outp(uart_port.fcr, kFifo14);
  // A transmitter still busy here gets the 1-byte trigger instead.
  if ((pc::inp(uart_port.lsr) & (kLsrThre | kLsrTemt)) != (kLsrThre | kLsrTemt))
    pc::outp(uart_port.fcr, kFifo1);
  pc::outp(uart_port.mcr, kMcrOpen);
  pc::outp(uart_port.ier, kIerRxData);
  pc::outp(kPicMask, static_cast<std::uint8_t>(pc::inp(kPicMask) & uart_port.pic_unmask));

  port_open = 1;
  return 0;
}

int uart_absent() {
  if (pc::inp(uart_port.rbr) != kEmptyBus) return 0;
  if (pc::inp(uart_port.lsr) != kEmptyBus) return 0;
  if (pc::inp(uart_port.lcr) != kEmptyBus) return 0;
  return 1;
}

int com_set_line(int even_parity, int data_bits) {
  const int port = caller_info.port_index;
  if (port < 0 || port > 4 || even_parity < 0 || even_parity > 1 || data_bits < 5 ||
      data_bits > 8)
    return 2;
  if (uart_absent()) return 1;
  const auto line_value = static_cast<std::uint8_t>((even_parity ? kLcrParityEven : kLcrNoParity) + (data_bits - 5));
  const RateDivisor* rate = nullptr;
  for (const RateDivisor& r : kRates)
    if (r.rate == caller_info.port_rate) rate = &r;
  if (!rate) return 2;
  pc::outp(uart_port.lcr, kLcrDlab);
  pc::outp(uart_port.dll, rate->dll);
  pc::outp(uart_port.dlm, rate->dlm);
  pc::outp(uart_port.lcr, line_value);
  return 0;
}

void com_close() {
  if (!port_open) return;
  pc::outp(uart_port.ier, kIerNone);
  pc::outp(uart_port.fcr, kFifoOff);
  pc::outp(kPicMask, static_cast<std::uint8_t>(pc::inp(kPicMask) | uart_port.pic_bit));
  pc::dos_set_vector(static_cast<std::uint8_t>(uart_port.vector), uart_port.saved_vector);
  free_ring();
  port_open = 0;
}

void com_rx_isr(pc::Regs&) {
  pc::disable();
  for (int n = 0; n < kRxDrainLimit && (pc::inp(uart_port.lsr) & kLsrDataReady); ++n) {
    const std::uint8_t byte = pc::inp(uart_port.rbr);
    if (!rx_ring.start) continue;
    *rx_ring.write = byte;
    ring_advance(rx_ring.write);
    // Full: the oldest unread byte makes room for the new one.
    if (rx_ring.write == rx_ring.read) ring_advance(rx_ring.read);
  }
  pc::enable();
  pc::outp(kPicCommand, kEndOfInterrupt);
}

void com_putc(int byte) {
  if (!port_open || line_quiet()) return;
  check_carrier();
  send_byte(static_cast<std::uint8_t>(byte));
}

void com_puts(const char* text) {
  if (!port_open || line_quiet()) return;
  check_carrier();
  for (const char* p = text; *p; ++p) send_byte(static_cast<std::uint8_t>(*p));
}

int com_getc() {
  if (!port_open) return -1;
  if (line_quiet()) {
    com_flush_rx();
    return -1;
  }
  check_carrier();
  if (rx_ring.read == rx_ring.write) return -1;
  return take_byte();
}

bool com_send_command(const char* text) {
  if (!port_open) return false;
  bool all = true;
  for (const char* p = text; *p; ++p) all = send_byte(static_cast<std::uint8_t>(*p), false) && all;
  return all;
}

int com_getc_command() {
  if (!port_open || rx_ring.read == rx_ring.write) return -1;
  return take_byte();
}

int com_peek() {
  if (rx_ring.read == rx_ring.write) return 0;
  return *rx_ring.read;
}

int com_rx_empty() { return rx_ring.read == rx_ring.write ? 1 : 0; }

void com_flush_rx() {
  rx_ring.write = rx_ring.start;
  rx_ring.read = rx_ring.start;
}

std::uint8_t com_modem_status() { return pc::inp(uart_port.msr); }

int carrier_present() {
  if (!port_open) return 0;
  return (pc::inp(uart_port.msr) & kMsrDcd) ? 1 : 0;
}

void check_carrier() {
  if (!port_open) return;
  if (!(pc::inp(uart_port.msr) & kMsrDcd)) door_handlers.carrier_lost();
}

int ring_indicated() {
  if (!port_open) return 0;
  return (pc::inp(uart_port.msr) & (kMsrRi | kMsrTeri)) ? 1 : 0;
}

void set_dtr(int on) {
  if (port_open) {
    std::uint8_t mcr = pc::inp(uart_port.mcr);
    mcr = on ? static_cast<std::uint8_t>(mcr | kMcrDtr) : static_cast<std::uint8_t>(mcr & ~kMcrDtr);
    pc::outp(uart_port.mcr, mcr);
  }
  wait_ticks(9);
}
