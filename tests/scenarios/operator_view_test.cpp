// The program as the operator sees it: one line on standard error that says
// why the run ended (never down the caller's line), and the run log it
// leaves, whatever the log's own troubles. The runs are in-process on the
// virtual clock, the program's whole wiring from its command line on; the
// signals reach the real program.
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

#include "fakes/pty_caller.h"
#include "harness/harness.h"
#include "harness/program.h"
#include "scenarios/remote_bbs.h"
#include "sim/caller_terminal.h"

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
  int status = -1;     // 1000 + a signal that ended it; -1: the watchdog did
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

// Starts the real program headless in `dir`, COM2's line a pty the test
// holds the far side of. `act` runs once the caller has seen `when`.
Running start(const Folder& dir, std::vector<std::string> args, const char* when,
              const std::function<void(pid_t)>& act) {
  Running r;
  r.done = true;
  r.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ::grantpt(r.master);
  ::unlockpt(r.master);
  const int slave = ::open(::ptsname(r.master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  args.push_back(std::string("--com2=") + ::ptsname(r.master));
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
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

// A watchdog, not a measurement, as the harness has on its runs: a door
// still there this long after it started is stuck, and is ended.
constexpr auto kWatchdog = std::chrono::seconds(30);

// Follows every door until each has ended (or the watchdog ends it).
void finish(std::span<Running> doors) {
  const auto end = std::chrono::steady_clock::now() + kWatchdog;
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

// How an in-process run is given COM2's line, a pty whose master the
// caller's terminal holds: by path, or as descriptor 3 that is standard
// error too; or as descriptor 3 with the master closed before the door
// starts (the caller hung up first).
enum class Line { none, path, stderr_too, hung_up };

// `text` with every % standing for `dir`.
std::string filled(std::string text, const std::string& dir) {
  for (auto p = text.find('%'); p != std::string::npos; p = text.find('%')) text.replace(p, 1, dir);
  return text;
}

struct Headless {
  harness::Transcript t;
  int status = -1;     // the exit status, -1 when the run did not end so
  std::string err;     // standard error (nothing when it is the caller's line)
  std::string caller;  // what the caller's terminal got
  std::string log;     // RINGBAK.LOG as the run left it
  std::string dir;     // the run's folder, for the texts that name it
  std::string fill(const std::string& text) const { return filled(text, dir); }
};

// The program headless in-process with `files` as its folder and `args` (%
// the folder) after --headless.
Headless run_headless(std::map<std::string, std::string> files, std::vector<std::string> args,
                      Line line = Line::none) {
  harness::Options opt;
  opt.files = std::move(files);
  opt.collect = {"RINGBAK.LOG"};
  Headless h;
  h.t = harness::run(opt, [&](harness::World& w) {
    char cwd[4096];
    const std::string dir = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    harness::record("dir", dir);
    harness::keep_stderr(w);
    for (std::string& a : args) a = filled(a, dir);
    args.insert(args.begin(), "--headless");
    if (line == Line::none) return;
    // Both ends kept clear of the descriptors the program is given.
    const auto high = [](int fd) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
      ::close(fd);
      return moved;
    };
    const int master = high(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    ::grantpt(master);
    ::unlockpt(master);
    const int slave = high(::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (line == Line::path) {
      args.push_back(std::string("--com2=") + ::ptsname(master));
    } else {
      ::dup2(slave, 3);
      if (line == Line::stderr_too) ::dup2(slave, 2);
      args.push_back("--com2=fd:3");
    }
    if (line == Line::hung_up) {
      ::close(master);
      return;
    }
    auto* caller = new sim::CallerTerminal(w.machine);
    auto* far = new fakes::PtyCaller(w.machine, master, slave, *caller);
    w.caller = caller;
    w.at_end.push_back([far] { far->settle(); });
  }, [&args](harness::World& w) { harness::run_program(w, args); });
  if (h.t.exited) h.status = h.t.status;
  const auto value = [&h](const char* key) { return h.t.values.count(key) ? h.t.values.at(key) : ""; };
  h.dir = value("dir");
  h.err = value("stderr");
  h.caller = h.t.caller_bytes;
  if (h.t.files.count("RINGBAK.LOG") && h.t.files.at("RINGBAK.LOG").rfind('\0', 0) != 0)
    h.log = h.t.files.at("RINGBAK.LOG");
  return h;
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
    const char* line;   // --com2
    const char* said;   // % is the folder
    const char* start;  // the log's first line, after "node N: "
  };
  const char* unread = "start caller=- port=- line=- rate=- access=-";
  const Case cases[] = {
      {"no configuration", false, false, nullptr,
       "ringbak: cannot read the configuration file %/RINGBAK.CNF: No such file or directory (exit 1)\n", unread},
      {"no drop file", true, false, nullptr,
       "ringbak: cannot read the drop file %/DOOR.SYS: No such file or directory (exit 1)\n", unread},
      {"no such line", true, true, "--com2=%/ttyNONE",
       "ringbak: COM2 cannot be used: cannot open %/ttyNONE: No such file or directory (exit 1)\n",
       "start caller=\"JOHN Q PUBLIC\" port=COM2 line=- rate=2400 access=-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> files;
    if (c.cnf) files["RINGBAK.CNF"] = config(0);
    if (c.drop) files["DOOR.SYS"] = door_sys("COM2:");
    std::vector<std::string> args;
    if (c.line) args.push_back(c.line);
    const Headless e = run_headless(files, args);
    EXPECT_EQ(e.status, 1) << e.t.failure;
    EXPECT_EQ(e.err, e.fill(c.said));
    const auto f = closing(e.log);
    ASSERT_FALSE(f.empty()) << e.log;
    EXPECT_EQ(f.at("outcome"), "error");
    EXPECT_EQ("ringbak: " + f.at("reason") + " (exit 1)\n", e.fill(c.said));
    const std::string first = e.log.substr(0, e.log.find('\n'));
    EXPECT_EQ(first.substr(first.find(": ") + 2), c.start) << e.log;
  }
}

// A BBS's door line that adds its own arguments after the configuration file
// (a node number, a path): the door runs as it runs without them, on the
// file the first names, and the log says, right after its start line, what
// was left.
TEST(OperatorView, ArgumentsAfterTheConfigurationFileAreIgnored) {
  const std::map<std::string, std::string> files = {{"NODE.CNF", config(0)},
                                                    {"DOOR.SYS", door_sys("COM2:")}};
  const Headless plain = run_headless(files, {"NODE.CNF"}, Line::path);
  ASSERT_EQ(plain.status, 0) << plain.t.failure << plain.err;
  EXPECT_NE(plain.caller.find("(Y/n)"), std::string::npos) << plain.caller;
  EXPECT_EQ(plain.log.find("ignored"), std::string::npos) << plain.log;
  struct Case {
    std::vector<std::string> args;
    const char* note;  // % the folder
  };
  const Case cases[] = {
      {{"NODE.CNF", "1"}, "arguments after the configuration file ignored: 1"},
      {{"NODE.CNF", "1", "%/NODE1"}, "arguments after the configuration file ignored: 1 %/NODE1"},
      {{"NODE.CNF", "-", "C:\\BBS"}, "arguments after the configuration file ignored: \"-\" \"C:\\\\BBS\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Headless e = run_headless(files, c.args, Line::path);
    EXPECT_EQ(e.status, plain.status) << e.t.failure;
    EXPECT_EQ(e.err, plain.err);
    EXPECT_EQ(e.caller, plain.caller);
    const std::string first = e.log.substr(0, e.log.find('\n'));
    EXPECT_EQ(first.substr(first.find(": ") + 2), "start caller=- port=- line=- rate=- access=-") << e.log;
    const std::size_t second_at = e.log.find('\n') + 1;
    const std::string second = e.log.substr(second_at, e.log.find('\n', second_at) - second_at);
    EXPECT_EQ(second.substr(second.find(": ") + 2), e.fill(c.note)) << e.log;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    if (c.log) args.push_back(c.log);
    const Headless e =
        run_headless({{"RINGBAK.CNF", config(1)}, {"DOOR.SYS", door_sys("COM2:")}}, args, Line::path);
    EXPECT_EQ(e.status, 157) << e.t.failure;
    EXPECT_EQ(e.err, (c.warning ? e.fill(c.warning) : "") + said);
    EXPECT_NE(e.caller.find("\x1b[2J"), std::string::npos) << "the door ran";
    if (c.log) {
      EXPECT_TRUE(e.log.empty()) << e.log;
      continue;
    }
    EXPECT_NE(e.log.find(": Username Not in Access List\n"), std::string::npos) << e.log;
    const auto f = closing(e.log);
    ASSERT_FALSE(f.empty()) << e.log;
    EXPECT_EQ(f.at("outcome"), "refused");
    EXPECT_EQ(f.at("exit"), "157");
  }
}

// A name from the drop file with control bytes and code page 437 letters in
// it: one line on standard error and in the log, as UTF-8, the controls
// escaped (0x9B raw is a CSI to an 8-bit terminal). A line end cannot be in
// a line of DOOR.SYS; a lone CR can.
TEST(OperatorView, ACallersNameIsOneLineWhereverItGoes) {
  std::string drop = door_sys("COM2:");
  drop.replace(drop.find("JOHN Q PUBLIC"), 13, "JOHN\r\x1b[2J\x9b\x82\x07 Q");
  const Headless e = run_headless({{"RINGBAK.CNF", config(1)}, {"DOOR.SYS", drop}}, {}, Line::path);
  EXPECT_EQ(e.status, 157) << e.t.failure;
  const std::string words = "refused JOHN\\r\\x1b[2J\u00a2\u00e9\\x07 Q: Username Not in Access List";
  EXPECT_EQ(e.err, "ringbak: " + words + " (exit 157)\n");
  EXPECT_NE(e.log.find(": start caller=\"JOHN\\r\\x1b[2J\u00a2\u00e9\\x07 Q\" port=COM2 line="),
            std::string::npos) << e.log;
  EXPECT_EQ(closing(e.log).at("reason"), words);
  for (const std::string* text : {&e.err, &e.log}) {
    for (char c : std::string("\r\x1b\x07\x9b\x82")) EXPECT_EQ(text->find(c), std::string::npos) << *text;
  }
  // Every line is a line of the log's own.
  std::istringstream lines(e.log);
  int n = 0;
  for (std::string l; std::getline(lines, l); ++n) EXPECT_EQ(l.rfind("2026-12-24 14:", 0), 0u) << l;
  EXPECT_GE(n, 3);
}

TEST(OperatorView, NeverDownTheCallersLine) {
  // Descriptor 2 and the line are the same tty: the reason goes to the log alone.
  const Headless e = run_headless(
      {{"RINGBAK.CNF", config(1)}, {"DOOR.SYS", door_sys("COM2:")}, {"ACCESS.LST", "SOMEONE ELSE\n"}}, {},
      Line::stderr_too);
  EXPECT_EQ(e.status, 157) << e.t.failure;
  EXPECT_TRUE(e.err.empty()) << e.err;
  EXPECT_NE(e.caller.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(e.caller.find("ringbak:"), std::string::npos) << e.caller;
  EXPECT_EQ(closing(e.log).at("outcome"), "refused");
}

TEST(OperatorView, EndedBySignals) {
  constexpr int kSignals[] = {SIGTERM, SIGHUP};
  // Both doors at once, each with a caller at 38400 bit/s: the signal comes
  // at the first prompt.
  Folder dirs[std::size(kSignals)];
  Running doors[std::size(kSignals)];
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    const int sig = kSignals[i];
    dirs[i].write("RINGBAK.CNF", config(0));
    dirs[i].write("DOOR.SYS", remote_bbs::door_sys("COM2:", "GR", 60, 38400));
    doors[i] = start(dirs[i], {}, "(Y/n)", [sig](pid_t pid) { ::kill(pid, sig); });
  }
  finish(doors);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    const int sig = kSignals[i];
    const Folder& dir = dirs[i];
    const Ended& e = doors[i].e;
    SCOPED_TRACE(strsignal(sig));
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
  // The caller hung up before the BBS ran the door: the tty reads as hung up.
  const Headless e =
      run_headless({{"RINGBAK.CNF", config(0)}, {"DOOR.SYS", door_sys("COM2:")}}, {}, Line::hung_up);
  EXPECT_EQ(e.status, 157) << e.t.failure;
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
  harness::Options opt;
  opt.files = {{"RINGBAK.CNF", config(0)}, {"DOOR.SYS", door_sys("COM0:")}};
  opt.collect = {"RINGBAK.LOG"};
  const std::pair<const char*, const char*> steps[] = {
      {"(Y/n)", "y\r"}, {"number to call:", "2125551234\r"}, {"To Continue", " "}, {"password:", "CALLBACK\r"}};
  const harness::Transcript t = harness::run(opt, [&](harness::World& w) {
    auto* con = new harness::Console(w.machine, 24, 80);
    // Each prompt is looked for in what came after the keys before it.
    auto* from = new std::size_t(0);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const char* prompt = steps[i].first;
      const char* keys = steps[i].second;
      w.script->when([con, from, prompt] { return con->output().find(prompt, *from) != std::string::npos; })
          .run([con, from, keys, i] {
            *from = con->output().size();
            con->type(keys);
            harness::record("steps", static_cast<long long>(i + 1));
          });
    }
    w.at_end.push_back([con] {
      con->read();
      harness::record("output", con->output());
    });
  }, [](harness::World& w) { harness::run_program(w, {"--verified-exit=9"}); });
  const std::string out = t.values.count("output") ? t.values.at("output") : "";
  ASSERT_EQ(t.value("steps"), static_cast<long long>(std::size(steps))) << out;
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 9);
  const std::string said =
      "ringbak: callback verified: JOHN Q PUBLIC at (212)555-1234 (local mode, no dial) (exit 9)\r\n";
  ASSERT_GE(out.size(), said.size()) << out;
  EXPECT_EQ(out.substr(out.size() - said.size()), said);
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
  EXPECT_LT(out.rfind("\x1b[?25h"), out.size() - said.size()) << "the line comes after the terminal is back";
  EXPECT_EQ(closing(t.files.at("RINGBAK.LOG")).at("exit"), "9");
}

}  // namespace
