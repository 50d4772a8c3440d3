// Which numbers the door would call: the numbering data's judgement of a
// table of numbers against the default policy and against one that allows
// more, and the door's own rules that no policy lifts.
#include <gtest/gtest.h>

#include "policy/policy_file.h"
#include "policy/verdict.h"
#include "policy_rig.h"

namespace {

using policy::Reason;

struct Case {
  const char* what;
  const char* field;
  Reason by_default;  // none: called
  Reason wider;
  const char* region;  // as the data places it
};

const Case kCases[] = {
    {"local", "(217)555-0123", Reason::none, Reason::none, "US"},
    {"long distance", "(312)555-0234", Reason::none, Reason::none, "US"},
    {"Canada", "(416)555-0199", Reason::country, Reason::none, "CA"},
    {"Jamaica", "(876)555-0199", Reason::country, Reason::none, "JM"},
    {"the Dominican Republic", "(809)555-0199", Reason::country, Reason::country, "DO"},
    {"premium rate: area code 900", "(900)555-0199", Reason::premium_rate, Reason::premium_rate, "US"},
    {"premium rate: exchange 976", "(217)976-5555", Reason::premium_rate, Reason::premium_rate, "US"},
    {"toll free", "(800)555-1234", Reason::type, Reason::none, "US"},
    {"personal", "(500)555-0199", Reason::type, Reason::type, "US"},
    {"no such area code", "(542)555-0199", Reason::invalid, Reason::none, "ZZ"},
    {"a line the data knows no number for", "(340)234-5678", Reason::invalid, Reason::invalid, "VI"},
    {"denied by a pattern", "(312)555-0188", Reason::none, Reason::denied, "US"},
    {"allowed over a deny pattern", "(312)555-0199", Reason::none, Reason::none, "US"},
    {"the form wins over an allow pattern", "(217)911-1234", Reason::exchange_service_code,
     Reason::exchange_service_code, "ZZ"},
    {"an operator call", "(217)011-4420", Reason::exchange_0_or_1, Reason::exchange_0_or_1, "ZZ"},
    {"blanks left after five refusals", "(217)55 -    ", Reason::not_a_number, Reason::not_a_number, "ZZ"},
    {"an N11 area code", "(411)555-0123", Reason::area_service_code, Reason::area_service_code, "ZZ"},
    {"three equal digits", "(222)555-0123", Reason::no_such_area_code, Reason::no_such_area_code, "ZZ"},
};

class Verdicts : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("ALLOW.LST",
                  "; numbers the data does not know yet\n"
                  "542555*\n"
                  "3125550199   ; the co-sysop\n"
                  "900555*      ; never: premium rate stays refused\n"
                  "217976*\n"
                  "217911*      ; never: the form wins\n");
    folder_.write("DENY.LST", "31255501*\n");
    const std::string ini = folder_.write(
        "RINGBAK.INI",
        "[numbers]\n"
        "countries = home, CA JM\n"
        "types = fixed-line mobile fixed-line-or-mobile toll-free premium-rate\n"
        "allow_list = ALLOW.LST\n"
        "deny_list = DENY.LST\n");
    std::string error;
    ASSERT_TRUE(policy::load_policy(ini, true, &wider_, &error)) << error;
  }

  policy_test::Folder folder_;
  policy::Policy defaults_;
  policy::Policy wider_;
};

TEST_F(Verdicts, TheDefaultPolicyAndAWiderOne) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const bool wide : {false, true}) {
      const policy::Verdict v = policy::judge_number(wide ? wider_ : defaults_, c.field, "US");
      const Reason want = wide ? c.wider : c.by_default;
      EXPECT_EQ(policy::reason_name(v.reason), std::string(policy::reason_name(want)))
          << c.field << (wide ? " (wider)" : " (default)") << ": " << v.log_text;
      EXPECT_EQ(v.allowed, want == Reason::none) << c.field;
      EXPECT_EQ(v.allowed, v.caller_text.empty()) << c.field << ": " << v.caller_text;
      EXPECT_FALSE(v.log_text.empty()) << c.field;
      // No refusal of a number's form or kind is past curing by another.
      EXPECT_EQ(v.other_number_may_cure, !v.allowed) << c.field;
      if (std::string(c.region) != "ZZ") {
        EXPECT_EQ(v.kind.region, c.region) << c.field;
      }
    }
  }
}

TEST_F(Verdicts, WhatTheCallerAndTheLogAreTold) {
  const policy::Verdict e = policy::judge_number(defaults_, "(217)911-1234", "US");
  EXPECT_EQ(e.caller_text, "That is a service number, not a telephone number");
  const policy::Verdict t = policy::judge_number(defaults_, "(800)555-1234", "US");
  EXPECT_EQ(t.caller_text, "Toll-free numbers are not called back");
  EXPECT_NE(t.log_text.find("+18005551234"), std::string::npos) << t.log_text;
  EXPECT_NE(t.log_text.find("toll-free"), std::string::npos) << t.log_text;
  const policy::Verdict d = policy::judge_number(wider_, "(312)555-0188", "US");
  EXPECT_NE(d.log_text.find("DENY.LST line 1"), std::string::npos) << d.log_text;
  const policy::Verdict a = policy::judge_number(wider_, "(312)555-0199", "US");
  EXPECT_NE(a.log_text.find("ALLOW.LST line 3"), std::string::npos) << a.log_text;
  EXPECT_EQ(a.kind.e164, "+13125550199");
}

// A number for a text message: the same rules, of a kind a text reaches
// (mobile, or fixed-line-or-mobile where the data cannot tell), and the
// caller's words about sending rather than calling.
TEST_F(Verdicts, ForATextMessage) {
  struct Text {
    const char* field;
    bool wide;
    Reason reason;
    const char* caller;
    const char* log;  // part of the log's words
  } cases[] = {
      {"(217)555-0123", false, Reason::none, "", "fixed-line-or-mobile in US"},
      {"(800)555-1234", true, Reason::type, "A code can only be sent to a mobile number",
       "a toll-free number, a kind a text message does not reach"},
      {"(800)555-1234", false, Reason::type, "A code can only be sent to a mobile number", "a kind not called"},
      {"(900)555-0199", true, Reason::premium_rate, "Codes are not sent to premium-rate numbers", "premium rate"},
      {"(416)555-0199", false, Reason::country, "That number is in a country this BBS does not send codes to", "in CA"},
      {"(312)555-0188", true, Reason::denied, "That number may not be used on this BBS", "DENY.LST line 1"},
      {"(217)911-1234", false, Reason::exchange_service_code, "That is a service number, not a telephone number",
       "N11"},
      {"(542)555-0199", true, Reason::none, "", "allowed by 542555*"},
  };
  for (const Text& c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.wide ? " (wider)" : ""));
    const policy::Verdict v = policy::judge_number(c.wide ? wider_ : defaults_, c.field, "US", policy::Method::sms);
    EXPECT_EQ(policy::reason_name(v.reason), std::string(policy::reason_name(c.reason))) << v.log_text;
    EXPECT_EQ(v.caller_text, c.caller);
    EXPECT_NE(v.log_text.find(c.log), std::string::npos) << v.log_text;
  }
}

// The BBS's own country comes from its area code; US when that is none.
TEST(HomeRegion, FromTheLocalAreaCode) {
  const struct {
    const char* area;
    const char* region;
  } cases[] = {{"217", "US"}, {"416", "CA"}, {"604", "CA"}, {"876", "JM"}, {"809", "DO"},
               {"", "US"},    {"21", "US"},  {"abc", "US"}, {"911", "US"}, {"555", "US"}, {"2175", "US"}};
  for (const auto& c : cases) EXPECT_EQ(policy::home_region(c.area), c.region) << "'" << c.area << "'";
  // A Canadian BBS calls Canada by default, and not the US.
  const policy::Policy p;
  EXPECT_TRUE(policy::judge_number(p, "(416)555-0199", "CA").allowed);
  EXPECT_EQ(policy::judge_number(p, "(217)555-0123", "CA").reason, Reason::country);
}

TEST(SysopNumber, TheFormsACommandTakes) {
  const struct {
    const char* text;
    const char* e164;  // nullptr: refused
  } cases[] = {{"2175550123", "+12175550123"},     {"(217)555-0123", "+12175550123"},
               {"217-555-0123", "+12175550123"},   {"217.555.0123", "+12175550123"},
               {"+12175550123", "+12175550123"},   {"1 217 555 0123", "+12175550123"},
               {"+1 (217) 555-0123", "+12175550123"}, {"555-0123", nullptr},
               {"+442075550123", nullptr},         {"21755501234", nullptr},
               {"217555012x", nullptr},            {"", nullptr},
               {"+", nullptr}};
  for (const auto& c : cases) {
    std::string e164;
    const bool ok = policy::sysop_number(c.text, &e164);
    EXPECT_EQ(ok, c.e164 != nullptr) << "'" << c.text << "'";
    if (ok && c.e164) {
      EXPECT_EQ(e164, c.e164) << c.text;
    }
  }
}

}  // namespace
