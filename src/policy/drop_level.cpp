#include "policy/drop_level.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "policy/bounded_file.h"

namespace policy {
namespace {

LevelResult left(std::string why) {
  LevelResult r;
  r.warning = std::move(why);
  return r;
}

std::string with_errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole file through one descriptor that is known to be the regular
// file at `path` itself, never what a symlink there points at.
bool read_own_file(const std::string& path, std::string* text, struct stat* st, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ELOOP ? path + " is a symlink" : with_errno("cannot read " + path);
    return false;
  }
  bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
  if (!ok) *why = path + " is not a regular file";
  char buf[8192];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = with_errno("cannot read " + path);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text->size() + static_cast<std::size_t>(n) > kDropFileLimit) {
      *why = path + " is larger than " + std::to_string(kDropFileLimit) + " bytes";
      ok = false;
    } else {
      text->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

LevelResult raise_drop_file_level(const std::string& path, int line, long level) {
  const std::string keep = "; the drop file is left as it was";
  if (line < 1) return left(path + " has no line " + std::to_string(line) + keep);
  std::string text, why;
  struct stat st {};
  if (!read_own_file(path, &text, &st, &why)) return left(why + keep);

  // The line's span, without its line end.
  std::size_t start = 0;
  for (int n = 1; n < line; ++n) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return left(path + " has no line " + std::to_string(line) + keep);
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  if (end > start && text[end - 1] == '\r') --end;
  if (start >= text.size() && line > 1) return left(path + " has no line " + std::to_string(line) + keep);

  // The number on it, blanks around it kept.
  std::size_t a = start;
  while (a < end && (text[a] == ' ' || text[a] == '\t')) ++a;
  std::size_t b = a;
  if (b < end && (text[b] == '-' || text[b] == '+')) ++b;
  const std::size_t digits = b;
  while (b < end && text[b] >= '0' && text[b] <= '9' && b - digits < 9) ++b;
  std::size_t rest = b;
  while (rest < end && (text[rest] == ' ' || text[rest] == '\t')) ++rest;
  if (b == digits || rest != end)
    return left(path + " line " + std::to_string(line) + " holds no security level ('" +
                printable(std::string_view(text).substr(start, end - start)) + "')" + keep);
  LevelResult r;
  r.before = std::strtol(text.substr(a, b - a).c_str(), nullptr, 10);
  if (r.before >= level) {
    r.change = LevelChange::already_there;
    return r;
  }
  const std::string changed = text.substr(0, a) + std::to_string(level) + text.substr(b);

  // A new file beside it, then one rename.
  const std::string folder = folder_of(path);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  int fd = -1;
  std::string temp;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = path_from(folder, "." + name + ".ringbak-" + std::to_string(::getpid()) + "-" + std::to_string(tries));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno != EEXIST) return left(with_errno("cannot write in " + folder) + keep);
  }
  if (fd < 0) return left("cannot make a new file in " + folder + keep);
  std::string fault;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0)
    fault = with_errno("cannot give the new " + name + " the owner of the old one");
  else if (::fchmod(fd, st.st_mode & 07777) != 0)
    fault = with_errno("cannot give the new " + name + " the mode of the old one");
  else if (!write_all(fd, changed) || ::fsync(fd) != 0)
    fault = with_errno("cannot write " + temp);
  if (::close(fd) != 0 && fault.empty()) fault = with_errno("cannot write " + temp);
  // The file must still be the one read: a symlink or another file put in
  // its place meanwhile is not replaced.
  struct stat now {};
  if (fault.empty() && (::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev))
    fault = path + " changed while it was written";
  if (fault.empty() && ::rename(temp.c_str(), path.c_str()) != 0) fault = with_errno("cannot replace " + path);
  if (!fault.empty()) {
    ::unlink(temp.c_str());
    return left(fault + keep);
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  r.change = LevelChange::raised;
  return r;
}

}  // namespace policy
