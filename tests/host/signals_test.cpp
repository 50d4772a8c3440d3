// The signal rules a whole run cannot show one by one: the kernel's SIGHUP
// for a line on the controlling terminal, however many come; SIGPIPE and
// SIGXFSZ ignored by the door and back to their defaults for the programs it
// starts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_poll.h"
#include "host/signals.h"
#include "host/tty_line.h"
#include "pc/machine.h"
#include "pc/run_log.h"
#include "sim/virtual_clock.h"

namespace {

// SIGHUP as the kernel sends it when a terminal hangs up (si_code
// SI_KERNEL); a process may send itself any code.
void kernel_sighup() {
  siginfo_t si{};
  si.si_signo = SIGHUP;
  si.si_code = SI_KERNEL;
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGHUP, &si);
}

struct Lines : pc::RecordSink {
  std::vector<std::string> lines;
  void write(const pc::RecordLine& l) override { lines.emplace_back(l.text); }
};

// A line on the child's controlling terminal (the modem tty under mgetty),
// on a machine that listens for signals. Exit codes of the child: 0 the line
// is gone once and the run goes on, 50 the run ended as by a signal.
TEST(Signals, TheKernelsHangUpOfTheControllingTerminal) {
  struct Case {
    const char* what;
    bool hang_up;  // the far side goes; then the kernel's SIGHUPs follow
    int exit_code;
  } cases[] = {
      {"hung up, and more SIGHUPs after", true, 0},
      {"a SIGHUP of the kernel's, the terminal still there", false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string tty = ::ptsname(master);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(master);
      ::close(ready[0]);
      ::setsid();
      const int fd = ::open(tty.c_str(), O_RDWR);  // the controlling terminal from now on
      if (fd < 0 || ::tcgetsid(fd) != ::getsid(0)) ::_exit(2);
      ::signal(SIGHUP, SIG_DFL);
      sim::VirtualClock clk;
      pc::Machine m(clk);
      Lines log;
      m.record().set_sink(&log);
      m.set_exit_handler([&](int code) {
        const bool by_signal = code == 128 + SIGHUP && m.record().summary() == "ended by SIGHUP (exit 129)";
        ::_exit(by_signal ? 50 : 3);
      });
      host::listen_for_termination(m);
      std::string err;
      auto line = host::TtyLine::adopt(m, fd, &err);
      if (!line) ::_exit(4);
      [[maybe_unused]] const ssize_t w = ::write(ready[1], "r", 1);
      if (!c.hang_up) kernel_sighup();
      for (int i = 0; i < 2000 && !line->vanished(); ++i) {
        m.idle();
        host::host_poll(m).poll(pc::kMillisecond);
      }
      if (!line->vanished()) ::_exit(5);
      // More of them change nothing.
      for (int i = 0; i < 3; ++i) kernel_sighup();
      for (int i = 0; i < 20; ++i) host::host_poll(m).poll(pc::kMillisecond);
      int gone = 0;
      for (const std::string& l : log.lines) gone += l.find("hung up") != std::string::npos;
      ::_exit(gone == 1 ? 0 : 6);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    if (c.hang_up) ::close(master);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    if (!c.hang_up) ::close(master);
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    const char* why[] = {"", "", "no controlling terminal", "ended otherwise", "no line", "the line stayed",
                         "the hang-up was not told once"};
    const int code = WEXITSTATUS(st);
    EXPECT_EQ(code, c.exit_code) << (code < 7 ? why[code] : "");
  }
}

// The door ignores SIGPIPE and SIGXFSZ (a write fails instead), but not one
// it finds ignored already is taken for its own; a program it starts has
// them as they were.
TEST(Signals, PipeAndFileSizeIgnoredAndGivenBack) {
  for (const bool ignored_before : {false, true}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(p[0]);
      for (int sig : {SIGPIPE, SIGXFSZ}) ::signal(sig, ignored_before ? SIG_IGN : SIG_DFL);
      host::install_signal_handlers();
      for (int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        if (now.sa_handler != SIG_IGN) ::_exit(2);
      }
      host::reset_signals_for_child();
      std::string state;
      for (int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        state += now.sa_handler == SIG_IGN ? 'i' : now.sa_handler == SIG_DFL ? 'd' : '?';
      }
      [[maybe_unused]] const ssize_t w = ::write(p[1], state.data(), state.size());
      ::_exit(0);
    }
    ::close(p[1]);
    char got[3] = {};
    ASSERT_EQ(::read(p[0], got, 2), 2);
    ::close(p[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_STREQ(got, ignored_before ? "ii" : "dd") << (ignored_before ? "ignored before" : "default before");
  }
}

}  // namespace
