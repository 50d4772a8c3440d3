// The plain key reads, with nothing carried out: the console's next key and a
// look at what waits on either end. Keys with the sysop keys acted on come
// through the door's get_key handler (core/door_handlers.h).
#pragma once

#include "core/key_codes.h"

// Waits for the console's next key.
KeyCode read_local_key();
// The character waiting at the console, else the caller's next byte, else 0;
// neither is taken.
int peek_key();
