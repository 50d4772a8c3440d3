// Sixteen doors started at once on one pty, with a stale UUCP lock in the
// way: one of them takes the line, the others end as a door whose port
// cannot be opened, and no lock is left once the owner is gone. Each door is
// a process of its own running the program's wiring from its command line,
// on the virtual clock, so the losers' goodbyes take no time; the race for
// the lock and the device is between the processes, as on a node.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/lock_fixtures.h"
#include "harness/program.h"
#include "host/uucp_lock.h"
#include "scenarios/remote_bbs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDoors = 16;
constexpr int kTrials = 3;
// A guard, not a measurement.
constexpr auto kSettleLimit = std::chrono::seconds(20);

// One trial: its own BBS folder and pty, a stale lock on it, and the doors
// started on it. The door that takes the line writes its process id to
// `won` and holds the line until `release` is closed.
struct Trial {
  std::string bbs;
  int master = -1;
  std::string line;
  std::string lock;
  int won[2] = {-1, -1};
  int release[2] = {-1, -1};
  std::vector<harness::Started> doors;
  pid_t winner = -1;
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

// One door of trial `t`, in the trial's folder.
harness::Started start_door(const Trial (&trials)[kTrials], const Trial& t) {
  harness::Options opt;
  const std::string com = "--com2=" + t.line;
  return harness::start(opt, [&trials, &t](harness::World& w) {
    // Only the test may hold the write ends of the release pipes, or no
    // owner would ever be let go.
    for (const Trial& o : trials) {
      ::close(o.release[1]);
      ::close(o.won[0]);
    }
    harness::keep_stderr(w);
    if (::chdir(t.bbs.c_str()) != 0) return;
    // The caller is asked: this door has the line.
    w.script->when_local_shows("(Y/n)").run([&t] {
      const pid_t me = ::getpid();
      if (::write(t.won[1], &me, sizeof me) != sizeof me) return;
      char c;
      while (::read(t.release[0], &c, 1) > 0) {
      }
    });
  }, [com](harness::World& w) { harness::run_program(w, {"--headless", com, "RINGBAK.CNF"}); });
}

TEST(DeviceOwner, SixteenDoorsOnOnePtyWithAStaleLock) {
  const bool locks = host::uucp_lock_dir_problem().empty();
  const pid_t dead = harness::dead_pid();

  // The trials run at the same time, each on a pty of its own.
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
    ASSERT_EQ(::pipe2(t.won, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(t.release, O_CLOEXEC), 0);
    ::fcntl(t.won[0], F_SETFL, O_NONBLOCK);
  }
  for (Trial& t : trials) {
    if (locks) std::ofstream(t.lock, std::ios::binary | std::ios::trunc) << harness::uucp_lock_text(dead);
    for (int i = 0; i < kDoors; ++i) t.doors.push_back(start_door(trials, t));
  }
  // The doors' own ends of the pipes are theirs alone.
  for (Trial& t : trials) {
    ::close(t.won[1]);
    ::close(t.release[0]);
  }

  // In each trial one door takes the line and says so.
  const auto end = Clock::now() + kSettleLimit;
  char buf[4096];
  for (bool waiting = true; waiting && Clock::now() < end;) {
    waiting = false;
    for (Trial& t : trials) {
      while (::read(t.master, buf, sizeof buf) > 0) {
      }
      if (t.winner < 0 && ::read(t.won[0], &t.winner, sizeof t.winner) != sizeof t.winner) {
        t.winner = -1;
        waiting = true;
      }
    }
    if (waiting) ::usleep(2000);
  }
  // All the others end, each as a door whose port is taken.
  for (Trial& t : trials) {
    for (harness::Started& d : t.doors) {
      if (d.pid == t.winner) continue;
      const harness::Transcript tr = harness::collect(d);
      (tr.exited && tr.status == 1 ? t.refused : t.other)++;
    }
  }
  for (int trial = 0; trial < kTrials; ++trial) {
    Trial& t = trials[trial];
    EXPECT_GT(t.winner, 0) << "trial " << trial << ": no door took the line";
    pid_t second = -1;
    EXPECT_NE(::read(t.won[0], &second, sizeof second), static_cast<ssize_t>(sizeof second))
        << "trial " << trial << ": two doors took the line";
    EXPECT_EQ(t.refused, kDoors - 1) << "trial " << trial;
    EXPECT_EQ(t.other, 0) << "trial " << trial;
    if (locks && t.winner > 0) {
      EXPECT_EQ(host::uucp_lock_status(t.line).pid, t.winner) << "trial " << trial;
    }
    // The owner goes on and ends (no caller answers it).
    ::close(t.release[1]);
    for (harness::Started& d : t.doors)
      if (d.pid > 0) harness::collect(d);
    EXPECT_FALSE(host::uucp_lock_status(t.line).present) << "trial " << trial << ": " << t.lock;
    ::close(t.master);
    ::close(t.won[0]);
    std::error_code ec;
    fs::remove_all(t.bbs, ec);
  }
}

}  // namespace
