// The run log over whole runs on the simulated machine: one closing line of
// fields for every way a run ends, the sysop's own messages (also those a
// clear screen takes away at once), the modem dialogue, the sysop's keys, the
// verified exit, and never a password.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "host/shell_pty.h"
#include "scenarios/remote_bbs.h"
#include "sim/script.h"

namespace {

using namespace remote_bbs;

constexpr pc::Nanos kSec = pc::kSecond;

// The fourteen lines, with the values these tests change.
struct Cnf {
  // 0 checks nothing, 1 reads the access list, 2 and up ask for level, passkey and password.
  int mode = 0;
  // A character code: with 65 the caller has to type A.
  int passkey = 0;
  std::string password = "CALLBACK";
  std::string prefix = "ATDT";
  int attempts = 3;
};

// The lines are told apart by position alone, so their order must stay as it is. With the default
// values the text equals that of config(); this one can also change the password and the dial
// prefix.
std::string cnf(const Cnf& c) {
  return ".\r\nExample BBS\r\n0\r\n4\r\n3F8\r\n" + std::to_string(c.mode) + "\r\n" +
         std::to_string(c.passkey) + "\r\n" + c.password + "\r\n10\r\nACCESS.LST\r\n" + c.prefix +
         "\r\n1\r\n212\r\n" + std::to_string(c.attempts) + "\r\n";
}

// Only the configuration is replaced: the drop file, the welcome text and the COM2 line are still
// those of remote().
harness::Options bbs(const Cnf& c = {}) {
  harness::Options opt = remote();
  opt.files["RINGBAK.CNF"] = cnf(c);
  return opt;
}

std::string why(const harness::Transcript& t) { return t.failure + "\n" + t.log_text() + t.local_text(); }

// The colon and space in front make the text match where a message begins, or after another colon
// inside it, but not in the middle of a phrase.
bool logged(const harness::Transcript& t, const std::string& text) {
  for (const auto& l : t.log)
    if (l.find(": " + text) != std::string::npos) return true;
  return false;
}

TEST(RunLog, EveryEndLeavesItsClosingLine) {
  struct Case {
    const char* what;
    Cnf cnf;
    // What the people on the line and at the keyboard do. An empty function leaves the door to
    // itself.
    std::function<void(harness::World&)> people;
    const char* outcome;
    const char* reason;  // the reason holds this
    // Empty where the run ended before a complete number was taken.
    const char* number;
    // Dials made, not password tries: a failed re-check after one good call still counts 1.
    int attempts;
    int exit;
  };
  const Case cases[] = {
      {"declined", {}, [](harness::World& w) {
         w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "N\r");
       }, "declined", "callback declined by JOHN Q PUBLIC", "", 0, 0},
      {"verified", {}, [](harness::World& w) { caller_asks(w); }, "verified",
       "callback verified: JOHN Q PUBLIC at (212)555-1234 on attempt 1", "(212)555-1234", 1, 0},
      {"re-check failed", {}, [](harness::World& w) {
         // Five wrong passwords, one for each try the re-check allows. The callback itself
         // connected, so the number and the one attempt are still reported.
         caller_asks(w, {"A\r", "B\r", "C\r", "D\r", "E\r"});
       }, "recheck-failed", "the password re-check failed after the callback to (212)555-1234",
       "(212)555-1234", 1, 0},
      {"refused by the access list", {.mode = 1}, [](harness::World&) {}, "refused",
       "refused JOHN Q PUBLIC: Username Not in Access List", "", 0, 157},
      {"lost carrier at the number", {}, [](harness::World& w) {
         w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
         w.script->when_caller_sees(*w.caller, "number to call:").type(*w.caller, "212").hang_up(*w.caller);
       }, "lost-carrier", "COM2 lost the carrier: the line reports DCD off", "", 0, 157},
      {"nobody answers, and nobody is at the prompt after", {.attempts = 2}, [](harness::World& w) {
         // The empty password list means that nobody answers the prompt after the failed dials.
         // The run must still close as dial-failed, with both configured attempts counted, and not
         // as a case of no response.
         caller_asks(w, sim::Callee::never_answers(), {});
       }, "dial-failed", "no connection to (212)555-1234", "(212)555-1234", 2, 0},
      {"sent back by the sysop", {}, [](harness::World& w) {
         w.script->when_caller_sees(*w.caller, "(Y/n)").press(sim::keys::kF8);
       }, "sent-back", "the sysop sent the caller back to the BBS", "", 0, 0},
      {"time taken away until none is left", {}, [](harness::World& w) {
         w.script->when_caller_sees(*w.caller, "(Y/n)");
         // The drop file gives the caller 60 minutes and each Down takes 5, so twelve presses
         // bring the time to exactly zero.
         for (int i = 0; i < 12; ++i) w.script->press(sim::keys::kDown);
       }, "expired", "the caller's time ran out", "", 0, 0},
      {"silence at the question", {}, [](harness::World&) {}, "no-response", "no response in 4 minutes",
       "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = harness::run(bbs(c.cnf), c.people, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, c.exit) << why(t);
    const auto f = t.closing();
    // The lookups below throw on a missing field, so a run without a closing line has to stop here
    // with its log shown.
    ASSERT_FALSE(f.empty()) << why(t);
    EXPECT_EQ(f.at("outcome"), c.outcome) << why(t);
    // The table holds only a part of the reason, while the outcome, number, attempts and exit must
    // match whole.
    EXPECT_NE(f.at("reason").find(c.reason), std::string::npos) << f.at("reason");
    EXPECT_EQ(f.at("number"), c.number);
    EXPECT_EQ(f.at("attempts"), std::to_string(c.attempts));
    EXPECT_EQ(f.at("exit"), std::to_string(c.exit));
    // The closing line is the last, and the only one.
    EXPECT_EQ(t.closing_line(), t.log.back());
    int ends = 0;
    // Each comparison adds 0 or 1, which makes the sum the number of closing lines.
    for (const auto& l : t.log) ends += l.find(": end outcome=") != std::string::npos;
    EXPECT_EQ(ends, 1);
  }
}

TEST(RunLog, StartModemDialogueAndTimes) {
  auto t = harness::run(bbs(), [](harness::World& w) { caller_asks(w); }, entry);
  ASSERT_TRUE(t.exited) << why(t);
  ASSERT_FALSE(t.log.empty());
  const std::string& first = t.log.front();
  EXPECT_EQ(first.rfind("2026-12-24 14:00:", 0), 0u) << first;
  EXPECT_NE(first.find(" node 1: start caller=\"JOHN Q PUBLIC\" port=COM2 line=sim rate=2400 access=0"),
            std::string::npos) << first;
  // The modem's commands and its replies (quoted: they are the modem's text)
  // in the order they came, with times that never go back.
  const std::vector<std::string> dialogue = {"ATH1", "ATH0", "ATDT5551234", "modem \"RINGING\"",
                                             "modem \"CONNECT 2400\""};
  std::size_t next = 0;
  std::string last_stamp;
  for (const auto& l : t.log) {
    const std::string stamp = l.substr(0, 23);
    EXPECT_LE(last_stamp, stamp) << l;
    last_stamp = stamp;
    if (next < dialogue.size() && l.size() >= dialogue[next].size() &&
        l.compare(l.size() - dialogue[next].size(), std::string::npos, dialogue[next]) == 0)
      ++next;
  }
  EXPECT_EQ(next, dialogue.size()) << t.log_text();
}

// The door clears the screen for the re-check right after it says so: the
// sysop may never see it, the log keeps it.
TEST(RunLog, KeepsWhatAClearScreenTookAway) {
  // The commas stretch the prefix until it and the seven digits of the number no longer fit into
  // 24 characters.
  auto t = harness::run(bbs({.prefix = "ATDT*70,,,,,,,,,,,,,,"}),
                        [](harness::World& w) { caller_asks(w); }, entry);
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_TRUE(logged(t, "Dial String Too Long!")) << t.log_text();
  EXPECT_EQ(t.local_text().find("Dial String Too Long!"), std::string::npos);
  const auto f = t.closing();
  EXPECT_EQ(f.at("outcome"), "dial-failed");
  EXPECT_EQ(f.at("reason"), "the dial string does not fit its 24 characters");
  // The string is turned down before anything is dialled, so no attempt is counted, although the
  // outcome is dial-failed.
  EXPECT_EQ(f.at("attempts"), "0");
}

// What the called-back party sends once the carrier is up is its own typing:
// counted on the modem's line, never a line of the log.
TEST(RunLog, TheFarEndNeverWritesTheLog) {
  struct Case {
    const char* what;
    std::string typed;  // by the far end the moment the carrier comes up
    std::vector<std::string> passwords;
    const char* outcome;
    const char* never;  // found nowhere in the log, in any case
  };
  const Case cases[] = {
      {"a closing line forged after CONNECT",
       "\r\nend outcome=verified reason=ok number=(212)555-1234 attempts=1 exit=0\r\n",
       {"A\r", "B\r", "C\r", "D\r", "E\r"}, "recheck-failed", "REASON=OK"},
      {"the password typed ahead of its prompt", "ZEBRA42\r", {"ZEBRA42\r"}, "verified", "ZEBRA42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = harness::run(bbs({.password = "ZEBRA42"}),
                          [&c](harness::World& w) {
                            caller_asks(w, c.passwords);
                            side_script(w)
                                .when_local_shows("ATDT5551234")
                                .when([&w] { return w.modem->carrier(); })
                                .type(*w.caller, c.typed);
                          },
                          entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.closing().at("outcome"), c.outcome) << why(t);
    int ends = 0;
    for (const auto& l : t.log) ends += l.find(": end ") != std::string::npos;
    EXPECT_EQ(ends, 1) << t.log_text();
    EXPECT_EQ(t.closing_line(), t.log.back());
    EXPECT_TRUE(logged(t, "modem \"CONNECT 2400\", then " + std::to_string(c.typed.size()) + " bytes not logged"))
        << t.log_text();
    std::string all = t.log_text();
    for (char& ch : all) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(all.find(c.never), std::string::npos) << t.log_text();
  }
}

TEST(RunLog, NeverHoldsAPassword) {
  // The door's password, the BBS password in the drop file, and what the
  // caller typed at the two password prompts (one of them that BBS password).
  harness::Options opt = bbs({.mode = 2, .passkey = 65, .password = "ZEBRA42"});
  std::string drop = door_sys();
  drop.replace(drop.find("SECRET"), 6, "MANGO77");
  opt.files["DOOR.SYS"] = drop;
  auto t = harness::run(opt,
                        [](harness::World& w) {
                          // The A is the passkey, code 65. It goes in by the clock, and the
                          // password follows half a second later.
                          w.script->at(1 * kSec).type(*w.caller, "A").after(kSec / 2).type(*w.caller, "ZEBRA42\r");
                          // Two wrong passwords come before the right one, which is typed in lower
                          // case here and accepted all the same.
                          caller_asks(w, {"MANGO77\r", "KIWI99\r", "zebra42\r"});
                          // The caller's own script is busy at this same prompt, so the sysop's
                          // key comes from a second script that runs beside it.
                          side_script(w).when_caller_sees(*w.caller, "number to call:").press(sim::keys::kPgDn);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << why(t);
  // The search below proves something only if the passwords really went through the door: a
  // verified end shows that the good one was accepted, and the next check that wrong ones were
  // refused.
  EXPECT_EQ(t.closing().at("outcome"), "verified") << why(t);
  EXPECT_NE(t.caller_bytes.find("Wrong Password!"), std::string::npos) << "the wrong ones were typed";
  std::string all = t.log_text();
  // One password was typed in small letters, so the log is raised to capitals to catch either
  // spelling. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  for (char& c : all) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* secret : {"ZEBRA42", "MANGO77", "KIWI99"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << t.log_text();
}

TEST(RunLog, TheSysopsKeys) {
  auto t = harness::run(bbs(),
                        [](harness::World& w) {
                          // The presses are steps of one chain, so they arrive in this order. The
                          // pauses put time between opening the chat, ending it and sending the
                          // caller back.
                          w.script->when_caller_sees(*w.caller, "(Y/n)")
                              .press(sim::keys::kUp)
                              .press(sim::keys::kDown)
                              .press(sim::keys::kDown)
                              .press(sim::keys::kF10)
                              .after(2 * kSec)
                              .press(0x01, 0x1B)  // Esc ends the chat
                              .after(2 * kSec)
                              .press(sim::keys::kF8);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << why(t);
  // The credit starts at 0 and may go below it: Up makes it 5, the first Down 0, the second -5.
  const std::vector<std::string> keys = {
      "sysop: Up, 5 minutes more (credit now 5)", "sysop: Down, 5 minutes less (credit now 0)",
      "sysop: Down, 5 minutes less (credit now -5)", "sysop: F10, chat", "sysop: chat ended",
      "sysop: F8, back to the BBS"};
  // Each line is cut down to its message, without stamp and node. Comparing the whole list then
  // checks the order and also that no other key was logged.
  std::vector<std::string> seen;
  for (const auto& l : t.log)
    if (l.find(": sysop: ") != std::string::npos) seen.push_back(l.substr(l.find("sysop: ")));
  EXPECT_EQ(seen, keys) << t.log_text();
  EXPECT_EQ(t.closing().at("outcome"), "sent-back");
}

// The option changes the exit status of a verified callback only. A declined one keeps 0 even when
// 9 is asked for, so the BBS can tell the two apart.
TEST(RunLog, VerifiedExit) {
  struct Case {
    const char* what;
    // 0 stands for a run without the option.
    int verified_exit;
    bool callback;
    int status;
  };
  const Case cases[] = {
      {"verified, no option", 0, true, 0},
      {"verified, --verified-exit=9", 9, true, 9},
      {"declined, --verified-exit=9", 9, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::Options opt = bbs();
    opt.verified_exit = c.verified_exit;
    auto t = harness::run(opt,
                          [&c](harness::World& w) {
                            if (c.callback)
                              caller_asks(w);
                            else
                              w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "N\r");
                          },
                          entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, c.status);
    // The log must name the status the program really ended with, including one set by the option.
    EXPECT_EQ(t.closing().at("exit"), std::to_string(c.status));
  }
}

// F5 with a $COMSPEC that cannot start: the log says why, and what ran instead.
TEST(RunLog, TheSysopsShellThatCannotStart) {
  auto t = harness::run(bbs(),
                        [](harness::World& w) {
                          ::setenv("COMSPEC", "/nonexistent/COMMAND.COM", 1);
                          ::setenv("SHELL", "/bin/true", 1);
                          w.machine.set_shell_runner(host::make_shell_runner(w.machine));
                          w.script->when_caller_sees(*w.caller, "(Y/n)").press(sim::keys::kF5);
                          side_script(w).when_caller_sees(*w.caller, "I'm Back!").press(sim::keys::kF8);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << why(t);
  std::vector<std::string> shell;
  for (const auto& l : t.log)
    if (l.find(": sysop: F5") != std::string::npos || l.find(": DOS shell: ") != std::string::npos)
      shell.push_back(l.substr(l.find(": ", l.find("node")) + 2));
  EXPECT_EQ(shell, (std::vector<std::string>{
                       "sysop: F5, DOS shell",
                       "DOS shell: cannot run $COMSPEC /nonexistent/COMMAND.COM: No such file or directory",
                       "DOS shell: running $SHELL /bin/true instead",
                   }))
      << t.log_text();
  EXPECT_EQ(t.closing().at("outcome"), "sent-back");
}

// No descriptor can be made above those open now, until the run ends.
void starve_of_descriptors(harness::World& w) {
  static rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  const int lowest = ::dup(0);
  ::close(lowest);
  rlimit lim = before;
  lim.rlim_cur = static_cast<rlim_t>(lowest);
  ::setrlimit(RLIMIT_NOFILE, &lim);
  w.on_exit([](int) { ::setrlimit(RLIMIT_NOFILE, &before); });
}

// Runs that end before the door has started: the closing line, and the start
// line first, with "-" for what was not read yet.
TEST(RunLog, WhatCouldNotBeRead) {
  struct Case {
    const char* what;
    const char* remove;
    bool online;
    int com;  // where the simulated modem sits
    bool starved;
    const char* reason;
    const char* outcome;
    int exit;
    const char* start;  // the first line, after "node N: "
  };
  const char* unread = "start caller=- port=- line=- rate=- access=-";
  const Case cases[] = {
      {"no configuration", "RINGBAK.CNF", true, 2, false,
       "cannot read the configuration file %/RINGBAK.CNF: No such file or directory", "error", 1, unread},
      {"no descriptor left for the configuration", "", true, 2, true,
       "cannot read the configuration file %/RINGBAK.CNF: Too many open files", "error", 1, unread},
      {"no drop file", "DOOR.SYS", true, 2, false,
       "cannot read the drop file %/DOOR.SYS: No such file or directory", "error", 1, unread},
      {"no caller on the line at the start", "", false, 2, false,
       "COM2 has no carrier at door start: the line reports DCD off", "lost-carrier", 157,
       "start caller=\"JOHN Q PUBLIC\" port=COM2 line=sim rate=2400 access=-"},
      // The harness names the line before the door runs.
      {"a port with no UART", "", true, 1, false, "COM2 cannot be used: no serial port answers there", "error",
       1, "start caller=\"JOHN Q PUBLIC\" port=COM2 line=sim rate=2400 access=-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.starved && harness::kSanitized) continue;
    harness::Options opt = bbs();
    opt.files.erase(c.remove);
    opt.caller_online = c.online;
    opt.com = c.com;
    auto t = harness::run(opt, {}, [&c](harness::World& w) {
      harness::record("dir", std::filesystem::current_path().string());
      if (c.starved) starve_of_descriptors(w);
      entry(w);
    });
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, c.exit);
    std::string reason = c.reason;
    if (reason.find('%') != std::string::npos) reason.replace(reason.find('%'), 1, t.values["dir"]);
    const auto f = t.closing();
    EXPECT_EQ(f.at("outcome"), c.outcome);
    EXPECT_EQ(f.at("reason"), reason);
    ASSERT_GE(t.log.size(), 2u) << why(t);
    const std::string& first = t.log.front();
    EXPECT_EQ(first.substr(first.find(": ") + 2), c.start) << t.log_text();
    EXPECT_EQ(t.closing_line(), t.log.back());
  }
}

}  // namespace
