// Hang up, dial the caller back with Hayes commands, wait for the carrier.
#pragma once

#include <cstdint>

#include "app/callback.h"
#include "core/flags.h"

// 1 when the caller's modem answered (at once in local mode), else 0 with
// dial_failed raised.
std::uint8_t dial_caller(const CallbackNumber& number);
void send_modem_command(const char* text);
std::int16_t read_modem_reply();
std::uint8_t find_nocase(const char* text, const char* pattern);
