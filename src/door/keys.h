// Key input: the caller's bytes and the console's keys, and the sysop keys.
#pragma once

#include "core/key_codes.h"
#include "term/key_input.h"

KeyCode get_key();
