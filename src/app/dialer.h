// Hang up, dial the caller back with Hayes commands, wait for the carrier.
#pragma once

#include <cstdint>

extern char modem_reply[101];
// Raised when the dial has failed: nobody is on the line and the modem is in
// command mode. The serial driver then keeps the line quiet while DCD is off.
extern std::uint8_t dial_failed;

std::uint8_t dial_caller();
void send_modem_command(const char* text);
std::int16_t read_modem_reply();
std::uint8_t find_nocase(const char* text, const char* pattern);
