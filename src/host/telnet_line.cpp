#include "host/telnet_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace host {

TelnetLine::TelnetLine(pc::Machine& m, int fd) : HostLine(m, fd, false, true) {}

std::unique_ptr<TelnetLine> TelnetLine::adopt(pc::Machine& m, int fd, std::string* error) {
  const std::string name = "telnet-fd:" + std::to_string(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    if (error) *error = name + " is not an open descriptor";
    return nullptr;
  }
  struct stat st{};
  int type = 0;
  socklen_t len = sizeof type;
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
    if (error) *error = name + " is not a connection (telnet needs the caller's stream socket)";
    return nullptr;
  }
  if ((flags & O_ACCMODE) != O_RDWR) {
    if (error) *error = name + " is not open for reading and writing";
    return nullptr;
  }
  std::unique_ptr<TelnetLine> line(new TelnetLine(m, fd));
  line->saved_ = {fd, false, {}, flags};
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    if (error) *error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  remember_inherited(line->saved_);
  if (error) error->clear();
  line->start();
  line->filter_.start(line->reply_);
  line->queue_control(line->reply_);
  return line;
}

TelnetLine::~TelnetLine() {
  if (!vanished()) drain_blocking(kCloseDrain);
  restore();
  close_fd();  // the BBS's: only let go of, never closed
}

void TelnetLine::restore() {
  if (restored_) return;
  restored_ = true;
  forget_inherited(saved_.fd);
  put_back_inherited(saved_);
}

void TelnetLine::on_input(const std::uint8_t* data, std::size_t n) {
  reply_.clear();
  std::uint8_t b = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (filter_.feed(data[i], b, reply_)) deliver(b);
  if (!reply_.empty()) queue_control(reply_);
}

std::uint8_t TelnetLine::modem_status() {
  if (vanished()) return report_status(0);
  return report_status(pc::kLineCts | pc::kLineDsr | pc::kLineDcd);
}

// A telnet connection has no modem lines to set.
void TelnetLine::set_control(std::uint8_t) {}

void TelnetLine::configure(const pc::LineSettings& s) { set_frame(s); }

}  // namespace host
