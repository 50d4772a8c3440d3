// DOS file, drive and directory services over the host file system.
#include "pc/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <vector>

#include "pc/pc.h"
#include "pc/door_machine.h"
#include "pc/host_path.h"

namespace pc {

// A C-library stream over a host descriptor. One buffer serves reading and
// writing; `io` says which it holds.
struct DosFile {
  enum class Io : std::uint8_t { kNone, kReading, kWriting };

  DosFiles::State* files = nullptr;  // where its read and write errors are kept
  std::string dos_path;  // as it was opened, for the kept error
  std::string host_path;
  int fd = -1;
  int slot = -1;
  bool text = true;
  bool can_read = false;
  bool can_write = false;
  bool eof = false;
  bool error = false;        // a read or write failed (ferror)
  bool read_failed = false;  // a read of the file failed: no more is read
  int pushed = -1;  // the byte ungetc gave back, or -1
  Io io = Io::kNone;
  std::unique_ptr<unsigned char[]> buf;
  std::size_t cap = 0;
  std::size_t pos = 0;  // reading: next byte of buf
  std::size_t len = 0;  // reading: bytes in buf; writing: bytes waiting
};

struct DosFiles::State {
  struct Slot {
    int fd = -1;
    DosFile* stream = nullptr;  // null for a handle opened with dos_open
  };
  static constexpr int kDrives = 26;

  std::array<std::string, kDrives> root;    // host folder of each drive; empty: unmapped
  std::array<std::string, kDrives> folder;  // current folder of drives not current
  int current = 2;
  bool drive_selected = false;  // the door chose a drive: mapping no longer moves it
  std::string start_cwd;
  std::array<Slot, kDosMaxOpenFiles> slots;
  DosFileError last;
  std::uint64_t bytes_read = 0;
};

struct DosFilesAccess {
  static DosFiles::State& state(DosFiles& f) { return *f.s_; }
};

namespace {

using State = DosFiles::State;

constexpr int kDrives = State::kDrives;
constexpr std::size_t kDefaultStreamBuffer = 512;
constexpr int kCtrlZ = 0x1A;
constexpr const char* kAllFilesOpen = "all the files this PC may have open are open";

// Every service is an instruction boundary and counts as activity.
State& service() {
  Machine& m = door_machine();
  m.boundary();
  m.note_activity();
  return DosFilesAccess::state(m.files());
}

std::string host_cwd() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  return buf;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool is_sep(char c) { return c == '\\' || c == '/'; }

bool same_nocase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return !a[i] && i == b.size();
}

// Whether host path `path` is `root` or lies below it.
bool within(const std::string& path, const std::string& root) {
  if (root.empty() || path.empty()) return false;
  if (root == "/") return path[0] == '/';
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The entry of `dir` named like `name` without regard to case; of several,
// the lowest in byte order, so that a lookup does not depend on the order
// the host lists them in. A folder that could not be listed for want of
// descriptors or memory sets `err`: then nobody knows whether the name is there.
bool entry_nocase(const std::string& dir, const std::string& name, std::string& found, int& err) {
  err = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) err = errno;
    return false;
  }
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (!same_nocase(e->d_name, name)) continue;
    if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
    any = true;
  }
  ::closedir(d);
  return any;
}

// The current folder of a drive. For the current drive that is the host's
// current directory, unless that lies outside the drive: then its root.
std::string drive_current(const State& s, int d) {
  const std::string& root = s.root[static_cast<std::size_t>(d)];
  const std::string here =
      d == s.current ? host_cwd() : s.folder[static_cast<std::size_t>(d)];
  return within(here, root) ? here : root;
}

int dos_error(int err) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyFiles;
    default:  // EACCES, EPERM, EISDIR, EROFS, ETXTBSY and the rest
      return kDosAccessDenied;
  }
}

// What a lookup needs of the last name.
enum class Want : std::uint8_t {
  kFile,    // must be there (error 2)
  kFolder,  // must be a folder (error 3)
  kCreate,  // may be missing: then it is created as given
  kAny,     // host_path: anything missing is kept as given
};

struct Resolved {
  std::string path;  // on failure: the host path as far as it can be made, else empty
  int error = 0;
  int drive = -1;  // the drive letter the path named, or -1
  int host_errno = 0;
  const char* why = nullptr;  // this layer's own reason, when there is no errno
};

Resolved fail(int error, int host_errno, const char* why = nullptr, std::string path = {}) {
  Resolved r;
  r.error = error;
  r.host_errno = host_errno;
  r.why = why;
  r.path = std::move(path);
  return r;
}

// The host path a failed lookup names: what it reached, then the names not
// looked at, as given.
std::string named(std::string cur, const std::vector<std::string>& names, std::size_t from) {
  for (std::size_t i = from; i < names.size(); ++i)
    if (names[i] != ".") cur = join(cur, names[i]);
  return cur;
}

Resolved resolve(const State& s, const char* dos, Want want) {
  if (!dos) return fail(kDosPathNotFound, ENOENT);
  const std::size_t n = ::strnlen(dos, kDosPathMax);
  if (n == 0) return fail(kDosPathNotFound, ENOENT);
  if (n >= kDosPathMax) return fail(kDosPathNotFound, ENAMETOOLONG);

  Resolved r;
  std::string cur;    // host folder reached so far
  std::string floor;  // ".." stops here
  bool climb_fails = false;
  const char* rest = dos;
  if (is_letter(dos[0]) && dos[1] == ':') {
    r.drive = upper(dos[0]) - 'A';
    const std::string& root = s.root[static_cast<std::size_t>(r.drive)];
    if (root.empty()) return fail(kDosPathNotFound, 0, "no such drive");
    rest = dos + 2;
    cur = is_sep(*rest) ? root : drive_current(s, r.drive);
    floor = root;
    climb_fails = true;
  } else if (dos[0] == '/') {
    cur = floor = "/";
  } else if (dos[0] == '\\') {
    cur = floor = s.root[static_cast<std::size_t>(s.current)];
    climb_fails = true;
  } else {
    cur = host_cwd();
    if (cur.empty()) return fail(kDosPathNotFound, errno);
    floor = "/";
  }

  std::vector<std::string> names;
  for (const char* p = rest; *p;) {
    while (is_sep(*p)) ++p;
    const char* e = p;
    while (*e && !is_sep(*e)) ++e;
    if (e > p) names.emplace_back(p, e);
    p = e;
  }

  bool missing = false;  // something was not found; the rest is kept as given
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const bool last = i + 1 == names.size();
    if (name == ".") continue;
    if (name == "..") {
      if (cur.size() <= floor.size()) {
        if (climb_fails) return fail(kDosPathNotFound, 0, "climbs out of its drive");
        continue;
      }
      const std::size_t slash = cur.rfind('/');
      cur.resize(slash == 0 ? 1 : slash);
      continue;
    }
    std::string next = join(cur, name);
    if (next.size() >= kHostPathMax) return fail(kDosPathNotFound, ENAMETOOLONG);
    if (missing) {
      cur = std::move(next);
      continue;
    }
    struct stat st {};
    bool there = ::stat(next.c_str(), &st) == 0;
    int err = there ? 0 : errno;
    if (!there) {
      if (err == EACCES) return fail(kDosAccessDenied, err, nullptr, named(next, names, i + 1));
      std::string real;
      int list_err = 0;
      if (err == ENOENT && entry_nocase(cur, name, real, list_err)) {
        next = join(cur, real);
        if (next.size() >= kHostPathMax) return fail(kDosPathNotFound, ENAMETOOLONG);
        there = ::stat(next.c_str(), &st) == 0;
        err = there ? 0 : errno;
      }
      if (list_err) return fail(dos_error(list_err), list_err, nullptr, named(next, names, i + 1));
    }
    if (!last && !(there && S_ISDIR(st.st_mode))) {
      if (want != Want::kAny)
        return fail(kDosPathNotFound, there ? ENOTDIR : err, nullptr, named(next, names, i + 1));
      missing = true;
    }
    if (last && !there) {
      if (want == Want::kFile) return fail(kDosFileNotFound, err, nullptr, next);
      if (want == Want::kFolder) return fail(kDosPathNotFound, err, nullptr, next);
    }
    cur = std::move(next);
  }

  if (want == Want::kFolder) {
    struct stat st {};
    if (::stat(cur.c_str(), &st) != 0) return fail(kDosPathNotFound, errno, nullptr, cur);
    if (!S_ISDIR(st.st_mode)) return fail(kDosPathNotFound, ENOTDIR, nullptr, cur);
  }
  r.path = std::move(cur);
  return r;
}

// Keeps why a service failed; returns its DOS code.
int failed(State& s, int code, int host_errno, const char* why, const char* dos_path,
           std::string host_path) {
  DosFileError& e = s.last;
  e.code = code;
  e.host_errno = host_errno;
  e.why = why ? why : "";
  e.dos_path = dos_path ? std::string(dos_path, ::strnlen(dos_path, kDosPathMax)) : std::string();
  e.host_path = std::move(host_path);
  return code;
}

int failed(State& s, const Resolved& r, const char* dos_path) {
  return failed(s, r.error, r.host_errno, r.why, dos_path, r.path);
}

void stream_failed(DosFile& f, int code, int host_errno) {
  if (f.files) failed(*f.files, code, host_errno, nullptr, f.dos_path.c_str(), f.host_path);
}

int not_a_file(State& s, const struct stat& st, const char* dos, const std::string& path) {
  if (S_ISDIR(st.st_mode)) return failed(s, kDosAccessDenied, EISDIR, nullptr, dos, path);
  return failed(s, kDosAccessDenied, 0, "not a regular file", dos, path);
}

// Opens a host file. Only regular files are files here: a folder is access
// denied, as DOS has it, and so are FIFOs, sockets and devices, which would
// block the PC or stream without end. They are looked at before the open
// (opening a tty raises its DTR) and again after it (the path may have
// changed meanwhile); the open itself never blocks.
int open_host(State& s, const char* dos, const std::string& path, int flags, int& fd) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_a_file(s, st, dos, path);
  fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int err = errno;
    return failed(s, dos_error(err), err, nullptr, dos, path);
  }
  const bool got = ::fstat(fd, &st) == 0;
  const int err = errno;
  if (!got || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    if (got) return not_a_file(s, st, dos, path);
    return failed(s, kDosAccessDenied, err, nullptr, dos, path);
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return 0;
}

int free_slot(const State& s) {
  for (int i = 0; i < kDosMaxOpenFiles; ++i)
    if (s.slots[static_cast<std::size_t>(i)].fd < 0) return i;
  return -1;
}

// Known by its address alone: a stream already closed is freed memory, never read.
DosFile* valid(State& s, DosFile* f) {
  if (f)
    for (const auto& slot : s.slots)
      if (slot.stream == f) return f;
  failed(s, kDosInvalidHandle, 0, "not an open stream", nullptr, {});
  return nullptr;
}

// --- stream buffer

bool flush_writes(DosFile& f) {
  bool ok = true;
  std::size_t done = 0;
  while (f.io == DosFile::Io::kWriting && done < f.len) {
    const ssize_t w = ::write(f.fd, f.buf.get() + done, f.len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      stream_failed(f, kDosWriteFault, w < 0 ? errno : ENOSPC);
      f.error = true;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  f.len = f.pos = 0;
  f.io = DosFile::Io::kNone;
  return ok;
}

// Gives back to the file what was read ahead, so that a write lands where the
// reader stands.
void drop_read_ahead(DosFile& f) {
  if (f.io != DosFile::Io::kReading) return;
  if (f.pos < f.len) ::lseek(f.fd, -static_cast<off_t>(f.len - f.pos), SEEK_CUR);
  f.len = f.pos = 0;
  f.io = DosFile::Io::kNone;
}

bool fill(DosFile& f) {
  if (f.pos < f.len) return true;
  f.pos = f.len = 0;
  for (;;) {
    const ssize_t n = ::read(f.fd, f.buf.get(), f.cap);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      stream_failed(f, kDosReadFault, errno);
      f.error = f.read_failed = true;
    }
    if (n <= 0) return false;
    f.len = static_cast<std::size_t>(n);
    if (f.files) f.files->bytes_read += f.len;
    return true;
  }
}

int get_byte(DosFile& f) {
  if (f.pushed >= 0) {
    const int c = f.pushed;
    f.pushed = -1;
    return c;
  }
  // A failed read is not tried again: what follows it is not the file's.
  if (f.eof || f.read_failed) return -1;
  if (!f.can_read) {
    stream_failed(f, kDosAccessDenied, EBADF);
    f.error = true;
    return -1;
  }
  if (f.io == DosFile::Io::kWriting) flush_writes(f);
  f.io = DosFile::Io::kReading;
  if (!fill(f)) {
    if (!f.error) f.eof = true;
    return -1;
  }
  int c = f.buf[f.pos++];
  if (!f.text) return c;
  if (c == kCtrlZ) {
    // The end of a text file; it stays unread so that later reads end here too.
    --f.pos;
    f.eof = true;
    return -1;
  }
  if (c == '\r' && fill(f) && f.buf[f.pos] == '\n') {
    ++f.pos;
    c = '\n';
  }
  return c;
}

bool put_byte(DosFile& f, unsigned char c) {
  if (f.len == f.cap && !flush_writes(f)) return false;
  f.io = DosFile::Io::kWriting;
  f.buf[f.len++] = c;
  return true;
}

struct StreamMode {
  char kind = 0;  // 'r', 'w' or 'a'
  bool plus = false;
  bool binary = false;
  bool exclusive = false;  // "x": a new file only, never through a symlink
};

bool parse_mode(const char* mode, StreamMode& m) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  m.kind = mode[0];
  bool translation = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+' && !m.plus) {
      m.plus = true;
    } else if ((*p == 't' || *p == 'b') && !translation) {
      translation = true;
      m.binary = *p == 'b';
    } else if (*p == 'x' && m.kind == 'w' && !m.exclusive) {
      m.exclusive = true;
    } else {
      return false;
    }
  }
  return true;
}

void release(State& s, int slot) {
  State::Slot& sl = s.slots[static_cast<std::size_t>(slot)];
  if (sl.fd >= 0) ::close(sl.fd);
  delete sl.stream;
  sl = State::Slot{};
}

// Until the door picks a drive, the current one is where the host stands.
void choose_current(State& s) {
  const std::string here = host_cwd();
  int best = -1;
  for (int d = 0; d < kDrives; ++d) {
    const std::string& root = s.root[static_cast<std::size_t>(d)];
    if (within(here, root) && (best < 0 || root.size() > s.root[static_cast<std::size_t>(best)].size()))
      best = d;
  }
  if (best < 0 || best == s.current) return;
  s.folder[static_cast<std::size_t>(s.current)] = here;
  s.current = best;
}

}  // namespace

// --- DosFiles

DosFiles::DosFiles() : s_(std::make_unique<State>()) {
  s_->root[2] = "/";
  s_->start_cwd = host_cwd();
}

DosFiles::~DosFiles() {
  for (int i = 0; i < kDosMaxOpenFiles; ++i) {
    if (DosFile* f = s_->slots[static_cast<std::size_t>(i)].stream) flush_writes(*f);
    release(*s_, i);
  }
  if (!s_->start_cwd.empty() && ::chdir(s_->start_cwd.c_str()) != 0) {
    // Nowhere better to go.
  }
}

bool DosFiles::map_drive(char letter, const std::string& host_dir) {
  if (!is_letter(letter) || host_dir.empty()) return false;
  const std::string abs = absolute_host_path(host_dir);
  char real[PATH_MAX];
  if (!::realpath(abs.c_str(), real)) return false;
  struct stat st {};
  if (::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (std::strlen(real) >= kHostPathMax) return false;
  const auto d = static_cast<std::size_t>(upper(letter) - 'A');
  s_->root[d] = real;
  s_->folder[d] = real;
  if (!s_->drive_selected) choose_current(*s_);
  return true;
}

std::string DosFiles::drive_folder(int drive) const {
  if (drive < 0 || drive >= kDrives) return {};
  return s_->root[static_cast<std::size_t>(drive)];
}

std::string DosFiles::host_path(const char* dos_path) const {
  Resolved r = resolve(*s_, dos_path, Want::kAny);
  return r.error ? std::string() : std::move(r.path);
}

int DosFiles::open_files() const {
  int n = 0;
  for (const auto& sl : s_->slots) n += sl.fd >= 0;
  return n;
}

void DosFiles::flush_all() {
  for (auto& sl : s_->slots)
    if (sl.stream) flush_writes(*sl.stream);
}

// --- handles

int dos_open(const char* path, std::uint8_t mode, std::uint16_t* handle) {
  State& s = service();
  const int access = mode & 0x07;
  const int sharing = (mode >> 4) & 0x07;
  // Sharing modes 0 to 4 are taken; nothing else runs on this PC to share with.
  if (access > 2 || sharing > 4 || (mode & 0x08))
    return failed(s, kDosInvalidAccess, 0, "no such open mode", path, {});
  const int slot = free_slot(s);
  if (slot < 0) return failed(s, kDosTooManyFiles, 0, kAllFilesOpen, path, {});
  const Resolved r = resolve(s, path, Want::kFile);
  if (r.error) return failed(s, r, path);
  static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = -1;
  if (const int err = open_host(s, path, r.path, kFlags[access], fd)) return err;
  s.slots[static_cast<std::size_t>(slot)].fd = fd;
  if (handle) *handle = static_cast<std::uint16_t>(kDosFirstHandle + slot);
  return 0;
}

int dos_close(std::uint16_t handle) {
  State& s = service();
  const int slot = handle - kDosFirstHandle;
  const bool open = slot >= 0 && slot < kDosMaxOpenFiles &&
                    s.slots[static_cast<std::size_t>(slot)].fd >= 0;
  // A stream's handle belongs to the stream; dos_fclose closes it.
  if (!open || s.slots[static_cast<std::size_t>(slot)].stream)
    return failed(s, kDosInvalidHandle, 0, "no such handle", nullptr, {});
  release(s, slot);
  return 0;
}

int dos_get_file_time(std::uint16_t handle, std::uint16_t* date, std::uint16_t* time) {
  State& s = service();
  const int slot = handle - kDosFirstHandle;
  if (slot < 0 || slot >= kDosMaxOpenFiles || s.slots[static_cast<std::size_t>(slot)].fd < 0)
    return failed(s, kDosInvalidHandle, 0, "no such handle", nullptr, {});
  struct stat st {};
  if (::fstat(s.slots[static_cast<std::size_t>(slot)].fd, &st) != 0)
    return failed(s, kDosAccessDenied, errno, nullptr, nullptr, {});
  // DOS counts from 1980 in two-second steps; the host's time is the file's.
  std::tm tm{};
  const time_t t = st.st_mtime;
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (::localtime_r(&t, &tm) && tm.tm_year + 1900 >= 1980) {
    year = std::min(tm.tm_year + 1900, 2107);
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    hour = tm.tm_hour;
    minute = tm.tm_min;
    second = tm.tm_sec;
  }
  if (date) *date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
  if (time) *time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
  return 0;
}

bool dos_is_regular_file(const char* path) {
  const State& s = service();
  const Resolved r = resolve(s, path, Want::kFile);
  struct stat st {};
  return !r.error && ::stat(r.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// --- streams

DosFile* dos_fopen(const char* path, const char* mode) {
  State& s = service();
  StreamMode sm;
  if (!parse_mode(mode, sm)) {
    failed(s, kDosInvalidAccess, 0, "no such stream mode", path, {});
    return nullptr;
  }
  const int slot = free_slot(s);
  if (slot < 0) {
    failed(s, kDosTooManyFiles, 0, kAllFilesOpen, path, {});
    return nullptr;
  }
  const Resolved r = resolve(s, path, sm.kind == 'r' ? Want::kFile : Want::kCreate);
  if (r.error) {
    failed(s, r, path);
    return nullptr;
  }

  int flags = sm.plus ? O_RDWR : sm.kind == 'r' ? O_RDONLY : O_WRONLY;
  if (sm.kind == 'w') flags |= O_CREAT | (sm.exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
  if (sm.kind == 'a') flags |= O_CREAT | O_APPEND;
  int fd = -1;
  if (open_host(s, path, r.path, flags, fd)) return nullptr;

  auto* f = new (std::nothrow) DosFile;
  if (f) f->buf.reset(new (std::nothrow) unsigned char[kDefaultStreamBuffer]);
  if (!f || !f->buf) {
    delete f;
    ::close(fd);
    failed(s, kDosAccessDenied, ENOMEM, nullptr, path, r.path);
    return nullptr;
  }
  f->files = &s;
  f->dos_path.assign(path, ::strnlen(path, kDosPathMax));
  f->host_path = r.path;
  f->fd = fd;
  f->slot = slot;
  f->text = !sm.binary;
  f->can_read = sm.kind == 'r' || sm.plus;
  f->can_write = sm.kind != 'r' || sm.plus;
  f->cap = kDefaultStreamBuffer;
  s.slots[static_cast<std::size_t>(slot)] = {fd, f};
  return f;
}

int dos_fclose(DosFile* f) {
  State& s = service();
  if (!valid(s, f)) return -1;
  const bool flushed = flush_writes(*f);
  const int fd = f->fd;
  const std::string host = f->host_path;
  s.slots[static_cast<std::size_t>(f->slot)].fd = -1;
  release(s, f->slot);
  if (::close(fd) != 0) {
    failed(s, kDosAccessDenied, errno, nullptr, nullptr, host);
    return -1;
  }
  return flushed ? 0 : -1;
}

int dos_fgetc(DosFile* f) {
  State& s = service();
  return valid(s, f) ? get_byte(*f) : -1;
}

int dos_ungetc(int c, DosFile* f) {
  State& s = service();
  if (!valid(s, f) || c < 0 || f->pushed >= 0) return -1;
  f->pushed = c & 0xFF;
  f->eof = false;
  return f->pushed;
}

char* dos_fgets(char* buf, int size, DosFile* f) {
  State& s = service();
  if (!buf || size <= 0 || !valid(s, f)) return nullptr;
  int n = 0;
  int c = 0;
  while (n < size - 1) {
    c = get_byte(*f);
    if (c < 0) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (c < 0 && (n == 0 || f->error)) return nullptr;
  buf[n] = 0;
  return buf;
}

int dos_fputs(const char* str, DosFile* f) {
  State& s = service();
  if (!str || !valid(s, f)) return -1;
  if (!f->can_write) {
    stream_failed(*f, kDosAccessDenied, EBADF);
    f->error = true;
    return -1;
  }
  drop_read_ahead(*f);
  f->pushed = -1;
  for (const char* p = str; *p; ++p) {
    if (f->text && *p == '\n' && !put_byte(*f, '\r')) return -1;
    if (!put_byte(*f, static_cast<unsigned char>(*p))) return -1;
  }
  return 0;
}

int dos_feof(DosFile* f) {
  State& s = service();
  return valid(s, f) && f->eof ? 1 : 0;
}

int dos_ferror(DosFile* f) {
  State& s = service();
  return valid(s, f) && f->error ? 1 : 0;
}

void dos_rewind(DosFile* f) {
  State& s = service();
  if (!valid(s, f)) return;
  flush_writes(*f);
  ::lseek(f->fd, 0, SEEK_SET);
  f->pos = f->len = 0;
  f->io = DosFile::Io::kNone;
  f->pushed = -1;
  f->eof = f->error = f->read_failed = false;
}

int dos_setvbuf(DosFile* f, std::size_t size) {
  State& s = service();
  if (!valid(s, f) || size == 0 || size > kDosStreamBufferMax) return 1;
  std::unique_ptr<unsigned char[]> nb(new (std::nothrow) unsigned char[size]);
  if (!nb) return 1;
  if (f->io == DosFile::Io::kWriting && !flush_writes(*f)) return 1;
  if (f->io == DosFile::Io::kReading) {
    // What was read ahead moves into the new buffer, or back to the file.
    const std::size_t ahead = f->len - f->pos;
    if (ahead <= size) {
      std::memcpy(nb.get(), f->buf.get() + f->pos, ahead);
      f->pos = 0;
      f->len = ahead;
    } else {
      drop_read_ahead(*f);
    }
  }
  f->buf = std::move(nb);
  f->cap = size;
  return 0;
}

// --- drive and directory

int dos_get_drive() { return service().current; }

void dos_set_drive(int drive) {
  State& s = service();
  if (drive < 0 || drive >= kDrives) return;
  const auto d = static_cast<std::size_t>(drive);
  if (s.root[d].empty()) return;
  s.drive_selected = true;
  if (drive == s.current) return;
  const std::string here = host_cwd();
  const std::string target = within(s.folder[d], s.root[d]) ? s.folder[d] : s.root[d];
  if (::chdir(target.c_str()) != 0 && ::chdir(s.root[d].c_str()) != 0) return;
  s.folder[static_cast<std::size_t>(s.current)] = here;
  s.current = drive;
}

// A host directory outside the current drive's folder has no DOS form: that
// is -1, like a buffer too small, so a caller that saves and restores the
// directory leaves it where it is.
int dos_get_cwd(char* buf, std::size_t size) {
  State& s = service();
  if (!buf || size == 0) return -1;
  buf[0] = 0;
  const std::string here = host_cwd();
  const std::string& root = s.root[static_cast<std::size_t>(s.current)];
  if (!within(here, root)) return -1;
  std::size_t from = root == "/" ? 1 : root.size() + 1;
  if (from > here.size()) from = here.size();
  std::string rel = here.substr(from);
  if (rel.size() >= size) return -1;
  for (char& c : rel)
    if (c == '/') c = '\\';
  std::memcpy(buf, rel.c_str(), rel.size() + 1);
  return 0;
}

int dos_chdir(const char* path) {
  State& s = service();
  const Resolved r = resolve(s, path, Want::kFolder);
  if (r.error) return failed(s, kDosPathNotFound, r.host_errno, r.why, path, r.path);
  if (r.drive >= 0 && r.drive != s.current) {
    s.folder[static_cast<std::size_t>(r.drive)] = r.path;
    return 0;
  }
  if (::chdir(r.path.c_str()) == 0) return 0;
  return failed(s, kDosPathNotFound, errno, nullptr, path, r.path);
}

std::string dos_host_path(const char* dos_path) { return door_machine().files().host_path(dos_path); }

const DosFileError& DosFiles::last_error() const { return s_->last; }

std::uint64_t DosFiles::bytes_read() const { return s_->bytes_read; }

std::string explain_file_error(const DosFileError& e) {
  std::string s = !e.host_path.empty() ? e.host_path : e.dos_path;
  s += ": ";
  if (e.host_errno) s += std::strerror(e.host_errno);
  else if (!e.why.empty()) s += e.why;
  else s += "DOS error " + std::to_string(e.code);
  return s;
}

std::string explain_unreadable(const char* dos_path) {
  const DosFiles& files = door_machine().files();
  const DosFileError& e = files.last_error();
  // The path is kept as far as DOS takes one.
  if (e.code && dos_path &&
      e.dos_path == std::string_view(dos_path, ::strnlen(dos_path, kDosPathMax)))
    return explain_file_error(e);
  // Nothing kept for it: no guess at the reason.
  const std::string host = dos_path ? files.host_path(dos_path) : std::string();
  return (host.empty() ? std::string(dos_path ? dos_path : "") : host) + ": cannot be opened";
}

}  // namespace pc
