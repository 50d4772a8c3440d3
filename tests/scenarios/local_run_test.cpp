// Whole local-mode runs of the door, from the program entry to the exit code,
// as a sysop at the console would drive them.
#include <gtest/gtest.h>

#include "app/flow.h"
#include "harness/harness.h"

namespace {

// The defaults give a caller who passes: the drop file's level of 100 is above the minimum of 10.
// Tests for a refusal change only the argument under test.
std::string config(int mode, const std::string& password = "CALLBACK", int passkey = 0,
                   int min_level = 10) {
  // The values are told apart by position alone, one to a CRLF line, so an added or dropped line
  // shifts everything after it. The arguments go in as mode, passkey, password, minimum level,
  // which is not the parameter order. The 212 near the end is the local area code.
  return ".\r\nExample BBS\r\n0\r\n4\r\n3F8\r\n" + std::to_string(mode) + "\r\n" +
         std::to_string(passkey) + "\r\n" + password + "\r\n" + std::to_string(min_level) +
         "\r\nACCESS.LST\r\nATDT\r\n0\r\n212\r\n3\r\n";
}

// A port of COM0: makes the run local, with no caller's line. As above, each value is known by its
// line, so the order must stay as it is.
std::string door_sys(const std::string& port = "COM0:", const std::string& name = "JOHN Q PUBLIC",
                     int level = 100, int minutes = 60) {
  const char* lines[] = {"2400", "8", "1", "N", "Y", "N", "N", "Y"};
  std::string s = port + "\r\n";
  for (const char* l : lines) s += std::string(l) + "\r\n";
  s += name + "\r\nSpringfield\r\n217-555-0100\r\n217-555-0199\r\nSECRET\r\n" +
       std::to_string(level) + "\r\n42\r\n12/20/26\r\n3600\r\n" + std::to_string(minutes) +
       "\r\nGR\r\n24\r\nN\r\n1\r\n1\r\n12/31/27\r\n17\r\nZ\r\n3\r\n12\r\n0\r\n9999\r\n01/01/70\r\n"
       "C:\\BBS\r\nC:\\BBS\\GEN\r\nSysop Sam\r\n";
  return s;
}

// Leaves out ACCESS.LST on purpose: a mode 1 test starts with no list unless it adds one.
harness::Options bbs(const std::string& cnf) {
  harness::Options opt;
  opt.files["RINGBAK.CNF"] = cnf;
  opt.files["DOOR.SYS"] = door_sys();
  opt.files["WELCOME"] = "Welcome to the callback door.\r\n";
  opt.files["precal"] = "Stand by for the call.\r\n";
  return opt;
}

// The arguments are a writable array and a list ending in null, as a real main would get them.
void entry(harness::World&) {
  char arg0[] = "RINGBAK";
  char* argv[] = {arg0, nullptr};
  ringbak_main(1, argv);
}

// Searches the text the transcript holds at the end, case and line breaks included. Prompts that
// may have gone by then are checked with local_saw, in runs that set watch_local.
bool shows(const harness::Transcript& t, const std::string& text) {
  return t.local_text().find(text) != std::string::npos;
}

TEST(LocalRun, DeclinedCallbackReturnsToTheBbs) {
  auto t = harness::run(bbs(config(0)),
                        [](harness::World& w) { w.on_local_screen("(Y/n)", "N\r"); }, entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_TRUE(shows(t, "\nRingbak v1.1\nCompile Date - 08/28/90\n")) << t.local_text();
  EXPECT_TRUE(shows(t, "Compile Date - 08/28/90"));
  EXPECT_TRUE(shows(t, "Returning to Example BBS."));
  // The status bar stays on rows 23 and 24.
  EXPECT_NE(t.row(23).find("JOHN Q PUBLIC"), std::string::npos) << t.local_text();
  EXPECT_NE(t.row(23).find("Local"), std::string::npos);
  EXPECT_NE(t.row(24).find("[End]=Keys"), std::string::npos);
}

// The re-check ignores case: "callback" matches the configured CALLBACK. The ten digits typed come
// back as (212)555-1234.
TEST(LocalRun, FullCallbackWithThePasswordAgain) {
  harness::Options opt = bbs(config(0));
  opt.watch_local = true;
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          w.on_local_screen("(Y/n)", "Y\r");
                          w.on_local_screen("number to call:", "2125551234\r");
                          w.on_local_screen("To Continue", " ");
                          w.on_local_screen("Please enter password:", "callback\r");
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_TRUE(t.local_saw("You will be called at (212)555-1234"));
  EXPECT_TRUE(t.local_saw("Please enter password:"));
  EXPECT_FALSE(t.local_saw("Wrong Password!"));
  EXPECT_TRUE(shows(t, "Returning to Example BBS.")) << t.local_text();
}

// A bare Enter at (Y/n) counts as yes. Running out of tries still ends with status 0 and the
// return message, unlike the refusals at the start, which give 157.
TEST(LocalRun, RecheckFailedFiveTimes) {
  harness::Options opt = bbs(config(0));
  opt.watch_local = true;
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          w.on_local_screen("(Y/n)", "\r");
                          w.on_local_screen("number to call:", "2125551234\r");
                          w.on_local_screen("To Continue", "\r");
                          for (int i = 0; i < 5; ++i) w.on_local_screen("password:", "WRONG\r");
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0);
  EXPECT_TRUE(t.local_saw(" Wrong Password!  Only 0 tries left."));
  EXPECT_TRUE(t.local_saw(" Sorry, you have failed to enter the correct password."));
  EXPECT_TRUE(shows(t, "Returning to Example BBS.")) << t.local_text();
}

// One row of the refusal table; empty keys mean the caller types nothing.
struct Refusal {
  const char* name;
  std::string cnf;
  std::string door_sys;
  const char* keys;
  const char* message;
};

TEST(LocalRun, RefusalsGoToTheSysopAloneWithStatus157) {
  // The drop file's level is 100, so a minimum of 200 refuses and 10 passes. Passkey 65 is the
  // character code of A: "B" fails, while "aPX" passes the key with its first letter and then
  // fails on PX against PW.
  const Refusal cases[] = {
      {"not on list", config(1), door_sys(), "", "Username Not in Access List"},
      {"level too low", config(2, "PW", 65, 200), door_sys(), "", "Security Level too Low for Ringbak"},
      {"no passkey", config(2, "PW", 65, 10), door_sys(), "", "Bad or No Passkey"},
      {"wrong passkey", config(2, "PW", 65, 10), door_sys(), "B", "Bad or No Passkey"},
      {"bad password", config(2, "PW", 65, 10), door_sys(), "aPX\r", "Bad Password!"},
  };
  for (const auto& c : cases) {
    harness::Options opt = bbs(c.cnf);
    opt.files["DOOR.SYS"] = c.door_sys;
    opt.collect = {"ACCESS.LST"};
    const std::string keys = c.keys;
    // The keys are sent one second into the run instead of after a prompt. The lambda holds its
    // own copy of them.
    auto t = harness::run(opt, [keys](harness::World& w) { w.keys_at(pc::kSecond, keys); }, entry);
    ASSERT_TRUE(t.exited) << c.name << ": " << t.failure;
    EXPECT_EQ(t.status, 157) << c.name;
    EXPECT_TRUE(shows(t, c.message)) << c.name << "\n" << t.local_text();
    EXPECT_FALSE(shows(t, "Returning to")) << c.name;
    EXPECT_TRUE(shows(t, "Compile Date - 08/28/90")) << c.name;
  }
}

// The new list holds one line, 9999, which does not name the caller, so the run that creates it
// still ends in a refusal.
TEST(LocalRun, AccessListCreatedWhenMissing) {
  harness::Options opt = bbs(config(1));
  opt.collect = {"ACCESS.LST"};
  auto t = harness::run(opt, nullptr, entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 157);
  EXPECT_EQ(t.files["ACCESS.LST"], "9999\r\n");
}

// Names match whatever their case. The tab before MARY SMITH cuts that line to nothing, so she is
// refused. Sysop gets in without being listed, and a last line with no line end still counts.
TEST(LocalRun, AccessListAdmitsTheNamedCallerUpToATab) {
  for (const auto& [name, admitted] : std::vector<std::pair<std::string, bool>>{
           {"JOHN Q PUBLIC", true}, {"john q public", true}, {"MARY SMITH", false},
           {"Sysop", true}, {"LAST LINE", true}}) {
    harness::Options opt = bbs(config(1));
    opt.files["ACCESS.LST"] = "John Q Public\r\n\tMARY SMITH\r\n";
    if (name == "LAST LINE") opt.files["ACCESS.LST"] = "SOMEONE\nLAST LINE";
    opt.files["DOOR.SYS"] = door_sys("COM0:", name);
    // A refused caller never reaches this question, so the N is typed only in the admitted runs.
    auto t = harness::run(opt, [](harness::World& w) { w.on_local_screen("(Y/n)", "N\r"); }, entry);
    ASSERT_TRUE(t.exited) << name << ": " << t.failure;
    EXPECT_EQ(t.status, admitted ? 0 : 157) << name << "\n" << t.local_text();
  }
}

// The minimum equals the caller's level of 100, which shows that the limit itself is admitted.
// Both the key and the password are typed in lower case.
TEST(LocalRun, PasskeyAndPasswordAdmit) {
  auto t = harness::run(bbs(config(2, "PW", 65, 100)),
                        [](harness::World& w) {
                          w.keys_at(pc::kSecond, "a");
                          w.on_local_screen(":", "pw\r");
                          w.on_local_screen("(Y/n)", "N\r");
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0) << t.local_text();
}

TEST(LocalRun, MissingDropFile) {
  // Built by hand because bbs() would add the DOOR.SYS that has to be missing here.
  harness::Options opt;
  opt.files["RINGBAK.CNF"] = config(0);
  auto t = harness::run(opt, nullptr, entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(shows(t, "Could Not Read DOOR.SYS")) << t.local_text();
}

}  // namespace
