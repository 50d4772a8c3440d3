// Masked field input: a fixed-width field edited in place on both screens.
#pragma once

#include <cstdint>

#include "core/flags.h"

// One character per position: '#', '9', 'A', 'a', 'X', 'x' are editable,
// anything else is a literal.
using FieldMask = const char*;
// 0 when the text is acceptable, else the 1-based position to resume at.
using FieldValidator = std::int16_t (*)(const char* text);


std::int16_t input_field(char* buffer, FieldMask mask, std::uint8_t strip,
                         FieldValidator validator, std::uint8_t letters_only);
int is_mask_char(int c);
int mask_accepts(int ch, int m);
std::int16_t edit_field(char* buffer, FieldMask mask, std::int16_t start_pos);
std::int16_t edit_until_valid(char* buffer, FieldMask mask, FieldValidator validator,
                              std::int16_t start_pos);
