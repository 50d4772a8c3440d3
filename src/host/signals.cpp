#include "host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_poll.h"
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

// Things to do before dying of a signal, beyond the terminal.
std::array<void (*)(), 8> g_hard_end{};
volatile sig_atomic_t g_hard_end_count = 0;

// A crash from a stack overflow still needs a stack to restore from.
alignas(16) std::array<char, 64 * 1024> g_altstack{};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGQUIT};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Writes to a closed pipe or past the file size limit fail instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
std::array<bool, std::size(kIgnoredSignals)> g_we_ignored{};

// One per termination signal: it sends that signal again when the grace is over.
std::array<timer_t, 3> g_again{};
std::array<bool, 3> g_again_ok{};

// `wait`: a terminal that is slow to take the bytes gets half a second.
void write_all(int fd, const char* p, std::size_t n, bool wait) {
  int stalls = 0;
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN && wait && ++stalls <= 5) {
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

void restore(bool wait) {
  const int saved = errno;
  if (g_reset_armed) {
    g_reset_armed = 0;
    write_all(g_out_fd, g_reset.data(), g_reset_len, wait);
  }
  if (g_mode_armed) {
    g_mode_armed = 0;
    ::tcsetattr(g_mode_fd, TCSANOW, &g_mode);
  }
  errno = saved;
}

void hard_end() {
  const int saved = errno;
  for (int i = 0; i < g_hard_end_count; ++i) g_hard_end[static_cast<std::size_t>(i)]();
  errno = saved;
}

void on_crash(int sig) {
  restore(true);
  hard_end();
  die_of(sig);
}

void arm_again(int sig) {
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    if (kTerminationSignals[i] != sig || !g_again_ok[i]) continue;
    itimerspec its{};
    its.it_value.tv_sec = static_cast<time_t>(kTerminationGrace / pc::kSecond);
    its.it_value.tv_nsec = static_cast<long>(kTerminationGrace % pc::kSecond);
    ::timer_settime(g_again[i], 0, &its, nullptr);
  }
}

void on_termination(int sig) {
  const int saved = errno;
  if (g_listening && !g_pending) {
    g_pending = sig;
    const char b = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t w = ::write(g_pipe[1], &b, 1);
    arm_again(sig);
    errno = saved;
    return;
  }
  // Asked again (or the grace is over): no more waiting on the terminal.
  restore(g_pending == 0);
  hard_end();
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

bool is_default(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return false;
  return !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

void install(int sig, void (*fn)(int), int flags) {
  if (!is_default(sig)) return;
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
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    g_we_ignored[i] = is_default(kIgnoredSignals[i]);
    if (g_we_ignored[i]) ::signal(kIgnoredSignals[i], SIG_IGN);
  }
  // A forked child has no timers: it ends at the second signal as before.
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = kTerminationSignals[i];
    g_again_ok[i] = ::timer_create(CLOCK_MONOTONIC, &ev, &g_again[i]) == 0;
  }
  install(SIGWINCH, &on_winch, SA_RESTART);
  std::atexit(&at_exit);
}

void reset_signals_for_child() {
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i)
    if (g_we_ignored[i]) ::signal(kIgnoredSignals[i], SIG_DFL);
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

void crash_restore_now() { restore(true); }

void add_hard_end_action(void (*fn)()) {
  const int n = g_hard_end_count;
  if (!fn || n >= static_cast<int>(g_hard_end.size())) return;
  for (int i = 0; i < n; ++i)
    if (g_hard_end[static_cast<std::size_t>(i)] == fn) return;
  g_hard_end[static_cast<std::size_t>(n)] = fn;
  g_hard_end_count = n + 1;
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

bool ending_by_signal() { return g_pending != 0 || g_exit_signal != 0; }

int listen_for_termination(pc::Machine& m) {
  install_signal_handlers();
  if (g_pipe[0] < 0) return 0;
  const int id = host::host_poll(m).add(g_pipe[0], POLLIN, [&m](short) {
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
  if (id != 0) host::host_poll(m).remove(id);
}

bool take_window_change() {
  if (!g_winch) return false;
  g_winch = 0;
  return true;
}

}  // namespace host
