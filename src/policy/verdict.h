// Whether a callback number may be dialed, and why not: the number's form,
// its kind and place against the policy, then (policy/record.h) the shared
// record's rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "policy/number_form.h"
#include "policy/number_kind.h"
#include "policy/policy_file.h"

namespace policy {

// How a caller's number is verified: called back, or sent a code by text
// message. Both are rows of the one record, judged by the same rules.
enum class Method : std::uint8_t { callback, sms };
// "callback", "sms": the record's and the closing line's word.
const char* method_name(Method m);
// The kinds of number a text message can reach.
constexpr std::uint32_t kTextTypes = (1u << static_cast<unsigned>(NumberType::mobile)) |
                                     (1u << static_cast<unsigned>(NumberType::fixed_line_or_mobile));

enum class Reason : std::uint8_t {
  none,
  // the form
  not_a_number,        // blanks or other characters left in the field
  no_such_area_code,   // three equal digits, or starting with 0 or 1
  area_service_code,   // an N11 area code
  exchange_0_or_1,     // would dial an operator or a prefix
  exchange_service_code,  // 911, 411, ...
  // the kind and place
  premium_rate,        // area code 900 or exchange 976: never dialed
  denied,              // a deny pattern
  invalid,             // no number in service, by the numbering data
  country,             // outside the countries called
  type,                // a kind of number not called
  // the record
  blocked,             // the sysop blocked it
  shared,              // verified for another caller, or being called for one
  number_limit,        // called back too often in 24 hours
  caller_limit,        // this caller had too many callbacks in 24 hours
  quiet_hours,         // not now
};

struct Verdict {
  bool allowed = true;
  Reason reason = Reason::none;
  std::string caller_text;  // one line the caller reads; empty when allowed
  std::string log_text;     // what the run log says, with the facts
  bool other_number_may_cure = false;  // another number could be called
  NumberKind kind;          // the number as the numbering data sees it
};

// Short stable words for the run log's closing line: "exchange-service-code".
const char* reason_name(Reason r);

// Judges the entry field's text ("(999)999-9999", as it ended) by its form,
// then its kind and place: the form first, then area code 900 and exchange
// 976 (never dialed, whatever the policy says), then an allow pattern
// (which passes the number), a deny pattern, the numbering data's validity,
// the countries and the kinds of number of the policy. `home` is the
// BBS's own country (home_region). A number for a text message must also be
// of a kind a text reaches (kTextTypes), and the caller's words say "sent"
// where a callback's say "called".
Verdict judge_number(const Policy& p, std::string_view field, std::string_view home,
                     Method method = Method::callback);

// A refusal by the record's rules, worded for the caller and the log.
Verdict record_refusal(Reason r, const std::string& log_text, const Policy& p,
                       Method method = Method::callback);

}  // namespace policy
