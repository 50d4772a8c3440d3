#include "host/run_log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/line_name.h"
#include "pc/host_path.h"

namespace host {
namespace {

constexpr const char kDefaultLog[] = "RINGBAK.LOG";

class FileSink : public pc::RecordSink {
 public:
  FileSink(int fd, std::string path, LogWarning warn)
      : fd_(fd), path_(std::move(path)), warn_(std::move(warn)), pid_(::getpid()) {}
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(const pc::RecordLine& line) override {
    if (fd_ < 0) return;
    const std::string s = pc::format_record_line(line, pid_) + "\n";
    ssize_t w;
    do w = ::write(fd_, s.data(), s.size());
    while (w < 0 && errno == EINTR);
    if (w == static_cast<ssize_t>(s.size())) return;
    // Whatever went wrong (a full disk, a vanished mount, a pipe nobody
    // reads), the door must not wait on it: the log ends here.
    const std::string why = w < 0 ? std::strerror(errno) : "a line was cut short (the disk is full?)";
    ::close(fd_);
    fd_ = -1;
    if (warn_) warn_("cannot write the run log " + path_ + ": " + why + "; the run goes on without it");
  }

 private:
  int fd_;
  std::string path_;
  LogWarning warn_;
  long pid_;
};

class SyslogSink : public pc::RecordSink {
 public:
  SyslogSink() { ::openlog("ringbak", LOG_PID | LOG_NDELAY, LOG_LOCAL0); }
  ~SyslogSink() override { ::closelog(); }

  void write(const pc::RecordLine& line) override {
    const std::string node = line.node >= 0 ? std::to_string(line.node) : std::string("-");
    const std::string text(line.text);
    ::syslog(line.closing ? LOG_NOTICE : LOG_INFO, "node %s: %s", node.c_str(), text.c_str());
  }
};

bool same_file(const struct stat& a, const struct stat& b) {
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

}  // namespace

std::unique_ptr<pc::RecordSink> open_run_log(const std::string& spec, const LogWarning& warn) {
  if (spec == "none") return nullptr;
  if (spec == "syslog") return std::make_unique<SyslogSink>();
  const std::string path = pc::absolute_host_path(spec.empty() ? kDefaultLog : spec);
  // Not blocking: a FIFO with no reader, or a device, must not hold the door.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    if (warn) warn("cannot open the run log " + path + ": " + std::strerror(errno) + "; the run goes on without it");
    return nullptr;
  }
  return std::make_unique<FileSink>(fd, path, warn);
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
  holding_ = false;
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  for (const auto& t : held) say(t);
  if (!last.empty()) say(last);
}

}  // namespace host
