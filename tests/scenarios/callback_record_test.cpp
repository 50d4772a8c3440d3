// The record of callbacks and the sysop's policy in whole runs: the record
// shared by the runs of a BBS (one number, two callers; a number's limit),
// quiet hours on the virtual clock, a record that cannot be used, a policy
// file with a fault, and the drop file's level after a verified callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/program.h"
#include "scenarios/remote_bbs.h"
#include "sim/script.h"

namespace {

using namespace remote_bbs;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

bool has_dial(const harness::Transcript& t) {
  for (const std::string& c : t.modem_commands)
    if (c.rfind("ATD", 0) == 0) return true;
  return false;
}

// A folder of the test's own for a record that outlives the runs.
class SharedFolder {
 public:
  SharedFolder() {
    char tmpl[] = "/tmp/ringbak-shared-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
  }
  ~SharedFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  std::string record() const { return path_ + "/RINGBAK.DB"; }
  std::string policy(const std::string& more = "") const {
    return more + "[record]\npath = " + record() + "\n";
  }

 private:
  std::string path_;
};

harness::Options bbs_for(const std::string& name) {
  harness::Options opt = remote();
  std::string& drop = opt.files["DOOR.SYS"];
  drop.replace(drop.find("JOHN Q PUBLIC"), 13, name);
  return opt;
}

// The caller types each number in turn; the last one is called back and
// answered, and the password given.
void calls_back_at(harness::World& w, const std::vector<std::string>& numbers) {
  w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
  for (const std::string& n : numbers) caller_types_number(w, n);
  w.modem->add_callee(numbers.back().substr(3), sim::Callee::answers(*w.caller, 2));
  w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
  w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, "CALLBACK\r");
}

TEST(CallbackRecord, TwoCallersOnOneNumber) {
  SharedFolder shared;
  const std::string ini = shared.policy();
  const auto john = harness::run(bbs_for("JOHN Q PUBLIC"), [&](harness::World& w) {
    use_policy(ini);
    calls_back_at(w, {"2125551234"});
  }, entry);
  ASSERT_TRUE(john.exited) << john.failure;
  EXPECT_EQ(john.closing().at("outcome"), "verified") << john.log_text();

  // Mary gives John's number first: it is his, verified.
  const auto mary = harness::run(bbs_for("MARY JONES"), [&](harness::World& w) {
    use_policy(ini);
    calls_back_at(w, {"2125551234", "2125550142"});
    record_rows_at_end(w, shared.record());
  }, entry);
  ASSERT_TRUE(mary.exited) << mary.failure;
  EXPECT_NE(mary.caller_bytes.find("\r\n That number is in use by another account.\r\n"), std::string::npos)
      << mary.caller_bytes;
  EXPECT_NE(mary.log_text().find("(shared): +12125551234: verified for JOHN Q PUBLIC"), std::string::npos)
      << mary.log_text();
  EXPECT_EQ(mary.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5550142"}));
  EXPECT_EQ(mary.values.at("rows"),
            "JOHN Q PUBLIC +12125551234 verified 1\n"
            "MARY JONES +12125550142 verified 1\n");
}

TEST(CallbackRecord, TheFourthCallbackToOneNumberIsRefused) {
  SharedFolder shared;
  const std::string ini = shared.policy("[calls]\nper_caller = none\n");
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto t = harness::run(remote(), [&](harness::World& w) {
      use_policy(ini);
      if (run < 4) {
        calls_back_at(w, {"2125551234"});
      } else {
        w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
        caller_types_number(w, "2125551234");
        w.script->when_caller_gets(*w.caller, "number to call:").hang_up(*w.caller);
      }
      record_rows_at_end(w, shared.record());
    }, entry);
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(has_dial(t), run < 4);
    EXPECT_EQ(count(t.values.at("rows"), "verified"), static_cast<std::size_t>(std::min(run, 3)));
    if (run == 4) {
      EXPECT_NE(t.caller_bytes.find("\r\n That number has been called back too often today.\r\n"), std::string::npos)
          << t.caller_bytes;
      EXPECT_NE(t.log_text().find("(number-limit): +12125551234: called back 3 times in 24 hours (limit 3)"),
                std::string::npos)
          << t.log_text();
    }
  }
}

// However the run ends once its number was taken, the row says so: the
// sysop's F8, a hang-up before the dial, a failed dial.
TEST(CallbackRecord, TheRowIsFinishedHoweverTheRunEnds) {
  struct Case {
    const char* what;
    std::function<void(harness::World&)> script;
    const char* row;
  };
  const auto asks = [](harness::World& w) {
    w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
    caller_types_number(w, "2125551234");
  };
  const Case cases[] = {
      {"the sysop sends the caller back at the re-check",
       [&](harness::World& w) {
         asks(w);
         w.modem->add_callee("5551234", sim::Callee::answers(*w.caller, 2));
         w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
         w.script->when_caller_gets(*w.caller, "password:").press(sim::keys::kF8);
       },
       "JOHN Q PUBLIC +12125551234 sent-back 1\n"},
      {"the caller hangs up at the pre-call screen",
       [&](harness::World& w) {
         asks(w);
         w.script->when_caller_sees(*w.caller, "To Continue").hang_up(*w.caller);
       },
       "JOHN Q PUBLIC +12125551234 lost-carrier 0\n"},
      {"every dial fails",
       [&](harness::World& w) {
         asks(w);
         w.modem->add_callee("5551234", sim::Callee::busy());
         w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
         w.script->when_local_shows("Please enter password:").press(sim::keys::kF8);
       },
       "JOHN Q PUBLIC +12125551234 dial-failed 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = harness::run(remote(), [&](harness::World& w) {
      c.script(w);
      record_rows_at_end(w);
    }, entry);
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(t.values.at("rows"), c.row) << t.log_text();
  }
}

TEST(CallbackRecord, QuietHoursOnTheVirtualClock) {
  struct Case {
    const char* what;
    int hour, minute;
    pc::Nanos typing_after;  // from the number prompt
    bool exempt;             // the caller's level is exempt from the call rules
    bool called;
  };
  const Case cases[] = {
      {"at ten at night", 22, 0, 0, false, false},
      {"at eight in the morning", 8, 0, 0, false, true},
      {"just before the quiet hours", 20, 58, 0, false, true},
      {"typed once the quiet hours began", 20, 59, 90 * pc::kSecond, false, false},
      {"an exempt caller at night", 22, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::Options opt = remote();
    opt.hour = c.hour;
    opt.minute = c.minute;
    const std::string ini =
        std::string("[calls]\nquiet_hours = 21:00-08:00\n") + (c.exempt ? "exempt_level = 100\n" : "");
    const auto t = harness::run(opt, [&](harness::World& w) {
      use_policy(ini);
      w.modem->add_callee("5551234", sim::Callee::answers(*w.caller, 2));
      w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
      w.script->when_caller_sees(*w.caller, "number to call:").after(c.typing_after).type(*w.caller, "2125551234\r");
      w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
      w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, "CALLBACK\r");
    }, entry);
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(has_dial(t), c.called);
    EXPECT_EQ(t.closing().at("outcome"), c.called ? "verified" : "refused-number") << t.log_text();
    if (!c.called) {
      // No other number would do: the run ends at the first.
      EXPECT_NE(t.caller_bytes.find("\r\n Calls are not made between 21:00 and 08:00.\r\n"), std::string::npos);
      EXPECT_EQ(count(t.caller_bytes, "number to call:"), 1u);
      EXPECT_TRUE(t.modem_commands.empty());
    }
  }
}

// Another process holds the record's write lock for as long as this
// process lives: made in the child, before the door opens anything.
void lock_record_from_another_process(harness::World&) {
  int ready[2], alive[2];
  if (::pipe(ready) != 0 || ::pipe(alive) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready[1] && fd != alive[0]) ::close(fd);
    { policy::Record made = policy::Record::open("RINGBAK.DB", policy::Record::Mode::write, nullptr); }
    sqlite3* db = nullptr;
    char ok = sqlite3_open("RINGBAK.DB", &db) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK
                  ? 'y'
                  : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char c;
    while (::read(alive[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(alive[0]);
  char ok = 'n';
  if (::read(ready[0], &ok, 1) != 1 || ok != 'y') harness::record("lock", "not held");
  ::close(ready[0]);
  ::fcntl(alive[1], F_SETFD, FD_CLOEXEC);
}

// The record is there but is made read-only for the door's user.
void read_only_record(harness::World&) {
  { policy::Record made = policy::Record::open("RINGBAK.DB", policy::Record::Mode::write, nullptr); }
  ::chmod("RINGBAK.DB", 0444);
  if (!harness::run_unprivileged({"RINGBAK.DB"})) harness::record("user", "cannot become an ordinary user");
}

struct Headless {
  harness::Transcript t;
  std::string err;
  std::string log;
};

// The program as a node runs it, headless, with the demo line's caller on
// COM2 (who asks for the callback at 2125551234 and answers it).
Headless run_node(std::map<std::string, std::string> files, const std::vector<std::string>& args,
                  const std::function<void(harness::World&)>& before = nullptr) {
  harness::Options opt;
  opt.files = std::move(files);
  if (!opt.files.count("RINGBAK.CNF")) opt.files["RINGBAK.CNF"] = config();
  if (!opt.files.count("DOOR.SYS")) opt.files["DOOR.SYS"] = door_sys("COM2:");
  opt.files["WELCOME"] = "Welcome.\r\n";
  opt.collect = {"RINGBAK.LOG", "DOOR.SYS"};
  Headless h;
  h.t = harness::run(opt, [&](harness::World& w) {
    harness::keep_stderr(w);
    if (before) before(w);
  }, [&args](harness::World& w) {
    std::vector<std::string> a{"--headless", "--com2=sim"};
    a.insert(a.end(), args.begin(), args.end());
    harness::run_program(w, a);
  });
  if (h.t.values.count("stderr")) h.err = h.t.values.at("stderr");
  if (h.t.files.count("RINGBAK.LOG")) h.log = h.t.files.at("RINGBAK.LOG");
  return h;
}

std::map<std::string, std::string> closing(const std::string& log) {
  const auto at = log.rfind(": end outcome=");
  if (at == std::string::npos) return {};
  return harness::log_fields(log.substr(at + 6, log.find('\n', at) - at - 6));
}

TEST(CallbackRecord, ARecordThatCannotBeUsedIsOneWarningAndTheCallbackGoesOn) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::function<void(harness::World&)> before;
    const char* why;
  };
  const Case cases[] = {
      {"its folder is not there", {{"RINGBAK.INI", "[record]\npath = nowhere/RINGBAK.DB\n"}}, nullptr,
       "/RINGBAK.DB cannot be made: No such file or directory"},
      {"read-only", {}, read_only_record, "RINGBAK.DB cannot be written (no permission, or a read-only file system)"},
      {"locked by another process", {}, lock_record_from_another_process,
       "RINGBAK.DB is locked by another process for longer than the door waits"},
      {"damaged", {{"RINGBAK.DB", std::string(4096, 'x')}}, nullptr, "RINGBAK.DB is damaged (file is not a database)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Headless h = run_node(c.files, {}, c.before);
    ASSERT_TRUE(h.t.exited) << h.t.failure;
    EXPECT_EQ(h.t.values.count("lock"), 0u);
    EXPECT_EQ(h.t.values.count("user"), 0u);
    EXPECT_EQ(h.t.status, 0) << h.err << h.log;
    const auto f = closing(h.log);
    ASSERT_FALSE(f.empty()) << h.log;
    EXPECT_EQ(f.at("outcome"), "verified") << h.log;
    // Standard error: the warning, then the run's one line.
    const auto first_end = h.err.find('\n');
    ASSERT_NE(first_end, std::string::npos) << h.err;
    const std::string warning = h.err.substr(0, first_end);
    EXPECT_EQ(warning.rfind("ringbak: ", 0), 0u) << h.err;
    EXPECT_NE(warning.find(c.why), std::string::npos) << h.err;
    EXPECT_NE(warning.find("this callback is neither checked against it nor recorded"), std::string::npos);
    EXPECT_EQ(h.err.substr(first_end + 1).rfind("ringbak: callback verified: JOHN Q PUBLIC at (212)555-1234", 0), 0u)
        << h.err;
    EXPECT_EQ(count(h.err, "\n"), 2u) << h.err;
    EXPECT_EQ(count(h.log, c.why), 1u) << h.log;
  }
}

// The drop file's level after the run, line 15 of DOOR.SYS.
std::string level_of(const std::string& drop) {
  std::size_t at = 0;
  for (int line = 1; line < 15; ++line) at = drop.find('\n', at) + 1;
  return drop.substr(at, drop.find('\r', at) - at);
}

TEST(CallbackRecord, TheVerifiedLevelIsWrittenBackOnlyAfterAVerifiedCallback) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::vector<std::string> console;  // keys the sysop types at the prompts, in local mode
    const char* outcome;
    const char* level;  // line 15 afterwards; it was 100
  };
  const std::map<std::string, std::string> local = {{"DOOR.SYS", door_sys("COM0:")}};
  const Case cases[] = {
      {"verified", {"--verified-level=200"}, {}, {}, "verified", "200"},
      {"verified, the caller's level already higher", {"--verified-level=50"}, {}, {}, "verified", "100"},
      {"verified, without the option", {}, {}, {}, "verified", "100"},
      {"a refused number", {"--verified-level=200"}, {{"RINGBAK.INI", "[calls]\nquiet_hours = 00:00-23:59\n"}}, {},
       "refused-number", "100"},
      {"verified at the console", {"--verified-level=200"}, local,
       {"(Y/n)", "Y\r", "number to call:", "2125551234\r", "To Continue", " ", "password:", "CALLBACK\r"},
       "verified", "200"},
      {"declined at the console", {"--verified-level=200"}, local, {"(Y/n)", "N\r"}, "declined", "100"},
      {"the re-check failed at the console", {"--verified-level=200"}, local,
       {"(Y/n)", "Y\r", "number to call:", "2125551234\r", "To Continue", " ", "password:", "NO\rNO\rNO\rNO\rNO\r"},
       "recheck-failed", "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Headless h = run_node(c.files, c.args, [&c](harness::World& w) {
      for (std::size_t i = 0; i + 1 < c.console.size(); i += 2)
        w.script->when_local_shows(c.console[i]).press_text(c.console[i + 1]);
    });
    ASSERT_TRUE(h.t.exited) << h.t.failure;
    const auto f = closing(h.log);
    ASSERT_FALSE(f.empty()) << h.log;
    EXPECT_EQ(f.at("outcome"), c.outcome) << h.log;
    const std::string before = c.files.count("DOOR.SYS") ? c.files.at("DOOR.SYS") : door_sys("COM2:");
    const std::string after = h.t.files.at("DOOR.SYS");
    EXPECT_EQ(level_of(after), c.level);
    // Every other byte as it was.
    std::string expected = before;
    expected.replace(expected.find("\r\n100\r\n") + 2, 3, c.level);
    EXPECT_EQ(after, expected);
  }
}

// A fault in the policy file is the run's one line, naming the file and the
// line, before anything is drawn on the sysop's terminal.
TEST(CallbackRecord, APolicyFileFaultEndsTheRunBeforeAnythingIsDrawn) {
  harness::Options opt;
  opt.files = {{"RINGBAK.CNF", config()},
               {"DOOR.SYS", door_sys("COM0:")},
               {"RINGBAK.INI", "; the sysop's policy\n[calls]\nper_number = 2\nper_nmber = 2\n"}};
  opt.collect = {"RINGBAK.LOG"};
  const auto t = harness::run(opt, [](harness::World& w) {
    auto* con = new harness::Console(w.machine, 24, 80);
    w.at_end.push_back([con] {
      con->read();
      harness::record("output", con->output());
    });
  }, [](harness::World& w) { harness::run_program(w, {"RINGBAK.CNF"}); });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 1);
  const std::string out = t.values.count("output") ? t.values.at("output") : "";
  const std::string said = "RINGBAK.INI line 4: unknown key 'per_nmber' in [calls] (exit 1)\r\n";
  EXPECT_EQ(out.rfind("ringbak: ", 0), 0u) << out;
  ASSERT_GE(out.size(), said.size()) << out;
  EXPECT_EQ(out.substr(out.size() - said.size()), said) << out;
  EXPECT_EQ(count(out, "\n"), 1u) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "drawn: " << out;
  const auto f = closing(t.files.at("RINGBAK.LOG"));
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.at("outcome"), "error");
  EXPECT_NE(f.at("reason").find("RINGBAK.INI line 4: unknown key"), std::string::npos);
}

}  // namespace
