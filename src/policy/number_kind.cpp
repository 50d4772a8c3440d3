#include "policy/number_kind.h"

#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <list>

namespace policy {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

const PhoneNumberUtil& util() { return *PhoneNumberUtil::GetInstance(); }

NumberType from_library(PhoneNumberUtil::PhoneNumberType t) {
  switch (t) {
    case PhoneNumberUtil::FIXED_LINE: return NumberType::fixed_line;
    case PhoneNumberUtil::MOBILE: return NumberType::mobile;
    case PhoneNumberUtil::FIXED_LINE_OR_MOBILE: return NumberType::fixed_line_or_mobile;
    case PhoneNumberUtil::TOLL_FREE: return NumberType::toll_free;
    case PhoneNumberUtil::PREMIUM_RATE: return NumberType::premium_rate;
    case PhoneNumberUtil::SHARED_COST: return NumberType::shared_cost;
    case PhoneNumberUtil::VOIP: return NumberType::voip;
    case PhoneNumberUtil::PERSONAL_NUMBER: return NumberType::personal;
    case PhoneNumberUtil::PAGER: return NumberType::pager;
    case PhoneNumberUtil::UAN: return NumberType::uan;
    case PhoneNumberUtil::VOICEMAIL: return NumberType::voicemail;
    case PhoneNumberUtil::UNKNOWN: break;
  }
  return NumberType::unknown;
}

constexpr const char* kTypeNames[kNumberTypes] = {
    "fixed-line", "mobile", "fixed-line-or-mobile", "toll-free", "premium-rate", "shared-cost",
    "voip",       "personal", "pager",              "uan",       "voicemail",    "unknown"};

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

NumberKind classify_number(std::string_view digits) {
  NumberKind k;
  k.e164 = "+1" + std::string(digits);
  k.region = "ZZ";
  if (digits.size() != 10 || !all_digits(digits)) return k;
  PhoneNumber n;
  if (util().Parse(k.e164, "US", &n) != PhoneNumberUtil::NO_PARSING_ERROR) return k;
  util().Format(n, PhoneNumberUtil::E164, &k.e164);
  util().GetRegionCodeForNumber(n, &k.region);
  k.valid = util().IsValidNumber(n);
  k.type = k.valid ? from_library(util().GetNumberType(n)) : NumberType::unknown;
  return k;
}

std::string home_region(std::string_view local_area) {
  if (local_area.size() != 3 || !all_digits(local_area) || local_area[0] < '2' ||
      (local_area[1] == '1' && local_area[2] == '1'))
    return "US";
  // The data places an area code by whole numbers: the first of a few
  // ordinary subscriber numbers in it that it knows.
  for (const char* rest : {"2345678", "5550100", "4567890", "2000000"}) {
    const NumberKind k = classify_number(std::string(local_area) + rest);
    if (k.valid && k.region != "ZZ") return k.region;
  }
  return "US";
}

const std::vector<std::string>& plan_regions() {
  static const std::vector<std::string> regions = [] {
    std::list<std::string> l;
    util().GetRegionCodesForCountryCallingCode(1, &l);
    return std::vector<std::string>(l.begin(), l.end());
  }();
  return regions;
}

bool is_plan_region(std::string_view region) {
  const auto& r = plan_regions();
  return std::find(r.begin(), r.end(), region) != r.end();
}

const char* type_name(NumberType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < std::size(kTypeNames) ? kTypeNames[i] : "unknown";
}

bool type_from_name(std::string_view name, NumberType* type) {
  for (int i = 0; i < kNumberTypes - 1; ++i)
    if (name == kTypeNames[i]) {
      *type = static_cast<NumberType>(i);
      return true;
    }
  return false;
}

bool sysop_number(std::string_view text, std::string* e164) {
  std::string d;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '+') {
    if (i + 1 >= text.size() || text[i + 1] != '1') return false;
    i += 2;
    d = "1";
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      d += c;
    else if (c != '(' && c != ')' && c != '-' && c != '.' && c != ' ')
      return false;
  }
  if (d.size() == 11 && d[0] == '1') d.erase(0, 1);
  if (d.size() != 10) return false;
  *e164 = "+1" + d;
  return true;
}

}  // namespace policy
