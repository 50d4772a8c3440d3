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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDoors = 16;
constexpr int kTrials = 3;  // each takes the losers' two seconds of goodbye
// A guard, not a measurement.
constexpr auto kSettleLimit = std::chrono::seconds(20);

TEST(DeviceOwner, SixteenDoorsOnOnePtyWithAStaleLock) {
  std::string tmpl = (fs::temp_directory_path() / "ringbak-owner-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string bbs = tmpl;
  std::ofstream(bbs + "/RINGBAK.CNF", std::ios::binary)
      << ".\r\nExample BBS\r\n0\r\n4\r\n3F8\r\n0\r\n0\r\nCALLBACK\r\n10\r\nACCESS.LST\r\nATDT\r\n1\r\n212\r\n1\r\n";
  std::ofstream(bbs + "/DOOR.SYS", std::ios::binary)
      << "COM2:\r\n2400\r\n8\r\n1\r\nN\r\nY\r\nN\r\nN\r\nY\r\nJOHN Q PUBLIC\r\nSpringfield\r\n"
         "217-555-0100\r\n217-555-0199\r\nSECRET\r\n100\r\n42\r\n12/20/26\r\n3600\r\n60\r\nGR\r\n"
         "24\r\nN\r\n1\r\n1\r\n12/31/27\r\n17\r\nZ\r\n3\r\n12\r\n0\r\n9999\r\n01/01/70\r\n"
         "C:\\BBS\r\nC:\\BBS\\GEN\r\nSysop Sam\r\n";
  std::ofstream(bbs + "/WELCOME", std::ios::binary) << "Welcome.\r\n";

  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string line = ::ttyname(slave);
  ::close(slave);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const bool locks = host::uucp_lock_dir_problem().empty();
  const std::string lock = host::uucp_lock_status(line).path;
  const pid_t dead = harness::dead_pid();

  for (int trial = 0; trial < kTrials; ++trial) {
    if (locks) std::ofstream(lock, std::ios::binary | std::ios::trunc) << harness::uucp_lock_text(dead);
    std::fflush(nullptr);
    std::vector<pid_t> doors;
    for (int i = 0; i < kDoors; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::chdir(bbs.c_str()) != 0) ::_exit(126);
        const std::string com = "--com2=" + line;
        ::execl(RINGBAK_BINARY, "ringbak", "--headless", com.c_str(), "RINGBAK.CNF", nullptr);
        ::_exit(127);
      }
      doors.push_back(pid);
    }

    // All but one end, each as a door whose port is taken.
    std::vector<pid_t> running = doors;
    int refused = 0, other = 0;
    const auto end = Clock::now() + kSettleLimit;
    char buf[4096];
    while (running.size() > 1 && Clock::now() < end) {
      while (::read(master, buf, sizeof buf) > 0) {
      }
      for (auto it = running.begin(); it != running.end();) {
        int st = 0;
        if (::waitpid(*it, &st, WNOHANG) == *it) {
          (WIFEXITED(st) && WEXITSTATUS(st) == 1 ? refused : other)++;
          it = running.erase(it);
        } else {
          ++it;
        }
      }
      ::usleep(2000);
    }
    EXPECT_EQ(running.size(), 1u) << "trial " << trial << ": doors still holding the line";
    EXPECT_EQ(refused, kDoors - 1) << "trial " << trial;
    EXPECT_EQ(other, 0) << "trial " << trial;
    if (locks && running.size() == 1) {
      EXPECT_EQ(host::uucp_lock_status(line).pid, running[0]) << "trial " << trial;
    }
    for (pid_t pid : running) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(host::uucp_lock_status(line).present) << "trial " << trial << ": " << lock;
    if (HasFailure()) break;
  }
  ::close(master);
  std::error_code ec;
  fs::remove_all(bbs, ec);
}

}  // namespace
