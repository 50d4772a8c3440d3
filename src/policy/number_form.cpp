#include "policy/number_form.h"

#include <algorithm>

namespace policy {
namespace {

constexpr std::size_t kFieldLength = 13;
constexpr int kAreaAt = 1;
constexpr int kExchangeAt = 5;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool punctuation_at(std::size_t i) { return i == 0 || i == 4 || i == 8; }

// A code of three digits at `at`: what of the plan's rules it breaks.
FormRule code_rule(std::string_view f, int at, FormRule zero_or_one, FormRule n11) {
  const auto i = static_cast<std::size_t>(at);
  if (f[i] == '0' || f[i] == '1') return zero_or_one;
  if (f[i + 1] == '1' && f[i + 2] == '1') return n11;
  return FormRule::ok;
}

}  // namespace

FormCheck check_number_form(std::string_view field) {
  const std::size_t end = std::max(field.size(), kFieldLength);
  for (std::size_t i = 0; i < end; ++i) {
    if (punctuation_at(i)) continue;
    const char c = i < field.size() ? field[i] : ' ';
    if (!is_digit(c)) return {FormRule::not_a_digit, static_cast<int>(i + 1), true};
  }
  if (field[1] == field[2] && field[2] == field[3]) return {FormRule::equal_area_digits, kAreaAt + 1, false};
  if (const FormRule r = code_rule(field, kAreaAt, FormRule::area_code_0_or_1, FormRule::area_code_n11);
      r != FormRule::ok)
    return {r, kAreaAt + 1, true};
  if (const FormRule r =
          code_rule(field, kExchangeAt, FormRule::exchange_0_or_1, FormRule::exchange_n11);
      r != FormRule::ok)
    return {r, kExchangeAt + 1, true};
  return {};
}

std::string field_digits(std::string_view field) {
  std::string d;
  for (std::size_t i : {1, 2, 3, 5, 6, 7, 9, 10, 11, 12}) d += i < field.size() ? field[i] : ' ';
  return d;
}

const char* form_rule_name(FormRule rule) {
  switch (rule) {
    case FormRule::ok: return "ok";
    case FormRule::not_a_digit: return "not-a-digit";
    case FormRule::equal_area_digits: return "equal-area-digits";
    case FormRule::area_code_0_or_1: return "area-code-0-or-1";
    case FormRule::area_code_n11: return "area-code-n11";
    case FormRule::exchange_0_or_1: return "exchange-0-or-1";
    case FormRule::exchange_n11: return "exchange-n11";
  }
  return "?";
}

}  // namespace policy
