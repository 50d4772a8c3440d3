// Hang up, dial the caller back with Hayes commands, wait for the carrier.
#pragma once

#include <cstdint>

#include "app/callback.h"
#include "core/flags.h"

// 1 when the caller's modem answered (at once in local mode), else 0. From
// the hang-up until a connection `dialing` is raised, and it stays raised,
// with dial_failed, when every attempt failed. A dial string that does not
// fit is refused before anything is hung up: 0 with neither flag raised,
// the caller still on line.
std::uint8_t dial_caller(const CallbackNumber& number);
void send_modem_command(const char* text);
std::int16_t read_modem_reply();
std::uint8_t find_nocase(const char* text, const char* pattern);
