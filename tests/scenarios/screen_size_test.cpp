// The real program on terminals of the sizes sysops have, rendered as the
// terminal shows them: the status rows on the terminal's bottom rows, a
// resize while the door waits, and the last screen still there after the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/vt_screen.h"

namespace {

using harness::VtScreen;

struct Door {
  pid_t pid = -1;
  int master = -1;
  bool ended = false;
  int status = 0;
};

// The door on the example BBS in local mode, on a terminal of rows x cols
// whose shell has just echoed the command line.
Door start(int rows, int cols) {
  Door d;
  winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  d.pid = ::forkpty(&d.master, nullptr, nullptr, &ws);
  if (d.pid == 0) {
    if (::chdir(RINGBAK_SOURCE_DIR "/examples/bbs") != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    const char line[] = "$ ringbak RINGBAK.CNF\r\n";
    if (::write(1, line, sizeof line - 1) < 0) ::_exit(125);
    ::execl(RINGBAK_BINARY, "ringbak", "--drive", "C=.", "RINGBAK.CNF", nullptr);
    ::_exit(127);
  }
  if (d.master >= 0) ::fcntl(d.master, F_SETFD, FD_CLOEXEC);  // not for the next door
  return d;
}

// Feeds what the door writes to `vt` until `done` holds, the door ends, or
// a few seconds pass.
bool read_until(Door& d, VtScreen& vt, const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || d.ended) return false;
    pollfd p{d.master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(d.master, buf, sizeof buf);
    if (n <= 0) {
      d.ended = true;
      continue;
    }
    vt.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  return true;
}

void finish(Door& d, VtScreen& vt) {
  read_until(d, vt, [] { return false; }, 8000);
  if (!d.ended) ::kill(d.pid, SIGKILL);
  ::waitpid(d.pid, &d.status, 0);
  ::close(d.master);
}

bool starts(const std::string& row, const std::string& with) { return row.rfind(with, 0) == 0; }

TEST(ScreenSize, StatusRowsOnTheBottomAndTheLastScreenAfterTheEnd) {
  struct Case {
    int rows, cols;
  } cases[] = {{24, 80}, {40, 100}};
  constexpr std::size_t kCases = std::size(cases);
  // Every size's door runs at the same time, so that their goodbyes overlap.
  std::vector<Door> doors;
  std::vector<std::unique_ptr<VtScreen>> vts;
  for (const Case& c : cases) {
    doors.push_back(start(c.rows, c.cols));
    vts.push_back(std::make_unique<VtScreen>(c.rows, c.cols));
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    Door& d = doors[i];
    VtScreen& vt = *vts[i];
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    ASSERT_TRUE(read_until(d, vt, [&] {
      return vt.find_row("(Y/n)") >= 0 && starts(vt.row(c.rows - 1), " 12/20/26");
    })) << vt.text();
    EXPECT_TRUE(vt.on_alternate_screen());
    EXPECT_TRUE(starts(vt.row(c.rows - 2), " 1 (Local) JOHN Q PUBLIC")) << vt.text();
    // The question is where the 80x25 screen's row 14 falls.
    EXPECT_EQ(vt.find_row("Do you wish to be called back?"), 14 + c.rows - 25) << vt.text();

    ASSERT_EQ(::write(d.master, "n\r", 2), 2);
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    Door& d = doors[i];
    VtScreen& vt = *vts[i];
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    finish(d, vt);
    ASSERT_TRUE(WIFEXITED(d.status)) << d.status;
    EXPECT_EQ(WEXITSTATUS(d.status), 0);
    EXPECT_FALSE(vt.on_alternate_screen());
    // The shell's line, then the door's last text area, and the cursor at
    // the start of the next line for whatever comes after.
    EXPECT_EQ(vt.row(0), "$ ringbak RINGBAK.CNF") << vt.text();
    const int back = vt.find_row("Returning to Ringbak Example BBS.");
    EXPECT_GT(back, vt.find_row("Compile Date - 08/28/90")) << vt.text();
    EXPECT_GT(vt.find_row("Compile Date - 08/28/90"), 0) << vt.text();
    EXPECT_EQ(vt.find_row("[End]=Keys"), -1) << "the status rows are not kept";
    EXPECT_GT(vt.cursor_row(), back);
    EXPECT_EQ(vt.cursor_col(), 0);
  }
}

TEST(ScreenSize, AResizeWhileTheDoorWaits) {
  Door d = start(25, 80);
  VtScreen vt(25, 80);
  ASSERT_TRUE(read_until(d, vt, [&] { return vt.find_row("(Y/n)") >= 0; })) << vt.text();
  struct Step {
    int rows, cols;
    const char* bottom;
  } steps[] = {{24, 80, " 12/20/26"},
               {30, 60, ""},
               {40, 100, " 12/20/26"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
    winsize ws{static_cast<unsigned short>(s.rows), static_cast<unsigned short>(s.cols), 0, 0};
    ASSERT_EQ(::ioctl(d.master, TIOCSWINSZ, &ws), 0);  // the kernel sends SIGWINCH
    vt.resize(s.rows, s.cols);
    if (*s.bottom) {
      EXPECT_TRUE(read_until(d, vt, [&] {
        return starts(vt.row(s.rows - 1), s.bottom) && vt.find_row("(Y/n)") == 14 + s.rows - 25;
      })) << vt.text();
    } else {
      EXPECT_TRUE(read_until(d, vt, [&] {
        return vt.text() == "Ringbak needs 80 columns (this terminal has 60)";
      })) << vt.text();
    }
  }
  ASSERT_EQ(::write(d.master, "n\r", 2), 2);
  finish(d, vt);
  EXPECT_TRUE(WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0) << d.status;
}

}  // namespace
