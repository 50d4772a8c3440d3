// Who may use the callback: no check, an access list, or level, passkey and
// password.
#pragma once

#include <cstdint>

// Null when the caller may go on, else why not, as the sysop is told.
const char* access_check();
std::int16_t access_list_allows(const char* path);
