#include "host/uucp_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// The most names one device's lock goes by.
constexpr std::size_t kMaxNames = 16;

// The lock files this process may hold, where a signal handler can remove
// them before the process dies: fixed storage, nothing allocated. A path is
// entered before its file is made and left only after the file is gone, so
// a signal at any moment finds what is there.
constexpr std::size_t kHeldPathMax = 1024;
struct Held {
  std::array<char, kHeldPathMax> path{};
  volatile sig_atomic_t used = 0;
};
// Four lines of up to kMaxNames names, and the temporary file.
std::array<Held, 4 * (kMaxNames + 1)> g_held;

bool ours(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[kLockReadMax];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 && parse_uucp_lock_pid(std::string_view(buf, static_cast<std::size_t>(n))) == ::getpid();
}

void remove_held_now() {
  for (Held& h : g_held) {
    if (!h.used) continue;
    if (ours(h.path.data())) ::unlink(h.path.data());
    h.used = 0;
  }
}

// The slot that holds `path` from now on, or -1 when none is free.
int hold(const std::string& path) {
  if (path.size() >= kHeldPathMax) return -1;  // no lock folder is that deep
  for (std::size_t i = 0; i < g_held.size(); ++i) {
    Held& h = g_held[i];
    if (h.used) continue;
    std::memcpy(h.path.data(), path.c_str(), path.size() + 1);
    h.used = 1;
    add_hard_end_action(&remove_held_now);
    return static_cast<int>(i);
  }
  return -1;
}

void let_go(int slot) {
  if (slot >= 0) g_held[static_cast<std::size_t>(slot)].used = 0;
}

// Removes the file if it names this process, then forgets it.
void remove_if_ours(const std::string& path, int slot) {
  if (ours(path.c_str())) ::unlink(path.c_str());
  let_go(slot);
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

std::string in_use_by(const std::string& device, long pid, const std::string& path) {
  if (pid > 0) return device + " is in use by process " + std::to_string(pid) + " (" + path + ")";
  return device + " is in use (" + path + ")";
}

// How far /dev is searched for links to the device.
constexpr int kLinkDepth = 4;
constexpr int kLinkEntries = 4096;

// "pts_2" for /dev/pts/2; the last part of a path outside /dev.
std::string dev_form(const std::string& path) {
  std::string s;
  if (path.rfind("/dev/", 0) == 0) {
    s = path.substr(5);
  } else {
    const auto slash = path.find_last_of('/');
    s = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  for (char& c : s)
    if (c == '/') c = '_';
  return s;
}

std::string last_part(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void add_names(const std::string& path, std::vector<std::string>& out) {
  for (const std::string& n : {dev_form(path), last_part(path)})
    // A name no file can have is no program's lock.
    if (!n.empty() && n.size() <= NAME_MAX - 5) out.push_back("LCK.." + n);
}

// The symbolic links under /dev that lead to the character device `rdev`,
// searched breadth first (the usual names, /dev/modem and /dev/serial/...,
// sit near the top), never through a link to a folder.
std::vector<std::string> links_to(dev_t rdev) {
  std::vector<std::string> found;
  std::vector<std::pair<std::string, int>> folders{{"/dev", 0}};
  int budget = kLinkEntries;
  for (std::size_t next = 0; next < folders.size() && budget > 0; ++next) {
    const std::string dir = folders[next].first;
    const int depth = folders[next].second;
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      if (--budget < 0) break;
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // Per-process names and the number-named aliases are nobody's modem.
      if (depth == 0 && (name == "fd" || name == "stdin" || name == "stdout" || name == "stderr" ||
                         name == "char" || name == "block"))
        continue;
      const std::string path = dir + "/" + name;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat ls {};
        if (::lstat(path.c_str(), &ls) != 0) continue;
        type = S_ISLNK(ls.st_mode) ? DT_LNK : S_ISDIR(ls.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_DIR) {
        if (depth + 1 < kLinkDepth) folders.emplace_back(path, depth + 1);
      } else if (type == DT_LNK) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) found.push_back(path);
      }
    }
    ::closedir(d);
  }
  return found;
}

std::string lock_text() {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  return text;
}

// One name of the lock, linked from the temporary file `tmp`: its slot
// (see hold), or false and *failure saying why when somebody else holds it
// or it cannot be made.
bool take(const std::string& device, const std::string& path, const std::string& tmp,
          const std::string& text, int* slot, std::string* failure, bool* held) {
  *slot = hold(path);
  *failure = "cannot lock " + device + " in " + lock_dir() + ": others keep taking it";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int err = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err != 0 && err != EEXIST) {
      // A file system without hard links: create the lock in place instead.
      err = create_file(path, text);
    }
    if (err == 0) return true;
    if (err != EEXIST) {
      *failure = "cannot lock " + device + ": " + why(path, err);
      break;
    }
    Found f;
    look(path, f);
    if (f.kind == Found::Kind::kAbsent) continue;  // went away meanwhile
    if (f.kind == Found::Kind::kOdd) {
      *failure = "cannot lock " + device + ": " + f.problem;
      break;
    }
    if (live(f)) {
      *failure = in_use_by(device, f.pid, path);
      *held = true;
      break;
    }
    take_over(path, f);
  }
  let_go(*slot);
  return false;
}

}  // namespace

void set_uucp_lock_dir(const std::string& dir) { lock_dir() = dir; }
const std::string& uucp_lock_dir() { return lock_dir(); }

void set_uucp_lock_warning_sink(std::function<void(const std::string&)> sink) {
  warning_sink() = std::move(sink);
}

std::string uucp_lock_name(const std::string& device) { return uucp_lock_names(device).front(); }

std::vector<std::string> uucp_lock_names(const std::string& device) {
  std::string resolved = device;
  if (char* real = ::realpath(device.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  std::vector<std::string> rest;
  add_names(device, rest);
  add_names(resolved, rest);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    for (const std::string& link : links_to(st.st_rdev)) add_names(link, rest);
  }
  std::vector<std::string> names{"LCK.." + dev_form(resolved)};
  std::sort(rest.begin(), rest.end());
  for (std::string& n : rest) {
    if (names.size() >= kMaxNames) break;
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  }
  return names;
}

std::vector<std::string> uucp_lock_paths(const std::string& device) {
  std::vector<std::string> paths;
  for (const std::string& n : uucp_lock_names(device)) paths.push_back(lock_dir() + "/" + n);
  return paths;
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
  UucpLockStatus first;
  bool found = false;
  for (const std::string& path : uucp_lock_paths(device)) {
    UucpLockStatus s;
    s.path = path;
    Found f;
    look(s.path, f);
    s.present = f.kind != Found::Kind::kAbsent;
    s.pid = f.pid;
    s.alive = f.pid > 0 && process_alive(f.pid);
    s.problem = f.problem;
    if (s.alive) return s;
    if (!found && (s.present || first.path.empty())) {
      found = s.present;
      first = std::move(s);
    }
  }
  return first;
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
  const std::vector<std::string> paths = uucp_lock_paths(device);
  const std::string text = lock_text();
  const std::string tmp = temp_name();

  // Written whole under a temporary name, then linked into place, so that
  // nobody ever reads a half-written lock.
  ::unlink(tmp.c_str());
  const int tmp_slot = hold(tmp);
  if (const int err = create_file(tmp, text)) {
    let_go(tmp_slot);
    if (!folder_refuses(err)) {
      if (error) *error = "cannot lock " + device + ": " + why(tmp, err);
      return nullptr;
    }
    // No lock of our own is possible; still respect somebody else's.
    for (const std::string& path : paths) {
      Found f;
      look(path, f);
      if (f.kind == Found::Kind::kLock && live(f)) {
        if (error) *error = in_use_by(device, f.pid, path);
        if (in_use) *in_use = true;
        return nullptr;
      }
    }
    warn_unlocked(device, why(lock_dir(), err));
    return std::unique_ptr<UucpLock>(new UucpLock({}, {}));
  }

  // All of them or none: a name somebody else holds gives back the ones
  // taken before it.
  std::vector<int> slots;
  std::string failure;
  bool held = false;
  for (const std::string& path : paths) {
    int slot = -1;
    if (!take(device, path, tmp, text, &slot, &failure, &held)) break;
    slots.push_back(slot);
  }
  remove_if_ours(tmp, tmp_slot);
  if (slots.size() == paths.size()) return std::unique_ptr<UucpLock>(new UucpLock(paths, std::move(slots)));
  for (std::size_t i = slots.size(); i-- > 0;) remove_if_ours(paths[i], slots[i]);
  if (error) *error = failure;
  if (in_use) *in_use = held;
  return nullptr;
}

const std::string& UucpLock::path() const {
  static const std::string none;
  return paths_.empty() ? none : paths_.front();
}

void UucpLock::release() {
  // A forked child (or anybody else) never removes a lock it does not own.
  for (std::size_t i = paths_.size(); i-- > 0;) remove_if_ours(paths_[i], slots_[i]);
  paths_.clear();
  slots_.clear();
}

}  // namespace host
