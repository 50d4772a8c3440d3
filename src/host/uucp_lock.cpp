#include "host/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/signals.h"

namespace host {
namespace {

std::string& lock_dir() {
  static std::string dir = "/var/lock";
  return dir;
}

// An unreadable lock younger than this may still be being written.
constexpr time_t kFreshLockSeconds = 5;
// More than any lock file holds; the PID comes first.
constexpr std::size_t kLockReadMax = 128;
// Each failed link() means somebody else's lock was there; a stale one is
// gone after one round, so a few rounds always settle.
constexpr int kAttempts = 16;

// The locks this process holds, where a signal handler can remove them
// before the process dies: fixed storage, nothing allocated.
struct Held {
  std::array<char, 512> path{};
  volatile sig_atomic_t used = 0;
};
std::array<Held, 4> g_held;

void remove_held_now() {
  for (Held& h : g_held) {
    if (!h.used) continue;
    h.used = 0;
    const int fd = ::open(h.path.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[kLockReadMax];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n > 0 && parse_uucp_lock_pid(std::string_view(buf, static_cast<std::size_t>(n))) == ::getpid())
      ::unlink(h.path.data());
  }
}

void hold(const std::string& path) {
  for (Held& h : g_held) {
    if (h.used || path.size() >= h.path.size()) continue;
    std::memcpy(h.path.data(), path.c_str(), path.size() + 1);
    h.used = 1;
    add_hard_end_action(&remove_held_now);
    return;
  }
}

void let_go(const std::string& path) {
  for (Held& h : g_held)
    if (h.used && path == h.path.data()) h.used = 0;
}

std::function<void(const std::string&)>& warning_sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

// What stands at a lock path.
struct Found {
  enum class Kind { kAbsent, kLock, kOdd } kind = Kind::kAbsent;
  int fd = -1;  // kLock: kept open while the caller needs the file's identity
  struct stat st {};
  long pid = 0;
  std::string problem;  // kOdd, or a kLock without a PID

  Found() = default;
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;
  ~Found() {
    if (fd >= 0) ::close(fd);
  }
};

std::string why(const std::string& what, int err) { return what + ": " + std::strerror(err); }

void look(const std::string& path, Found& f) {
  // Never through a symlink, never blocking on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    f.kind = Found::Kind::kOdd;
    f.problem = errno == ELOOP ? path + " is a symbolic link" : why(path, errno);
    return;
  }
  f.fd = fd;
  if (::fstat(fd, &f.st) != 0 || !S_ISREG(f.st.st_mode)) {
    f.kind = Found::Kind::kOdd;
    f.problem = path + " is not a regular file";
    return;
  }
  f.kind = Found::Kind::kLock;
  char buf[kLockReadMax];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  f.pid = n > 0 ? parse_uucp_lock_pid(std::string_view(buf, static_cast<std::size_t>(n))) : 0;
  if (f.pid == 0) f.problem = path + " holds no process number";
}

// Only "no such process" frees a lock; EPERM is somebody else's live process.
bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

bool live(const Found& f) {
  if (f.pid > 0) return process_alive(f.pid);
  return std::time(nullptr) - f.st.st_mtime < kFreshLockSeconds;
}

// Removes a stale lock only while it is still the file that was judged.
// Doors taking over hold flock on it meanwhile, so no two remove a path
// after one of them has linked a fresh lock into it.
void take_over(const std::string& path, const Found& f) {
  if (::flock(f.fd, LOCK_EX) != 0) return;
  struct stat now {};
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == f.st.st_dev && now.st_ino == f.st.st_ino)
    ::unlink(path.c_str());
  ::flock(f.fd, LOCK_UN);
}

bool write_all(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A new file holding `text`, never through a symlink. 0, or the errno.
int create_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const bool ok = write_all(fd, text.data(), text.size());
  const int err = ok ? 0 : errno ? errno : EIO;
  ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return err;
}

std::string temp_name() { return lock_dir() + "/LTMP." + std::to_string(::getpid()); }

// Errors that say the folder takes no files of ours at all.
bool folder_refuses(int e) {
  return e == EACCES || e == EPERM || e == EROFS || e == ENOENT || e == ENOTDIR;
}

// Standard error, unless that is the device itself (the caller would read it).
void to_stderr(const std::string& text, const std::string& device) {
  struct stat err {}, dev {};
  if (::fstat(2, &err) == 0 && S_ISCHR(err.st_mode) && ::stat(device.c_str(), &dev) == 0 &&
      S_ISCHR(dev.st_mode) && err.st_rdev == dev.st_rdev)
    return;
  std::fprintf(stderr, "ringbak: %s\n", text.c_str());
}

void warn_unlocked(const std::string& device, const std::string& problem) {
  static bool told = false;
  if (told) return;
  told = true;
  const std::string text = "no UUCP lock for " + device + " (" + problem + "); using it without one";
  if (warning_sink())
    warning_sink()(text);
  else
    to_stderr(text, device);
}

std::string in_use_by(const std::string& device, long pid) {
  if (pid > 0) return device + " is in use by process " + std::to_string(pid);
  return device + " is in use";
}

std::string lock_text() {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  return text;
}

}  // namespace

void set_uucp_lock_dir(const std::string& dir) { lock_dir() = dir; }
const std::string& uucp_lock_dir() { return lock_dir(); }

void set_uucp_lock_warning_sink(std::function<void(const std::string&)> sink) {
  warning_sink() = std::move(sink);
}

std::string uucp_lock_name(const std::string& device) {
  std::string p = device;
  if (char* real = ::realpath(device.c_str(), nullptr)) {
    p = real;
    std::free(real);
  }
  if (p.rfind("/dev/", 0) == 0) {
    p = p.substr(5);
  } else {
    const auto slash = p.find_last_of('/');
    if (slash != std::string::npos) p = p.substr(slash + 1);
  }
  for (char& c : p)
    if (c == '/') c = '_';
  return "LCK.." + p;
}

long parse_uucp_lock_pid(std::string_view bytes) {
  // Text never holds a NUL; a little-endian PID always does (PIDs < 2^22).
  if (bytes.size() == 4 && bytes.find('\0') != std::string_view::npos) {
    std::int32_t v;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v > 0 ? v : 0;
  }
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  long v = 0;
  const std::size_t first = i;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    v = v * 10 + (bytes[i] - '0');
    if (v > INT_MAX) return 0;
  }
  return i > first ? v : 0;
}

UucpLockStatus uucp_lock_status(const std::string& device) {
  UucpLockStatus s;
  s.path = lock_dir() + "/" + uucp_lock_name(device);
  Found f;
  look(s.path, f);
  s.present = f.kind != Found::Kind::kAbsent;
  s.pid = f.pid;
  s.alive = f.pid > 0 && process_alive(f.pid);
  s.problem = f.problem;
  return s;
}

std::string uucp_lock_dir_problem() {
  const std::string& dir = lock_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return why(dir, errno);
  if (!S_ISDIR(st.st_mode)) return why(dir, ENOTDIR);
  // Only a file made there proves it (read-only mounts, ACLs, a full disk).
  const std::string probe = temp_name();
  ::unlink(probe.c_str());
  if (const int err = create_file(probe, "")) return why(dir, err);
  ::unlink(probe.c_str());
  return {};
}

std::unique_ptr<UucpLock> UucpLock::acquire(const std::string& device, std::string* error, bool* in_use) {
  if (in_use) *in_use = false;
  const std::string path = lock_dir() + "/" + uucp_lock_name(device);
  const std::string text = lock_text();
  const std::string tmp = temp_name();

  // Written whole under a temporary name, then linked into place, so that
  // nobody ever reads a half-written lock.
  ::unlink(tmp.c_str());
  if (const int err = create_file(tmp, text)) {
    if (!folder_refuses(err)) {
      if (error) *error = "cannot lock " + device + ": " + why(tmp, err);
      return nullptr;
    }
    // No lock of our own is possible; still respect somebody else's.
    Found f;
    look(path, f);
    if (f.kind == Found::Kind::kLock && live(f)) {
      if (error) *error = in_use_by(device, f.pid);
      if (in_use) *in_use = true;
      return nullptr;
    }
    warn_unlocked(device, why(lock_dir(), err));
    return std::unique_ptr<UucpLock>(new UucpLock(""));
  }

  std::string failure = "cannot lock " + device + " in " + lock_dir() + ": others keep taking it";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err != 0 && err != EEXIST) {
      // A file system without hard links: create the lock in place instead.
      err = create_file(path, text);
    }
    if (err == 0) {
      ::unlink(tmp.c_str());
      hold(path);
      return std::unique_ptr<UucpLock>(new UucpLock(path));
    }
    if (err != EEXIST) {
      failure = "cannot lock " + device + ": " + why(path, err);
      break;
    }
    Found f;
    look(path, f);
    if (f.kind == Found::Kind::kAbsent) continue;  // went away meanwhile
    if (f.kind == Found::Kind::kOdd) {
      failure = "cannot lock " + device + ": " + f.problem;
      break;
    }
    if (live(f)) {
      failure = in_use_by(device, f.pid);
      if (in_use) *in_use = true;
      break;
    }
    take_over(path, f);
  }
  ::unlink(tmp.c_str());
  if (error) *error = failure;
  return nullptr;
}

void UucpLock::release() {
  if (path_.empty()) return;
  let_go(path_);
  // A forked child (or anybody else) never removes a lock it does not own.
  Found f;
  look(path_, f);
  if (f.kind == Found::Kind::kLock && f.pid == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace host
