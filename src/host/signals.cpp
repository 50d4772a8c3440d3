#include "host/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_poll.h"
#include "host/run_log_sink.h"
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
volatile sig_atomic_t g_pending = 0;  // the first termination signal
volatile sig_atomic_t g_taken = 0;    // the machine has taken it: the exit path runs
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_exit_signal = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_continued = 0;
bool g_installed = false;

// The kernel's SIGHUP while lines on the controlling terminal are watched.
enum Hangup : sig_atomic_t { kNoHangup, kHangupAsked, kLineHungUp, kNotTheLine };
volatile sig_atomic_t g_hangup = kNoHangup;
volatile sig_atomic_t g_watched = 0;

// Things to do before dying of a signal, beyond the terminal.
std::array<void (*)(), 8> g_hard_end{};
volatile sig_atomic_t g_hard_end_count = 0;

// A crash from a stack overflow still needs a stack to restore from.
alignas(16) std::array<char, 64 * 1024> g_altstack{};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};
constexpr std::size_t kTerminations = std::size(kTerminationSignals);
// Writes to a closed pipe or past the file size limit fail instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};
std::array<bool, std::size(kIgnoredSignals)> g_we_ignored{};

// One per termination signal: it sends that signal again when the grace is over.
std::array<timer_t, kTerminations> g_again{};
std::array<bool, kTerminations> g_again_ok{};

// Main-line parts.
struct Watch {
  int id;
  std::function<bool()> hung_up;
};
std::vector<Watch>& watches() {
  static std::vector<Watch> w;
  return w;
}
int g_next_watch = 0;
std::function<void()> g_before_stop;
std::function<void()> g_after_continue;

bool is_termination(int sig) {
  return std::find(std::begin(kTerminationSignals), std::end(kTerminationSignals), sig) !=
         std::end(kTerminationSignals);
}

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
  if (is_termination(sig)) {
    // SIGQUIT and SIGXCPU dump core by default; an orderly end has nothing to show.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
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

void wake_listener() {
  const char b = 0;
  [[maybe_unused]] const ssize_t w = ::write(g_pipe[1], &b, 1);
}

void on_crash(int sig) {
  hard_end();
  restore(true);
  die_of(sig);
}

void arm_again(int sig) {
  for (std::size_t i = 0; i < kTerminations; ++i) {
    if (kTerminationSignals[i] != sig || !g_again_ok[i]) continue;
    itimerspec its{};
    its.it_value.tv_sec = static_cast<time_t>(kTerminationGrace / pc::kSecond);
    its.it_value.tv_nsec = static_cast<long>(kTerminationGrace % pc::kSecond);
    ::timer_settime(g_again[i], 0, &its, nullptr);
  }
}

void on_termination(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  const int code = info ? info->si_code : SI_USER;
  if (sig == SIGHUP && code == SI_KERNEL && g_listening && g_watched > 0 && g_hangup != kNotTheLine) {
    // The controlling terminal hung up: the main line asks its lines, once.
    if (g_hangup == kNoHangup) {
      g_hangup = kHangupAsked;
      wake_listener();
    }
    errno = saved;
    return;
  }
  if (g_listening && !g_pending) {
    g_pending = sig;
    wake_listener();
    arm_again(sig);
    errno = saved;
    return;
  }
  // The machine takes the first one at its next look; the grace stands behind it.
  if (g_listening && !g_taken && code != SI_TIMER) {
    errno = saved;
    return;
  }
  // The exit path is under way, or over its time: no more waiting on anything.
  // The process dies of the signal its run is ending by, as its closing line says.
  const int by = g_pending ? static_cast<int>(g_pending) : sig;
  hard_end();
  restore(g_pending == 0);
  die_of(by);
}

// Stops the process as SIGTSTP's default would, and returns once it goes on.
void stop_now() {
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &old);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigset_t was;
  ::sigprocmask(SIG_UNBLOCK, &set, &was);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_SETMASK, &was, nullptr);
  ::sigaction(SIGTSTP, &old, nullptr);
}

void on_stop(int) {
  const int saved = errno;
  if (g_listening) {
    // The terminal is put back in the main line, which then stops.
    g_stop = 1;
    wake_listener();
  } else {
    stop_now();
  }
  errno = saved;
}

void on_continue(int) {
  const int saved = errno;
  g_continued = 1;
  if (g_listening) wake_listener();
  errno = saved;
}

// A machine asleep until its next deadline wakes to draw the new size.
void on_winch(int) {
  const int saved = errno;
  g_winch = 1;
  if (g_listening) wake_listener();
  errno = saved;
}

void at_exit() {
  hard_end();           // anything the way out did not take away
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

void install_info(int sig, void (*fn)(int, siginfo_t*, void*), int flags) {
  if (!is_default(sig)) return;
  struct sigaction sa {};
  sa.sa_sigaction = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags | SA_SIGINFO;
  ::sigaction(sig, &sa, nullptr);
}

void suspend() {
  if (g_before_stop) g_before_stop();
  stop_now();
  g_continued = 0;
  if (g_after_continue) g_after_continue();
}

// In the main line: whatever the handlers left on the pipe.
void take_signals(pc::Machine& m) {
  take_termination_signal();
  if (g_hangup == kHangupAsked) {
    bool line = false;
    for (const Watch& w : std::vector<Watch>(watches())) line = w.hung_up() || line;
    if (line) {
      g_hangup = kLineHungUp;
    } else {
      // Not a hang-up of ours: the SIGHUP ends the run, as from anyone.
      g_hangup = kNotTheLine;
      if (!g_pending) {
        g_pending = SIGHUP;
        arm_again(SIGHUP);
      }
    }
  }
  if (g_stop) {
    g_stop = 0;
    suspend();
  } else if (g_continued) {
    g_continued = 0;
    if (g_after_continue) g_after_continue();
  }
  const int sig = g_pending;
  if (sig == 0 || g_taken) return;
  g_taken = 1;
  // The run is ending already: its own end stands, and no longer waits.
  if (m.exiting()) return;
  end_by_signal_at_exit(sig);
  m.record().stop(std::string("ended by SIG") + ::sigabbrev_np(sig));
  prepare_closing_line(m, 128 + sig);
  m.exit(128 + sig);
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
  for (int sig : kTerminationSignals) install_info(sig, &on_termination, SA_RESTART);
  for (std::size_t i = 0; i < std::size(kIgnoredSignals); ++i) {
    g_we_ignored[i] = is_default(kIgnoredSignals[i]);
    if (g_we_ignored[i]) ::signal(kIgnoredSignals[i], SIG_IGN);
  }
  install(SIGTSTP, &on_stop, SA_RESTART);
  install(SIGCONT, &on_continue, SA_RESTART);
  // A forked child has no timers: a second signal there ends it at once.
  for (std::size_t i = 0; i < kTerminations; ++i) {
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
  const int id = host::host_poll(m).add(g_pipe[0], POLLIN, [&m](short) { take_signals(m); });
  set_termination_listener(true);
  return id;
}

void take_termination_now(pc::Machine& m) {
  if (g_listening) take_signals(m);
}

void stop_listening_for_termination(pc::Machine& m, int id) {
  set_termination_listener(false);
  if (id != 0) host::host_poll(m).remove(id);
}

int watch_for_hangup(std::function<bool()> hung_up) {
  const int id = ++g_next_watch;
  watches().push_back({id, std::move(hung_up)});
  g_watched = static_cast<sig_atomic_t>(watches().size());
  return id;
}

void stop_watching_for_hangup(int id) {
  auto& w = watches();
  w.erase(std::remove_if(w.begin(), w.end(), [id](const Watch& x) { return x.id == id; }), w.end());
  g_watched = static_cast<sig_atomic_t>(w.size());
}

void set_stop_handlers(std::function<void()> before_stop, std::function<void()> after_continue) {
  g_before_stop = std::move(before_stop);
  g_after_continue = std::move(after_continue);
}

bool take_window_change() {
  if (!g_winch) return false;
  g_winch = 0;
  return true;
}

}  // namespace host
