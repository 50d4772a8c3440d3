// The real program as the operator sees it: one line on standard error that
// says why the run ended (never down the caller's line), and the run log it
// leaves, whatever the log's own troubles.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "scenarios/remote_bbs.h"

namespace {

namespace fs = std::filesystem;

std::string config(int mode) { return remote_bbs::config(3, 1, mode); }

std::string door_sys(const std::string& port) { return remote_bbs::door_sys(port); }

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/ringbak-op-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(path + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string path;
};

struct Ended {
  int status = -1;
  std::string err;     // standard error
  std::string caller;  // what the pty's far side got
};

void drain(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A door started by start() and not yet seen to end.
struct Running {
  pid_t pid = -1;
  int master = -1;
  int err = -1;
  const char* when = nullptr;
  std::function<void(pid_t)> act;
  bool acted = true;
  bool done = false;
  Ended e;
};

// Starts the door headless in `dir`. With `pty`, COM2's line is a pty the test
// holds the far side of: `line` says how the door is given it ("path", "fd",
// or "stderr": descriptor 2 is that tty too). `act` runs once the caller has
// seen `when` (if given).
Running start(const Folder& dir, std::vector<std::string> args, const char* line = nullptr,
              const char* when = nullptr, const std::function<void(pid_t)>& act = {}) {
  Running r;
  r.done = true;
  int slave = -1;
  if (line) {
    r.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::grantpt(r.master);
    ::unlockpt(r.master);
    slave = ::open(::ptsname(r.master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const std::string l = line;
    args.push_back(l == "path" ? std::string("--com2=") + ::ptsname(r.master) : "--com2=fd:3");
  }
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(line && std::string(line) == "stderr" ? slave : err[1], 2);
    if (slave >= 0) ::dup2(slave, 3);
    if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(RINGBAK_BINARY), const_cast<char*>("--headless")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(RINGBAK_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  if (slave >= 0) ::close(slave);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  r.pid = pid;
  r.err = err[0];
  r.when = when;
  r.act = act;
  r.acted = !act;
  r.done = false;
  return r;
}

// Follows every door until each has ended (or a generous while has passed).
void finish(std::span<Running> doors) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::vector<pollfd> fds;
    for (const Running& r : doors) {
      if (r.done) continue;
      fds.push_back({r.err, POLLIN, 0});
      if (r.master >= 0) fds.push_back({r.master, POLLIN, 0});
    }
    if (fds.empty()) break;
    ::poll(fds.data(), fds.size(), 20);
    const bool late = std::chrono::steady_clock::now() > end;
    for (Running& r : doors) {
      if (r.done) continue;
      drain(r.err, r.e.err);
      if (r.master >= 0) drain(r.master, r.e.caller);
      if (!r.acted && (!r.when || r.e.caller.find(r.when) != std::string::npos)) {
        r.acted = true;
        r.act(r.pid);
      }
      int st = 0;
      if (::waitpid(r.pid, &st, WNOHANG) == r.pid) {
        r.e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
        r.done = true;
      } else if (late) {
        ::kill(r.pid, SIGKILL);
        ::waitpid(r.pid, nullptr, 0);
        r.done = true;
      }
      if (r.done) {
        drain(r.err, r.e.err);
        ::close(r.err);
        if (r.master >= 0) ::close(r.master);
      }
    }
  }
}

// Runs one door to its end.
Ended run(const Folder& dir, std::vector<std::string> args, const char* line = nullptr,
          const char* when = nullptr, const std::function<void(pid_t)>& act = {}) {
  Running r = start(dir, std::move(args), line, when, act);
  finish({&r, 1});
  return r.e;
}

// A case's text with every % standing for its folder.
std::function<std::string(std::string)> filler(const Folder& dir) {
  return [&dir](std::string s) {
    for (auto p = s.find('%'); p != std::string::npos; p = s.find('%')) s.replace(p, 1, dir.path);
    return s;
  };
}

std::map<std::string, std::string> closing(const std::string& log) {
  const auto at = log.rfind(": end outcome=");
  if (at == std::string::npos) return {};
  return harness::log_fields(log.substr(at + 6, log.find('\n', at) - at - 6));
}

TEST(OperatorView, FilesAndLinesThatCannotBeUsed) {
  struct Case {
    const char* what;
    bool cnf, drop;
    const char* line;  // --com2
    const char* said;  // % is the folder
  };
  const Case cases[] = {
      {"no configuration", false, false, nullptr,
       "ringbak: cannot read the configuration file %/RINGBAK.CNF: No such file or directory (exit 1)\n"},
      {"no drop file", true, false, nullptr,
       "ringbak: cannot read the drop file %/DOOR.SYS: No such file or directory (exit 1)\n"},
      {"no such line", true, true, "--com2=%/ttyNONE",
       "ringbak: COM2 cannot be used: cannot open %/ttyNONE: No such file or directory (exit 1)\n"},
  };
  // Every case's door runs at the same time, each in its own folder.
  constexpr std::size_t kCases = std::size(cases);
  Folder dirs[kCases];
  Running doors[kCases];
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    const Folder& dir = dirs[i];
    if (c.cnf) dir.write("RINGBAK.CNF", config(0));
    if (c.drop) dir.write("DOOR.SYS", door_sys("COM2:"));
    std::vector<std::string> args;
    if (c.line) args.push_back(filler(dir)(c.line));
    doors[i] = start(dir, args);
  }
  finish(doors);
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const Folder& dir = dirs[i];
    const auto fill = filler(dir);
    const Ended& e = doors[i].e;
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, fill(c.said));
    const auto f = closing(dir.read("RINGBAK.LOG"));
    ASSERT_FALSE(f.empty()) << dir.read("RINGBAK.LOG");
    EXPECT_EQ(f.at("outcome"), "error");
    EXPECT_EQ("ringbak: " + f.at("reason") + " (exit 1)\n", fill(c.said));
  }
}

// A caller in access mode 1 with no access list: refused as soon as the door
// has started, with the line open.
TEST(OperatorView, ARefusalAndTheLogsOwnTroubles) {
  const std::string said = "ringbak: refused JOHN Q PUBLIC: Username Not in Access List (exit 157)\n";
  struct Case {
    const char* what;
    const char* log;       // --log, % the folder; null: the default
    const char* warning;   // the one line before, % the folder
  };
  const Case cases[] = {
      {"the default log", nullptr, nullptr},
      {"a log in a folder that cannot be", "--log=%/RINGBAK.CNF/RINGBAK.LOG",
       "ringbak: cannot open the run log %/RINGBAK.CNF/RINGBAK.LOG: Not a directory; the run goes on without it\n"},
      {"a full disk", "--log=/dev/full",
       "ringbak: cannot write the run log /dev/full: No space left on device; the run goes on without it\n"},
      {"no log", "--log=none", nullptr},
  };
  // Every case's door runs at the same time, each in its own folder on its
  // own pty.
  constexpr std::size_t kCases = std::size(cases);
  Folder dirs[kCases];
  Running doors[kCases];
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    const Folder& dir = dirs[i];
    dir.write("RINGBAK.CNF", config(1));
    dir.write("DOOR.SYS", door_sys("COM2:"));
    std::vector<std::string> args;
    if (c.log) args.push_back(filler(dir)(c.log));
    doors[i] = start(dir, args, "path");
  }
  finish(doors);
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const Folder& dir = dirs[i];
    const auto fill = filler(dir);
    const Ended& e = doors[i].e;
    EXPECT_EQ(e.status, 157);
    EXPECT_EQ(e.err, (c.warning ? fill(c.warning) : "") + said);
    EXPECT_NE(e.caller.find("\x1b[2J"), std::string::npos) << "the door ran";
    const std::string log = dir.read("RINGBAK.LOG");
    if (c.log) {
      EXPECT_TRUE(log.empty()) << log;
      continue;
    }
    EXPECT_NE(log.find(": Username Not in Access List\n"), std::string::npos) << log;
    const auto f = closing(log);
    ASSERT_FALSE(f.empty()) << log;
    EXPECT_EQ(f.at("outcome"), "refused");
    EXPECT_EQ(f.at("exit"), "157");
  }
}

TEST(OperatorView, NeverDownTheCallersLine) {
  Folder dir;
  dir.write("RINGBAK.CNF", config(1));
  dir.write("DOOR.SYS", door_sys("COM2:"));
  dir.write("ACCESS.LST", "SOMEONE ELSE\n");
  // Descriptor 2 and the line are the same tty: the reason goes to the log alone.
  const Ended e = run(dir, {}, "stderr");
  EXPECT_EQ(e.status, 157);
  EXPECT_TRUE(e.err.empty()) << e.err;
  EXPECT_NE(e.caller.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(e.caller.find("ringbak:"), std::string::npos) << e.caller;
  EXPECT_EQ(closing(dir.read("RINGBAK.LOG")).at("outcome"), "refused");
}

TEST(OperatorView, EndedBySignals) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Folder dir;
    dir.write("RINGBAK.CNF", config(0));
    dir.write("DOOR.SYS", door_sys("COM2:"));
    const Ended e = run(dir, {}, "path", "(Y/n)", [sig](pid_t pid) { ::kill(pid, sig); });
    EXPECT_EQ(e.status, 1000 + sig);
    const std::string name = std::string("SIG") + ::sigabbrev_np(sig);
    EXPECT_EQ(e.err, "ringbak: ended by " + name + " (exit " + std::to_string(128 + sig) + ")\n");
    const auto f = closing(dir.read("RINGBAK.LOG"));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.at("outcome"), "error");
    EXPECT_EQ(f.at("reason"), "ended by " + name);
  }
}

TEST(OperatorView, ALineHungUpBeforeTheDoorStarts) {
  Folder dir;
  dir.write("RINGBAK.CNF", config(0));
  dir.write("DOOR.SYS", door_sys("COM2:"));
  // The caller hung up before the BBS ran the door: the tty reads as hung up.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  ::close(master);
  ASSERT_EQ(::dup2(slave, 3), 3);
  const Ended e = run(dir, {"--com2=fd:3"});
  ::close(3);
  ::close(slave);
  EXPECT_EQ(e.status, 157);
  // Which of the door's carrier checks sees it first depends on when the
  // host reports the hang-up; either way the line's own words follow.
  EXPECT_EQ(e.err.rfind("ringbak: COM2 ", 0), 0u) << e.err;
  EXPECT_NE(e.err.find(": fd:3: "), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find(" (exit 157)\n"), e.err.size() - 12) << e.err;
}

// Local mode at the sysop's own terminal: the whole callback dialogue typed
// at the console. The reason comes after the terminal is put back, and
// --verified-exit gives the BBS its code.
TEST(OperatorView, VerifiedExitAtTheConsole) {
  Folder dir;
  dir.write("RINGBAK.CNF", config(0));
  dir.write("DOOR.SYS", door_sys("COM0:"));
  int master = -1;
  winsize ws{24, 80, 0, 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    ::execl(RINGBAK_BINARY, "ringbak", "--verified-exit=9", nullptr);
    ::_exit(127);
  }
  std::string out;
  const std::pair<const char*, const char*> steps[] = {
      {"(Y/n)", "y\r"}, {"number to call:", "2125551234\r"}, {"To Continue", " "}, {"password:", "CALLBACK\r"}};
  std::size_t step = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int st = 0;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    if (step < std::size(steps) && out.find(steps[step].first) != std::string::npos) {
      out.clear();  // the next prompt is looked for in what comes after
      const std::string keys = steps[step++].second;
      ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    if (::waitpid(pid, &st, WNOHANG) == pid) break;
  }
  for (;;) {  // what is still on its way
    pollfd p{master, POLLIN, 0};
    char buf[4096];
    ssize_t n = 0;
    if (::poll(&p, 1, 200) <= 0 || (n = ::read(master, buf, sizeof buf)) <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  ASSERT_EQ(step, std::size(steps)) << out;
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 9);
  const std::string said =
      "ringbak: callback verified: JOHN Q PUBLIC at (212)555-1234 (local mode, no dial) (exit 9)\r\n";
  ASSERT_GE(out.size(), said.size()) << out;
  EXPECT_EQ(out.substr(out.size() - said.size()), said);
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
  EXPECT_LT(out.rfind("\x1b[?25h"), out.size() - said.size()) << "the line comes after the terminal is back";
  EXPECT_EQ(closing(dir.read("RINGBAK.LOG")).at("exit"), "9");
}

}  // namespace
