// The sysop chat.
#pragma once

#include <cstdint>

#include "core/flags.h"


void sysop_chat();
void chat_put(std::int16_t ch);
void chat_wrap_word();
