#include "host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/run_log.h"

namespace host {
namespace {

// Everything a handler reads lives here, plain and preallocated.
volatile sig_atomic_t g_reset_armed = 0;
volatile sig_atomic_t g_mode_armed = 0;
int g_out_fd = -1;
int g_mode_fd = -1;
termios g_mode{};
std::array<char, 256> g_reset{};
std::size_t g_reset_len = 0;

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_listening = 0;
volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_exit_signal = 0;
bool g_installed = false;

// A crash from a stack overflow still needs a stack to restore from.
alignas(16) std::array<char, 64 * 1024> g_altstack{};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGQUIT};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};

void write_all(int fd, const char* p, std::size_t n) {
  int stalls = 0;
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN && ++stalls <= 5) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    return;  // the terminal is gone or stuck: nothing more to do
  }
}

[[noreturn]] void die_of(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // a signal whose default is to be ignored
}

void on_crash(int sig) {
  crash_restore_now();
  die_of(sig);
}

void on_termination(int sig) {
  if (g_listening && !g_pending) {
    g_pending = sig;
    const char b = static_cast<char>(sig);
    const int saved = errno;
    [[maybe_unused]] const ssize_t w = ::write(g_pipe[1], &b, 1);
    errno = saved;
    return;
  }
  crash_restore_now();
  die_of(sig);
}

void on_winch(int) { g_winch = 1; }

void at_exit() {
  crash_restore_now();  // only when nobody restored the terminal on the way out
  if (const int sig = g_exit_signal) {
    std::fflush(nullptr);
    die_of(sig);
  }
}

void install(int sig, void (*fn)(int), int flags) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_signal_handlers() {
  if (g_installed) return;
  g_installed = true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  stack_t ss{};
  ss.ss_sp = g_altstack.data();
  ss.ss_size = g_altstack.size();
  ::sigaltstack(&ss, nullptr);
  // A handler that faults itself dies at once by the default action.
  for (int sig : kCrashSignals) install(sig, &on_crash, SA_ONSTACK | SA_RESETHAND | SA_NODEFER);
  for (int sig : kTerminationSignals) install(sig, &on_termination, SA_RESTART);
  install(SIGWINCH, &on_winch, SA_RESTART);
  std::atexit(&at_exit);
}

void set_crash_reset(int out_fd, std::string_view reset) {
  g_reset_armed = 0;
  g_out_fd = out_fd;
  g_reset_len = std::min(reset.size(), g_reset.size() - 1);
  std::memcpy(g_reset.data(), reset.data(), g_reset_len);
  g_reset_armed = out_fd >= 0 ? 1 : 0;
}

void clear_crash_reset() { g_reset_armed = 0; }

void set_crash_mode(int mode_fd, const termios& mode) {
  g_mode_armed = 0;
  g_mode_fd = mode_fd;
  g_mode = mode;
  g_mode_armed = mode_fd >= 0 ? 1 : 0;
}

void clear_crash_mode() { g_mode_armed = 0; }

void crash_restore_now() {
  const int saved = errno;
  if (g_reset_armed) {
    g_reset_armed = 0;
    write_all(g_out_fd, g_reset.data(), g_reset_len);
  }
  if (g_mode_armed) {
    g_mode_armed = 0;
    ::tcsetattr(g_mode_fd, TCSANOW, &g_mode);
  }
  errno = saved;
}

int termination_fd() { return g_pipe[0]; }

void set_termination_listener(bool listening) { g_listening = listening && g_pipe[1] >= 0 ? 1 : 0; }

int take_termination_signal() {
  char buf[16];
  while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
  return g_pending;
}

void end_by_signal_at_exit(int sig) { g_exit_signal = sig; }

int listen_for_termination(pc::Machine& m) {
  install_signal_handlers();
  if (g_pipe[0] < 0) return 0;
  const int id = m.add_host_fd(g_pipe[0], POLLIN, [&m](short) {
    const int sig = take_termination_signal();
    if (sig == 0) return;
    end_by_signal_at_exit(sig);
    m.record().set_outcome(pc::Outcome::error, std::string("ended by SIG") + ::sigabbrev_np(sig));
    m.exit(128 + sig);
  });
  set_termination_listener(true);
  return id;
}

void stop_listening_for_termination(pc::Machine& m, int id) {
  set_termination_listener(false);
  if (id != 0) m.remove_host_fd(id);
}

bool take_window_change() {
  if (!g_winch) return false;
  g_winch = 0;
  return true;
}

}  // namespace host
