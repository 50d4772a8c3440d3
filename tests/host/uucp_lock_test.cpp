// UUCP locks as other programs write them, the names other programs give a
// device, the lock folder's troubles, what a signal leaves, and one owner
// per device when many processes race for it.
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <climits>
#include <set>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/lock_fixtures.h"
#include "host/signals.h"
#include "host/tty_line.h"
#include "host/uucp_lock.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"

namespace {

namespace fs = std::filesystem;

void make_old(const std::string& path) {
  const utimbuf t{::time(nullptr) - 60, ::time(nullptr) - 60};
  ::utime(path.c_str(), &t);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string binary(std::int32_t pid) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &pid, 4);
  return s;
}

using harness::dead_pid;
using harness::put_file;
using harness::slurp;
using harness::uucp_lock_text;

// A process that lives until the test ends it.
struct LiveProcess {
  pid_t pid = ::fork();
  LiveProcess() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~LiveProcess() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// A pty; its slave's path is the device.
struct OpenPty {
  int master = -1, slave = -1;
  std::string path;
  OpenPty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = ::ttyname(slave);
  }
  ~OpenPty() {
    ::close(slave);
    ::close(master);
  }
};

// A symbolic link (and the folders it needs) that goes away with the test.
struct Link {
  std::string path;
  std::vector<std::string> folders;
  Link(const std::string& at, const std::string& target) {
    for (auto slash = at.find('/', 5); slash != std::string::npos; slash = at.find('/', slash + 1)) {
      const std::string f = at.substr(0, slash);
      if (::mkdir(f.c_str(), 0755) == 0) folders.push_back(f);
    }
    if (::symlink(target.c_str(), at.c_str()) == 0) path = at;
  }
  ~Link() {
    if (!path.empty()) ::unlink(path.c_str());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
  }
};

// How the neighbours name a device's lock: cu by the last part of the path
// it was given, minicom by the part after /dev/ with '/' as '_'.
std::string cu_name(const std::string& path) { return "LCK.." + path.substr(path.rfind('/') + 1); }
std::string minicom_name(const std::string& path) {
  std::string s = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path.substr(path.rfind('/') + 1);
  std::replace(s.begin(), s.end(), '/', '_');
  return "LCK.." + s;
}

// Whatever path names it, one device has the same names: the door's own
// (minicom's for the device itself) first, then every name cu or minicom
// would give it from the device or a link under /dev, and the link it was
// given itself; a link to another device adds nothing.
TEST(UucpLockNames, EveryNameTheNeighboursGiveTheDevice) {
  const std::string dev = harness::dev_folder_for_links();
  if (dev.empty()) GTEST_SKIP() << "no folder under /dev takes a symbolic link from this user";
  OpenPty pty, other;
  ASSERT_FALSE(pty.path.empty());
  ASSERT_FALSE(other.path.empty());
  const std::string tag = std::to_string(::getpid());
  const Link top(dev + "/ringbak-modem-" + tag, pty.path);
  const Link nested(dev + "/ringbak-serial-" + tag + "/by-id/usb-modem-" + tag, pty.path);
  const Link elsewhere(dev + "/ringbak-other-" + tag, other.path);
  char tmpl[] = "/tmp/ringbak-names-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const Link outside(std::string(tmpl) + "/bbs-modem", pty.path);
  ASSERT_FALSE(top.path.empty() || nested.path.empty() || elsewhere.path.empty() || outside.path.empty());

  std::set<std::string> found = {cu_name(pty.path), minicom_name(top.path), cu_name(top.path),
                                 minicom_name(nested.path), cu_name(nested.path)};
  found.erase(minicom_name(pty.path));
  struct Case {
    const char* what;
    std::string given;
    std::set<std::string> also;
  } cases[] = {
      {"the device", pty.path, {}},
      {"a link under /dev", top.path, {}},
      {"a link in a folder under /dev", nested.path, {}},
      {"a link elsewhere", outside.path, {"LCK..bbs-modem"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = host::uucp_lock_names(c.given);
    ASSERT_FALSE(names.empty()) << c.what;
    EXPECT_EQ(names.front(), minicom_name(pty.path)) << c.what;
    EXPECT_EQ(host::uucp_lock_name(c.given), names.front()) << c.what;
    std::set<std::string> want = found;
    want.insert(c.also.begin(), c.also.end());
    const std::vector<std::string> rest(names.begin() + 1, names.end());
    EXPECT_EQ(rest, std::vector<std::string>(want.begin(), want.end())) << c.what << ": in order, each once";
  }
  ::rmdir(tmpl);
}

class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A memory file system where there is one, as the system's own lock
    // folder (/run/lock) is.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string tmpl = (base / "ringbak-uucp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    host::set_uucp_lock_dir(dir_ + "/lock");
    ASSERT_EQ(::mkdir(lock_dir().c_str(), 0755), 0);
  }
  void TearDown() override {
    host::set_uucp_lock_dir("/var/lock");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string lock_dir() const { return dir_ + "/lock"; }
  std::string lock_path() const { return lock_dir() + "/" + host::uucp_lock_name(device_); }
  // Everything in the lock folder.
  std::vector<std::string> left_behind() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(lock_dir())) names.push_back(e.path().filename());
    return names;
  }

  std::string dir_;
  const std::string device_ = "/dev/ringbak-test-ttyS9";
};

TEST(UucpLockParse, LeadingNumberWhateverFollows) {
  struct Case {
    const char* what;
    std::string bytes;
    long pid;
  } cases[] = {
      {"ours: ten characters", "     14002\n", 14002},
      {"minicom: name and user after it", "     14002 minicom root\n", 14002},
      {"CR LF", "     14002\r\n", 14002},
      {"unpadded", "14002\n", 14002},
      {"no line end", "14002", 14002},
      {"tab first", "\t14002\n", 14002},
      {"letters right after", "14002minicom\n", 14002},
      {"four digits, no NUL", "1234", 1234},
      {"binary, old form", binary(14002), 14002},
      {"binary, small PID", binary(1), 1},
      {"binary, negative", binary(-5), 0},
      {"binary, zero", binary(0), 0},
      {"empty", "", 0},
      {"only blanks", "     \n", 0},
      {"line end first", "\n14002\n", 0},
      {"words only", "minicom root\n", 0},
      {"negative", "-14002\n", 0},
      {"plus sign", "+14002\n", 0},
      {"zero", "         0\n", 0},
      {"past any PID", "99999999999\n", 0},
      {"five bytes with a NUL", std::string("1234\0", 5), 1234},
  };
  for (const Case& c : cases) EXPECT_EQ(host::parse_uucp_lock_pid(c.bytes), c.pid) << c.what;
}

// Each form another program may leave, for a live and a dead owner: a live
// owner's lock is never touched, a dead one's is taken over.
TEST_F(UucpLockTest, LockFilesAsOtherProgramsWriteThem) {
  LiveProcess live;
  ASSERT_GT(live.pid, 0);
  const pid_t dead = dead_pid();
  struct Form {
    const char* what;
    std::string (*text)(long pid);
  } forms[] = {
      {"padded", [](long p) { return uucp_lock_text(p); }},
      {"with program and user", [](long p) { return "     " + std::to_string(p) + " minicom root\n"; }},
      {"CR LF", [](long p) { return "     " + std::to_string(p) + "\r\n"; }},
      {"unpadded", [](long p) { return std::to_string(p) + "\n"; }},
      {"binary", [](long p) { return binary(static_cast<std::int32_t>(p)); }},
  };
  for (const Form& f : forms) {
    for (const bool owner_lives : {true, false}) {
      const std::string content = f.text(owner_lives ? live.pid : dead);
      put_file(lock_path(), content);
      // Age is no licence to remove a readable lock of a live owner.
      make_old(lock_path());
      std::string err;
      bool in_use = !owner_lives;
      auto lock = host::UucpLock::acquire(device_, &err, &in_use);
      const std::string what = std::string(f.what) + (owner_lives ? ", live owner" : ", dead owner");
      EXPECT_EQ(in_use, owner_lives) << what;
      if (owner_lives) {
        EXPECT_FALSE(lock) << what;
        EXPECT_NE(err.find("in use by process " + std::to_string(live.pid)), std::string::npos)
            << what << ": " << err;
        EXPECT_EQ(slurp(lock_path()), content) << what << ": somebody else's lock stays";
      } else {
        ASSERT_TRUE(lock) << what << ": " << err;
        EXPECT_EQ(slurp(lock_path()), uucp_lock_text(::getpid())) << what;
        lock.reset();
        EXPECT_FALSE(exists(lock_path())) << what;
      }
      ::unlink(lock_path().c_str());
    }
  }
}

TEST_F(UucpLockTest, UnreadableLocksAreStaleOnlyWhenOld) {
  struct Case {
    const char* what;
    std::string content;
    bool old;
    bool taken;
  } cases[] = {
      {"empty, being written", "", false, false},
      {"garbage, fresh", "hello\n", false, false},
      {"empty, left behind", "", true, true},
      {"garbage, left behind", "hello\n", true, true},
  };
  for (const Case& c : cases) {
    put_file(lock_path(), c.content);
    if (c.old) make_old(lock_path());
    std::string err;
    auto lock = host::UucpLock::acquire(device_, &err);
    EXPECT_EQ(lock != nullptr, c.taken) << c.what << ": " << err;
    if (!lock) {
      EXPECT_EQ(slurp(lock_path()), c.content) << c.what;
    }
    lock.reset();
    ::unlink(lock_path().c_str());
  }
}

TEST_F(UucpLockTest, StatusLooksWithoutTouching) {
  LiveProcess live;
  const pid_t dead = dead_pid();
  struct Case {
    const char* what;
    std::string content;  // empty with `absent`: no file
    bool absent;
    long pid;
    bool alive;
    bool problem;
  } cases[] = {
      {"no lock", "", true, 0, false, false},
      {"live owner", "     " + std::to_string(live.pid) + " minicom root\n", false, live.pid, true, false},
      {"dead owner", uucp_lock_text(dead), false, dead, false, false},
      {"no number", "hello\n", false, 0, false, true},
  };
  for (const Case& c : cases) {
    if (!c.absent) put_file(lock_path(), c.content);
    const host::UucpLockStatus s = host::uucp_lock_status(device_);
    EXPECT_EQ(s.path, lock_path()) << c.what;
    EXPECT_EQ(s.present, !c.absent) << c.what;
    EXPECT_EQ(s.pid, c.pid) << c.what;
    EXPECT_EQ(s.alive, c.alive) << c.what;
    EXPECT_EQ(!s.problem.empty(), c.problem) << c.what << ": " << s.problem;
    if (!c.absent) {
      EXPECT_EQ(slurp(lock_path()), c.content) << c.what;
    }
    ::unlink(lock_path().c_str());
  }
  EXPECT_TRUE(left_behind().empty());
}

// The lock is taken under every name, or under none when somebody else
// holds one of them; a name whose owner is gone is taken over.
TEST_F(UucpLockTest, EveryNameOrNone) {
  OpenPty pty;
  ASSERT_FALSE(pty.path.empty());
  const std::vector<std::string> paths = host::uucp_lock_paths(pty.path);
  ASSERT_GE(paths.size(), 2u);
  {
    std::string err;
    auto lock = host::UucpLock::acquire(pty.path, &err);
    ASSERT_TRUE(lock) << err;
    EXPECT_EQ(lock->paths(), paths);
    for (const std::string& p : paths) EXPECT_EQ(slurp(p), uucp_lock_text(::getpid())) << p;
  }
  EXPECT_TRUE(left_behind().empty());

  LiveProcess live;
  const pid_t dead = dead_pid();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    for (const bool owner_lives : {true, false}) {
      const std::string what = paths[i] + (owner_lives ? ", live owner" : ", owner gone");
      const std::string theirs = uucp_lock_text(owner_lives ? live.pid : dead);
      put_file(paths[i], theirs);
      std::string err;
      auto lock = host::UucpLock::acquire(pty.path, &err);
      if (owner_lives) {
        EXPECT_FALSE(lock) << what;
        EXPECT_NE(err.find("in use by process " + std::to_string(live.pid) + " (" + paths[i] + ")"), std::string::npos)
            << what << ": " << err;
        EXPECT_EQ(slurp(paths[i]), theirs) << what;
        EXPECT_EQ(left_behind(), std::vector<std::string>{fs::path(paths[i]).filename()}) << what << ": none of ours stays";
      } else {
        ASSERT_TRUE(lock) << what << ": " << err;
        for (const std::string& p : paths) EXPECT_EQ(slurp(p), uucp_lock_text(::getpid())) << what << ": " << p;
      }
      lock.reset();
      ::unlink(paths[i].c_str());
      EXPECT_TRUE(left_behind().empty()) << what;
    }
  }
}

// Somebody else's lock put where ours was (the file replaced while we held
// it) stays, whether the door lets go itself or a signal ends it; the names
// that are still ours go.
TEST_F(UucpLockTest, ALockThatNamesAnotherProcessIsNeverRemoved) {
  OpenPty pty;
  ASSERT_FALSE(pty.path.empty());
  const std::vector<std::string> paths = host::uucp_lock_paths(pty.path);
  LiveProcess other;
  const std::string theirs = uucp_lock_text(other.pid);
  const auto replace = [&](const std::string& path) {
    put_file(path + ".new", theirs);
    return ::rename((path + ".new").c_str(), path.c_str()) == 0;
  };
  for (const bool by_signal : {false, true}) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string what = paths[i] + (by_signal ? ", ended by SIGTERM" : ", released");
      if (!by_signal) {
        std::string err;
        auto lock = host::UucpLock::acquire(pty.path, &err);
        ASSERT_TRUE(lock) << err;
        ASSERT_TRUE(replace(paths[i]));
        lock->release();
      } else {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ::signal(SIGTERM, SIG_DFL);
          host::install_signal_handlers();
          std::string err;
          auto lock = host::UucpLock::acquire(pty.path, &err);
          if (!lock || !replace(paths[i])) ::_exit(2);
          ::raise(SIGTERM);
          ::_exit(3);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(child, &st, 0), child);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << what << ": status " << st;
      }
      EXPECT_EQ(slurp(paths[i]), theirs) << what;
      for (std::size_t j = 0; j < paths.size(); ++j) {
        if (j != i) {
          EXPECT_FALSE(exists(paths[j])) << what << ": " << paths[j];
        }
      }
      ::unlink(paths[i].c_str());
    }
  }
}

// Every signal that ends the process takes its lock files with it.
TEST_F(UucpLockTest, ASignalThatEndsTheProcessTakesItsLocks) {
  OpenPty pty;
  ASSERT_FALSE(pty.path.empty());
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
                        SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR}) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      ::signal(sig, SIG_DFL);  // as in a program without a sanitizer's handlers
      host::install_signal_handlers();
      std::string err;
      auto lock = host::UucpLock::acquire(pty.path, &err);
      if (!lock) ::_exit(2);
      ::raise(sig);
      ::_exit(3);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << strsignal(sig) << ": status " << st;
    EXPECT_TRUE(left_behind().empty()) << strsignal(sig) << ": " << (left_behind().empty() ? "" : left_behind()[0]);
    for (const std::string& n : left_behind()) ::unlink((lock_dir() + "/" + n).c_str());
  }
}

// A live process of another user (kill() says EPERM, never ESRCH) holds its
// lock, however old the file. Root may signal anybody, so the looking is done
// by a child that has become an ordinary user; PID 1 is root's.
TEST_F(UucpLockTest, ALiveLockOfAnotherUsersProcessIsNeverTakenOver) {
  const std::string theirs = uucp_lock_text(1);
  put_file(lock_path(), theirs);
  make_old(lock_path());
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      if (::chmod(dir_.c_str(), 0711) != 0 || ::chown(lock_dir().c_str(), kNobody, kNobody) != 0 ||
          ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(2);
    }
    if (::kill(1, 0) == 0 || errno != EPERM) ::_exit(77);
    std::string err;
    auto lock = host::UucpLock::acquire(device_, &err);
    ::_exit(lock ? 3 : err.find("in use by process 1 ") == std::string::npos ? 4 : 0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st)) << st;
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "PID 1 is this user's own here";
  const char* why[] = {"", "", "cannot become an ordinary user", "the lock was taken over", "not told as in use"};
  EXPECT_EQ(WEXITSTATUS(st), 0) << (WEXITSTATUS(st) < 5 ? why[WEXITSTATUS(st)] : "?");
  EXPECT_EQ(slurp(lock_path()), theirs);
}

// A symlink at the lock's name is never followed, whether or not it leads
// anywhere: nothing is made at its target, and it is not taken for a lock.
TEST_F(UucpLockTest, SymlinkAtTheLockIsNeitherFollowedNorRemoved) {
  const std::string outside = dir_ + "/outside";
  for (const bool dangling : {true, false}) {
    if (!dangling) put_file(outside, "keep\n");
    ASSERT_EQ(::symlink(outside.c_str(), lock_path().c_str()), 0);
    std::string err;
    auto lock = host::UucpLock::acquire(device_, &err);
    EXPECT_FALSE(lock) << (dangling ? "dangling" : "to a file");
    EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
    EXPECT_EQ(exists(outside), !dangling);
    if (!dangling) {
      EXPECT_EQ(slurp(outside), "keep\n");
    }
    EXPECT_TRUE(exists(lock_path()));
    const host::UucpLockStatus s = host::uucp_lock_status(device_);
    EXPECT_TRUE(s.present);
    EXPECT_FALSE(s.problem.empty());
    ::unlink(lock_path().c_str());
    ::unlink(outside.c_str());
  }
  EXPECT_TRUE(left_behind().empty());
}

// A lock folder that takes no files: the device is used without a lock, the
// reason is told once a run, and the folder's problem names it.
TEST_F(UucpLockTest, LockFolderThatTakesNoFiles) {
  EXPECT_EQ(host::uucp_lock_dir_problem(), "");
  put_file(dir_ + "/plain", "");
  struct Case {
    const char* what;
    std::string dir;
    const char* reason;
  } cases[] = {
      {"missing", dir_ + "/missing", "No such file or directory"},
      {"a file", dir_ + "/plain", "Not a directory"},
  };
  for (const Case& c : cases) {
    host::set_uucp_lock_dir(c.dir);
    const std::string problem = host::uucp_lock_dir_problem();
    EXPECT_NE(problem.find(c.dir), std::string::npos) << c.what << ": " << problem;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << c.what << ": " << problem;

    // In a child: the warning is told once for the whole run.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      ::dup2(out[1], 2);
      std::string err;
      auto a = host::UucpLock::acquire("/dev/ringbak-test-ttyS8", &err);
      auto b = host::UucpLock::acquire("/dev/ringbak-test-ttyS9", &err);
      ::_exit(a && b && a->path().empty() && b->path().empty() ? 0 : 1);
    }
    ::close(out[1]);
    std::string told;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) told.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.what << ": the devices are still used";
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << c.what << ": " << told;
    EXPECT_NE(told.find("ringbak-test-ttyS8"), std::string::npos) << told;
    EXPECT_NE(told.find(c.reason), std::string::npos) << told;
  }

  // A sink hears it instead of standard error (in a child: once a run).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int heard = 0;
    host::set_uucp_lock_warning_sink([&heard](const std::string&) { ++heard; });
    std::string err;
    auto a = host::UucpLock::acquire(device_, &err);
    auto b = host::UucpLock::acquire(device_ + "x", &err);
    ::_exit(heard == 1 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// Not writable for this user (a folder without write permission) or for
// anybody (a read-only mount): the device is used without a lock.
TEST_F(UucpLockTest, LockFolderNotWritable) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char* want = "Permission denied";
    if (::geteuid() == 0) {
      // Root writes anywhere but on a read-only file system: one of its own.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("ringbak-test", lock_dir().c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
        ::_exit(77);
      want = "Read-only file system";
    } else if (::chmod(lock_dir().c_str(), 0555) != 0) {
      ::_exit(2);
    }
    int heard = 0;
    host::set_uucp_lock_warning_sink([&heard](const std::string&) { ++heard; });
    if (host::uucp_lock_dir_problem().find(want) == std::string::npos) ::_exit(3);
    std::string err;
    auto lock = host::UucpLock::acquire(device_, &err);
    ::_exit(!lock ? 4 : !lock->path().empty() ? 5 : heard != 1 ? 6 : 0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ::chmod(lock_dir().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no mount namespace of our own for a read-only folder";
  const char* why[] = {"", "", "cannot chmod", "the folder's problem is not named",
                       "the device was refused", "a lock file was made", "the warning was not told once"};
  const int code = WEXITSTATUS(st);
  EXPECT_EQ(code, 0) << (code < 7 ? why[code] : "?");
}

// A program that keeps no UUCP lock (or keeps them elsewhere) but holds the
// device's flock keeps it to itself; once it lets go, the door has it.
TEST_F(UucpLockTest, AFlockOnTheDeviceIsHonoured) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string line = ::ttyname(slave);
  const int other = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  sim::VirtualClock clk;
  pc::Machine m(clk);
  std::string err;
  bool in_use = false;
  EXPECT_FALSE(host::TtyLine::open(m, line, &err, &in_use));
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
  EXPECT_TRUE(in_use);
  EXPECT_FALSE(host::uucp_lock_status(line).present) << "the refused door left its lock";
  ::close(other);
  auto opened = host::TtyLine::open(m, line, &err);
  EXPECT_TRUE(opened) << err;
  opened.reset();
  ::close(slave);
  ::close(master);
}

// A barrier for processes that share it (in MAP_SHARED memory): the last of
// `count` to arrive runs `last` before any of them goes on.
class SharedBarrier {
 public:
  explicit SharedBarrier(int count) : count_(count) {}
  template <typename F>
  void wait(F&& last) {
    const std::uint32_t gen = generation_.load();
    if (arrived_.fetch_add(1) + 1 == count_) {
      last();
      arrived_.store(0);
      generation_.fetch_add(1);
      ::syscall(SYS_futex, &generation_, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
      return;
    }
    while (generation_.load() == gen)
      ::syscall(SYS_futex, &generation_, FUTEX_WAIT, gen, nullptr, nullptr, 0);
  }

 private:
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word");
  const int count_;
  std::atomic<int> arrived_{0};
  std::atomic<std::uint32_t> generation_{0};
};

// Sixteen processes race for one device with a stale lock in place, a
// thousand times: one of them holds it each time, never two, and nothing is
// left in the lock folder. The winner holds on until every racer has tried.
// The racers run the trials among themselves: the last to finish a trial
// checks it and lays the next stale lock.
TEST_F(UucpLockTest, SixteenProcessesRaceOverAStaleLock) {
  constexpr int kRacers = 16;
  constexpr int kTrials = 1000;
  struct Shared {
    SharedBarrier ready{kRacers}, tried{kRacers};
    std::atomic<int> holders, most, winners, errors, failures;
    int trial = 0;
    bool stop = false;
    char first_failure[256] = {};
  };
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* sh = new (mem) Shared{};

  const pid_t dead = dead_pid();
  const std::string stale[] = {uucp_lock_text(dead), "  " + std::to_string(dead) + " minicom root\n",
                               binary(dead), ""};
  // Run by the last racer to arrive, while the others wait: the trial just
  // ended is checked, and the next one laid out.
  const auto between_trials = [&] {
    if (sh->trial > 0) {
      const std::vector<std::string> left = left_behind();
      if (sh->winners != 1 || !left.empty()) {
        if (sh->failures++ == 0)
          std::snprintf(sh->first_failure, sizeof sh->first_failure, "trial %d: %d held the device; %zu files left (%s)",
                        sh->trial - 1, sh->winners.load(), left.size(), left.empty() ? "" : left[0].c_str());
        for (const std::string& n : left) ::unlink((lock_dir() + "/" + n).c_str());
      }
    }
    if (sh->trial == kTrials || sh->failures >= 5) {
      sh->stop = true;
      return;
    }
    const std::string& content = stale[sh->trial % 4];
    put_file(lock_path(), content);
    if (content.empty()) make_old(lock_path());
    sh->winners = 0;
    ++sh->trial;
  };

  std::fflush(nullptr);
  std::vector<pid_t> racers;
  for (int i = 0; i < kRacers; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        sh->ready.wait(between_trials);
        if (sh->stop) ::_exit(0);
        std::string err;
        auto lock = host::UucpLock::acquire(device_, &err);
        if (lock) {
          const int now = ++sh->holders;
          for (int seen = sh->most; now > seen && !sh->most.compare_exchange_weak(seen, now);) {
          }
          ++sh->winners;
        } else if (err.find("in use") == std::string::npos) {
          ++sh->errors;
        }
        sh->tried.wait([] {});
        if (lock) --sh->holders;
        lock.reset();
      }
    }
    racers.push_back(pid);
  }
  for (pid_t pid : racers) ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(sh->failures.load(), 0) << sh->first_failure;
  EXPECT_EQ(sh->trial, kTrials) << "the racers stopped early";
  EXPECT_EQ(sh->most.load(), 1) << "two processes held the device at once";
  EXPECT_EQ(sh->errors.load(), 0) << "a racer failed for another reason than a live lock";
  ::munmap(mem, sizeof(Shared));
}

}  // namespace
