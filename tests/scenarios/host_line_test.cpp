// Whole runs of the door over host lines, in-process on the virtual clock: a
// pty standing in for the modem tty, with the caller on its master, and a
// network serial port (RFC 2217) over a socket pair, with a Hayes modem
// behind the server at the other end. The door's own line code (TtyLine,
// Rfc2217Line) does the work; time jumps wherever everyone waits. The real
// program on real lines runs in tests/smoke.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/pty_caller.h"
#include "fakes/rfc2217_server.h"
#include "harness/harness.h"
#include "host/rfc2217_line.h"
#include "host/tty_line.h"
#include "pc/run_log.h"
#include "pc/uart.h"
#include "scenarios/remote_bbs.h"
#include "sim/caller_terminal.h"
#include "sim/hayes_modem.h"

namespace {

constexpr int kLostCarrier = 157;  // -99 as the BBS sees it

// One dial attempt, a second's settle time; a caller on COM2 at 2400 with ANSI.
harness::Options bbs(int minutes_left = 60, const std::string& welcome = "Welcome.\r\n") {
  harness::Options opt;
  opt.files["RINGBAK.CNF"] = remote_bbs::config(1, 1);
  opt.files["DOOR.SYS"] = remote_bbs::door_sys("COM2:", "GR", minutes_left);
  opt.files["WELCOME"] = welcome;
  return opt;
}

// A welcome screen without paging that takes the line several seconds at 2400.
std::string long_welcome() {
  std::string s = "{";
  for (int i = 1; i <= 30; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "Line %02d of the welcome screen, long enough to keep the line busy.\r\n", i);
    s += line;
  }
  return s;
}

// COM2's board with `line` behind it; both live as long as the run's child.
// The line and the run's record are named as the program names them, and
// the reason the run ended (the program's one line on standard error) is
// kept as "reason".
void plug_com2(harness::World& w, host::HostLine* line, const std::string& name) {
  line->set_label(name);
  auto* port = new pc::ComPort(w.machine, 0x2F8, 3);
  port->attach(line);
  w.port = port;
  w.machine.record().set_line_name(name);
  w.at_end.push_back([&w] { harness::record("reason", w.machine.record().summary()); });
}

// The reason starts with `start` and ends with `end`.
::testing::AssertionResult ended(const harness::Transcript& t, const std::string& start,
                                 const std::string& end) {
  const auto it = t.values.find("reason");
  const std::string reason = it == t.values.end() ? "" : it->second;
  if (reason.size() >= start.size() + end.size() && reason.rfind(start, 0) == 0 &&
      reason.compare(reason.size() - end.size(), end.size(), end) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the run ended with '" << reason << "'";
}

// --- the tty line: a pty pair, the door on the slave, the caller on the master

struct Pty {
  int master = -1;
  int bbs = -1;  // the BBS's own handle on the tty, held across the door's run
  std::string slave;

  // False (with the reason in `error`) when no pty can be had.
  bool open(std::string& error) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      error = std::string("posix_openpt: ") + std::strerror(errno);
      return false;
    }
    slave = ::ptsname(master);
    bbs = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (bbs < 0) error = slave + ": " + std::strerror(errno);
    return bbs >= 0;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (bbs >= 0) ::close(bbs);
  }
};

// In the child: COM2 on the pty's slave, the caller's terminal on its master.
fakes::PtyCaller* tty_world(harness::World& w, const Pty& pty) {
  std::string error;
  std::unique_ptr<host::TtyLine> line = host::TtyLine::open(w.machine, pty.slave, &error);
  if (!line) {
    harness::record("line_error", error);
    return nullptr;
  }
  plug_com2(w, line.release(), pty.slave);
  auto* caller = new sim::CallerTerminal(w.machine);
  auto* far = new fakes::PtyCaller(w.machine, pty.master, pty.bbs, *caller);
  w.caller = caller;
  w.at_end.push_back([far] { far->settle(); });
  return far;
}

std::string why(const harness::Transcript& t) {
  return t.failure + (t.values.count("line_error") ? " " + t.values.at("line_error") : "") +
         "\nlocal screen:\n" + t.local_text() + "caller got:\n" + t.caller_text();
}

// Reads `fd` until `got` holds `want`, waiting at most `ms` in all.
bool read_until(int fd, std::string& got, const std::string& want, int ms = 5000) {
  for (int waited = 0; got.find(want) == std::string::npos; waited += 10) {
    if (waited >= ms) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(TtyRun, DeclinedCallbackReturnsWithTheLineUp) {
  Pty pty;
  std::string error;
  ASSERT_TRUE(pty.open(error)) << error;
  const auto t = harness::run(
      bbs(),
      [&pty](harness::World& w) {
        if (!tty_world(w, pty)) return;
        w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "N\r");
      },
      remote_bbs::entry);
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_EQ(t.status, 0) << why(t);
  EXPECT_EQ(t.values.at("reason"), "callback declined by JOHN Q PUBLIC (exit 0)");
  const std::string& got = t.caller_bytes;
  EXPECT_EQ(got.rfind("\x1b[2J", 0), 0u) << why(t);
  const std::size_t welcome = got.find("Welcome.");
  const std::size_t question = got.find("Do you wish to be called back? (Y/n) ");
  const std::size_t banner = got.find("Ringbak v1.1  \r\nCompile Date - 08/28/90");
  const std::size_t back = got.find("Returning to Example BBS.");
  ASSERT_NE(welcome, std::string::npos) << why(t);
  ASSERT_NE(question, std::string::npos) << why(t);
  ASSERT_NE(banner, std::string::npos) << why(t);
  ASSERT_NE(back, std::string::npos) << why(t);
  EXPECT_LT(welcome, question);
  EXPECT_LT(question, banner);
  EXPECT_LT(banner, back);
  char c;
  EXPECT_NE(::read(pty.master, &c, 1), 0) << "the caller's line was hung up";

  // The line is the BBS's again: left so that its last close will not hang
  // the caller up, and still passing bytes both ways in the BBS's own mode.
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.bbs, &tio), 0);
  EXPECT_EQ(tio.c_cflag & HUPCL, 0u);
  ::cfmakeraw(&tio);
  ASSERT_EQ(::tcsetattr(pty.bbs, TCSANOW, &tio), 0);
  const std::string bbs_says = "Back at the BBS.\r\n";
  ASSERT_EQ(::write(pty.bbs, bbs_says.data(), bbs_says.size()), static_cast<ssize_t>(bbs_says.size()));
  std::string caller_got;
  EXPECT_TRUE(read_until(pty.master, caller_got, bbs_says)) << caller_got;
  ASSERT_EQ(::write(pty.master, "x", 1), 1);
  std::string bbs_got;
  EXPECT_TRUE(read_until(pty.bbs, bbs_got, "x")) << bbs_got;
  EXPECT_EQ(bbs_got, "x");
}

// Hanging a tty up under every descriptor takes CAP_SYS_ADMIN: "" when this
// process may, else why not. Asked here, before any run, so that a run is
// never ended from inside the step that found out.
std::string why_ttys_cannot_be_hung_up() {
  Pty probe;
  std::string error;
  if (!probe.open(error)) return error;
  if (::ioctl(probe.bbs, TIOCVHANGUP) == 0) return "";
  return std::string("TIOCVHANGUP: ") + std::strerror(errno);
}

// The line going away: the caller's modem hanging up (the master closed), or
// the device itself gone, as a USB adapter unplugged (the tty hung up under
// every descriptor while the master stays), at the question or while the door
// sends its welcome screen.
TEST(TtyRun, LosingTheLineEndsAsALostCarrier) {
  enum class Fault { kCallerHangsUp, kDeviceGone };
  struct Case {
    const char* what;
    Fault fault;
    const char* after;  // the fault comes when the caller has seen this
    bool sending;       // a welcome screen that keeps the line busy
  };
  const Case cases[] = {
      {"hang-up at the question", Fault::kCallerHangsUp, "(Y/n)", false},
      {"hang-up while the welcome screen is sent", Fault::kCallerHangsUp, "Line 03", true},
      {"device gone at the question", Fault::kDeviceGone, "(Y/n)", false},
      {"device gone while the welcome screen is sent", Fault::kDeviceGone, "Line 03", true},
  };
  const std::string no_hang_up = why_ttys_cannot_be_hung_up();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault == Fault::kDeviceGone && !no_hang_up.empty()) {
      std::printf("  (%s skipped: %s)\n", c.what, no_hang_up.c_str());
      continue;
    }
    const auto t = harness::run(
        bbs(60, c.sending ? long_welcome() : "Welcome.\r\n"),
        [&c](harness::World& w) {
          // The pair is the child's alone: the caller's end can really close.
          auto* pty = new Pty;
          std::string error;
          if (!pty->open(error)) {
            harness::record("line_error", error);
            return;
          }
          harness::record("slave", pty->slave);
          fakes::PtyCaller* far = tty_world(w, *pty);
          if (!far) return;
          const int bbs_tty = pty->bbs;
          w.script->when_caller_sees(*w.caller, c.after).run([far, bbs_tty, fault = c.fault] {
            if (fault == Fault::kCallerHangsUp)
              far->hang_up();
            else if (::ioctl(bbs_tty, TIOCVHANGUP) != 0)
              harness::record("line_error", std::string("TIOCVHANGUP: ") + std::strerror(errno));
          });
        },
        remote_bbs::entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, kLostCarrier) << why(t);
    EXPECT_TRUE(ended(t, "COM2 lost the carrier: " + std::string(t.values.at("slave")) + ": ", " (exit 157)"));
    EXPECT_NE(t.caller_bytes.find(c.after), std::string::npos) << why(t);
    EXPECT_EQ(t.caller_bytes.find("Returning to"), std::string::npos) << why(t);
  }
}

// --- the RFC 2217 line: our server with the Hayes modem behind it

// In the child: COM2 on an RFC 2217 line to the server, whose modem has the
// caller on line (E0, &D2: it hangs up when DTR drops), and whose number
// rings once and answers with the same caller. At the end the server
// catches up with what the door sent and the settings are recorded.
constexpr const char* kSocketName = "rfc2217 over a socket pair";

fakes::Rfc2217Server* rfc2217_world(harness::World& w) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    harness::record("line_error", std::string("socketpair: ") + std::strerror(errno));
    return nullptr;
  }
  auto* caller = new sim::CallerTerminal(w.machine);
  auto* modem = new sim::HayesModem(w.machine);
  auto* server = new fakes::Rfc2217Server(w.machine, sv[0], *modem);
  modem->connect_caller(*caller, 2400);
  std::string error;
  std::unique_ptr<host::Rfc2217Line> line = host::Rfc2217Line::over(w.machine, sv[1], &error);
  if (!line) {
    harness::record("line_error", error);
    return nullptr;
  }
  plug_com2(w, line.release(), kSocketName);
  w.caller = caller;
  w.modem = modem;
  w.at_end.push_back([server, modem] {
    server->resume();
    server->settle();
    const auto joined = [](const std::vector<std::string>& v) {
      std::string s;
      for (const std::string& e : v) s += e + " ";
      return s;
    };
    harness::record("dtr", joined(server->events_of("dtr")));
    harness::record("baud", joined(server->events_of("baud")));
    harness::record("hangups", static_cast<long long>(server->events_of("hangup").size()));
    harness::record("online_at_end", modem->online() ? 1 : 0);
  });
  return server;
}

std::vector<std::string> words(const harness::Transcript& t, const std::string& key) {
  std::vector<std::string> v;
  const std::string& s = t.values.at(key);
  for (std::size_t at = 0, sp; (sp = s.find(' ', at)) != std::string::npos; at = sp + 1)
    v.push_back(s.substr(at, sp - at));
  return v;
}

TEST(Rfc2217Run, FullCallbackThroughTheModem) {
  const auto t = harness::run(
      bbs(),
      [](harness::World& w) {
        if (!rfc2217_world(w)) return;
        remote_bbs::caller_asks(w, sim::Callee::answers(*w.caller, 1), {"CALLBACK\r"});
      },
      remote_bbs::entry);
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_EQ(t.status, 0) << why(t);
  EXPECT_EQ(t.values.at("reason"),
            "callback verified: JOHN Q PUBLIC at (212)555-1234 on attempt 1 (exit 0)");
  EXPECT_EQ(t.value("online_at_end"), 1) << "the modem hung up at the end\n" << why(t);

  EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"})) << why(t);
  EXPECT_EQ(t.value("hangups"), 1) << "the caller hung up by DTR once\n" << why(t);
  const std::vector<std::string> dtr = words(t, "dtr");
  ASSERT_FALSE(dtr.empty());
  EXPECT_EQ(dtr.back(), "1") << "DTR left down at the end\n" << why(t);
  EXPECT_EQ(std::count(dtr.begin(), dtr.end(), "0"), 1)
      << "DTR dropped other than for the callback\n" << why(t);
  EXPECT_EQ(words(t, "baud"), (std::vector<std::string>{"2400"}));

  const std::string& got = t.caller_bytes;
  EXPECT_EQ(got.rfind("\x1b[2J", 0), 0u) << why(t);
  const std::size_t asked = got.find("Please enter password:");
  const std::size_t back = got.find("Returning to Example BBS.");
  ASSERT_NE(asked, std::string::npos) << why(t);
  ASSERT_NE(back, std::string::npos) << why(t);
  EXPECT_LT(asked, back);
  EXPECT_EQ(got.find("Wrong Password!"), std::string::npos) << why(t);
}

TEST(Rfc2217Run, ServerGoneAtAPromptIsALostCarrier) {
  const auto t = harness::run(
      bbs(),
      [](harness::World& w) {
        fakes::Rfc2217Server* server = rfc2217_world(w);
        if (!server) return;
        w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
        w.script->when_caller_sees(*w.caller, "number to call:").run([server] { server->vanish(); });
      },
      remote_bbs::entry);
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_EQ(t.status, kLostCarrier) << why(t);
  EXPECT_TRUE(ended(t, std::string("COM2 lost the carrier: ") + kSocketName + ": ", " (exit 157)"));
  EXPECT_EQ(t.caller_bytes.find("Returning to"), std::string::npos) << why(t);
}

// A server that stops (reading, answering, everything) while the door waits
// for the number: its socket still takes the door's few bytes, so the line
// cannot tell it from a caller who types nothing. The door ends by its own
// limits: here the caller's minute runs out ("Your Time Has Expired!", exit 0)
// well before the four minutes of inactivity would. What it sent meanwhile
// reaches the caller once the server goes on.
TEST(Rfc2217Run, ServerStalledAtAPromptEndsByTheTimeLimit) {
  const auto t = harness::run(
      bbs(1),
      [](harness::World& w) {
        fakes::Rfc2217Server* server = rfc2217_world(w);
        if (!server) return;
        w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "Y\r");
        w.script->when_caller_sees(*w.caller, "number to call:").run([server] { server->stall(); });
      },
      remote_bbs::entry);
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_EQ(t.status, 0) << why(t);
  EXPECT_GE(t.virtual_end, 60 * pc::kSecond) << "ended before its minute";
  EXPECT_EQ(t.values.at("reason"), "the caller's time ran out (exit 0)");
  EXPECT_EQ(t.value("online_at_end"), 1) << why(t);
  const std::string& got = t.caller_bytes;
  const std::size_t expired = got.find("Your Time Has Expired!");
  ASSERT_NE(expired, std::string::npos) << why(t);
  EXPECT_NE(got.find("Returning to Example BBS.", expired), std::string::npos) << why(t);
  EXPECT_TRUE(t.modem_commands.empty()) << why(t);
}

}  // namespace
