// A door caught in the middle of something when a termination signal comes:
// what it is doing (its BBS folder, its command line, the far side of its
// line), how to tell that it is there, and the real program started on it.
// Shared by the signal tests (how the door ends, in-process on the virtual
// clock and as the real program) and the benchmark (how long the real
// program takes to end).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/uucp_lock.h"
#include "scenarios/remote_bbs.h"

namespace signalled_doors {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A watchdog, not a measurement, as the harness has on its runs: a door that
// has not got where it is going, or not ended, this long after is stuck.
constexpr milliseconds kWatchdog(30000);

constexpr const char* kShellPrompt = "shell-ready$ ";

// What the door is doing when the signal comes.
enum class Doing {
  long_display,         // a display file with no end in sight, its terminal read
  long_display_unread,  // the same on a terminal nobody reads, which fills
  line_nobody_reads,    // sending to a line whose far side reads nothing
  silent_network_port,  // connected to a network serial port that never says a word
  passkey_wait,         // waiting ticks for the caller's passkey
  sysop_shell,          // running the sysop's shell
};

namespace detail {

inline std::string config(int mode = 0) { return remote_bbs::config(1, 1, mode); }

// Without paging, and longer than the door takes to end many times over.
inline std::string endless_welcome() {
  std::string s = "{";
  for (int i = 0; i < 200000; ++i) s += "A line of a welcome screen that runs for a long time.\r\n";
  return s;
}

}  // namespace detail

// A door's situation made ready. It holds the far side of the line and the
// server for as long as it lives.
struct Situation {
  std::map<std::string, std::string> files;  // the BBS folder
  std::vector<std::string> args;             // the command line after the program's name
  bool console = false;                      // on a terminal of its own, else headless
  bool read_console = true;                  // whether anyone reads that terminal
  // On the console: once .first shows, .second is typed; the door is there
  // when the last shows (its keys are null).
  std::vector<std::pair<const char*, const char*>> steps;
  std::string line;  // the device the door locks, when it has one
  int line_master = -1;
  int server = -1;  // a listening socket nobody accepts on
  // How long the real program is left there before the signal, for the state
  // to set in (a terminal to fill, a send to block).
  int settle_ms = 0;

  explicit Situation(Doing doing) {
    switch (doing) {
      case Doing::long_display:
      case Doing::long_display_unread:
        files = {{"RINGBAK.CNF", detail::config()},
                 {"DOOR.SYS", remote_bbs::door_sys("COM0:")},
                 {"WELCOME", detail::endless_welcome()}};
        args = {"RINGBAK.CNF"};
        console = true;
        read_console = doing == Doing::long_display;
        steps = {{"runs for a long time", nullptr}};
        settle_ms = 300;
        break;
      case Doing::line_nobody_reads: {
        int slave = -1;
        if (::openpty(&line_master, &slave, nullptr, nullptr, nullptr) != 0) break;
        ::fcntl(line_master, F_SETFD, FD_CLOEXEC);
        line = ::ttyname(slave);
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
        files = {{"RINGBAK.CNF", detail::config()},
                 {"DOOR.SYS", remote_bbs::door_sys("COM2:")},
                 {"WELCOME", detail::endless_welcome()}};
        args = {"--headless", "--com2=" + line, "RINGBAK.CNF"};
        settle_ms = 500;
        break;
      }
      case Doing::silent_network_port: {
        // Connections complete in the backlog and nothing is ever said on them.
        server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(server, 4) != 0)
          break;
        files = {{"RINGBAK.CNF", detail::config()}, {"DOOR.SYS", remote_bbs::door_sys("COM1:")}};
        args = {"--headless", "--com1=rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
                "RINGBAK.CNF"};
        settle_ms = 100;
        break;
      }
      case Doing::passkey_wait:
        files = {{"RINGBAK.CNF", detail::config(200)},  // 200 seconds to send the passkey
                 {"DOOR.SYS", remote_bbs::door_sys("COM0:")}};
        args = {"RINGBAK.CNF"};
        console = true;
        steps = {{"JOHN Q PUBLIC", nullptr}};
        settle_ms = 200;
        break;
      case Doing::sysop_shell:
        files = {{"RINGBAK.CNF", detail::config()},
                 {"DOOR.SYS", remote_bbs::door_sys("COM0:")},
                 {"WELCOME", "Welcome.\r\n"}};
        args = {"RINGBAK.CNF"};
        console = true;
        steps = {{"(Y/n)", "\x1b" "5"}, {"shell-ready$", nullptr}};  // F5
        break;
    }
  }
  ~Situation() {
    if (line_master >= 0) ::close(line_master);
    if (server >= 0) ::close(server);
  }
  Situation(const Situation&) = delete;
  Situation& operator=(const Situation&) = delete;

  bool ok() const { return !files.empty(); }

  // What the door holds beyond its console says it is there: its lock on the
  // line (where lock files can be made), its connection to the server.
  bool held_by(long pid) const {
    if (!line.empty() && host::uucp_lock_dir_problem().empty() && host::uucp_lock_status(line).pid != pid)
      return false;
    if (server >= 0) {
      pollfd p{server, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
    }
    return true;
  }

  // The environment the door's shell is started with.
  static void shell_environment() {
    ::setenv("COMSPEC", "/bin/sh", 1);
    ::setenv("PS1", kShellPrompt, 1);
  }
};

// Reads what is there on a non-blocking descriptor.
inline void read_now(int fd, std::string& out) {
  char buf[8192];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
}

inline bool read_until(int fd, std::string& out, const std::string& text, milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (out.find(text) == std::string::npos) {
    if (Clock::now() >= end) return false;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 20);
    read_now(fd, out);
  }
  return true;
}

// The real program in a folder of its own.
class Door {
 public:
  Door() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ringbak-signal-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~Door() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (console_ >= 0) ::close(console_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // On a terminal of its own (a pty), or headless with standard input,
  // output and error on /dev/null.
  bool start(const std::string& binary, const Situation& s) {
    if (dir_.empty() || !s.ok()) return false;
    for (const auto& [name, text] : s.files) std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    std::fflush(nullptr);
    if (s.console) {
      winsize ws{25, 80, 0, 0};
      pid_ = ::forkpty(&console_, nullptr, nullptr, &ws);
    } else {
      pid_ = ::fork();
    }
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (!s.console) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::setenv("TERM", "xterm", 1);
      Situation::shell_environment();
      std::vector<char*> av;
      for (std::string& a : argv) av.push_back(a.data());
      av.push_back(nullptr);
      ::execv(av[0], av.data());
      ::_exit(127);
    }
    if (console_ >= 0) ::fcntl(console_, F_SETFL, ::fcntl(console_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // Takes the door where the situation has it: the console's steps, then
  // what it holds. "" once there, else where it stuck.
  std::string reach(const Situation& s) {
    for (const auto& [shown, keys] : s.steps) {
      if (!read_until(console_, seen_, shown, kWatchdog)) return std::string("never showed ") + shown + gone();
      if (keys && ::write(console_, keys, std::strlen(keys)) != static_cast<ssize_t>(std::strlen(keys)))
        return std::string("could not type at ") + shown;
    }
    const auto end = Clock::now() + kWatchdog;
    while (!s.held_by(pid_)) {
      if (Clock::now() >= end || !gone().empty()) return "never took its line" + gone();
      ::usleep(10 * 1000);
    }
    // The state sets in; a terminal nobody reads stays unread.
    const auto until = Clock::now() + milliseconds(s.settle_ms);
    while (Clock::now() < until) {
      if (s.read_console) read_now(console_, seen_);
      ::usleep(5000);
    }
    return "";
  }

  void send(int sig) {
    ::kill(pid_, sig);
    sent_ = sig;
    sent_at_ = Clock::now();
  }

  // Waits for the program to die of the signal send() sent, reading its
  // terminal meanwhile when `read_console`. "" when it did, else how it
  // ended.
  std::string ended(bool read_console) {
    const auto end = sent_at_ + kWatchdog;
    int st = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) break;
      if (Clock::now() >= end) return "still running after the signal";
      if (read_console) read_now(console_, seen_);
      ::usleep(1000);
    }
    ended_at_ = Clock::now();
    pid_ = -1;
    if (WIFSIGNALED(st) && WTERMSIG(st) == sent_) return "";
    return "ended with status " + std::to_string(st);
  }

  const std::string& seen() const { return seen_; }
  // ": it ended with status N" once the program has ended on its own, else "".
  std::string gone() {
    int st = 0;
    if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = st;
    }
    return pid_ < 0 && status_ >= 0 ? ": it ended with status " + std::to_string(status_) : "";
  }
  // From the signal to the end, as ended() saw it.
  double end_ms() const { return std::chrono::duration<double, std::milli>(ended_at_ - sent_at_).count(); }
  // The run log the door left in its folder.
  std::string log() const {
    std::ifstream f(dir_ + "/RINGBAK.LOG", std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int console_ = -1;  // the pty the program has as its terminal, when it has one
  std::string seen_;
  int sent_ = 0;
  int status_ = -1;  // how it ended before the signal, when it did
  Clock::time_point sent_at_{}, ended_at_{};
};

}  // namespace signalled_doors
