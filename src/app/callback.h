// The callback question, the number entry and the callback sequence.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"

extern FixedText<13> callback_number;
extern FixedText<3> area_code;

[[noreturn]] void ask_callback();
[[noreturn]] void callback_request();
std::int16_t phone_validator(const char* text);
