// The UART driver: one port for the whole run, interrupt-driven receive into
// a ring, polled transmit paced by CTS, the modem lines.
#pragma once

#include <cstdint>

#include "pc/regs.h"

struct RxRing {
  std::uint8_t* read;
  std::uint8_t* write;
  std::uint8_t* end;
  std::uint8_t* start;
};

extern std::uint8_t port_open;
extern RxRing rx_ring;

// Opening and closing
int com_open(std::uint16_t ring_size, std::int16_t irq, std::uint16_t base);
int com_set_line(int even_parity, int data_bits);
void com_close();
int uart_absent();

// Receive, transmit and the modem lines
void com_rx_isr(pc::Regs& r);
void com_putc(int byte);
void com_puts(const char* text);
int com_getc();
int com_peek();
int com_rx_empty();
void com_flush_rx();
int carrier_present();
// The modem status register as it reads now (its delta bits clear on the read).
std::uint8_t com_modem_status();
void check_carrier();
// Talk with the modem in command mode, where DCD tells nothing of a caller:
// no carrier test, so nothing is handed up to the door whatever DCD shows.
// Each byte still waits for CTS and THRE; false when one was dropped.
bool com_send_command(const char* text);
// The next received byte, or -1.
int com_getc_command();
int ring_indicated();
void set_dtr(int on);
