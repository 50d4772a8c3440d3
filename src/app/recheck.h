// The door's password asked again on the new connection, five tries.
#pragma once

#include <cstdint>

std::uint8_t password_recheck();
