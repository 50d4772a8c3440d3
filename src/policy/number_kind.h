// What a North American number is and where it rings, from the numbering
// library's data: valid or not, its kind (fixed line, toll free, premium
// rate, ...), its country, its international form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace policy {

enum class NumberType : std::uint8_t {
  fixed_line,
  mobile,
  fixed_line_or_mobile,  // where the number alone cannot tell (the US, Canada)
  toll_free,
  premium_rate,
  shared_cost,
  voip,
  personal,
  pager,
  uan,  // one number for a company
  voicemail,
  unknown,  // what an invalid number has
};
constexpr int kNumberTypes = 12;

struct NumberKind {
  std::string e164;  // "+12175550123"
  bool valid = false;
  NumberType type = NumberType::unknown;
  std::string region;  // "US", "CA", "JM"; "ZZ" when the data places it nowhere
};

// `digits`: the area code, exchange and line, ten digits.
NumberKind classify_number(std::string_view digits);

// The country of the BBS's own area code (line 13 of the configuration):
// "US" when it is no three-digit area code the data places in a country.
std::string home_region(std::string_view local_area);

// The countries of the plan (calling code 1), as region codes.
const std::vector<std::string>& plan_regions();
bool is_plan_region(std::string_view region);

// "toll-free", "premium-rate", ...; the policy file's words.
const char* type_name(NumberType type);
bool type_from_name(std::string_view name, NumberType* type);

// A number as the sysop gives one to a command: ten digits with any of
// "()-. " between them, optionally after "1" or "+1". False when it is no
// such number; else *e164 is "+1" and the ten digits.
bool sysop_number(std::string_view text, std::string* e164);

}  // namespace policy
