// The real program ends by SIGTERM or SIGHUP promptly whatever it is doing:
// running a long display file, sending to a line nobody reads, connecting to
// a network serial port that never answers, waiting ticks for a passkey,
// running the sysop's shell.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/uucp_lock.h"
#include "scenarios/remote_bbs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A guard, not a measurement: the door acts on the signal within a second, so
// a door still there after this has not.
constexpr milliseconds kEndBound(2000);
constexpr milliseconds kStartLimit(15000);

std::string config(int mode = 0) { return remote_bbs::config(1, 1, mode); }

std::string door_sys(const std::string& port) { return remote_bbs::door_sys(port); }

// Without paging, far longer than any test waits for it to run.
std::string endless_welcome() {
  std::string s = "{";
  for (int i = 0; i < 40000; ++i) s += "A line of a welcome screen that runs for a long time.\r\n";
  return s;
}

struct Bbs {
  std::string dir;
  Bbs() {
    std::string tmpl = (fs::temp_directory_path() / "ringbak-signal-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~Bbs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  }
};

// Reads what is there on a non-blocking descriptor.
void read_now(int fd, std::string& out) {
  char buf[8192];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
}

bool read_until(int fd, std::string& out, const std::string& text, milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (out.find(text) == std::string::npos) {
    if (Clock::now() >= end) return false;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 20);
    read_now(fd, out);
  }
  return true;
}

struct Door {
  pid_t pid = -1;
  int console = -1;  // the pty the program has as its terminal, when it has one
  std::string seen;
  int sent = 0;
  Clock::time_point sent_at{};

  ~Door() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (console >= 0) ::close(console);
  }

  // On a terminal of its own (a pty), or headless with standard input,
  // output and error on /dev/null.
  bool start(const Bbs& bbs, const std::vector<std::string>& args, bool with_console) {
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
      if (!with_console) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      if (::chdir(bbs.dir.c_str()) != 0) ::_exit(126);
      ::setenv("TERM", "xterm", 1);
      ::setenv("COMSPEC", "/bin/sh", 1);
      ::setenv("PS1", "shell-ready$ ", 1);
      std::vector<char*> av;
      for (std::string& a : argv) av.push_back(a.data());
      av.push_back(nullptr);
      ::execv(av[0], av.data());
      ::_exit(127);
    }
    if (console >= 0) ::fcntl(console, F_SETFL, ::fcntl(console, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // Sends `sig` and waits, at most kEndBound, for the program to die of it.
  // `read_console`: whether the terminal is read meanwhile.
  ::testing::AssertionResult ends_by(int sig, bool read_console) {
    send(sig);
    return ended(read_console);
  }
  void send(int sig) {
    ::kill(pid, sig);
    sent = sig;
    sent_at = Clock::now();
  }
  // Waits for the program to die of the signal send() sent.
  ::testing::AssertionResult ended(bool read_console) {
    const int sig = sent;
    const auto end = sent_at + kEndBound;
    int st = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) break;
      if (Clock::now() >= end) return ::testing::AssertionFailure() << "still running after the signal";
      if (read_console) read_now(console, seen);
      ::usleep(5000);
    }
    pid = -1;
    if (WIFSIGNALED(st) && WTERMSIG(st) == sig) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ended with status " << st;
  }
};

TEST(SignalEnd, LongDisplayFileOnTheConsole) {
  // Both doors at once: one whose terminal is read, one whose is not.
  const bool reading[] = {true, false};
  Bbs bbs[2];
  Door doors[2];
  for (int i = 0; i < 2; ++i) {
    bbs[i].write("RINGBAK.CNF", config());
    bbs[i].write("DOOR.SYS", door_sys("COM0:"));
    bbs[i].write("WELCOME", endless_welcome());
    ASSERT_TRUE(doors[i].start(bbs[i], {"RINGBAK.CNF"}, true));
  }
  for (Door& d : doors)
    ASSERT_TRUE(read_until(d.console, d.seen, "runs for a long time", kStartLimit)) << d.seen;
  // Not read, the terminal fills and every write to it would wait.
  const auto until = Clock::now() + milliseconds(300);
  while (Clock::now() < until) {
    read_now(doors[0].console, doors[0].seen);
    ::usleep(5000);
  }
  for (Door& d : doors) d.send(SIGTERM);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(doors[i].ended(reading[i])) << (reading[i] ? "terminal read" : "terminal not read");
}

// A line nobody reads: the program stops sending and ends, and its lock goes.
TEST(SignalEnd, SendingToALineNobodyReads) {
  // A door for each signal, both at once, each on a line of its own.
  const int signals[] = {SIGTERM, SIGHUP};
  int masters[2] = {-1, -1};
  std::string lines[2];
  Bbs bbs[2];
  Door doors[2];
  for (int i = 0; i < 2; ++i) {
    int slave = -1;
    ASSERT_EQ(::openpty(&masters[i], &slave, nullptr, nullptr, nullptr), 0);
    ::fcntl(masters[i], F_SETFD, FD_CLOEXEC);
    lines[i] = ::ttyname(slave);
    // Full before the door comes: every byte it sends has to wait.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
    const std::string block(1024, 'x');
    while (::write(slave, block.data(), block.size()) > 0) {
    }
    ::close(slave);
    bbs[i].write("RINGBAK.CNF", config());
    bbs[i].write("DOOR.SYS", door_sys("COM2:"));
    bbs[i].write("WELCOME", endless_welcome());
    ASSERT_TRUE(doors[i].start(bbs[i], {"--headless", "--com2=" + lines[i], "RINGBAK.CNF"}, false));
  }
  // Each door holds its line (its lock says so, where locks can be made)
  // and is stuck sending the welcome screen.
  const auto end = Clock::now() + kStartLimit;
  for (int i = 0; i < 2; ++i)
    while (host::uucp_lock_dir_problem().empty() && host::uucp_lock_status(lines[i]).pid != doors[i].pid &&
           Clock::now() < end)
      ::usleep(10 * 1000);
  ::usleep(500 * 1000);
  for (int i = 0; i < 2; ++i) doors[i].send(signals[i]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(doors[i].ended(false)) << strsignal(signals[i]);
    const host::UucpLockStatus lock = host::uucp_lock_status(lines[i]);
    EXPECT_FALSE(lock.present) << strsignal(signals[i]) << ": lock left behind: " << lock.path;
    ::close(masters[i]);
  }
}

TEST(SignalEnd, NetworkSerialPortThatNeverAnswers) {
  // Connections complete in the backlog and nothing is ever said on them.
  const int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(srv, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::listen(srv, 4), 0);
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  Bbs bbs;
  bbs.write("RINGBAK.CNF", config());
  bbs.write("DOOR.SYS", door_sys("COM1:"));
  Door door;
  ASSERT_TRUE(door.start(bbs, {"--headless", "--com1=" + url, "RINGBAK.CNF"}, false));
  // The door has connected (the server's backlog holds it) and waits for words.
  pollfd p{srv, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(kStartLimit.count())), 1);
  ::usleep(100 * 1000);
  EXPECT_TRUE(door.ends_by(SIGTERM, false));
  ::close(srv);
}

TEST(SignalEnd, WaitingTicksForThePasskey) {
  Bbs bbs;
  bbs.write("RINGBAK.CNF", config(200));  // 200 seconds to send the passkey
  bbs.write("DOOR.SYS", door_sys("COM0:"));
  Door door;
  ASSERT_TRUE(door.start(bbs, {"RINGBAK.CNF"}, true));
  ASSERT_TRUE(read_until(door.console, door.seen, "JOHN Q PUBLIC", kStartLimit)) << door.seen;
  ::usleep(200 * 1000);
  EXPECT_TRUE(door.ends_by(SIGHUP, true));
}

TEST(SignalEnd, SysopShellRunning) {
  Bbs bbs;
  bbs.write("RINGBAK.CNF", config());
  bbs.write("DOOR.SYS", door_sys("COM0:"));
  bbs.write("WELCOME", "Welcome.\r\n");
  Door door;
  ASSERT_TRUE(door.start(bbs, {"RINGBAK.CNF"}, true));
  ASSERT_TRUE(read_until(door.console, door.seen, "(Y/n)", kStartLimit)) << door.seen;
  ASSERT_EQ(::write(door.console, "\x1b" "5", 2), 2);  // F5
  ASSERT_TRUE(read_until(door.console, door.seen, "shell-ready$", kStartLimit)) << door.seen;
  EXPECT_TRUE(door.ends_by(SIGTERM, true));
}

}  // namespace
