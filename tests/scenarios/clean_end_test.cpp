// Every way the real program can be ended, ended clean: each signal that
// ends it, at a few moments of a run and twice in a row, leaves the sysop's
// terminal as it was, no lock file and one closing line; a crash leaves the
// terminal and no lock file; SIGPIPE and SIGXFSZ end nothing; SIGTSTP puts
// the terminal back before the door stops and SIGCONT draws it again; a
// closed standard error, a file size limit on the log and a standard error
// nobody reads cost the run nothing; and the modem tty that is the door's
// controlling terminal hanging up is a lost carrier.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/lock_fixtures.h"
#include "host/uucp_lock.h"
#include "scenarios/remote_bbs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Guards, not measurements: a door that has not got there by then never will.
constexpr milliseconds kLimit(20000);

// xterm's alternate screen, in and out.
constexpr char kScreenIn[] = "\x1b[?1049h";
constexpr char kScreenOut[] = "\x1b[?1049l";

// The caller on COM2 at 38400 bit/s: what these runs look at comes after the
// first prompt, which a 2400 bit/s line takes a good part of a second to bring.
std::string line_drop_file() { return remote_bbs::door_sys("COM2:", "GR", 60, 38400); }

// Without paging, far longer than any test waits for it to run.
std::string endless_welcome() {
  std::string s = "{";
  for (int i = 0; i < 40000; ++i) s += "A line of a welcome screen that runs for a long time.\r\n";
  return s;
}

struct Bbs {
  std::string dir;
  Bbs() {
    std::string tmpl = (fs::temp_directory_path() / "ringbak-end-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Bbs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const { return harness::slurp(dir + "/" + name); }
  // The log's closing lines.
  std::vector<std::string> ends() const {
    std::vector<std::string> found;
    std::istringstream in(read("RINGBAK.LOG"));
    for (std::string line; std::getline(in, line);)
      if (line.find(": end outcome=") != std::string::npos) found.push_back(line);
    return found;
  }
};

// Reads what is there on a non-blocking descriptor (all of it, or the tail
// where only the tail matters).
void read_now(int fd, std::string& out) {
  char buf[16384];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
}

// The COM2 line: a pty the door opens by its path, the caller on the master.
struct Line {
  int master = -1;
  std::string path;
  std::string seen;
  Line() {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    path = ::ttyname(slave);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  ~Line() {
    if (master >= 0) ::close(master);
  }
  void read() {
    read_now(master, seen);
    if (seen.size() > 65536) seen.erase(0, seen.size() - 4096);
  }
  // No lock file is left under any name of the line.
  std::string lock_left() const {
    for (const std::string& p : host::uucp_lock_paths(path))
      if (fs::exists(p)) return p;
    return {};
  }
};

bool cooked(int master) {
  termios t{};
  return ::tcgetattr(master, &t) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

// The real program in a process of its own: with a console (a pty that is
// its controlling terminal and standard streams), or headless with standard
// streams as `setup` leaves them.
struct Door {
  pid_t pid = -1;
  int console = -1;
  bool read_console = true;
  std::string seen;  // what the console got
  int status = -1;
  Line* line = nullptr;

  ~Door() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (console >= 0) ::close(console);
  }

  bool start(const Bbs& bbs, const std::vector<std::string>& args, bool with_console,
             const std::function<void()>& setup = {}) {
    std::vector<std::string> argv{RINGBAK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::fflush(nullptr);
    if (with_console) {
      winsize ws{25, 80, 0, 0};
      pid = ::forkpty(&console, nullptr, nullptr, &ws);
    } else {
      pid = ::fork();
    }
    if (pid < 0) return false;
    if (pid == 0) {
      // SIGQUIT and the crash signals would leave a core file.
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      sigset_t all;
      sigemptyset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
      // A sanitizer's runtime would take the crash signals before the door's handlers.
      ::setenv("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0", 1);
      if (::chdir(bbs.dir.c_str()) != 0) ::_exit(126);
      ::setenv("TERM", "xterm", 1);
      ::setenv("COMSPEC", "/bin/sh", 1);
      if (setup) setup();
      std::vector<char*> av;
      for (std::string& a : argv) av.push_back(a.data());
      av.push_back(nullptr);
      ::execv(av[0], av.data());
      ::_exit(127);
    }
    if (console >= 0) ::fcntl(console, F_SETFL, ::fcntl(console, F_GETFL) | O_NONBLOCK);
    return true;
  }

  void pump() {
    if (read_console) read_now(console, seen);
    if (line) line->read();
  }
  bool console_shows(const std::string& text, std::size_t from = 0) {
    const auto end = Clock::now() + kLimit;
    while (seen.find(text, from) == std::string::npos) {
      if (Clock::now() >= end || !running()) return false;
      pump();
      ::usleep(2000);
    }
    return true;
  }
  bool line_shows(const std::string& text) {
    const auto end = Clock::now() + kLimit;
    while (line->seen.find(text) == std::string::npos) {
      if (Clock::now() >= end || !running()) return false;
      pump();
      ::usleep(2000);
    }
    return true;
  }
  bool running() {
    if (pid <= 0) return false;
    if (::waitpid(pid, &status, WNOHANG) != pid) return true;
    pid = -1;
    return false;
  }
  // Waits for the program to end; false when it did not.
  bool ended() {
    const auto end = Clock::now() + kLimit;
    while (running()) {
      if (Clock::now() >= end) return false;
      pump();
      ::usleep(2000);
    }
    read_now(console, seen);
    return true;
  }
};

std::string name_of(int sig) { return std::string("SIG") + ::sigabbrev_np(sig); }

// --- termination signals

// When the signal comes, and what follows it.
enum class Moment { kQuestion, kDisplay, kTerminalStopped };
enum class Then {
  kNothing,
  kAnother,      // another termination signal at once (the same one would merge with it)
  kAgainOnTheWayOut,  // the same again while the way out waits on the terminal
};

struct EndCase {
  Moment moment;
  Then then;
  const char* what;
};

constexpr EndCase kEndCases[] = {
    {Moment::kQuestion, Then::kNothing, "at the question"},
    {Moment::kQuestion, Then::kAnother, "at the question, another at once"},
    {Moment::kDisplay, Then::kAnother, "in a display file, another at once"},
    // The terminal stopped (^S): the way out waits on it, until the second
    // signal finds it there (or the grace is over, kTerminalHeld).
    {Moment::kTerminalStopped, Then::kAgainOnTheWayOut, "terminal stopped, again on the way out"},
};
constexpr EndCase kTerminalHeld{Moment::kTerminalStopped, Then::kNothing, "terminal stopped"};

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};

// A door sent `sig` at a moment of its run.
struct EndRun {
  int sig;
  EndCase c;
};

// All the doors at once, each on a line and a terminal of its own; each
// must end clean.
void end_clean(const std::vector<EndRun>& runs) {
  const std::size_t count = runs.size();
  std::vector<Bbs> bbs(count);
  std::vector<Line> lines(count);
  std::vector<Door> doors(count);
  std::vector<int> stopped(count, -1);
  for (std::size_t i = 0; i < count; ++i) {
    const EndCase& c = runs[i].c;
    ASSERT_FALSE(lines[i].path.empty());
    bbs[i].write("RINGBAK.CNF", remote_bbs::config());
    bbs[i].write("DOOR.SYS", line_drop_file());
    bbs[i].write("WELCOME", c.moment == Moment::kDisplay ? endless_welcome() : "Welcome.\r\n");
    doors[i].line = &lines[i];
    ASSERT_TRUE(doors[i].start(bbs[i], {"--com2=" + lines[i].path, "RINGBAK.CNF"}, true));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const EndCase& c = runs[i].c;
    ASSERT_TRUE(doors[i].console_shows(c.moment == Moment::kDisplay ? "runs for a long time" : "(Y/n)"))
        << c.what << ": " << doors[i].seen.substr(0, 2000);
    if (c.moment == Moment::kTerminalStopped) {
      // As ^S would: nothing more leaves the door for the terminal.
      stopped[i] = ::open(::ptsname(doors[i].console), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(stopped[i], 0);
      ASSERT_EQ(::tcflow(stopped[i], TCOOFF), 0);
    }
  }
  // Another termination signal (the same one would merge with the first).
  const auto other_than = [](int sig) { return sig == SIGTERM ? SIGINT : SIGTERM; };
  std::vector<std::size_t> from(count);
  for (std::size_t i = 0; i < count; ++i) {
    from[i] = doors[i].seen.size();
    ::kill(doors[i].pid, runs[i].sig);
    if (runs[i].c.then == Then::kAnother) ::kill(doors[i].pid, other_than(runs[i].sig));
  }
  // Long enough for a door to have taken the first and be on its way out.
  for (const auto until = Clock::now() + milliseconds(100); Clock::now() < until;) {
    for (Door& d : doors) d.pump();
    ::usleep(5000);
  }
  for (std::size_t i = 0; i < count; ++i)
    if (runs[i].c.then == Then::kAgainOnTheWayOut) ::kill(doors[i].pid, runs[i].sig);

  for (std::size_t i = 0; i < count; ++i) {
    const int sig = runs[i].sig;
    const EndCase& c = runs[i].c;
    Door& d = doors[i];
    SCOPED_TRACE(name_of(sig) + " " + c.what);
    ASSERT_TRUE(d.ended()) << "still running";
    if (stopped[i] >= 0) {
      ::tcflow(stopped[i], TCOON);
      ::close(stopped[i]);
    }
    ASSERT_TRUE(WIFSIGNALED(d.status)) << "status " << d.status;
    // Of two signals at once, the kernel may hand either over first.
    const int by = WTERMSIG(d.status);
    EXPECT_TRUE(by == sig || (c.then == Then::kAnother && by == other_than(sig))) << "died of " << name_of(by);
    EXPECT_FALSE(WCOREDUMP(d.status));
    EXPECT_TRUE(cooked(d.console)) << "the terminal was left raw";
    if (c.moment != Moment::kTerminalStopped) {
      EXPECT_GT(d.seen.rfind(kScreenOut), d.seen.rfind(kScreenIn)) << "the terminal was left on the door's screen";
    }
    EXPECT_EQ(lines[i].lock_left(), "") << "a lock file was left";
    const std::vector<std::string> ends = bbs[i].ends();
    ASSERT_EQ(ends.size(), 1u) << bbs[i].read("RINGBAK.LOG");
    EXPECT_NE(ends[0].find("outcome=error reason=\"ended by " + name_of(by) + "\""), std::string::npos) << ends[0];
    EXPECT_NE(ends[0].find(" exit=" + std::to_string(128 + by)), std::string::npos) << ends[0];
    if (c.then == Then::kNothing && c.moment == Moment::kQuestion) {
      EXPECT_NE(d.seen.find("ringbak: ended by " + name_of(sig) + " (exit " + std::to_string(128 + sig) + ")", from[i]),
                std::string::npos)
          << d.seen.substr(from[i]);
    }
  }
}

class Terminations : public ::testing::TestWithParam<int> {};

TEST_P(Terminations, EndCleanAtEveryMoment) {
  std::vector<EndRun> runs;
  for (const EndCase& c : kEndCases) runs.push_back({GetParam(), c});
  end_clean(runs);
}

std::string signal_name(const ::testing::TestParamInfo<int>& info) { return ::sigabbrev_np(info.param); }

INSTANTIATE_TEST_SUITE_P(CleanEnd, Terminations, ::testing::ValuesIn(kTerminationSignals), signal_name);

// The terminal stopped for good: the way out waits on it only until the
// grace is over. Every signal at once, as each waits out the same grace.
TEST(CleanEnd, AStoppedTerminalHoldsTheWayOutOnlyForTheGrace) {
  std::vector<EndRun> runs;
  for (const int sig : kTerminationSignals) runs.push_back({sig, kTerminalHeld});
  end_clean(runs);
}

// --- crashes

// What a crash can still do: the terminal back, the lock files gone, then
// death by the same signal.
TEST(CleanEnd, CrashesPutTheTerminalBackAndTakeTheLocks) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  constexpr std::size_t kCases = std::size(signals);
  Bbs bbs[kCases];
  Line lines[kCases];
  Door doors[kCases];
  for (std::size_t i = 0; i < kCases; ++i) {
    bbs[i].write("RINGBAK.CNF", remote_bbs::config());
    bbs[i].write("DOOR.SYS", line_drop_file());
    doors[i].line = &lines[i];
    ASSERT_TRUE(doors[i].start(bbs[i], {"--com2=" + lines[i].path, "RINGBAK.CNF"}, true));
  }
  for (std::size_t i = 0; i < kCases; ++i) ASSERT_TRUE(doors[i].console_shows("(Y/n)")) << name_of(signals[i]);
  for (std::size_t i = 0; i < kCases; ++i) ::kill(doors[i].pid, signals[i]);
  for (std::size_t i = 0; i < kCases; ++i) {
    Door& d = doors[i];
    SCOPED_TRACE(name_of(signals[i]));
    ASSERT_TRUE(d.ended());
    EXPECT_TRUE(WIFSIGNALED(d.status) && WTERMSIG(d.status) == signals[i]) << "status " << d.status;
    EXPECT_TRUE(cooked(d.console)) << "the terminal was left raw";
    EXPECT_GT(d.seen.rfind(kScreenOut), d.seen.rfind(kScreenIn)) << "the terminal was left on the door's screen";
    EXPECT_EQ(lines[i].lock_left(), "") << "a lock file was left";
  }
}

// --- signals that end nothing

// SIGPIPE and SIGXFSZ sent at the question: the door is still there, takes
// the sysop's answer and ends as it always does.
TEST(CleanEnd, PipeAndFileSizeSignalsEndNothing) {
  Bbs bbs;
  Line line;
  bbs.write("RINGBAK.CNF", remote_bbs::config());
  bbs.write("DOOR.SYS", remote_bbs::door_sys("COM0:"));
  Door d;
  d.line = &line;
  ASSERT_TRUE(d.start(bbs, {"RINGBAK.CNF"}, true));
  ASSERT_TRUE(d.console_shows("(Y/n)")) << d.seen;
  ::kill(d.pid, SIGPIPE);
  ::kill(d.pid, SIGXFSZ);
  ASSERT_EQ(::write(d.console, "n\r", 2), 2);
  ASSERT_TRUE(d.ended());
  EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << "status " << d.status;
  const std::vector<std::string> ends = bbs.ends();
  ASSERT_EQ(ends.size(), 1u) << bbs.read("RINGBAK.LOG");
  EXPECT_NE(ends[0].find("outcome=declined"), std::string::npos) << ends[0];
}

// Standard error closed, a pipe nobody reads, and a log at the file size
// limit: the run ends as it would anyway (no drop file: exit 1), not by a
// signal, and the operator's line never lands in the log.
TEST(CleanEnd, StandardErrorAndTheLogsLimits) {
  const std::string old_lines = "2026-12-24 14:00:00.000 ringbak[1] node 1: an older run\n";
  struct Case {
    const char* what;
    std::function<void()> setup;  // in the child, before the program starts
    bool log_full;
    const char* says;  // on standard error, when it can be read
  };
  int closed_pipe[2];
  ASSERT_EQ(::pipe(closed_pipe), 0);
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const Case cases[] = {
      {"standard error closed", [] { ::close(2); }, false, nullptr},
      {"standard error a pipe nobody reads",
       [&] {
         ::dup2(closed_pipe[1], 2);
         ::close(closed_pipe[0]);
       },
       false, nullptr},
      {"the log at the file size limit",
       [&, size = old_lines.size()] {
         ::dup2(err_pipe[1], 2);
         const rlimit limit{size, size};
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       true, "File too large"},
  };
  ::close(closed_pipe[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bbs bbs;
    bbs.write("RINGBAK.CNF", remote_bbs::config());
    bbs.write("RINGBAK.LOG", old_lines);
    Door d;
    ASSERT_TRUE(d.start(bbs, {"--headless", "RINGBAK.CNF"}, false, [&] {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::close(null);
      c.setup();
    }));
    ASSERT_TRUE(d.ended());
    EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 1) << "status " << d.status;
    const std::string log = bbs.read("RINGBAK.LOG");
    EXPECT_EQ(log.find("ringbak: "), std::string::npos) << "standard error's words in the log: " << log;
    if (c.log_full) {
      EXPECT_EQ(log, old_lines);
    } else {
      ASSERT_EQ(bbs.ends().size(), 1u) << log;
      EXPECT_NE(bbs.ends()[0].find(" exit=1"), std::string::npos) << log;
    }
    if (c.says) {
      std::string told;
      ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
      read_now(err_pipe[0], told);
      EXPECT_NE(told.find(c.says), std::string::npos) << told;
      EXPECT_NE(told.find(" (exit 1)"), std::string::npos) << told;
    }
  }
  ::close(closed_pipe[1]);
  ::close(err_pipe[0]);
  ::close(err_pipe[1]);
}

// --- stop and go on

// The door as a job of a small job-control shell on its console (a stopped
// job must have somebody to come back to): the shell is the session leader,
// the door the foreground job. The shell tells what becomes of the job.
struct Job {
  pid_t shell = -1;
  int console = -1;
  int events = -1;  // 'S' stopped, 'C' continued, 'E' and the status: ended
  pid_t door = -1;
  std::string seen;
  int status = -1;

  ~Job() {
    if (door > 0) ::kill(door, SIGKILL);
    if (shell > 0) {
      ::kill(shell, SIGKILL);
      ::waitpid(shell, nullptr, 0);
    }
    if (console >= 0) ::close(console);
    if (events >= 0) ::close(events);
  }

  bool start(const Bbs& bbs, const Line& line) {
    int ev[2];
    if (::pipe(ev) != 0) return false;
    std::fflush(nullptr);
    winsize ws{25, 80, 0, 0};
    shell = ::forkpty(&console, nullptr, nullptr, &ws);
    if (shell < 0) return false;
    if (shell == 0) {
      ::close(ev[0]);
      int go[2];
      if (::pipe(go) != 0) ::_exit(120);
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        char c;
        ::close(go[1]);
        if (::read(go[0], &c, 1) != 1) ::_exit(121);  // the terminal is the job's
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        if (::chdir(bbs.dir.c_str()) != 0) ::_exit(126);
        ::setenv("TERM", "xterm", 1);
        const std::string com = "--com2=" + line.path;
        ::execl(RINGBAK_BINARY, RINGBAK_BINARY, com.c_str(), "RINGBAK.CNF", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::setpgid(job, job);
      ::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(0, job);
      [[maybe_unused]] ssize_t w = ::write(go[1], "g", 1);
      w = ::write(ev[1], &job, sizeof job);
      for (;;) {
        int st = 0;
        if (::waitpid(job, &st, WUNTRACED | WCONTINUED) != job) ::_exit(122);
        if (WIFSTOPPED(st)) {
          w = ::write(ev[1], "S", 1);
        } else if (WIFCONTINUED(st)) {
          w = ::write(ev[1], "C", 1);
        } else {
          w = ::write(ev[1], "E", 1);
          w = ::write(ev[1], &st, sizeof st);
          ::_exit(0);
        }
      }
    }
    ::close(ev[1]);
    events = ev[0];
    ::fcntl(console, F_SETFL, O_NONBLOCK);
    return ::read(events, &door, sizeof door) == sizeof door;
  }

  // Reads the console until the shell tells `what` (and the status with 'E').
  bool next_event(char what) {
    ::fcntl(events, F_SETFL, O_NONBLOCK);
    const auto end = Clock::now() + kLimit;
    for (;;) {
      read_now(console, seen);
      char c = 0;
      if (::read(events, &c, 1) == 1) {
        if (c == 'E') {
          ::fcntl(events, F_SETFL, 0);
          if (::read(events, &status, sizeof status) != sizeof status) return false;
          door = -1;
        }
        if (c == what) return true;
        continue;
      }
      if (Clock::now() >= end) return false;
      ::usleep(2000);
    }
  }
  bool console_shows(const std::string& text, std::size_t from) {
    const auto end = Clock::now() + kLimit;
    while (seen.find(text, from) == std::string::npos) {
      if (Clock::now() >= end) return false;
      read_now(console, seen);
      ::usleep(2000);
    }
    return true;
  }
  bool raw_again() {
    const auto end = Clock::now() + kLimit;
    while (cooked(console)) {
      if (Clock::now() >= end) return false;
      read_now(console, seen);
      ::usleep(2000);
    }
    return true;
  }
};

// SIGTSTP: the terminal back as it was before the door stops. SIGCONT: the
// terminal the door's again, the screen drawn whole. Stopped with SIGSTOP
// (which nobody can catch), the terminal stays as it is, and SIGCONT takes it
// again whatever the shell did to it meanwhile.
TEST(CleanEnd, StopAndGoOn) {
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(name_of(stop));
    Bbs bbs;
    Line line;
    bbs.write("RINGBAK.CNF", remote_bbs::config());
    bbs.write("DOOR.SYS", line_drop_file());
    bbs.write("WELCOME", "Welcome.\r\n");
    Job job;
    ASSERT_TRUE(job.start(bbs, line));
    ASSERT_TRUE(job.console_shows("(Y/n)", 0)) << job.seen;
    ASSERT_FALSE(cooked(job.console));

    std::size_t from = job.seen.size();
    ::kill(job.door, stop);
    ASSERT_TRUE(job.next_event('S')) << "not stopped";
    read_now(job.console, job.seen);
    if (stop == SIGTSTP) {
      EXPECT_TRUE(cooked(job.console)) << "stopped with the terminal raw";
      EXPECT_NE(job.seen.find(kScreenOut, from), std::string::npos) << "stopped on the door's screen";
    } else {
      // The shell puts the terminal in its own mode.
      termios t{};
      ::tcgetattr(job.console, &t);
      t.c_lflag |= ICANON | ECHO | ISIG;
      ::tcsetattr(job.console, TCSANOW, &t);
    }

    from = job.seen.size();
    ::kill(job.door, SIGCONT);
    ASSERT_TRUE(job.next_event('C'));
    EXPECT_TRUE(job.raw_again()) << "the terminal was not taken again";
    if (stop == SIGTSTP) {
      EXPECT_TRUE(job.console_shows(kScreenIn, from)) << job.seen.substr(from);
    }
    EXPECT_TRUE(job.console_shows("(Y/n)", from)) << "not drawn again: " << job.seen.substr(from);

    ::kill(job.door, SIGTERM);
    ASSERT_TRUE(job.next_event('E'));
    EXPECT_TRUE(WIFSIGNALED(job.status) && WTERMSIG(job.status) == SIGTERM) << job.status;
    EXPECT_TRUE(cooked(job.console));
    EXPECT_EQ(line.lock_left(), "");
    ASSERT_EQ(bbs.ends().size(), 1u) << bbs.read("RINGBAK.LOG");
  }
}

// --- the modem tty hanging up

// The door on fd:0, the tty that is its controlling terminal, as under
// mgetty: the far side closing hangs the tty up, and the kernel's SIGHUP is a
// lost carrier, whether the door leads the session or runs under a shell
// that does (whose end sends the door SIGHUP too). A SIGHUP somebody sends
// ends the run as a signal.
TEST(CleanEnd, HangUpOfTheControllingTerminal) {
  struct Case {
    const char* what;
    bool under_shell;  // the door a child of the session's leader
    bool display;      // while it sends a display file
    bool kill;         // a SIGHUP sent, the line still there
  };
  constexpr Case kCases[] = {
      {"at the question", false, false, false},
      {"in a display file", false, true, false},
      {"under a shell", true, false, false},
      {"SIGHUP from somebody", false, false, true},
  };
  constexpr std::size_t kCount = std::size(kCases);
  // Each case on a tty of its own, all of them at once.
  struct Trial {
    Bbs bbs;
    int master = -1;
    int err = -1;        // the door's standard error
    pid_t child = -1;    // the session's leader: the door, or the shell above it
    pid_t door = -1;
    std::string told;    // what the door said on standard error
    ~Trial() {
      // Only when a case has failed.
      if (door > 0 && door != child) ::kill(door, SIGKILL);
      if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
      if (master >= 0) ::close(master);
      if (err >= 0) ::close(err);
    }
  };
  Trial trials[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    const Case& c = kCases[i];
    Trial& t = trials[i];
    SCOPED_TRACE(c.what);
    t.bbs.write("RINGBAK.CNF", remote_bbs::config());
    t.bbs.write("DOOR.SYS", line_drop_file());
    t.bbs.write("WELCOME", c.display ? endless_welcome() : "Welcome.\r\n");
    int slave = -1;
    ASSERT_EQ(::openpty(&t.master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string tty = ::ttyname(slave);
    ::close(slave);
    ::fcntl(t.master, F_SETFL, O_NONBLOCK);
    ::fcntl(t.master, F_SETFD, FD_CLOEXEC);
    // Close-on-exec, and closed in the children of the other cases: a tty
    // hangs up, and standard error ends, only when nobody else holds them.
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    int door_pid[2];
    ASSERT_EQ(::pipe2(door_pid, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (std::size_t j = 0; j < i; ++j) {
        ::close(trials[j].master);
        ::close(trials[j].err);
      }
      ::close(t.master);  // the far side is the test's alone
      ::setsid();
      const int fd = ::open(tty.c_str(), O_RDWR);  // the session's controlling terminal
      if (fd < 0) ::_exit(120);
      ::dup2(fd, 0);
      ::close(fd);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(door_pid[0]);
      if (::chdir(t.bbs.dir.c_str()) != 0) ::_exit(126);
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      if (c.under_shell) {
        const pid_t door = ::fork();
        if (door > 0) {
          [[maybe_unused]] const ssize_t w = ::write(door_pid[1], &door, sizeof door);
          int st = 0;
          ::waitpid(door, &st, 0);  // the hang-up ends the shell first, by its SIGHUP
          ::_exit(0);
        }
      } else {
        const pid_t me = ::getpid();
        [[maybe_unused]] const ssize_t w = ::write(door_pid[1], &me, sizeof me);
      }
      ::close(door_pid[1]);
      ::execl(RINGBAK_BINARY, RINGBAK_BINARY, "--com2=fd:0", "RINGBAK.CNF", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    t.child = child;
    ::close(err[1]);
    ::close(door_pid[1]);
    t.err = err[0];
    ASSERT_EQ(::read(door_pid[0], &t.door, sizeof t.door), static_cast<ssize_t>(sizeof t.door));
    ::close(door_pid[0]);
  }

  // The caller's side sees the door at work.
  for (std::size_t i = 0; i < kCount; ++i) {
    const Case& c = kCases[i];
    Trial& t = trials[i];
    SCOPED_TRACE(c.what);
    std::string seen;
    const char* text = c.display ? "runs for a long time" : "(Y/n)";
    for (const auto end = Clock::now() + kLimit; seen.find(text) == std::string::npos && Clock::now() < end;) {
      read_now(t.master, seen);
      if (seen.size() > 65536) seen.erase(0, seen.size() - 4096);
      ::usleep(2000);
    }
    ASSERT_NE(seen.find(text), std::string::npos) << seen.substr(0, 2000);
    if (c.kill) {
      ::kill(t.door, SIGHUP);
    } else {
      ::close(t.master);  // the far side hangs up
      t.master = -1;
    }
  }

  for (std::size_t i = 0; i < kCount; ++i) {
    const Case& c = kCases[i];
    Trial& t = trials[i];
    SCOPED_TRACE(c.what);
    // Standard error ends when the door (and the shell) have.
    for (const auto end = Clock::now() + kLimit; Clock::now() < end;) {
      pollfd p{t.err, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      char buf[4096];
      const ssize_t n = ::read(t.err, buf, sizeof buf);
      if (n <= 0) break;
      t.told.append(buf, static_cast<std::size_t>(n));
    }
    int st = 0;
    // The door's status reaches the test only when the door is its child.
    ASSERT_EQ(::waitpid(t.child, &st, 0), t.child);
    t.child = -1;
    t.door = -1;
    const std::vector<std::string> ends = t.bbs.ends();
    ASSERT_EQ(ends.size(), 1u) << t.bbs.read("RINGBAK.LOG");
    if (c.kill) {
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP) << "status " << st;
      EXPECT_NE(ends[0].find("outcome=error reason=\"ended by SIGHUP\""), std::string::npos) << ends[0];
      continue;
    }
    if (!c.under_shell) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 157) << "status " << st;
    }
    EXPECT_NE(ends[0].find("outcome=lost-carrier"), std::string::npos) << ends[0];
    EXPECT_NE(ends[0].find(" exit=157"), std::string::npos) << ends[0];
    EXPECT_NE(t.bbs.read("RINGBAK.LOG").find("Lost Carrier!"), std::string::npos) << t.bbs.read("RINGBAK.LOG");
    EXPECT_NE(t.told.find(" (exit 157)"), std::string::npos) << t.told;
  }
}

}  // namespace
