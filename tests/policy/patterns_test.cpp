// Number patterns and their list files.
#include <gtest/gtest.h>

#include "policy/patterns.h"
#include "policy_rig.h"

namespace {

TEST(Patterns, Matching) {
  const struct {
    const char* pattern;
    const char* digits;
    bool matches;
  } cases[] = {
      {"900*", "9005550199", true},      {"900*", "2129005550", false},   {"???976*", "2179765555", true},
      {"???976*", "9762175555", false},  {"*", "2175550123", true},        {"2175550123", "2175550123", true},
      {"2175550123", "2175550124", false}, {"217555012", "2175550123", false}, {"??????????", "2175550123", true},
      {"?????????", "2175550123", false}, {"*0123", "2175550123", true},    {"*0124", "2175550123", false},
      {"2*3", "2175550123", true},       {"2*2*3", "2175550123", true},    {"2*9*3", "2175550123", false},
      {"**5*", "2175550123", true},      {"*55*55*", "2175550123", false}, {"*5?0*", "2175550123", true},
      {"217*0123", "2170123", true},     {"217*", "217", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(policy::pattern_matches(c.pattern, c.digits), c.matches) << c.pattern << " " << c.digits;
}

TEST(Patterns, WhatIsNoPattern) {
  const struct {
    const char* pattern;
    const char* says;  // nullptr: a pattern
  } cases[] = {
      {"900*", nullptr},
      {"???976*", nullptr},
      {"**********", nullptr},
      {"2175550123", nullptr},
      {"", "an empty pattern"},
      {"(900)*", "'(900)*' is no pattern (digits, * and ? only)"},
      {"900-*", "is no pattern"},
      {"12175550123", "can never match"},
      {"???????????", "can never match"},
      {"*********************************", "more than 32 characters"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(policy::check_pattern(c.pattern, &why), c.says == nullptr) << c.pattern;
    if (c.says) {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
}

TEST(Patterns, AListFileOfPatternsAndComments) {
  policy::PatternList list;
  std::string error;
  ASSERT_TRUE(policy::parse_pattern_list("; blocked numbers\r\n"
                                         "\r\n"
                                         "   900*   \r\n"
                                         "\t???976*\t; premium exchanges\r\n"
                                         ";2175550123\n"
                                         "2175550199",
                                         "BLOCK.LST", &list, &error))
      << error;
  EXPECT_EQ(list.file, "BLOCK.LST");
  ASSERT_EQ(list.patterns.size(), 3u);
  EXPECT_EQ(list.patterns[0].text, "900*");
  EXPECT_EQ(list.patterns[0].line, 3);
  EXPECT_EQ(list.patterns[1].text, "???976*");
  EXPECT_EQ(list.patterns[1].line, 4);
  EXPECT_EQ(list.patterns[2].line, 6);
  const policy::Pattern* m = policy::first_match(list, "2179765555");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->line, 4);
  EXPECT_EQ(policy::first_match(list, "2175550123"), nullptr);

  const struct {
    const char* text;
    const char* error;
  } faults[] = {
      {"900*\n900* 976*\n", "BLOCK.LST line 2: one pattern a line, not '900* 976*' (a comment starts with ;)"},
      {"\n\n\n1-900-*\n", "BLOCK.LST line 4: '1-900-*' is no pattern (digits, * and ? only)"},
      {"900* premium\n", "BLOCK.LST line 1: one pattern a line"},
  };
  for (const auto& f : faults) {
    EXPECT_FALSE(policy::parse_pattern_list(f.text, "BLOCK.LST", &list, &error)) << f.text;
    EXPECT_EQ(error.rfind(f.error, 0), 0u) << error;
  }
}

TEST(Patterns, AListFileIsARegularFileOfBoundedSize) {
  policy_test::Folder f;
  f.write("BIG.LST", std::string(policy::kPatternFileLimit + 1, '\n'));
  policy::PatternList list;
  std::string error;
  EXPECT_FALSE(policy::load_pattern_list(f / "BIG.LST", &list, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  EXPECT_FALSE(policy::load_pattern_list(f.path(), &list, &error));
  EXPECT_NE(error.find("a folder"), std::string::npos) << error;
}

}  // namespace
