// Who may use the callback: no check, an access list, or level, passkey and password.
#pragma once

#include <cstdint>

// The work text shared by the password and number entries.
extern char work_text[100];

void access_check();
std::int16_t access_list_allows(const char* path);
// Asks for the door's password blind; 1 when the entry matches it exactly.
int password_entry();
