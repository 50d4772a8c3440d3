#include "host/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace host {
namespace {

std::string& lock_dir() {
  static std::string dir = "/var/lock";
  return dir;
}

// An unreadable lock younger than this may still be being written.
constexpr time_t kFreshLockSeconds = 5;

enum class Holder { kNone, kLive, kStale };

// The PID a lock file names: ten ASCII characters as written here, or the
// four-byte binary form some old programs still use. 0 when unreadable.
pid_t read_pid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[32];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  bool ascii = true;
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buf[i];
    if (!(c == ' ' || c == '\n' || c == '\t' || (c >= '0' && c <= '9'))) ascii = false;
  }
  if (!ascii) {
    if (n != 4) return 0;
    std::int32_t v;
    std::memcpy(&v, buf, 4);
    return v > 0 ? v : 0;
  }
  char* end = nullptr;
  const long v = std::strtol(buf, &end, 10);
  if (end == buf || v <= 0 || v > INT_MAX) return 0;
  return static_cast<pid_t>(v);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

Holder holder(const std::string& path, pid_t* who) {
  const pid_t pid = read_pid(path);
  *who = pid;
  if (pid < 0) return Holder::kNone;  // gone (or unreadable as a file)
  if (pid == 0) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < kFreshLockSeconds)
      return Holder::kLive;
    return Holder::kStale;
  }
  return alive(pid) ? Holder::kLive : Holder::kStale;
}

std::string in_use(const std::string& device, pid_t pid) {
  if (pid > 0) return device + " is in use by process " + std::to_string(pid);
  return device + " is in use";
}

bool cannot_write_dir(int e) { return e == EACCES || e == EPERM || e == EROFS || e == ENOENT; }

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

}  // namespace

void set_uucp_lock_dir(const std::string& dir) { lock_dir() = dir; }
const std::string& uucp_lock_dir() { return lock_dir(); }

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

std::unique_ptr<UucpLock> UucpLock::acquire(const std::string& device, std::string* error) {
  const std::string path = lock_dir() + "/" + uucp_lock_name(device);
  const pid_t me = ::getpid();
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(me));
  const std::string tmp = lock_dir() + "/LTMP." + std::to_string(me);

  for (int attempt = 0; attempt < 4; ++attempt) {
    // Written whole under a temporary name, then linked into place, so that
    // nobody ever reads a half-written lock.
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (!cannot_write_dir(errno)) break;
      // No lock of our own is possible; still respect somebody else's.
      pid_t who = 0;
      if (holder(path, &who) == Holder::kLive) {
        if (error) *error = in_use(device, who);
        return nullptr;
      }
      return std::unique_ptr<UucpLock>(new UucpLock(""));
    }
    const bool written = write_all(fd, text, std::strlen(text));
    ::close(fd);
    if (!written) {
      ::unlink(tmp.c_str());
      break;
    }
    int r = ::link(tmp.c_str(), path.c_str());
    int link_errno = errno;
    if (r != 0 && link_errno != EEXIST) {
      // A file system without hard links: create the lock in place instead.
      const int lf = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (lf >= 0) {
        const bool ok = write_all(lf, text, std::strlen(text));
        ::close(lf);
        r = ok ? 0 : -1;
      } else {
        link_errno = errno;
      }
    }
    ::unlink(tmp.c_str());
    if (r == 0) return std::unique_ptr<UucpLock>(new UucpLock(path));
    if (link_errno != EEXIST) break;

    pid_t who = 0;
    switch (holder(path, &who)) {
      case Holder::kLive:
        if (error) *error = in_use(device, who);
        return nullptr;
      case Holder::kStale:
        ::unlink(path.c_str());
        break;
      case Holder::kNone:
        break;  // went away meanwhile: try again
    }
  }
  if (error) *error = "cannot lock " + device + " in " + lock_dir() + ": " + std::strerror(errno);
  return nullptr;
}

void UucpLock::release() {
  if (path_.empty()) return;
  // A forked child (or anybody else) never removes a lock it does not own.
  if (read_pid(path_) == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace host
