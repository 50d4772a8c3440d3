// The text a caller is sent: the sysop's words checked once, and the BBS's
// name and the code put in, always within one message.
#include "sms/message.h"

#include <gtest/gtest.h>

#include <string>

#include "sms/gsm_text.h"

namespace {

TEST(Message, WhatATextMayBe) {
  struct Case {
    std::string text;
    const char* why;  // empty: it may
  } cases[] = {
      {sms::kDefaultMessage, ""},
      {"{code}", ""},
      {"{code} {code} for {bbs} and {bbs}", ""},
      {"Your code: {code}\nKeep it to yourself.", ""},
      {"Welcome to {bbs}", "the message has no {code}: the caller would get no code"},
      {"", "the message has no {code}: the caller would get no code"},
      {"{Code}", "'{Code}' is no place for a value: the message takes {bbs} (the BBS's name) and {code}"},
      {"{code} {", "'{' is no place for a value: the message takes {bbs} (the BBS's name) and {code}"},
      {"{code} }", "'}' is no place for a value: the message takes {bbs} (the BBS's name) and {code}"},
      {"{code} ~", "character 8 of the message ('~') is not one a text message carries as it is"},
      {"{code}\tgo", "character 7 of the message (byte 0x09) is not one"},
      {"{code} " + std::string(153, 'a'), ""},
      {"{code} " + std::string(154, 'a'), "the message is 161 characters with its code, more than the 160"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const bool ok = sms::check_message(c.text, &why);
    EXPECT_EQ(ok, std::string(c.why).empty()) << why;
    if (!ok) {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
  }
}

TEST(Message, TheNameAndTheCodePutIn) {
  struct Case {
    std::string text;
    std::string bbs;
    std::string sent;
  } cases[] = {
      {sms::kDefaultMessage, "Ringbak Example BBS",
       "Ringbak Example BBS: your code is 123456. It is valid for 10 minutes."},
      {"{code} is your code for {bbs}", "Café Ñandú", "123456 is your code for Cafe Nandu"},
      {"{bbs}: {code}", "The \x1b[2J BBS", "The ??2J BBS: 123456"},
      {"{bbs}: {code}", "   ", ": 123456"},
      // A name too long for the room left is cut; the code never is.
      {"{code} " + std::string(140, 'x') + " {bbs}", "Ringbak Example BBS",
       "123456 " + std::string(140, 'x') + " Ringbak Exam"},
      {"{bbs} {code} {bbs}", std::string(200, 'N'), std::string(76, 'N') + " 123456 " + std::string(76, 'N')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(sms::check_message(c.text, nullptr));
    const std::string sent = sms::compose_message(c.text, c.bbs, "123456");
    EXPECT_EQ(sent, c.sent);
    std::string why;
    EXPECT_TRUE(sms::sendable(sent, &why)) << why;
  }
}

}  // namespace
