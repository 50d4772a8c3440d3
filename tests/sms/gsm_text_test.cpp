// Which texts go to the modem as they are, and how any text is made so.
#include "sms/gsm_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GsmText, WhatIsSentAsItIs) {
  struct Case {
    std::string text;
    bool ok;
    const char* why = "";
  } cases[] = {
      {"Your code for Example BBS is 042917.", true},
      {"A-Z a-z 0-9 !\"#%&'()*+,-./:;<=>?", true},
      {"two\nlines", true},
      {"", true},
      {std::string(160, 'x'), true},
      {std::string(161, 'x'), false, "161 characters, more than one message holds (160)"},
      {"mail@example", false, "character 5 (@) is not in the GSM alphabet as sent"},
      {"$5", false, "character 1 ($) is not in the GSM alphabet as sent"},
      {"a_b", false, "character 2 (_) is not in the GSM alphabet as sent"},
      {"[x]", false, "character 1 ([) is not in the GSM alphabet as sent"},
      {"{~|^\\`}", false, "character 1 ({) is not in the GSM alphabet as sent"},
      {"CR\r", false, "character 3 (0x0D) is not in the GSM alphabet as sent"},
      {"end\x1A", false, "character 4 (0x1A) is not in the GSM alphabet as sent"},
      {"stop\x1B", false, "character 5 (0x1B) is not in the GSM alphabet as sent"},
      {std::string("nul\0", 4), false, "character 4 (0x00) is not in the GSM alphabet as sent"},
      {"caf\xC3\xA9", false, "character 4 (0xC3) is not in the GSM alphabet as sent"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(sms::sendable(c.text, &why), c.ok) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(GsmText, AnyTextMadeSendable) {
  struct Case {
    const char* label;
    std::string text;
    std::string out;
    std::size_t replaced;
  } cases[] = {
      {"sendable already", "Code 123456 for Example BBS.", "Code 123456 for Example BBS.", 0},
      {"line ends and tabs", "a\r\nb\rc\nd\te", "a\nb\nc\nd e", 0},
      {"accents taken off", "Z\xC3\xB6" "e's Caf\xC3\xA9 Stra\xC3\x9F" "e \xC3\x91" "and\xC3\xBA",
       "Zoe's Cafe Strasse Nandu", 5},
      {"signs the alphabet lacks", "@home $5 a_b [x] ~", "?home ?5 a?b ?x? ?", 6},
      {"controls", "a\x1A" "b\x1B" "c", "a?b?c", 2},
      {"a character beyond Latin-1", "\xE2\x82\xAC" "5 \xF0\x9F\x98\x80", "?5 ?", 2},
      {"broken UTF-8", "a\xC3" "b\xFF" "c\xE2\x82", "a?b?c?", 3},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(sms::make_sendable(c.text, &out), c.replaced) << c.label;
    EXPECT_EQ(out, c.out) << c.label;
    EXPECT_TRUE(sms::sendable(out)) << c.label;
  }
}

}  // namespace
