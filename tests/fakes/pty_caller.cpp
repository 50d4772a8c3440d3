#include "fakes/pty_caller.h"
#include "host/host_poll.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace fakes {

PtyCaller::PtyCaller(pc::Machine& m, int master, int slave, sim::CallerTerminal& caller)
    : m_(m), master_(master), slave_(slave), caller_(caller) {
  host_id_ = host::host_poll(m_).add(master_, POLLIN, [this](short) { read_input(); });
  caller_.connect(this);
}

PtyCaller::~PtyCaller() { hang_up(); }

void PtyCaller::hang_up() {
  if (host_id_) host::host_poll(m_).remove(host_id_);
  host_id_ = 0;
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  caller_.disconnect();
}

bool read_master(int master, const std::function<void(std::string_view)>& take) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      take(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero is tested first because end of file does not set errno.
    return n != 0 && (errno == EAGAIN || errno == EIO);
  }
}

void PtyCaller::read_input() {
  if (master_ < 0) return;
  if (!read_master(master_, [this](std::string_view got) { caller_.receive(got); }))
    host::host_poll(m_).set_events(host_id_, 0);
}

void PtyCaller::settle() {
  for (int quiet = 0; master_ >= 0 && quiet < 2;) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      quiet = 0;
      read_input();
    } else {
      // Two polls in a row without input end the wait, after at most about 40 ms; input starts the
      // count again.
      ++quiet;
    }
  }
}

void PtyCaller::far_end_send(std::uint8_t byte) {
  if (master_ < 0) return;
  if (::write(master_, &byte, 1) != 1) return;
  pollfd p{slave_, POLLIN, 0};
  ::poll(&p, 1, 100);
}

}  // namespace fakes
