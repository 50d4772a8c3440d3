// The number's form as the entry field ends: which rule a number breaks,
// the position editing resumes on, and whether the bell goes with it.
#include <gtest/gtest.h>

#include "policy/number_form.h"

namespace {

using policy::FormRule;

struct Case {
  const char* what;
  const char* field;
  FormRule rule;
  int resume_at;
  bool bell;
};

const Case kCases[] = {
    // the rules the field always had, first and in their order
    {"a whole number", "(212)555-1234", FormRule::ok, 0, false},
    {"an empty field", "(   )   -    ", FormRule::not_a_digit, 2, true},
    {"a blank in the exchange", "(212)5 5-1234", FormRule::not_a_digit, 7, true},
    {"a blank at the end", "(212)555-123 ", FormRule::not_a_digit, 13, true},
    {"a letter in the area code", "(2B2)555-1234", FormRule::not_a_digit, 3, true},
    {"an area code of equal digits", "(222)555-1234", FormRule::equal_area_digits, 2, false},
    {"an area code of zeros", "(000)555-1234", FormRule::equal_area_digits, 2, false},
    {"an area code of ones", "(111)555-1234", FormRule::equal_area_digits, 2, false},
    {"a blank wins over equal digits", "(222)555-12 4", FormRule::not_a_digit, 12, true},
    {"a blank wins over a 911 exchange", "(217)911-12 4", FormRule::not_a_digit, 12, true},
    {"the punctuation is not looked at", "x212y555z1234", FormRule::ok, 0, false},
    {"a short text: the rest is blank", "(212)555-12", FormRule::not_a_digit, 12, true},
    {"a digit past the field", "(212)555-12345", FormRule::ok, 0, false},
    {"a letter past the field", "(212)555-1234x", FormRule::not_a_digit, 14, true},
    // two equal digits are a real area code
    {"area code 225", "(225)555-1234", FormRule::ok, 0, false},
    {"area code 255", "(255)555-1234", FormRule::ok, 0, false},
    {"area code 522", "(522)555-1234", FormRule::ok, 0, false},
    // the plan's rules for the area code
    {"area code starting 0", "(012)555-1234", FormRule::area_code_0_or_1, 2, true},
    {"area code starting 1", "(123)555-1234", FormRule::area_code_0_or_1, 2, true},
    {"area code 911", "(911)555-1234", FormRule::area_code_n11, 2, true},
    {"area code 211", "(211)555-1234", FormRule::area_code_n11, 2, true},
    {"area code 411", "(411)555-1234", FormRule::area_code_n11, 2, true},
    {"area code 311", "(311)555-1234", FormRule::area_code_n11, 2, true},
    {"area code 210 is no N11", "(210)555-1234", FormRule::ok, 0, false},
    {"area code 201 is no N11", "(201)555-1234", FormRule::ok, 0, false},
    // and for the exchange
    {"exchange 911: the emergency number", "(217)911-1234", FormRule::exchange_n11, 6, true},
    {"exchange 411: directory assistance", "(217)411-1234", FormRule::exchange_n11, 6, true},
    {"exchange 011: the international prefix", "(217)011-4420", FormRule::exchange_0_or_1, 6, true},
    {"exchange 0: the operator", "(217)055-1234", FormRule::exchange_0_or_1, 6, true},
    {"exchange 1: a long-distance prefix", "(217)155-1234", FormRule::exchange_0_or_1, 6, true},
    {"exchange 211", "(217)211-1234", FormRule::exchange_n11, 6, true},
    {"exchange 811", "(217)811-1234", FormRule::exchange_n11, 6, true},
    {"exchange 912 is ordinary", "(217)912-1234", FormRule::ok, 0, false},
    {"exchange 191 starts with 1", "(217)191-1234", FormRule::exchange_0_or_1, 6, true},
    {"exchange 111 starts with 1", "(217)111-1234", FormRule::exchange_0_or_1, 6, true},
    {"exchange 222 is ordinary", "(217)222-1234", FormRule::ok, 0, false},
    {"the area code's fault comes first", "(011)911-1234", FormRule::area_code_0_or_1, 2, true},
    {"line number 0911 is ordinary", "(217)555-0911", FormRule::ok, 0, false},
};

TEST(NumberForm, EachRuleResumesOnItsPosition) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const policy::FormCheck f = policy::check_number_form(c.field);
    EXPECT_EQ(policy::form_rule_name(f.rule), std::string(policy::form_rule_name(c.rule))) << c.field;
    EXPECT_EQ(f.resume_at, c.resume_at) << c.field;
    EXPECT_EQ(f.bell, c.bell) << c.field;
  }
}

TEST(NumberForm, TheDigitsOfTheField) {
  EXPECT_EQ(policy::field_digits("(217)555-0123"), "2175550123");
  // After five refusals the field may hold blanks: they stay, to be judged.
  EXPECT_EQ(policy::field_digits("(   )   -    "), "          ");
  EXPECT_EQ(policy::field_digits("(21"), "21        ");
}

}  // namespace
