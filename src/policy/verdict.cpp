#include "policy/verdict.h"

namespace policy {
namespace {

Verdict refuse(Reason r, std::string caller, std::string log, bool cure) {
  Verdict v;
  v.allowed = false;
  v.reason = r;
  v.caller_text = std::move(caller);
  v.log_text = std::move(log);
  v.other_number_may_cure = cure;
  return v;
}

// How the caller hears of a kind of number that is not called.
const char* type_words(NumberType t) {
  switch (t) {
    case NumberType::toll_free: return "Toll-free numbers are not called back";
    case NumberType::premium_rate: return "Premium-rate numbers are not called back";
    case NumberType::shared_cost: return "Shared-cost numbers are not called back";
    case NumberType::voip: return "Internet phone numbers are not called back";
    case NumberType::personal: return "Personal (follow-me) numbers are not called back";
    case NumberType::pager: return "Pager numbers are not called back";
    case NumberType::uan: return "Company switchboard numbers are not called back";
    case NumberType::voicemail: return "Voicemail numbers are not called back";
    case NumberType::mobile: return "Mobile numbers are not called back";
    case NumberType::fixed_line:
    case NumberType::fixed_line_or_mobile: return "Home and office numbers are not called back";
    case NumberType::unknown: break;
  }
  return "That kind of number is not called back";
}

// The caller's words for a text message's refusal.
const char* for_text(Reason r) {
  switch (r) {
    case Reason::premium_rate: return "Codes are not sent to premium-rate numbers";
    case Reason::denied:
    case Reason::blocked: return "That number may not be used on this BBS";
    case Reason::country: return "That number is in a country this BBS does not send codes to";
    case Reason::type: return "A code can only be sent to a mobile number";
    case Reason::number_limit: return "That number has been used too often today";
    case Reason::caller_limit: return "You have asked too often today; try again tomorrow";
    default: return nullptr;
  }
}

Verdict worded(Verdict v, Method m) {
  if (m == Method::sms && !v.allowed)
    if (const char* w = for_text(v.reason)) v.caller_text = w;
  return v;
}

Verdict form_refusal(const FormCheck& f, std::string_view field) {
  const std::string as_typed = "the number " + std::string(field);
  switch (f.rule) {
    case FormRule::ok: break;
    case FormRule::not_a_digit:
      return refuse(Reason::not_a_number, "That is not a whole telephone number",
                    as_typed + " is not ten digits (position " + std::to_string(f.resume_at) + ")", true);
    case FormRule::equal_area_digits:
    case FormRule::area_code_0_or_1:
      return refuse(Reason::no_such_area_code, "There is no such area code",
                    as_typed + ": no such area code (" + form_rule_name(f.rule) + ")", true);
    case FormRule::area_code_n11:
      return refuse(Reason::area_service_code, "That is a service code, not an area code",
                    as_typed + ": the area code is a service code (N11)", true);
    case FormRule::exchange_0_or_1:
      return refuse(Reason::exchange_0_or_1, "A telephone number never starts with 0 or 1",
                    as_typed + ": the exchange starts with 0 or 1 (operator or prefix)", true);
    case FormRule::exchange_n11:
      return refuse(Reason::exchange_service_code, "That is a service number, not a telephone number",
                    as_typed + ": the exchange is a service code (N11)", true);
  }
  return {};
}

}  // namespace

const char* method_name(Method m) { return m == Method::sms ? "sms" : "callback"; }

const char* reason_name(Reason r) {
  switch (r) {
    case Reason::none: return "none";
    case Reason::not_a_number: return "not-a-number";
    case Reason::no_such_area_code: return "no-such-area-code";
    case Reason::area_service_code: return "area-service-code";
    case Reason::exchange_0_or_1: return "exchange-0-or-1";
    case Reason::exchange_service_code: return "exchange-service-code";
    case Reason::premium_rate: return "premium-rate";
    case Reason::denied: return "denied";
    case Reason::invalid: return "invalid";
    case Reason::country: return "country";
    case Reason::type: return "type";
    case Reason::blocked: return "blocked";
    case Reason::shared: return "shared";
    case Reason::number_limit: return "number-limit";
    case Reason::caller_limit: return "caller-limit";
    case Reason::quiet_hours: return "quiet-hours";
  }
  return "?";
}

Verdict judge_number(const Policy& p, std::string_view field, std::string_view home, Method method) {
  const FormCheck form = check_number_form(field);
  if (form.rule != FormRule::ok) return form_refusal(form, field);
  const std::uint32_t types = method == Method::sms ? p.types & kTextTypes : p.types;
  const std::string digits = field_digits(field);
  const NumberKind kind = classify_number(digits);
  Verdict v;
  const std::string number = kind.e164;
  // Premium services, whatever the data or the policy says of them: the
  // data takes a 976 exchange for an ordinary number.
  const bool area_900 = digits.compare(0, 3, "900") == 0;
  if (area_900 || digits.compare(3, 3, "976") == 0) {
    v = refuse(Reason::premium_rate, "Premium-rate numbers are not called back",
               number + ": " + (area_900 ? "area code 900" : "exchange 976") + " is premium rate", true);
  } else if (const Pattern* a = first_match(p.allow, digits)) {
    v.log_text = number + ": allowed by " + a->text + " (" + p.allow.file + " line " + std::to_string(a->line) + ")";
  } else if (const Pattern* d = first_match(p.deny, digits)) {
    v = refuse(Reason::denied, "That number may not be called from this BBS",
               number + ": denied by " + d->text + " (" + p.deny.file + " line " + std::to_string(d->line) + ")",
               true);
  } else if (!kind.valid) {
    v = refuse(Reason::invalid, "That number is not in service",
               number + ": not a valid number by the numbering data", true);
  } else if (!p.allows_country(kind.region, home)) {
    v = refuse(Reason::country, "That number is in a country this BBS does not call",
               number + ": in " + kind.region + ", a country not called", true);
  } else if (!(types & type_bit(kind.type))) {
    const bool by_text = method == Method::sms && (p.types & type_bit(kind.type));
    v = refuse(Reason::type, type_words(kind.type),
               number + ": a " + type_name(kind.type) + " number, a kind " +
                   (by_text ? "a text message does not reach" : "not called"),
               true);
  } else {
    v.log_text = number + ": " + type_name(kind.type) + " in " + kind.region;
  }
  v.kind = kind;
  return worded(std::move(v), method);
}

Verdict record_refusal(Reason r, const std::string& log_text, const Policy& p, Method method) {
  if (method == Method::sms) {
    if (r == Reason::quiet_hours) {
      const QuietHours q = p.quiet.value_or(QuietHours{});
      return refuse(r, "Codes are not sent between " + clock_text(q.start) + " and " + clock_text(q.end), log_text,
                    false);
    }
    Verdict v = record_refusal(r, log_text, p, Method::callback);
    return worded(std::move(v), method);
  }
  switch (r) {
    case Reason::blocked:
      return refuse(r, "That number may not be called from this BBS", log_text, true);
    case Reason::shared:
      return refuse(r, "That number is in use by another account", log_text, true);
    case Reason::number_limit:
      return refuse(r, "That number has been called back too often today", log_text, true);
    case Reason::caller_limit:
      return refuse(r, "You have had too many callbacks today; try again tomorrow", log_text, false);
    case Reason::quiet_hours: {
      const QuietHours q = p.quiet.value_or(QuietHours{});
      return refuse(r, "Calls are not made between " + clock_text(q.start) + " and " + clock_text(q.end),
                    log_text, false);
    }
    default:
      break;
  }
  return refuse(r, "That number cannot be called back", log_text, true);
}

}  // namespace policy
