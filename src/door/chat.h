// The sysop chat.
#pragma once

#include <cstdint>

#include "core/flags.h"

extern std::int8_t chat_width;
extern std::int8_t chat_column;
extern char chat_word[90];
extern std::int8_t chat_word_len;

void sysop_chat();
void chat_put(std::int16_t ch);
void chat_wrap_word();
