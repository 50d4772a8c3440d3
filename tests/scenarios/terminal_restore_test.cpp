// The program on a terminal of its own (a pty): whatever ends it, the
// terminal is put back as it found it. A normal end runs in-process on the
// virtual clock; the signals reach the real program.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "harness/program.h"

#if defined(__SANITIZE_ADDRESS__)
#define RINGBAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RINGBAK_ASAN 1
#endif
#endif

namespace {

struct Ended {
  std::string output;
  termios before{};
  termios after{};
  int status = 0;
};

// Reads what the program writes until `text` appears (or a few seconds pass).
bool read_until(int fd, std::string& out, const std::string& text, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Runs the real program on the example BBS in local mode, waits for the
// callback question, then sends `sig`.
Ended run_and_end(int sig) {
  Ended e;
  int master = -1;
  winsize ws{25, 80, 0, 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (::chdir(RINGBAK_SOURCE_DIR "/examples/bbs") != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    // The example BBS is part of the source tree: no log is left in it.
    ::execl(RINGBAK_BINARY, "ringbak", "--drive", "C=.", "--log=none", "RINGBAK.CNF", nullptr);
    ::_exit(127);
  }
  ::tcgetattr(master, &e.before);
  const bool asked = read_until(master, e.output, "(Y/n)", 10000);
  if (asked) ::kill(pid, sig);
  read_until(master, e.output, "\x01never\x01", 8000);  // drain until the program is gone
  ::waitpid(pid, &e.status, 0);
  ::tcgetattr(master, &e.after);
  ::close(master);
  if (!asked) ::kill(pid, SIGKILL);
  return e;
}

// The door on the example BBS in local mode on the virtual clock, the
// callback question answered with `keys`.
Ended run_in_process(const char* keys) {
  Ended e;
  harness::Options opt;
  const auto modes = [](const termios& t) { return std::string(reinterpret_cast<const char*>(&t), sizeof t); };
  const harness::Transcript t = harness::run(opt, [&](harness::World& w) {
    if (::chdir(RINGBAK_SOURCE_DIR "/examples/bbs") != 0) return;
    auto* con = new harness::Console(w.machine, 25, 80);
    termios before{};
    ::tcgetattr(con->master(), &before);
    harness::record("before", modes(before));
    w.script->when([con] { return con->screen().find_row("(Y/n)") >= 0; }).run([con, keys] { con->type(keys); });
    w.at_end.push_back([con, modes] {
      con->read();
      termios after{};
      ::tcgetattr(con->master(), &after);
      harness::record("after", modes(after));
      harness::record("output", con->output());
    });
  }, [](harness::World& w) {
    // The example BBS is part of the source tree: no log is left in it.
    harness::run_program(w, {"--drive", "C=.", "--log=none", "RINGBAK.CNF"});
  });
  EXPECT_TRUE(t.exited) << t.failure;
  e.status = t.exited ? t.status << 8 : -1;  // as waitpid gives it
  e.output = t.values.count("output") ? t.values.at("output") : "";
  for (auto [key, to] : {std::pair{"before", &e.before}, std::pair{"after", &e.after}}) {
    const auto it = t.values.find(key);
    if (it != t.values.end() && it->second.size() == sizeof(termios)) std::memcpy(to, it->second.data(), sizeof(termios));
  }
  return e;
}

void expect_restored(const Ended& e, const char* what) {
  // Raw mode is undone: echo, line editing and signal keys as before.
  EXPECT_EQ(e.after.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), e.before.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) << what;
  EXPECT_EQ(e.after.c_iflag & (ICRNL | IXON), e.before.c_iflag & (ICRNL | IXON)) << what;
  // The door's screen is left at the very end: the cursor shown again and the
  // alternate screen ended, after the last frame; only the last text area,
  // written again on the normal screen, may follow.
  const std::size_t left = e.output.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos) << what;
  const std::string before = e.output.substr(left > 64 ? left - 64 : 0, left > 64 ? 64 : left);
  EXPECT_NE(before.find("\x1b[?25h"), std::string::npos) << what;
  const std::string after = e.output.substr(left);
  EXPECT_EQ(after.find("\x1b[?1049h"), std::string::npos) << what;
  EXPECT_EQ(after.find("\x1b[?25l"), std::string::npos) << what;
}

TEST(TerminalRestore, AfterANormalEnd) {
  const Ended e = run_in_process("n\r");
  ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 0);
  expect_restored(e, "exit");
}

TEST(TerminalRestore, AfterTerminationAndCrashSignals) {
#ifdef RINGBAK_ASAN
  // The sanitizer keeps SIGSEGV for its own report.
  const int signals[] = {SIGTERM, SIGHUP};
#else
  const int signals[] = {SIGTERM, SIGHUP, SIGSEGV};
#endif
  for (int sig : signals) {
    const Ended e = run_and_end(sig);
    ASSERT_TRUE(WIFSIGNALED(e.status)) << strsignal(sig) << " status " << e.status;
    EXPECT_EQ(WTERMSIG(e.status), sig);
    expect_restored(e, strsignal(sig));
  }
}

}  // namespace
