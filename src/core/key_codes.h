// Key codes as key input gives them: a character, or 0x100 plus the scan code
// of a key without one.
#pragma once

#include <cstdint>

using KeyCode = std::int16_t;

constexpr KeyCode kKeyF1 = 0x13B;
constexpr KeyCode kKeyF5 = 0x13F;
constexpr KeyCode kKeyF8 = 0x142;
constexpr KeyCode kKeyF10 = 0x144;
constexpr KeyCode kKeyHome = 0x147;
constexpr KeyCode kKeyUp = 0x148;
constexpr KeyCode kKeyEnd = 0x14F;
constexpr KeyCode kKeyDown = 0x150;
constexpr KeyCode kKeyPgDn = 0x151;
constexpr KeyCode kKeyCtrlF10 = 0x167;
// A sysop key drew a status page: a prompt puts its cursor back.
constexpr KeyCode kKeyStatusPage = -2;
