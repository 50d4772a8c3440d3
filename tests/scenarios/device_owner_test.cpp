// Sixteen copies of the real program started at once on one pty, with a stale
// UUCP lock in the way: one of them takes the line, the others end as a door
// whose port cannot be opened, and no lock is left once the owner is gone.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/lock_fixtures.h"
#include "host/uucp_lock.h"
#include "scenarios/remote_bbs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDoors = 16;
constexpr int kTrials = 3;  // each takes the losers' two seconds of goodbye
// A guard, not a measurement.
constexpr auto kSettleLimit = std::chrono::seconds(20);

// One trial: its own BBS folder and pty, a stale lock on it, and the doors
// started on it.
struct Trial {
  std::string bbs;
  int master = -1;
  std::string line;
  std::string lock;
  std::vector<pid_t> running;
  int refused = 0, other = 0;
};

std::string make_bbs() {
  std::string tmpl = (fs::temp_directory_path() / "ringbak-owner-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  const std::string bbs = tmpl;
  std::ofstream(bbs + "/RINGBAK.CNF", std::ios::binary) << remote_bbs::config(1);
  std::ofstream(bbs + "/DOOR.SYS", std::ios::binary) << remote_bbs::door_sys();
  std::ofstream(bbs + "/WELCOME", std::ios::binary) << "Welcome.\r\n";
  return bbs;
}

TEST(DeviceOwner, SixteenDoorsOnOnePtyWithAStaleLock) {
  const bool locks = host::uucp_lock_dir_problem().empty();
  const pid_t dead = harness::dead_pid();

  // The trials run at the same time, each on a pty of its own, so that the
  // losers' goodbyes overlap.
  Trial trials[kTrials];
  for (Trial& t : trials) {
    t.bbs = make_bbs();
    ASSERT_FALSE(t.bbs.empty());
    int slave = -1;
    ASSERT_EQ(::openpty(&t.master, &slave, nullptr, nullptr, nullptr), 0);
    t.line = ::ttyname(slave);
    ::close(slave);
    ::fcntl(t.master, F_SETFL, ::fcntl(t.master, F_GETFL) | O_NONBLOCK);
    ::fcntl(t.master, F_SETFD, FD_CLOEXEC);
    t.lock = host::uucp_lock_status(t.line).path;
  }
  for (Trial& t : trials) {
    if (locks) std::ofstream(t.lock, std::ios::binary | std::ios::trunc) << harness::uucp_lock_text(dead);
    std::fflush(nullptr);
    for (int i = 0; i < kDoors; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(t.bbs.c_str()) != 0) ::_exit(126);
        const std::string com = "--com2=" + t.line;
        ::execl(RINGBAK_BINARY, "ringbak", "--headless", com.c_str(), "RINGBAK.CNF", nullptr);
        ::_exit(127);
      }
      t.running.push_back(pid);
    }
  }

  // In each trial all but one end, each as a door whose port is taken.
  const auto end = Clock::now() + kSettleLimit;
  char buf[4096];
  for (bool waiting = true; waiting && Clock::now() < end;) {
    waiting = false;
    for (Trial& t : trials) {
      if (t.running.size() <= 1) continue;
      waiting = true;
      while (::read(t.master, buf, sizeof buf) > 0) {
      }
      for (auto it = t.running.begin(); it != t.running.end();) {
        int st = 0;
        if (::waitpid(*it, &st, WNOHANG) == *it) {
          (WIFEXITED(st) && WEXITSTATUS(st) == 1 ? t.refused : t.other)++;
          it = t.running.erase(it);
        } else {
          ++it;
        }
      }
    }
    ::usleep(2000);
  }
  for (int trial = 0; trial < kTrials; ++trial) {
    Trial& t = trials[trial];
    EXPECT_EQ(t.running.size(), 1u) << "trial " << trial << ": doors still holding the line";
    EXPECT_EQ(t.refused, kDoors - 1) << "trial " << trial;
    EXPECT_EQ(t.other, 0) << "trial " << trial;
    if (locks && t.running.size() == 1) {
      EXPECT_EQ(host::uucp_lock_status(t.line).pid, t.running[0]) << "trial " << trial;
    }
    for (pid_t pid : t.running) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(host::uucp_lock_status(t.line).present) << "trial " << trial << ": " << t.lock;
    ::close(t.master);
    std::error_code ec;
    fs::remove_all(t.bbs, ec);
  }
}

}  // namespace
