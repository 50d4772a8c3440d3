// The callback question, the number entry and the screen before the call.
#pragma once

#include <cstdint>

#include "core/fixed_text.h"

// The number to call back as the caller typed it, "(212)555-1234", and its
// area code.
struct CallbackNumber {
  FixedText<13> callback_number;
  FixedText<3> area_code;
};

// The welcome screen and a Y/n question after it: false when the caller
// answers N.
bool ask_after_welcome(const char* question);
// A number in the (999)999-9999 field after the prompt, as the field takes
// it; the run log has it from then on.
CallbackNumber enter_phone_number(const char* prompt);

// False when the caller answers N: no callback.
bool ask_callback();
CallbackNumber enter_callback_number();
void show_precall_screen(const CallbackNumber& number);
std::int16_t phone_validator(const char* text);
