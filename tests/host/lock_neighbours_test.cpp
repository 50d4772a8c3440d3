// The door's device lock beside the modem programs a sysop runs on the same
// host, Debian's cu and minicom: each names its lock its own way, from the
// path it was given, and neither flocks the device. On a pty, and on a link
// to it under /dev, each program on either name and either one first: the
// one that comes second never gets the line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/lock_fixtures.h"
#include "host/tty_line.h"
#include "host/uucp_lock.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Guards, not measurements: cu and minicom start in a moment, and take a
// few seconds to end after SIGTERM.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kEndLimit = std::chrono::seconds(15);

struct Program {
  const char* name;
  const char* device_option;
  const char* refusal;  // what it says when the line is locked
  // The lock it makes for the path it was given: cu takes the last part of
  // the path, minicom the part after /dev/ with '/' as '_'.
  std::string (*lock_name)(const std::string& path);
};

std::string cu_lock(const std::string& path) { return "LCK.." + path.substr(path.rfind('/') + 1); }
std::string minicom_lock(const std::string& path) {
  std::string s = path.substr(5);
  std::replace(s.begin(), s.end(), '/', '_');
  return "LCK.." + s;
}

const Program kCu{"cu", "-l", "Line in use", &cu_lock};
const Program kMinicom{"minicom", "-D", "is locked", &minicom_lock};

bool installed(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string skip_reason() {
  for (const Program* p : {&kCu, &kMinicom})
    if (!installed(p->name)) return std::string(p->name) + " is not installed (scripts/setup test)";
  if (host::uucp_lock_dir() != "/var/lock") return "the lock folder is not /var/lock";
  if (const std::string problem = host::uucp_lock_dir_problem(); !problem.empty())
    return "no lock can be made in /var/lock: " + problem;
  return {};
}

// A pty the neighbours may open too (cu runs as the uucp user).
struct Line {
  int master = -1, slave = -1;
  std::string path;
  Line() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    path = ::ttyname(slave);
    ::chmod(path.c_str(), 0666);
  }
  ~Line() {
    ::close(slave);
    ::close(master);
  }
  void drain() const {
    char buf[1024];
    while (::read(master, buf, sizeof buf) > 0) {
    }
  }
};

// cu or minicom on a terminal of its own, holding the line while it runs.
struct Neighbour {
  const Program* program = nullptr;
  pid_t pid = -1;
  int term = -1;
  std::string seen;
  std::string lock;  // the one it makes
  int status = -1;

  bool start(const Program& p, const std::string& device, const std::string& home) {
    program = &p;
    lock = host::uucp_lock_dir() + "/" + p.lock_name(device);
    winsize ws{24, 80, 0, 0};
    std::fflush(nullptr);
    pid = ::forkpty(&term, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
      ::setenv("TERM", "xterm", 1);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("MINICOM");
      ::execlp(p.name, p.name, p.device_option, device.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::fcntl(term, F_SETFL, O_NONBLOCK);
    return true;
  }
  void read() {
    char buf[4096];
    for (ssize_t n; term >= 0 && (n = ::read(term, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
  }
  bool running() {
    if (pid <= 0) return false;
    if (::waitpid(pid, &status, WNOHANG) != pid) return true;
    pid = -1;
    return false;
  }
  // Told to end, as a sysop's kill would. cu notes a SIGTERM that comes
  // before its terminal loop has begun only at its next key, so the
  // signal is sent again each second until it has gone.
  void terminate() {
    ::kill(pid, SIGTERM);
    terminated = Clock::now();
  }
  // Waits for it to end, at most until `until`, reading its line meanwhile.
  bool ended(Clock::time_point until, const Line& line) {
    while (running()) {
      const Clock::time_point now = Clock::now();
      if (now >= until) return false;
      if (terminated && now - *terminated >= std::chrono::seconds(1)) terminate();
      read();
      line.drain();
      ::usleep(10 * 1000);
    }
    read();
    return true;
  }
  std::optional<Clock::time_point> terminated;
  ~Neighbour() {
    if (running()) {
      // Only when a case has failed: its lock would outlive it.
      const pid_t was = pid;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      if (host::parse_uucp_lock_pid(harness::slurp(lock)) == was) ::unlink(lock.c_str());
    }
    if (term >= 0) ::close(term);
  }
};

// Whether `path` is a lock naming `pid`.
bool holds(const std::string& path, long pid) {
  return host::parse_uucp_lock_pid(harness::slurp(path)) == pid;
}

struct Case {
  const Program* program;
  bool neighbour_first;
  bool neighbour_on_link;
  bool door_on_link;
};

// One case on a line of its own, so that all of them can run at once (each
// neighbour takes seconds to end).
struct Trial {
  ~Trial() {
    if (!link.empty()) ::unlink(link.c_str());
  }
  Case c;
  Line line;
  std::string link;
  Neighbour n;
  std::string neighbour_path() const { return c.neighbour_on_link ? link : line.path; }
  std::string door_path() const { return c.door_on_link ? link : line.path; }
  std::string their_lock() const { return host::uucp_lock_dir() + "/" + c.program->lock_name(neighbour_path()); }
  std::string what() const {
    return std::string(c.program->name) + " on " + neighbour_path() + ", the door on " + door_path() +
           (c.neighbour_first ? ", " + std::string(c.program->name) + " first" : ", the door first");
  }
};

// `links`: the folder under /dev for the cases that use a link.
void run_cases(const std::vector<Case>& cases, const std::string& links) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  char home_tmpl[] = "/tmp/ringbak-neighbour-XXXXXX";
  ASSERT_NE(::mkdtemp(home_tmpl), nullptr);
  const std::string home = home_tmpl;
  std::vector<std::unique_ptr<Trial>> trials;
  for (const Case& c : cases) {
    auto t = std::make_unique<Trial>();
    t->c = c;
    ASSERT_FALSE(t->line.path.empty());
    if (c.neighbour_on_link || c.door_on_link) {
      // cu names its lock after the last part alone: one no other test's link has.
      t->link = links + "/modem" + std::to_string(::getpid()) + "-" + std::to_string(trials.size());
      ASSERT_EQ(::symlink(t->line.path.c_str(), t->link.c_str()), 0) << t->link;
    }
    trials.push_back(std::move(t));
  }

  // The neighbours that come first take their lines, all of them at once.
  for (auto& t : trials) {
    if (t->c.neighbour_first) {
      ASSERT_TRUE(t->n.start(*t->c.program, t->neighbour_path(), home));
    }
  }
  for (auto& t : trials) {
    if (!t->c.neighbour_first) continue;
    SCOPED_TRACE(t->what());
    const auto until = Clock::now() + kStartLimit;
    while (t->n.running() && !holds(t->their_lock(), t->n.pid) && Clock::now() < until) {
      t->n.read();
      t->line.drain();
      ::usleep(10 * 1000);
    }
    ASSERT_TRUE(t->n.running() && holds(t->their_lock(), t->n.pid))
        << "it did not take " << t->their_lock() << ": " << t->n.seen;
    std::string err;
    auto door = host::TtyLine::open(m, t->door_path(), &err);
    EXPECT_FALSE(door) << "the door opened a line " << t->c.program->name << " holds";
    EXPECT_NE(err.find("in use by process " + std::to_string(t->n.pid)), std::string::npos) << err;
    door.reset();
    EXPECT_TRUE(holds(t->their_lock(), t->n.pid)) << "its lock was touched";
    for (const std::string& p : host::uucp_lock_paths(t->door_path()))
      EXPECT_FALSE(holds(p, ::getpid())) << "the door left " << p;
    t->n.terminate();
  }

  // The door first: the neighbour is refused and goes at once.
  for (auto& t : trials) {
    if (t->c.neighbour_first) continue;
    SCOPED_TRACE(t->what());
    std::string err;
    auto door = host::TtyLine::open(m, t->door_path(), &err);
    ASSERT_TRUE(door) << err;
    ASSERT_TRUE(t->n.start(*t->c.program, t->neighbour_path(), home));
    EXPECT_TRUE(t->n.ended(Clock::now() + kStartLimit, t->line)) << "it runs on a line the door holds: " << t->n.seen;
    EXPECT_TRUE(WIFEXITED(t->n.status) && WEXITSTATUS(t->n.status) != 0) << "status " << t->n.status << ": " << t->n.seen;
    EXPECT_NE(t->n.seen.find(t->c.program->refusal), std::string::npos) << t->n.seen;
    for (const std::string& p : host::uucp_lock_paths(t->door_path()))
      EXPECT_TRUE(holds(p, ::getpid())) << "the door's " << p << " was touched";
    door.reset();
    for (const std::string& p : host::uucp_lock_paths(t->door_path()))
      EXPECT_FALSE(fs::exists(p)) << "the door left " << p;
  }

  // The first ones end, taking their locks with them.
  const auto until = Clock::now() + kEndLimit;
  for (auto& t : trials)
    EXPECT_TRUE(t->n.ended(until, t->line)) << t->what() << ": it did not end after SIGTERM";
  fs::remove_all(home);
}

TEST(LockNeighbours, OnThePty) {
  if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
  std::vector<Case> cases;
  for (const Program* p : {&kCu, &kMinicom})
    for (const bool first : {true, false}) cases.push_back({p, first, false, false});
  run_cases(cases, "");
}

// minicom names the lock after the link it was given and cu after the link's
// last part; the door finds the link under /dev, and the link's names when it
// is given the link.
TEST(LockNeighbours, OnAPtyAndALinkToItUnderDev) {
  if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const std::string dev = harness::dev_folder_for_links();
  if (dev.empty()) GTEST_SKIP() << "no folder under /dev takes a symbolic link from this user";
  const std::string folder = dev + "/ringbak-serial-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
  std::vector<Case> cases;
  for (const Program* p : {&kCu, &kMinicom})
    for (const bool first : {true, false}) {
      cases.push_back({p, first, true, false});
      cases.push_back({p, first, false, true});
    }
  run_cases(cases, folder);
  ::rmdir(folder.c_str());
}

}  // namespace
