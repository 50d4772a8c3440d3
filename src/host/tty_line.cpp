#include "host/tty_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/inherited_fd.h"
#include "host/real_clock.h"
#include "host/signals.h"
#include "pc/uart.h"

namespace host {

// --- TtyLine

speed_t tty_speed(std::uint32_t bps) {
  struct Rate {
    std::uint32_t bps;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {
      {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
      {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}};
  const Rate* best = &kRates[0];
  double best_err = 1e30;
  for (const Rate& r : kRates) {
    // Closest by ratio: 16457 is nearer 19200 than 9600.
    const double ratio = bps > r.bps ? static_cast<double>(bps) / r.bps : static_cast<double>(r.bps) / bps;
    if (ratio < best_err) {
      best_err = ratio;
      best = &r;
    }
  }
  return best->speed;
}

termios tty_settings(const termios& base, const pc::LineSettings& s) {
  termios t = base;
  if (s.bps != 0) {
    const speed_t sp = tty_speed(s.bps);
    ::cfsetispeed(&t, sp);
    ::cfsetospeed(&t, sp);
  }
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (s.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (s.stop_bits >= 2) t.c_cflag |= CSTOPB;
  return t;
}

TtyLine::TtyLine(pc::Machine& m, int fd, bool own_fd, bool socket) : HostLine(m, fd, own_fd, socket) {}

std::unique_ptr<TtyLine> TtyLine::open(pc::Machine& m, const std::string& path, std::string* error,
                                       bool* in_use) {
  std::unique_ptr<UucpLock> lock = UucpLock::acquire(path, error, in_use);
  if (!lock) return nullptr;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    if (error) *error = path + " is not a terminal";
    return nullptr;
  }
  // One owner, even beside a program that keeps no UUCP lock or another folder
  // of them. A device that takes no flock at all is still used.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    if (error) *error = path + " is in use (another program holds its flock)";
    if (in_use) *in_use = true;
    return nullptr;
  }
  std::unique_ptr<TtyLine> line(new TtyLine(m, fd, true, false));
  line->lock_ = std::move(lock);
  if (!line->setup(error)) return nullptr;
  if (error) error->clear();
  line->start();
  return line;
}

std::unique_ptr<TtyLine> TtyLine::adopt(pc::Machine& m, int fd, std::string* error) {
  const std::string name = "fd:" + std::to_string(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    if (error) *error = name + " is not an open descriptor";
    return nullptr;
  }
  if ((flags & O_ACCMODE) != O_RDWR) {
    if (error) *error = name + " is not open for reading and writing";
    return nullptr;
  }
  struct stat st{};
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  std::unique_ptr<TtyLine> line(new TtyLine(m, fd, false, socket));
  line->adopted_ = true;
  line->saved_flags_ = flags;
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    if (error) *error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!line->setup(error)) {
    line->restore();
    return nullptr;
  }
  remember_inherited({fd, line->is_tty_, line->saved_tio_, flags});
  if (error) error->clear();
  line->start();
  return line;
}

TtyLine::~TtyLine() {
  if (hangup_watch_) stop_watching_for_hangup(hangup_watch_);
  if (!vanished()) drain_blocking(kCloseDrain);
  restore();
  close_fd();
  lock_.reset();
}

bool TtyLine::setup(std::string* error) {
  is_tty_ = ::isatty(fd_) == 1;
  if (is_tty_) {
    if (::tcgetattr(fd_, &saved_tio_) != 0) {
      if (error) *error = std::string("cannot read the line settings: ") + std::strerror(errno);
      return false;
    }
    termios t = saved_tio_;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // HUPCL would drop DTR, and so the call, when the last descriptor closes.
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Parity and framing errors and breaks come marked, for the UART's line
    // status. A pty's master end reads with its own raw settings, unmarked.
    int pty = 0;
    marked_input_ = ::ioctl(fd_, TIOCGPTN, &pty) != 0;
    if (marked_input_) {
      t.c_iflag |= PARMRK | INPCK;
      t.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP);
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
      if (error) *error = std::string("cannot set the line up: ") + std::strerror(errno);
      return false;
    }
    // Our controlling terminal (the modem tty under mgetty): its hang-up
    // comes as the kernel's SIGHUP, which must not end the run as a signal.
    if (::tcgetsid(fd_) != -1) hangup_watch_ = watch_for_hangup([this] { return hung_up(); });
    int st = 0;
    modem_lines_ = ::ioctl(fd_, TIOCMGET, &st) == 0;
    serial_icounter_struct ic{};
    icount_ = modem_lines_ && ::ioctl(fd_, TIOCGICOUNT, &ic) == 0;
    if (icount_) last_rng_ = static_cast<std::uint32_t>(ic.rng);
    if (modem_lines_) refresh(true);
  }
  return true;
}

void TtyLine::restore() {
  if (!adopted_ || restored_ || fd_ < 0) return;
  restored_ = true;
  forget_inherited(fd_);
  if (is_tty_) {
    // Let what we sent leave at our rate before the old settings come back
    // (not when a signal ends the program: it must end at once).
    const pc::Nanos end = real_now() + (ending_by_signal() ? 0 : pc::kSecond);
    int queued = 0;
    while (!vanished() && ::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && real_now() < end) {
      timespec ts{0, 10 * pc::kMillisecond};
      nanosleep(&ts, nullptr);
    }
  }
  put_back_inherited({fd_, is_tty_, saved_tio_, saved_flags_});
}

bool TtyLine::hung_up() {
  if (vanished()) return true;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLERR))) return false;
  vanish("hung up (SIGHUP)");
  return true;
}

void TtyLine::at_exit() {
  if (lock_) lock_->release();
}

void TtyLine::on_input(const std::uint8_t* data, std::size_t n) {
  if (!marked_input_) {
    for (std::size_t i = 0; i < n; ++i) deliver(data[i]);
    return;
  }
  const bool parity_on = configured_ && settings_.parity != 'N';
  MarkedInput::Char c[2];
  for (std::size_t i = 0; i < n; ++i) {
    const int k = marks_.feed(data[i], parity_on, c);
    for (int j = 0; j < k; ++j) deliver(c[j].byte, c[j].lsr_errors);
  }
}

int MarkedInput::feed(std::uint8_t in, bool parity_on, Char out[2]) {
  constexpr std::uint8_t kPe = pc::Uart::kLsrPe, kFe = pc::Uart::kLsrFe, kBi = pc::Uart::kLsrBi;
  switch (marked_) {
    case 0:
      if (in == 0xFF) {
        marked_ = 1;
        return 0;
      }
      out[0] = {in, 0};
      return 1;
    case 1:
      if (in == 0x00) {
        marked_ = 2;
        return 0;
      }
      marked_ = 0;
      out[0] = {0xFF, 0};
      if (in == 0xFF) return 1;
      // Not a mark after all: both bytes as they came.
      out[1] = {in, 0};
      return 2;
    default:
      marked_ = 0;
      out[0] = in == 0x00 ? Char{0x00, kBi} : Char{in, parity_on ? kPe : kFe};
      return 1;
  }
}

bool TtyLine::refresh(bool force) {
  const pc::Nanos now = m_.now();
  // The driver reads the MSR on every send and every receive: one ioctl a
  // millisecond (or every few dozen reads while the clock stands) is plenty.
  if (!force && (++calls_since_refresh_ < 32 && now - last_refresh_ < pc::kMillisecond)) return false;
  calls_since_refresh_ = 0;
  last_refresh_ = now;
  modem_lines_read();
  int st = 0;
  if (::ioctl(fd_, TIOCMGET, &st) != 0) {
    if (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF)
      vanish("modem status", errno);
    else
      report("cannot read the modem lines", errno);
    return false;
  }
  std::uint8_t raw = 0;
  if (st & TIOCM_CTS) raw |= pc::kLineCts;
  if (st & TIOCM_DSR) raw |= pc::kLineDsr;
  if (st & TIOCM_RNG) raw |= pc::kLineRi;
  if (st & TIOCM_CAR) raw |= pc::kLineDcd;
  if (raw & pc::kLineRi) note_ring();
  if (icount_) {
    serial_icounter_struct ic{};
    if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0 && static_cast<std::uint32_t>(ic.rng) != last_rng_) {
      last_rng_ = static_cast<std::uint32_t>(ic.rng);
      // A whole ring between two looks at the port.
      if (!(raw_status_ & pc::kLineRi)) note_ring();
    }
  }
  const bool changed = raw != raw_status_;
  raw_status_ = raw;
  return changed;
}

void TtyLine::on_idle() {
  if (!modem_lines_ || vanished()) return;
  const pc::Nanos now = m_.now();
  if (now - last_idle_refresh_ < 10 * pc::kMillisecond) return;
  last_idle_refresh_ = now;
  if (refresh(true)) post_status_change();
}

std::uint8_t TtyLine::modem_status() {
  if (vanished()) return report_status(0);
  if (!modem_lines_) return report_status(pc::kLineCts | pc::kLineDsr | pc::kLineDcd);
  refresh(false);
  return report_status(raw_status_);
}

void TtyLine::set_control(std::uint8_t dtr_rts) {
  dtr_rts &= pc::kLineDtr | pc::kLineRts;
  flush();  // what was sent before goes before the change
  if (!modem_lines_ || vanished()) {
    control_ = dtr_rts;
    return;
  }
  int on = 0, off = 0;
  const auto apply = [&](std::uint8_t bit, int tiocm) {
    const bool want = dtr_rts & bit;
    if (control_ >= 0 && want == bool(control_ & bit)) return;
    (want ? on : off) |= tiocm;
  };
  apply(pc::kLineDtr, TIOCM_DTR);
  apply(pc::kLineRts, TIOCM_RTS);
  if ((on && ::ioctl(fd_, TIOCMBIS, &on) != 0) || (off && ::ioctl(fd_, TIOCMBIC, &off) != 0)) {
    if (errno == EIO || errno == ENXIO || errno == ENODEV)
      vanish("modem control", errno);
    else
      report("cannot set DTR/RTS", errno);
  }
  control_ = dtr_rts;
}

void TtyLine::configure(const pc::LineSettings& s) {
  set_frame(s);
  if (configured_ && s == settings_) return;
  const bool break_was = configured_ ? settings_.break_on : false;
  settings_ = s;
  configured_ = true;
  if (!is_tty_ || vanished()) return;
  flush();
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    report("cannot read the line settings", errno);
  } else if (t = tty_settings(t, s); ::tcsetattr(fd_, TCSANOW, &t) != 0) {
    report("cannot apply the line settings", errno);
  }
  if (s.break_on != break_was && ::ioctl(fd_, s.break_on ? TIOCSBRK : TIOCCBRK, 0) != 0)
    report(s.break_on ? "cannot start a break" : "cannot end a break", errno);
}

}  // namespace host
