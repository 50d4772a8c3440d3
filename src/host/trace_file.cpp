#include "host/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

class TraceFile : public pc::TraceSink {
 public:
  TraceFile(int fd, std::string path, TraceWarning warn)
      : fd_(fd), path_(std::move(path)), warn_(std::move(warn)) {}
  ~TraceFile() override { ::close(fd_); }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void write(std::string_view lines) override {
    if (broken_) return;
    std::size_t done = 0;
    while (done < lines.size()) {
      const ssize_t n = ::write(fd_, lines.data() + done, lines.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken_ = true;
        const int err = n < 0 ? errno : ENOSPC;
        if (warn_) warn_("the trace file " + path_ + " takes no more: " + std::strerror(err));
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::string path_;
  TraceWarning warn_;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<pc::TraceSink> open_trace_file(const std::string& path, std::string* error,
                                               TraceWarning warn) {
  const std::string what = "cannot open the trace file " + path + ": ";
  // Non-blocking, so that a FIFO without a reader is refused instead of waited for.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    if (err == ELOOP && there && S_ISLNK(st.st_mode))
      *error = what + "a symbolic link, which is not followed";
    else if (err == ENXIO && there && !S_ISREG(st.st_mode))  // a FIFO nobody reads, a socket
      *error = what + "not a regular file";
    else
      *error = what + std::strerror(err);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = what + "not a regular file";
    return nullptr;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return std::make_unique<TraceFile>(fd, path, std::move(warn));
}

}  // namespace host
