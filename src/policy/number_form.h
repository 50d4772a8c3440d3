// The form of a North American number as the caller types it into the
// field "(999)999-9999": the parenthesis and the hyphen at positions 0, 4
// and 8 (from 0), the area code at 1 to 3, the exchange at 5 to 7, the line
// at 9 to 12.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace policy {

// What a number's form breaks, in the order the rules are looked at: the
// first one found wins.
enum class FormRule : std::uint8_t {
  ok,
  not_a_digit,        // a blank or other character where a digit belongs
  equal_area_digits,  // one digit three times as the area code
  area_code_0_or_1,   // reaches an operator or a long-distance prefix
  area_code_n11,      // 211 to 911: a service code, never an area code
  exchange_0_or_1,    // dialed first on a local call: operator, 1, 011
  exchange_n11,       // 911 and the other service codes
};

struct FormCheck {
  FormRule rule = FormRule::ok;
  int resume_at = 0;  // 1-based position where editing resumes; 0 when sound
  bool bell = false;  // the refusal rings the bell
};

// Judges the field as edited. Positions past the end of a short text count
// as blanks; characters past position 12 must be digits too. The leftmost
// character that is no digit wins over every other rule; an area code of
// three equal digits resumes at 2 without the bell; an area code or an
// exchange that starts with 0 or 1 or is N11 resumes on its first digit
// (2 or 6) with the bell.
FormCheck check_number_form(std::string_view field);

// The area code, exchange and line of a field whose form is sound: ten
// digits. Anything else gives the characters at those positions as they
// stand (blanks stay blanks).
std::string field_digits(std::string_view field);

// Short words for the log: "exchange-n11", ...
const char* form_rule_name(FormRule rule);

}  // namespace policy
