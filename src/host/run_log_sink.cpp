#include "host/run_log_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/signals.h"
#include "pc/machine.h"

#include "host/line_name.h"
#include "pc/host_path.h"

namespace host {
namespace {

constexpr const char kDefaultLog[] = "RINGBAK.LOG";
// LOCAL0, as syslog(3) numbers facilities.
constexpr int kLocal0 = 16 << 3;
constexpr int kNotice = 5;
constexpr int kInfo = 6;
// A log last written longer ago than this has no write of another node under way.
constexpr time_t kQuietSeconds = 2;

std::string& syslog_path() {
  static std::string path = "/dev/log";
  return path;
}

// The closing line a signal handler writes when the process dies before the
// record has written its own: one a process, made ready beforehand.
enum LastLineState : sig_atomic_t { kIdle, kReady, kWritten };
struct LastLine {
  int fd = -1;
  bool datagram = false;
  pid_t pid = 0;  // a forked child never writes its parent's line
  std::array<char, 4096> bytes{};
  std::size_t len = 0;
  volatile sig_atomic_t state = kIdle;
};
LastLine g_last;

void write_last_line() {
  if (g_last.state != kReady || g_last.pid != ::getpid()) return;
  g_last.state = kWritten;
  if (g_last.datagram) {
    ::send(g_last.fd, g_last.bytes.data(), g_last.len, MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  ssize_t w;
  do w = ::write(g_last.fd, g_last.bytes.data(), g_last.len);
  while (w < 0 && errno == EINTR);
}

class HostSink : public pc::RecordSink {
 public:
  virtual void prepare_last(const std::string& stamp, const std::string& text) = 0;

 protected:
  // `bytes` go to `fd` in one write should a handler need them.
  static void arm(int fd, bool datagram, std::string bytes) {
    g_last.state = kIdle;
    if (bytes.size() > g_last.bytes.size()) {
      bytes.resize(g_last.bytes.size() - 1);
      if (!datagram) bytes += '\n';
    }
    std::memcpy(g_last.bytes.data(), bytes.data(), bytes.size());
    g_last.len = bytes.size();
    g_last.fd = fd;
    g_last.datagram = datagram;
    g_last.pid = ::getpid();
    add_hard_end_action(&write_last_line);
    g_last.state = kReady;
  }
  // The record's own closing line goes out now (or this descriptor closes).
  static void disarm(int fd) {
    if (g_last.fd == fd) g_last.state = kIdle;
  }
};

// Whether the file ends in a line cut short: its last byte is not a line
// end, and nobody has written to it for a while (another node's long line
// may be half-way in the file for a moment while its write goes on).
bool ends_mid_line(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - st.st_mtim.tv_sec < kQuietSeconds) return false;
  // The log may be open for writing only: the last byte is read on a
  // descriptor of its own, from the same file.
  const int r = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (r < 0) return false;
  struct stat rs {};
  char c = '\n';
  const bool same = ::fstat(r, &rs) == 0 && rs.st_dev == st.st_dev && rs.st_ino == st.st_ino;
  if (same && rs.st_size > 0 && ::pread(r, &c, 1, rs.st_size - 1) != 1) c = '\n';
  ::close(r);
  return same && c != '\n';
}

class FileSink : public HostSink {
 public:
  FileSink(int fd, std::string path, LogWarning warn)
      : fd_(fd), path_(std::move(path)), warn_(std::move(warn)), pid_(::getpid()) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      regular_ = S_ISREG(st.st_mode);
      fifo_ = S_ISFIFO(st.st_mode);
    }
    new_line_first_ = ends_mid_line(fd_, path_);
  }
  ~FileSink() override {
    disarm(fd_);
    if (fd_ >= 0) ::close(fd_);
  }

  void write(const pc::RecordLine& line) override {
    node_ = line.node;
    if (fd_ < 0) {
      ++dropped_;
      return;
    }
    const std::string s = format(line);
    if (line.closing) disarm(fd_);
    std::string why;
    if (put(s, &why)) {
      new_line_first_ = false;
      return;
    }
    // Whatever went wrong (a full disk, the file size limit, a vanished
    // mount, a pipe nobody reads), the door must not wait on it: the log
    // ends here.
    disarm(fd_);
    ::close(fd_);
    fd_ = -1;
    ++dropped_;
    if (warn_) warn_("cannot write the run log " + path_ + ": " + why + "; the run goes on without it");
  }

  std::size_t dropped() const override { return dropped_; }

  void prepare_last(const std::string& stamp, const std::string& text) override {
    if (fd_ >= 0) arm(fd_, false, format({stamp, node_, text, true}));
  }

 private:
  std::string format(const pc::RecordLine& line) const {
    std::string s = (new_line_first_ ? "\n" : "") + pc::format_record_line(line, pid_) + "\n";
    // A pipe takes a write of this size whole or not at all.
    if (fifo_ && s.size() > PIPE_BUF) {
      s.resize(PIPE_BUF - 1);
      s += '\n';
    }
    return s;
  }

  // The whole line, or none of it where that can still be had.
  bool put(const std::string& s, std::string* why) {
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t w = ::write(fd_, s.data() + done, s.size() - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      const int err = w < 0 ? errno : EIO;
      *why = std::strerror(err);
      if (done > 0 && !take_back(done)) *why += " (a line was left cut short)";
      return false;
    }
    return true;
  }

  // Takes the last `n` bytes written off the file, when nobody has written
  // after them.
  bool take_back(std::size_t n) {
    if (!regular_) return false;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat st {};
    const auto back = static_cast<off_t>(n);
    if (end < back || ::fstat(fd_, &st) != 0 || st.st_size != end) return false;
    return ::ftruncate(fd_, end - back) == 0;
  }

  int fd_;
  std::string path_;
  LogWarning warn_;
  long pid_;
  bool regular_ = false;
  bool fifo_ = false;
  bool new_line_first_ = false;
  int node_ = -1;
  std::size_t dropped_ = 0;
};

// Datagrams to the syslog socket as syslog(3) writes them
// ("<PRI>Mmm dd hh:mm:ss ringbak[PID]: text"), never waiting on it.
class SyslogSink : public HostSink {
 public:
  SyslogSink(std::string path, LogWarning warn) : path_(std::move(path)), warn_(std::move(warn)) {
    connect_socket();
  }
  ~SyslogSink() override {
    disarm(fd_);
    if (fd_ >= 0) ::close(fd_);
  }

  void write(const pc::RecordLine& line) override {
    node_ = line.node;
    const std::string msg = format(line.text, line.node, line.closing);
    if (line.closing) disarm(fd_);
    if (send_now(msg)) return;
    ++dropped_;
    if (told_) return;
    told_ = true;
    if (warn_)
      warn_("syslog does not take the run log's lines (" + path_ + ": " + std::strerror(err_) +
            "); they are dropped and counted");
  }

  std::size_t dropped() const override { return dropped_; }

  void prepare_last(const std::string&, const std::string& text) override {
    if (fd_ >= 0) arm(fd_, true, format(text, node_, true));
  }

 private:
  std::string format(std::string_view text, int node, bool closing) const {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%b %e %H:%M:%S", &tm);
    return "<" + std::to_string(kLocal0 | (closing ? kNotice : kInfo)) + ">" + when + " ringbak[" +
           std::to_string(::getpid()) + "]: node " + (node >= 0 ? std::to_string(node) : std::string("-")) +
           ": " + std::string(text);
  }

  bool send_now(const std::string& msg) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !connect_socket()) return false;
      const ssize_t n = ::send(fd_, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == static_cast<ssize_t>(msg.size())) return true;
      err_ = n < 0 ? errno : EMSGSIZE;
      // The daemon was started again with a socket of its own: one more try on that.
      if (err_ != ECONNREFUSED && err_ != ENOTCONN && err_ != ECONNRESET && err_ != EPIPE) return false;
      disarm(fd_);
      ::close(fd_);
      fd_ = -1;
    }
    return false;
  }

  bool connect_socket() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) {
      err_ = ENAMETOOLONG;
      return false;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      err_ = errno;
      return false;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      err_ = errno;
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  std::string path_;
  LogWarning warn_;
  int fd_ = -1;
  int err_ = 0;
  int node_ = -1;
  bool told_ = false;
  std::size_t dropped_ = 0;
};

bool same_file(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  // Two device nodes with different inodes can still name one terminal; the device number shows
  // it.
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

}  // namespace

std::unique_ptr<pc::RecordSink> open_run_log(const std::string& spec, const LogWarning& warn) {
  if (spec == "none") return nullptr;
  if (spec == "syslog") return std::make_unique<SyslogSink>(syslog_path(), warn);
  const std::string path = pc::absolute_host_path(spec.empty() ? kDefaultLog : spec);
  // Not blocking: a FIFO with no reader, or a device, must not hold the door.
  // Never through a symbolic link: somebody else's file is not our log.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                        0660);
  if (fd < 0) {
    const std::string why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    if (warn) warn("cannot open the run log " + path + ": " + why + "; the run goes on without it");
    return nullptr;
  }
  return std::make_unique<FileSink>(fd, path, warn);
}

std::size_t dropped_lines(const pc::RecordSink* sink) {
  const auto* own = dynamic_cast<const HostSink*>(sink);
  return own ? own->dropped() : 0;
}

void prepare_closing_line(pc::Machine& m, int status) {
  auto* own = dynamic_cast<HostSink*>(m.record().sink());
  if (!own || m.record().finished()) return;
  own->prepare_last(m.record().stamp(), m.record().closing_line(status));
}

void set_syslog_socket(const std::string& path) { syslog_path() = path; }

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool stderr_is_a_line(const std::vector<std::string>& line_names) {
  struct stat err {};
  if (::fstat(STDERR_FILENO, &err) != 0) return false;
  for (const std::string& name : line_names) {
    struct stat st {};
    LineName line;
    if (!parse_line_name(name, &line, nullptr)) continue;
    if (line.kind == LineName::Kind::descriptor) {
      if (::fstat(line.fd, &st) == 0 && same_file(st, err)) return true;
    } else if (line.kind == LineName::Kind::device) {
      if (::stat(line.path.c_str(), &st) == 0 && same_file(st, err)) return true;
    }
  }
  return false;
}

void OperatorNotices::set_holding(bool on) {
  holding_ = on;
  if (!on) flush();
}

void OperatorNotices::say(const std::string& text) {
  if (!allowed_) return;
  if (holding_) {
    held_.push_back(text);
    return;
  }
  std::fprintf(stderr, "ringbak: %s\n", text.c_str());
  std::fflush(stderr);
}

void OperatorNotices::flush(const std::string& last) {
  // Cleared first, or say would queue each line again instead of printing it.
  holding_ = false;
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  for (const auto& t : held) say(t);
  if (!last.empty()) say(last);
}

}  // namespace host
