// A GSM modem's line that another node holds: waited for, a bounded time,
// on the caller's clock; and the same with a real device under a UUCP lock.
#include "sms/line_wait.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fakes/fake_line.h"
#include "harness/lock_fixtures.h"
#include "host/line_factory.h"
#include "host/uucp_lock.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"

namespace {

using pc::kSecond;

TEST(LineWait, TriedAgainWhileInUseForABoundedTime) {
  enum class Line { free, in_use, missing };
  struct Case {
    const char* label;
    Line (*state)(pc::Nanos t);  // how the line stands at time t
    pc::Nanos limit = sms::kLineWait;
    pc::Nanos retry = sms::kLineRetry;
    bool got;
    int tries;
    pc::Nanos waited;
    const char* error;
  } cases[] = {
      {"free at once", [](pc::Nanos) { return Line::free; }, sms::kLineWait, sms::kLineRetry, true, 1, 0, ""},
      {"another node's send of three seconds",
       [](pc::Nanos t) { return t < 3 * kSecond ? Line::in_use : Line::free; }, sms::kLineWait, sms::kLineRetry,
       true, 7, 3 * kSecond, ""},
      {"held for good", [](pc::Nanos) { return Line::in_use; }, sms::kLineWait, sms::kLineRetry, false, 181,
       90 * kSecond, "in use by process 99; waited 90 seconds for it"},
      {"no such device: no waiting", [](pc::Nanos) { return Line::missing; }, sms::kLineWait, sms::kLineRetry,
       false, 1, 0, "no such device"},
      {"held, then gone", [](pc::Nanos t) { return t < 2 * kSecond ? Line::in_use : Line::missing; },
       sms::kLineWait, sms::kLineRetry, false, 5, 2 * kSecond, "no such device"},
      {"a limit and a step of the caller's", [](pc::Nanos) { return Line::in_use; }, 2 * kSecond, kSecond, false,
       3, 2 * kSecond, "in use by process 99; waited 2 seconds for it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sim::VirtualClock clk;
    pc::Machine m(clk);
    pc::Nanos t = 1000 * kSecond;
    const pc::Nanos start = t;
    const sms::LineWait w = sms::open_line_waiting(
        [&](std::string* error, bool* in_use) -> std::unique_ptr<pc::SerialLine> {
          switch (c.state(t - start)) {
            case Line::free: return std::make_unique<fakes::FakeLine>(m);
            case Line::in_use: *error = "in use by process 99"; *in_use = true; return nullptr;
            case Line::missing: *error = "no such device"; return nullptr;
          }
          return nullptr;
        },
        [&] { return t; }, [&](pc::Nanos deadline) { t = deadline; }, c.limit, c.retry);
    EXPECT_EQ(w.line != nullptr, c.got);
    EXPECT_EQ(w.tries, c.tries);
    EXPECT_EQ(w.waited, c.waited);
    EXPECT_EQ(w.error, c.error);
  }
}

// A process that lives until it is ended.
struct Holder {
  pid_t pid = ::fork();
  Holder() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Holder() { end(); }
};

class LockedLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ringbak-gsmlock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    lock_dir_ = tmpl;
    host::set_uucp_lock_dir(lock_dir_);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    device_ = ::ptsname(master_);
    ASSERT_GT(holder_.pid, 0);
    // Another node's door holds the GSM modem.
    harness::put_file(lock_dir_ + "/" + host::uucp_lock_name(device_), harness::uucp_lock_text(holder_.pid));
  }
  void TearDown() override {
    holder_.end();
    host::set_uucp_lock_dir("/var/lock");
    if (master_ >= 0) ::close(master_);
    const std::string cmd = "rm -rf '" + lock_dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  // Waits idle the machine; the holder ends when `end_at` has come.
  sms::LineWait wait_for_line(pc::Nanos end_at) {
    const pc::Nanos start = m_.now();
    return sms::open_line_waiting(
        [this](std::string* error, bool* in_use) { return host::open_line(m_, device_, error, in_use); },
        [this] { return m_.now(); },
        [&, this](pc::Nanos deadline) {
          // Idle the machine, waking at the deadline at the latest.
          pc::Timer wake(m_, [] {});
          wake.arm(deadline);
          m_.idle();
          if (m_.now() - start >= end_at) holder_.end();
        });
  }

  sim::VirtualClock clk_;
  pc::Machine m_{clk_};
  std::string lock_dir_;
  int master_ = -1;
  std::string device_;
  Holder holder_;
};

TEST_F(LockedLine, HadOnceTheOtherNodeLetsGo) {
  const sms::LineWait w = wait_for_line(5 * kSecond);
  ASSERT_TRUE(w.line) << w.error;
  EXPECT_GE(w.waited, 5 * kSecond);
  EXPECT_LT(w.waited, 6 * kSecond);
  EXPECT_EQ(harness::slurp(lock_dir_ + "/" + host::uucp_lock_name(device_)), harness::uucp_lock_text(::getpid()));
}

TEST_F(LockedLine, GivenUpAfterTheBoundedWait) {
  const pc::Nanos start = m_.now();
  const sms::LineWait w = wait_for_line(pc::kNever);
  EXPECT_FALSE(w.line);
  EXPECT_EQ(w.error, device_ + " is in use by process " + std::to_string(holder_.pid) + " (" + lock_dir_ +
                         "/" + host::uucp_lock_name(device_) + "); waited 90 seconds for it");
  EXPECT_LE(m_.now() - start, sms::kLineWait);
  EXPECT_GT(m_.now() - start, sms::kLineWait - sms::kLineRetry);
  EXPECT_GT(w.tries, 100);
}

}  // namespace
