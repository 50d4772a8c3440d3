// A refused caller on line is told nothing: the reason and the banner go to
// the sysop's screen, and the caller has seen only the door start's clear
// screen (and, at the password stage, the prompt and the field's echo).
#include <gtest/gtest.h>

#include <string>

#include "harness/harness.h"
#include "scenarios/remote_bbs.h"

namespace {

using remote_bbs::access_config;

struct Refusal {
  const char* what;
  std::string cnf;
  const char* list;   // the access list, when there is one
  const char* typed;  // what the caller types once the door has started
  const char* message;
  const char* caller_got;
};

TEST(RemoteRefusal, TheCallerGetsNothingOfTheReasonOrTheBanner) {
  const Refusal cases[] = {
      {"not on the list", access_config(1), "SOMEONE ELSE\r\n", "", "Username Not in Access List",
       "\x1b[2J"},
      {"the list created", access_config(1), nullptr, "", "Username Not in Access List", "\x1b[2J"},
      {"level too low", access_config(2, 65, 200), nullptr, "A", "Security Level too Low for Ringbak",
       "\x1b[2J"},
      {"no passkey", access_config(2), nullptr, "", "Bad or No Passkey", "\x1b[2J"},
      {"wrong passkey", access_config(2), nullptr, "B", "Bad or No Passkey", "\x1b[2J"},
      {"bad password", access_config(2), nullptr, "APX\r", "Bad Password!",
       "\x1b[2J:\x1b[0;1;37m  \x1b[1D\x1b[1D..\r\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    harness::Options opt = remote_bbs::remote();
    opt.files["RINGBAK.CNF"] = c.cnf;
    if (c.list) opt.files["ACCESS.LST"] = c.list;
    const std::string typed = c.typed;
    const auto t = harness::run(
        opt,
        [typed](harness::World& w) {
          if (!typed.empty()) w.script->at(pc::kSecond).type(*w.caller, typed, 100 * pc::kMillisecond);
        },
        remote_bbs::entry);
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(t.status, 157);
    EXPECT_NE(t.local_text().find(c.message), std::string::npos) << t.local_text();
    EXPECT_NE(t.local_text().find("Compile Date - 08/28/90"), std::string::npos) << t.local_text();
    EXPECT_EQ(t.caller_bytes, c.caller_got);
  }
}

}  // namespace
