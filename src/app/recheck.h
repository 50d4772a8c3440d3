// The door's password, asked blind: once at the access check, and again on
// the new connection with five tries.
#pragma once

#include <cstdint>

// 1 when the entry matches the door's password exactly.
int password_entry();
// 0 when the caller gave the password, 1 when all five tries failed.
std::uint8_t password_recheck();
