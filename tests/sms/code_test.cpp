// The caller's code: six digits, each code as likely as another, from the
// system's random source and nothing weaker.
#include "sms/code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A source that gives these 32-bit numbers in turn, then fails.
sms::RandomSource draws(std::vector<std::uint32_t> v) {
  return [v, i = std::size_t{0}](void* buf, std::size_t n) mutable {
    if (i >= v.size() || n != sizeof(std::uint32_t)) return false;
    std::memcpy(buf, &v[i++], n);
    return true;
  };
}

TEST(Code, DrawsBecomeCodes) {
  struct Case {
    const char* label;
    std::vector<std::uint32_t> draws;
    const char* code;  // null: none
  } cases[] = {
      {"zero", {0}, "000000"},
      {"leading zeros kept", {42}, "000042"},
      {"a million wraps to zero", {1000000}, "000000"},
      {"the last accepted draw", {4293999999u}, "999999"},
      // From here on the lowest codes would come once more than the rest.
      {"the first refused draw, then one more", {4294000000u, 7}, "000007"},
      {"the highest draw refused", {4294967295u, 123456}, "123456"},
      {"refused until the source fails", {4294967295u, 4294500000u}, nullptr},
      {"a source that fails at once", {}, nullptr},
      {"refused sixty-four times", std::vector<std::uint32_t>(64, 4294967295u), nullptr},
  };
  for (const Case& c : cases) {
    sms::Code code;
    code.fill('x');
    const bool got = sms::new_code(code, draws(c.draws));
    EXPECT_EQ(got, c.code != nullptr) << c.label;
    if (c.code)
      EXPECT_STREQ(code.data(), c.code) << c.label;
    else
      EXPECT_EQ(std::string(code.data()), "") << c.label << ": no code, not part of one";
  }
}

TEST(Code, FromTheSystem) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    sms::Code code;
    ASSERT_TRUE(sms::new_code(code));
    const std::string s = code.data();
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos) << s;
    seen.insert(s);
  }
  // Among fifty random codes one repeat comes about one run in 800, two
  // hardly ever: more is no random source.
  EXPECT_GE(seen.size(), 48u);
}

}  // namespace
