#include "host/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/display_rig.h"
#include "host/host_poll.h"
#include "host/signals.h"
#include "pc/door_machine.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pit.h"
#include "pc/video.h"
#include "sim/virtual_clock.h"

namespace host {
namespace {

using display_test::drain;
using display_test::int10;
using display_test::put;

bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The display writes into a pipe that the test reads.
class DisplayTest : public ::testing::Test {
 protected:
  DisplayTest() {
    pc::bind_door_machine(m_);
    EXPECT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~DisplayTest() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  std::unique_ptr<TerminalDisplay> make(const char* term, int rows = 25, int cols = 80) {
    auto d = std::make_unique<TerminalDisplay>(m_, pipe_[1], term);
    EXPECT_TRUE(d->ok()) << term;
    d->set_size(rows, cols);
    d->set_utf8(true);
    return d;
  }
  std::string frame(TerminalDisplay& d) {
    d.present(m_.video(), true);
    return drain(pipe_[0]);
  }

  sim::VirtualClock clk_;
  pc::Machine m_{clk_};
  int pipe_[2] = {-1, -1};
};

TEST_F(DisplayTest, FirstFrameTakesTheAlternateScreenAndDrawsCp437) {
  auto d = make("xterm");
  put(0, 0, 0x18, 7);
  put(0, 1, 0xB3, 7);
  put(0, 2, 0x01, 7);
  const std::string out = frame(*d);
  EXPECT_TRUE(has(out, "\x1b[?1049h")) << out;
  EXPECT_TRUE(has(out, "\x1b[H\x1b[2J"));
  EXPECT_TRUE(has(out, "↑│☺"));
}

TEST_F(DisplayTest, OnlyWhatChangedIsSent) {
  auto d = make("xterm");
  frame(*d);
  EXPECT_EQ(frame(*d), "");  // nothing new: nothing sent
  put(5, 10, 'X', 7);
  const std::string out = frame(*d);
  // Rows and columns count from 0 in the video and from 1 in the escape sequence: cell 5,10
  // becomes 6;11.
  EXPECT_TRUE(has(out, "\x1b[6;11HX")) << out;
  EXPECT_LT(out.size(), 40u) << out;
  put(5, 10, 'X', 7);  // same cell again: generation moves, picture does not
  EXPECT_EQ(frame(*d).find('X'), std::string::npos);
}

// A frame the terminal could not take whole goes on as soon as it can take
// more, while the machine sleeps: not at the next frame, which may be a
// minute away.
TEST_F(DisplayTest, WhatTheTerminalDidNotTakeGoesWhenItCan) {
  auto d = make("xterm");
  frame(*d);
  const std::string filler(4096, 'f');
  while (::write(pipe_[1], filler.data(), filler.size()) > 0) {
  }
  put(5, 10, 'X', 7);
  d->present(m_.video(), true);  // the terminal takes none of it
  std::string got = drain(pipe_[0]);
  EXPECT_EQ(got.find('X'), std::string::npos);
  for (int i = 0; i < 10 && got.find('X') == std::string::npos; ++i) {
    host::host_poll(m_).poll(50 * pc::kMillisecond);
    got += drain(pipe_[0]);
  }
  EXPECT_TRUE(has(got, "\x1b[6;11HX")) << "the frame went on by itself";
  EXPECT_EQ(frame(*d), "") << "and nothing of it twice";
}

struct ColourCase {
  const char* term;
  std::uint8_t attr;
  std::vector<std::string> want;
  std::vector<std::string> not_want;
};

TEST_F(DisplayTest, PcColours) {
  // The high nibble is the background with blink in bit 7, the low one the foreground. PC and ANSI
  // number red and blue the other way round: in 0xCF background 4 is red, sent as 41, and
  // foreground 15 is bright white, sent as bold 37. With 256 colours brightness has its own codes,
  // so foreground 0x0E is 93 without bold.
  const ColourCase cases[] = {
      {"xterm", 0x1E, {"\x1b[1m", "\x1b[33m", "\x1b[44m"}, {}},  // yellow: bold brown on blue
      {"xterm", 0x06, {"\x1b[33m", "\x1b[40m"}, {"\x1b[1m"}},    // brown
      {"xterm", 0x70, {"\x1b[30m", "\x1b[47m"}, {"\x1b[1m"}},    // black on white
      {"xterm", 0xCF, {"\x1b[5m", "\x1b[1m", "\x1b[37m", "\x1b[41m"}, {}},  // blinking
      {"xterm-256color", 0x1E, {"\x1b[93m", "\x1b[44m"}, {"\x1b[1m"}},
      {"xterm-256color", 0x09, {"\x1b[94m", "\x1b[40m"}, {}},
      {"xterm-mono", 0x70, {"\x1b[7m"}, {"\x1b[30m"}},
  };
  for (const ColourCase& c : cases) {
    auto d = make(c.term);
    frame(*d);
    // The cell keeps the last case's attribute, which the new display's first frame has already
    // drawn. Two cases in a row must therefore differ in attribute, or this frame would have no
    // change to send.
    put(3, 3, 'C', c.attr);
    const std::string out = frame(*d);
    for (const auto& w : c.want)
      EXPECT_TRUE(has(out, w)) << c.term << " " << int(c.attr) << " " << out;
    for (const auto& w : c.not_want)
      EXPECT_FALSE(has(out, w)) << c.term << " " << int(c.attr) << " " << out;
    d->restore();
    drain(pipe_[0]);
  }
}

TEST_F(DisplayTest, ANarrowTerminalShowsANoticeInstead) {
  auto d = make("xterm", 10, 40);
  // W sits in the terminal's last cell, Q and X outside its 10 rows or 40 columns. None of these
  // capitals occurs in the notice, so finding one would mean that PC text got through.
  put(9, 39, 'W', 7);
  put(20, 70, 'Q', 7);
  put(5, 50, 'X', 7);
  int10(0x02, 0, 0, 0, pc::Regs::hl(20, 5));  // cursor off screen: hidden
  const std::string out = frame(*d);
  EXPECT_TRUE(has(out, "Ringbak needs 80 columns (this terminal")) << out;
  EXPECT_FALSE(has(out, "W"));
  EXPECT_FALSE(has(out, "Q"));
  EXPECT_FALSE(has(out, "X"));
  EXPECT_FALSE(has(out, "\x1b[21;"));
  EXPECT_TRUE(has(out, "\x1b[?25l"));
  EXPECT_FALSE(has(out, "\x1b[?25h"));
}

TEST_F(DisplayTest, TheLastCellWaitsForADelayedWrap) {
  // ansi has automatic margins without the delayed wrap: its last cell would scroll.
  auto ansi = make("ansi");
  put(24, 79, 'Z', 7);
  EXPECT_FALSE(has(frame(*ansi), "Z"));
  ansi->restore();
  drain(pipe_[0]);
  auto xterm = make("xterm");
  EXPECT_TRUE(has(frame(*xterm), "Z"));
}

TEST_F(DisplayTest, CursorFollowsTheBios) {
  auto d = make("xterm");
  int10(0x02, 0, 0, 0, pc::Regs::hl(7, 12));
  std::string out = frame(*d);
  EXPECT_TRUE(has(out, "\x1b[8;13H"));
  EXPECT_TRUE(has(out, "\x1b[?12l\x1b[?25h"));
  int10(0x01, 0, 0, 0x2000, 0);
  out = frame(*d);
  EXPECT_TRUE(has(out, "\x1b[?25l")) << out;
  int10(0x01, 0, 0, 0x0607, 0);
  EXPECT_TRUE(has(frame(*d), "\x1b[?25h"));
}

TEST_F(DisplayTest, BellAndSpeakerRingTheTerminal) {
  auto d = make("xterm");
  frame(*d);
  int10(0x0E, 7, 0, 0, 0);
  EXPECT_EQ(frame(*d), "\a");
  EXPECT_EQ(frame(*d), "");
  // Sets timer channel 2 to a square wave, low byte first, with a divisor of 0x1234 = 4660, about
  // 256 Hz. Bits 0 and 1 of port 0x61 then turn the speaker on, and the other bits keep their
  // value.
  m_.port_out(0x43, 0xB6);
  m_.port_out(0x42, 0x34);
  m_.port_out(0x42, 0x12);
  m_.port_out(0x61, m_.pit().port_b() | 3);
  EXPECT_TRUE(has(frame(*d), "\a"));
}

TEST_F(DisplayTest, RestorePutsTheTerminalBackOnce) {
  auto d = make("xterm");
  put(1, 1, 'A', 0x1E);
  frame(*d);
  d->restore();
  const std::string out = drain(pipe_[0]);
  EXPECT_EQ(out.rfind(d->reset_string(), 0), 0u) << out;
  // The frame was drained before restore ran, so this A was written again by restore, behind the
  // reset string.
  EXPECT_NE(out.find('A', d->reset_string().size()), std::string::npos) << "the text area again";
  EXPECT_TRUE(has(out, "\x1b(B\x1b[m"));
  EXPECT_TRUE(has(out, "\x1b[?25h"));
  EXPECT_TRUE(has(out, "\x1b[?1049l"));
  put(1, 1, 'B', 7);
  EXPECT_EQ(frame(*d), "");
  d->restore();
  EXPECT_EQ(drain(pipe_[0]), "");
}

TEST_F(DisplayTest, AsciiWhenTheTerminalIsNotUtf8) {
  auto d = make("xterm");
  d->set_utf8(false);
  put(0, 0, 0x18, 7);
  put(0, 1, 0xB3, 7);
  put(0, 2, 0xC9, 7);
  put(0, 3, 0x82, 7);
  put(0, 4, 0x07, 7);
  EXPECT_TRUE(has(frame(*d), "^|+?."));
}

TEST_F(DisplayTest, UnknownTerminalTypes) {
  TerminalDisplay named(m_, pipe_[1], "no-such-terminal");
  EXPECT_FALSE(named.ok());
  named.present(m_.video(), true);
  EXPECT_EQ(drain(pipe_[0]), "");
  const char* old = getenv("TERM");
  const std::string saved = old ? old : "";
  setenv("TERM", "no-such-terminal", 1);
  // TERM matters while this is constructed, so it can be put back before the check. saved is a
  // copy, as setenv may overwrite what getenv returned.
  TerminalDisplay fallback(m_, pipe_[1]);
  if (old)
    setenv("TERM", saved.c_str(), 1);
  else
    unsetenv("TERM");
  EXPECT_TRUE(fallback.ok());  // "ansi"
}

TEST_F(DisplayTest, ANewSizeRedrawsEverything) {
  auto d = make("xterm");
  put(2, 2, 'K', 7);
  frame(*d);
  d->set_size(30, 100);
  // K hasn't changed since the last frame, so its coming again shows a full redraw.
  const std::string out = frame(*d);
  EXPECT_TRUE(has(out, "\x1b[H\x1b[2J"));
  EXPECT_TRUE(has(out, "K"));
}

// ---------------------------------------------------------------- keys and modes

class PtyTest : public ::testing::Test {
 protected:
  PtyTest() {
    pc::bind_door_machine(m_);
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyTest() override {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  void send(const std::string& s) {
    ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    // The pty hands bytes over a moment later.
    host::host_poll(m_).poll(200 * pc::kMillisecond);
    for (int i = 0; i < 3; ++i) host::host_poll(m_).poll(5 * pc::kMillisecond);
  }
  std::vector<std::uint16_t> keys() {
    std::vector<std::uint16_t> v;
    while (!m_.keyboard().empty()) v.push_back(m_.keyboard().pop());
    return v;
  }

  sim::VirtualClock clk_;
  pc::Machine m_{clk_};
  int master_ = -1, slave_ = -1;
};

TEST_F(PtyTest, KeysGoIntoTheBiosBuffer) {
  TerminalKeys in(m_, slave_);
  ASSERT_TRUE(in.active());
  send("a\x1b[A\x1bOP");
  EXPECT_EQ(keys(), (std::vector<std::uint16_t>{0x1E61, 0x4800, 0x3B00}));
}

TEST_F(PtyTest, APasteLongerThanTheBiosBufferLosesNothing) {
  TerminalKeys in(m_, slave_);
  std::string text;
  for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + i % 26);
  send(text + "\x1b[A");
  EXPECT_EQ(m_.keyboard().size(), pc::Keyboard::kCapacity);
  std::string got;
  for (int i = 0; i < 20 && got.size() < 41; ++i) {
    for (std::uint16_t k : keys()) got += static_cast<char>(k & 0xFF ? k & 0xFF : '^');
    m_.idle();
    host::host_poll(m_).poll(5 * pc::kMillisecond);
  }
  EXPECT_EQ(got, text + "^");
  EXPECT_EQ(in.waiting(), 0u);
}

TEST_F(PtyTest, ALoneEscComesWhenTheMachineWaits) {
  TerminalKeys in(m_, slave_);
  send("\x1b");
  EXPECT_TRUE(m_.keyboard().empty());
  const pc::Nanos t0 = m_.now();
  for (int i = 0; i < 100 && m_.keyboard().empty(); ++i) m_.idle();
  EXPECT_EQ(keys(), std::vector<std::uint16_t>{0x011B});
  EXPECT_GE(m_.now() - t0, KeyDecoder::kEscWait);
  EXPECT_LT(m_.now() - t0, KeyDecoder::kEscWait + 2 * KeyDecoder::kSequenceGap);
}

TEST_F(PtyTest, NotATerminalIsNoConsole) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  TerminalKeys in(m_, p[0]);
  EXPECT_FALSE(in.active());
  ASSERT_EQ(::write(p[1], "abc", 3), 3);
  host::host_poll(m_).poll(10 * pc::kMillisecond);
  EXPECT_TRUE(m_.keyboard().empty());
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(PtyTest, TheEndOfInputIsTheEndOfTheConsole) {
  TerminalKeys in(m_, slave_);
  ::close(master_);
  master_ = -1;
  host::host_poll(m_).poll(200 * pc::kMillisecond);
  EXPECT_FALSE(in.active());
}

TEST_F(PtyTest, OnlyNulBytesIsNoConsole) {
  TerminalKeys in(m_, slave_);
  send(std::string(TerminalKeys::kNulLimit - 1, '\0') + "b");
  EXPECT_TRUE(in.active());
  EXPECT_EQ(keys(), std::vector<std::uint16_t>{0x3062});
  send(std::string(TerminalKeys::kNulLimit, '\0') + "c");
  EXPECT_FALSE(in.active());
  // A key typed now waits on the terminal, and the machine takes nothing.
  ASSERT_EQ(::write(master_, "d", 1), 1);
  pollfd p{slave_, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  host::host_poll(m_).poll(0);
  EXPECT_TRUE(keys().empty());
}

TEST_F(PtyTest, RawModeAndBack) {
  termios before{};
  ::tcgetattr(slave_, &before);
  // The fixture left the pty raw, so these flags are turned on first; otherwise the checks below
  // would hold even if make_raw did nothing. Reading the mode back afterwards gives what the pty
  // really accepted.
  before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  before.c_iflag |= ICRNL | IXON;
  ::tcsetattr(slave_, TCSANOW, &before);
  ::tcgetattr(slave_, &before);
  {
    TtyMode mode;
    ASSERT_TRUE(mode.save(slave_));
    ASSERT_TRUE(mode.make_raw());
    termios raw{};
    ::tcgetattr(slave_, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);
    mode.restore();
    mode.restore();
  }
  termios after{};
  ::tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  clear_crash_mode();
}

// ---------------------------------------------------------------- ways out

// Runs `child` in a forked process; returns its wait status.
template <typename F>
int in_child(F child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A body that simply returns ends with 100, apart from the codes the callers use. _exit also
    // keeps the child from running the remaining tests.
    child();
    ::_exit(100);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(Signals, ACrashRestoresThenDiesByTheSignal) {
  for (int sig : {SIGABRT, SIGSEGV, SIGTERM}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const int status = in_child([&] {
      ::signal(sig, SIG_DFL);  // as in a program without a sanitizer's handlers
      install_signal_handlers();
      set_crash_reset(p[1], "RESET");
      ::raise(sig);
    });
    ::close(p[1]);
    // The parent's write end is closed by now, so the read comes to an end once the child is gone.
    EXPECT_EQ(drain(p[0]), "RESET") << sig;
    ::close(p[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

TEST(Signals, AnIgnoredSignalStaysIgnored) {
  const int status = in_child([] {
    ::signal(SIGHUP, SIG_IGN);
    install_signal_handlers();
    ::raise(SIGHUP);
    ::_exit(7);
  });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The whole console on a pty: SIGTERM goes through the machine's exit path,
// which draws, restores the screen and the mode, and the process still ends by
// SIGTERM.
TEST_F(PtyTest, TerminationGoesThroughTheExitPath) {
  termios before{};
  ::tcgetattr(slave_, &before);
  before.c_lflag |= ICANON | ECHO | ISIG;
  ::tcsetattr(slave_, TCSANOW, &before);
  ::tcgetattr(slave_, &before);
  int hooks[2];
  ASSERT_EQ(::pipe(hooks), 0);
  const int status = in_child([&] {
    ::setsid();  // no controlling terminal: the display falls back to standard input
    ::dup2(slave_, 0);
    ::setenv("TERM", "xterm", 1);
    pc::Machine& m = m_;
    const pc::Hook told = m.add_exit_hook([&](int code) {
      const char c = static_cast<char>(code);
      [[maybe_unused]] auto w = ::write(hooks[1], &c, 1);
    });
    Terminal t(m);
    if (!t.ok() || !t.display()) ::_exit(2);
    termios raw{};
    ::tcgetattr(0, &raw);
    if (raw.c_lflag & (ICANON | ECHO | ISIG)) ::_exit(3);
    put(4, 4, 'T', 0x1E);
    ::kill(::getpid(), SIGTERM);
    for (int i = 0; i < 100; ++i) m.idle();
    ::_exit(4);
  });
  ::close(hooks[1]);
  EXPECT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(drain(hooks[0]), std::string(1, static_cast<char>(128 + SIGTERM)));
  ::close(hooks[0]);
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
  const std::string out = drain(master_);
  EXPECT_TRUE(has(out, "\x1b[?1049h"));
  EXPECT_TRUE(has(out, "T"));
  EXPECT_TRUE(has(out, "\x1b[?1049l"));
  EXPECT_LT(out.find('T'), out.find("\x1b[?1049l"));
  termios after{};
  ::tcgetattr(slave_, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
}  // namespace host
