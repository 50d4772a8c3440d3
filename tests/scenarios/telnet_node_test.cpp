// A telnet node as the program's own wiring meets it, on the virtual clock:
// DOOR32.SYS naming the caller's connection (a socket the BBS hands over,
// or standard input), the sysop's console never handed to a caller, a
// descriptor the BBS did not hand over, and the code kept off the log, the
// sysop's screen and standard error.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/telnet_demo.h"
#include "harness/harness.h"
#include "harness/program.h"
#include "scenarios/telnet_bbs.h"
#include "sim/gsm_modem.h"
#include "sim/lent_line.h"

namespace {

using telnet_bbs::door32;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

harness::Options node_files(const std::string& drop, const std::string& policy) {
  harness::Options opt;
  opt.files["RINGBAK.CNF"] = remote_bbs::config();
  opt.files["DOOR32.SYS"] = drop;
  opt.files["WELCOME"] = "Welcome.\r\n";
  if (!policy.empty()) opt.files["RINGBAK.INI"] = policy;
  opt.collect = {"RINGBAK.LOG"};
  opt.watch_local = true;
  return opt;
}

std::string closing_of(const std::string& log, const std::string& field) {
  const auto at = log.rfind(": end outcome=");
  if (at == std::string::npos) return "(no closing line)";
  const auto f = harness::log_fields(log.substr(at + 6, log.find('\n', at) - at - 6));
  return f.count(field) ? f.at(field) : "(none)";
}

// The console is the sysop's only where the drop file does not say the
// caller is on standard input: a caller there never gets the sysop's keys
// (F5 is a DOS shell), whatever else stands behind COM1.
TEST(TelnetNode, TheConsoleIsNeverTheCallers) {
  struct Case {
    const char* what;
    std::string drop;
    std::string policy;
    std::vector<std::string> args;
    bool console;  // the door took the terminal for the sysop's
  } cases[] = {
      {"local mode as the file says", door32("John Q Public", 0, "0"), "[gsm]\nline = sim\n", {}, true},
      {"comm type 0, standard input the caller's by the policy", door32("John Q Public", 0, "0"),
       "[gsm]\nline = sim\n[telnet]\ncaller_on_stdin = yes\n", {}, false},
      {"comm type 0, --com1 names the caller's line", door32("John Q Public", 0, "-1"), "[gsm]\nline = sim\n",
       {"--com1=fd:0"}, false},
      {"telnet on standard input", door32("John Q Public", 2, "-1"), "[gsm]\nline = sim\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = harness::run(node_files(c.drop, c.policy), [&c](harness::World& w) {
      auto* con = new harness::Console(w.machine, 25, 80);
      // The sysop's F5 where the console is the sysop's, or bytes a caller
      // types: then the answer is taken back and given as N.
      w.script->when([con] { return con->screen().text().find("(Y/n)") != std::string::npos; })
          .run([con, &c] { con->type(c.console ? "N\r" : "\x1b[15~\x08n\r"); });
      w.at_end.push_back([con] {
        con->read();
        harness::record("output", con->output());
      });
    }, [&c](harness::World& w) { harness::run_program(w, c.args); });
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(t.status, 0);
    const std::string out = t.values.count("output") ? t.values.at("output") : "";
    const std::string log = t.files.at("RINGBAK.LOG");
    EXPECT_EQ(has(out, "\x1b[?1049h"), c.console) << out;
    EXPECT_EQ(closing_of(log, "outcome"), "declined") << log;
    EXPECT_FALSE(has(log, "sysop: F5")) << log;
    EXPECT_FALSE(has(t.local_text() + out, "Has Exited To Dos"));
    if (!c.console) {
      EXPECT_TRUE(has(log, "port=COM1 line=fd:0 ")) << log;
      // The caller read the door's screens on the line.
      EXPECT_TRUE(has(out, "Do you wish to be sent a code by text message? (Y/n) ")) << out;
    } else {
      EXPECT_TRUE(has(log, "port=local")) << log;
    }
  }
}

// Comm type 0 with nobody at a terminal on standard input: local mode as the
// file says, and the log says what the sysop may mean instead.
TEST(TelnetNode, LocalModeWithoutATerminalIsNoted) {
  const auto t = harness::run(node_files(door32("John Q Public", 0, "0"), ""), [](harness::World& w) {
    harness::keep_stderr(w);
  }, [](harness::World& w) { harness::run_program(w, {}); });
  ASSERT_TRUE(t.exited) << t.failure;
  const std::string log = t.files.at("RINGBAK.LOG");
  EXPECT_TRUE(has(log, "DOOR32.SYS says local mode (comm type 0) but standard input is no terminal: if the BBS "
                       "passes the caller there, give --com1=fd:0 or set [telnet] caller_on_stdin = yes"))
      << log;
  EXPECT_EQ(closing_of(log, "outcome"), "cannot-verify") << log;
}

// A handle is a descriptor the BBS handed over when it started the door,
// or no line at all.
TEST(TelnetNode, AHandleTheBbsDidNotHandOver) {
  const auto t = harness::run(node_files(door32("John Q Public", 2, "77"), "[gsm]\nline = sim\n"),
                              [](harness::World& w) { harness::keep_stderr(w); },
                              [](harness::World& w) { harness::run_program(w, {}); });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(t.local_saw("Cannot Open Communications Port!") || has(t.local_text(), "Cannot Open Communications Port!"));
  const std::string log = t.files.at("RINGBAK.LOG");
  EXPECT_EQ(closing_of(log, "reason"),
            "COM1 cannot be used: DOOR32.SYS names descriptor 77 for the caller, and the BBS handed over no such "
            "descriptor (fd:77)")
      << log;
  EXPECT_TRUE(has(t.values.at("stderr"), "DOOR32.SYS names descriptor 77 for the caller")) << t.values.at("stderr");
}

// The child's GSM modem, for the program's wiring to send through.
sim::GsmModem* child_gsm = nullptr;

// A run of six digits standing alone in `text` (no digit either side).
bool holds_code(const std::string& text, const std::string& code) {
  for (auto p = text.find(code); p != std::string::npos; p = text.find(code, p + 1)) {
    const bool before = p > 0 && text[p - 1] >= '0' && text[p - 1] <= '9';
    const bool after = p + code.size() < text.size() && text[p + code.size()] >= '0' && text[p + code.size()] <= '9';
    if (!before && !after) return true;
  }
  return false;
}

// The caller's own connection as DOOR32.SYS names it, telnet spoken on it,
// a telnet caller at its far end who reads the code off the GSM modem's
// record: verified, and the code's digits nowhere the sysop or a log reader
// looks (the run log, the sysop's screen as drawn on the terminal and as
// the door drew it, standard error).
TEST(TelnetNode, VerifiedOnTheConnectionTheDropFileNamesAndTheCodeKeptToThePhone) {
  harness::Options opt = node_files("", "[gsm]\nline = sim\n[telnet]\nspeak_telnet = yes\n");
  opt.files.erase("DOOR32.SYS");
  const auto t = harness::run(opt, [](harness::World& w) {
    child_gsm = new sim::GsmModem(w.machine);
    auto* caller = new sim::TelnetDemoLine(w.machine, child_gsm);
    const std::string drop = door32("John Q Public", 2, std::to_string(caller->door_fd()));
    const int fd = ::open("DOOR32.SYS", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, drop.data(), drop.size()) != static_cast<ssize_t>(drop.size()))
      harness::record("drop", "unwritten");
    if (fd >= 0) ::close(fd);
    harness::record("fd", caller->door_fd());
    auto* con = new harness::Console(w.machine, 25, 80);
    w.at_end.push_back([con] {
      con->read();
      harness::record("output", con->output());
      harness::record("sent", child_gsm->sent().empty() ? std::string() : child_gsm->sent().back().text);
    });
  }, [](harness::World& w) {
    cli::RunHooks hooks;
    hooks.gsm_sim = [](pc::Machine&) -> std::unique_ptr<pc::SerialLine> {
      return std::make_unique<sim::LentLine>(*child_gsm);
    };
    harness::run_program(w, {}, hooks);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.values.count("drop"), 0u);
  EXPECT_EQ(t.status, 0);
  const std::string log = t.files.at("RINGBAK.LOG");
  EXPECT_EQ(closing_of(log, "outcome"), "verified") << log;
  EXPECT_EQ(closing_of(log, "method"), "sms");
  EXPECT_TRUE(has(log, "port=COM1 line=telnet-fd:" + t.values.at("fd") + " rate=38400")) << log;
  const std::string sent = t.values.at("sent");
  const auto at = sent.find("code is ");
  ASSERT_NE(at, std::string::npos) << sent;
  const std::string code = sent.substr(at + 8, 6);
  ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << sent;
  const std::string out = t.values.at("output");
  EXPECT_TRUE(has(out, "\x1b[?1049h")) << "the sysop's screen was drawn";
  EXPECT_TRUE(has(out, "ringbak: verified by text: John Q Public at (212)555-1234 (exit 0)")) << out;
  EXPECT_FALSE(holds_code(log, code)) << code << " in the log:\n" << log;
  EXPECT_FALSE(holds_code(out, code)) << code << " on the terminal or standard error:\n" << out;
  EXPECT_FALSE(holds_code(t.local_text(), code)) << code << " on the local screen";
  for (const std::string& row : t.local_seen) EXPECT_FALSE(holds_code(row, code)) << code << " on the local screen: " << row;
}

}  // namespace
