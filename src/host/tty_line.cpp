#include "host/tty_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/signals.h"
#include "pc/run_log.h"

namespace host {
namespace {

constexpr std::uint8_t kPostStatus = 0x01;
constexpr std::uint8_t kPostTx = 0x02;

// Unsent bytes beyond which data is refused (the descriptor is behind), and
// beyond which even control bytes would pile up: the other side is not
// reading at all.
constexpr std::size_t kOutSoftLimit = 4096;
constexpr std::size_t kOutHardLimit = 64 * 1024;

pc::Nanos real_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<pc::Nanos>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// How inherited descriptors were before we took them. Put back at process
// exit for lines that were never destroyed: the BBS gets its tty back in its
// own mode, blocking, whichever way the door ended.
struct Inherited {
  pid_t pid;
  int fd;
  bool tty;
  termios tio;
  int flags;
};

std::vector<Inherited>& inherited() {
  static std::vector<Inherited> v;
  return v;
}

void put_back(const Inherited& r) {
  if (r.tty) ::tcsetattr(r.fd, TCSANOW, &r.tio);
  ::fcntl(r.fd, F_SETFL, r.flags);
}

void put_back_all() {
  // A forked child leaves its parent's descriptors alone.
  for (const Inherited& r : inherited())
    if (r.pid == ::getpid()) put_back(r);
  inherited().clear();
}

void remember(int fd, bool tty, const termios& tio, int flags) {
  static const bool registered = [] {
    inherited();  // constructed before the handler is registered, so it outlives it
    return std::atexit(put_back_all) == 0;
  }();
  (void)registered;
  inherited().push_back({::getpid(), fd, tty, tio, flags});
}

void forget(int fd) {
  auto& v = inherited();
  v.erase(std::remove_if(v.begin(), v.end(), [fd](const Inherited& r) { return r.fd == fd; }), v.end());
}

}  // namespace

// --- TxBudget

TxBudget::TxBudget(pc::Nanos now, std::uint32_t bps) {
  set_rate(bps);
  free_at_ = now - cap_;
}

void TxBudget::set_rate(std::uint32_t bps) { set_frame({bps, 8, 'N', 1, false}); }

void TxBudget::set_frame(const pc::LineSettings& s) {
  const pc::Nanos bps = s.bps ? s.bps : 115200;
  char_ = std::max<pc::Nanos>(1, pc::frame_bits(s) * pc::kSecond / bps);
  batch_ = std::max(kBatch, char_);
  cap_ = std::max(2 * kBatch, char_);
  batch_bytes_ = std::max<std::size_t>(1, static_cast<std::size_t>(kBatch / char_));
}

bool TxBudget::take(pc::Nanos now) {
  if (free_at_ < now - cap_) free_at_ = now - cap_;
  if (free_at_ + char_ > now) return false;
  free_at_ += char_;
  busy_until_ = std::max(busy_until_, now) + char_;
  return true;
}

// --- HostLine

HostLine::HostLine(int fd, bool own_fd, bool socket)
    : m_(pc::Machine::current()),
      fd_(fd),
      own_fd_(own_fd),
      socket_(socket),
      token_(std::make_shared<Token>(Token{this})),
      budget_(m_.now()),
      notify_timer_(m_, [this] { dispatch(); }),
      flush_timer_(m_, [this] { flush(); }),
      stall_timer_(m_, [this] {
        in_callback_ = true;
        vanish("took no bytes for 30 seconds");
        in_callback_ = false;
        dispatch();
      }) {}

HostLine::~HostLine() {
  if (!vanished_ && fd_ >= 0) drain_blocking(kCloseDrain);
  token_->line = nullptr;
  if (host_id_) m_.remove_host_fd(host_id_);
  if (own_fd_ && fd_ >= 0) ::close(fd_);
}

void HostLine::start() {
  std::shared_ptr<Token> tok = token_;
  host_id_ = m_.add_host_fd(fd_, POLLIN, [tok](short revents) {
    if (tok->line) tok->line->on_ready(revents);
  });
  events_ = POLLIN;
  m_.add_idle_hook([tok] {
    if (HostLine* l = tok->line) {
      l->in_callback_ = true;
      l->flush();
      l->on_idle();
      l->in_callback_ = false;
      l->dispatch();
    }
    return false;
  });
  m_.add_exit_hook([tok](int) {
    if (HostLine* l = tok->line) l->exit_flush();
  });
  update_events();
  // Bytes that came while connecting reach the UART once it is attached.
  if (rx_count_ > 0) notify_timer_.arm(m_.now());
}

bool HostLine::out_full() const { return out_.size() - out_off_ >= kOutSoftLimit; }

bool HostLine::try_send(std::uint8_t byte) {
  if (vanished_) return true;  // nobody there: the byte is gone, as on a dead line
  if (!accept(byte)) {
    // Whatever the reason, a refused UART hears when it may go on: at
    // tx_ready_at(), or through line_tx_ready() when that says never.
    refused_ = true;
    return vanished_;
  }
  return true;
}

bool HostLine::accept(std::uint8_t byte) {
  if (blocked_ || tx_held()) return false;
  if (out_full()) {
    flush();
    if (out_full() || blocked_ || vanished_) return false;
  }
  const pc::Nanos now = m_.now();
  if (!budget_.take(now)) {
    flush();  // the batch is complete: out with it
    return false;
  }
  encode(byte, out_);
  if (++batch_data_ >= budget_.batch_bytes())
    flush();
  else if (!flush_timer_.armed())
    flush_timer_.arm(now + kFlushDelay);
  return true;
}

pc::Nanos HostLine::tx_ready_at() const {
  if (vanished_) return 0;
  if (blocked_ || tx_held() || out_full()) return pc::kNever;  // line_tx_ready() follows
  return budget_.ready_at();
}

bool HostLine::tx_empty() const {
  return vanished_ || (out_off_ == out_.size() && budget_.drained(m_.now()));
}

void HostLine::rx_space_freed() { deliver_rx(); }

void HostLine::flush() {
  if (vanished_ || blocked_) return;
  bool progress = false;
  while (out_off_ < out_.size()) {
    const std::uint8_t* p = out_.data() + out_off_;
    const std::size_t n = out_.size() - out_off_;
    const ssize_t w = socket_ ? ::send(fd_, p, n, MSG_NOSIGNAL) : ::write(fd_, p, n);
    if (w > 0) {
      out_off_ += static_cast<std::size_t>(w);
      progress = true;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0 || would_block(errno)) {
      blocked_ = true;
      break;
    }
    vanish(socket_ ? "send" : "write", errno);
    return;
  }
  batch_data_ = 0;
  flush_timer_.cancel();
  if (out_off_ == out_.size()) {
    out_.clear();
    out_off_ = 0;
  } else if (out_off_ >= kOutSoftLimit) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_off_));
    out_off_ = 0;
  }
  if (blocked_) {
    if (progress || !stall_timer_.armed()) stall_timer_.arm(m_.now() + kStallLimit);
  } else {
    stall_timer_.cancel();
  }
  update_events();
}

void HostLine::queue_control(const std::vector<std::uint8_t>& bytes) {
  if (vanished_) return;
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  if (out_.size() - out_off_ > kOutHardLimit) {
    vanish("the other side stopped taking control bytes");
    return;
  }
  flush();
}

void HostLine::deliver(std::uint8_t b) {
  if (rx_count_ >= rx_.size()) return;  // cannot happen: reads are sized to the room
  rx_[(rx_head_ + rx_count_) % rx_.size()] = b;
  ++rx_count_;
}

void HostLine::deliver_rx() {
  if (!port_ || delivering_) return;
  delivering_ = true;
  while (rx_count_ > 0 && port_->rx_space() > 0) {
    const std::uint8_t b = rx_[rx_head_];
    rx_head_ = (rx_head_ + 1) % rx_.size();
    --rx_count_;
    port_->line_rx(b);
  }
  delivering_ = false;
  update_events();
}

void HostLine::on_ready(short revents) {
  in_callback_ = true;
  if ((revents & POLLOUT) && blocked_) {
    blocked_ = false;
    flush();
    if (!blocked_ && !vanished_ && refused_) post_tx_ready();
  }
  if (!vanished_ && (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_input();
  // A hang-up we cannot read through (the buffer is full, or nothing is
  // left to read) must not keep poll() waking us.
  if (!vanished_ && (revents & (POLLHUP | POLLERR | POLLNVAL)) &&
      ((revents & POLLNVAL) || rx_count_ >= rx_.size()))
    vanish((revents & POLLNVAL) ? "the descriptor is not open" : "hung up");
  in_callback_ = false;
  dispatch();
}

void HostLine::read_input() {
  const std::size_t room = rx_.size() - rx_count_;
  if (room == 0) return;
  std::array<std::uint8_t, kRxBuffer> buf;
  ssize_t n;
  do {
    n = socket_ ? ::recv(fd_, buf.data(), room, 0) : ::read(fd_, buf.data(), room);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    on_input(buf.data(), static_cast<std::size_t>(n));
    deliver_rx();
    return;
  }
  if (n < 0 && would_block(errno)) return;
  // End of file, hang-up (EIO), a device gone (ENXIO), a reset.
  if (n == 0)
    vanish(socket_ ? "the other side closed the connection" : "hung up (end of file)");
  else
    vanish(socket_ ? "recv" : "read", errno);
}

void HostLine::update_events() {
  if (!host_id_) return;
  short ev = 0;
  if (!vanished_) {
    if (rx_count_ < rx_.size()) ev |= POLLIN;
    if (blocked_) ev |= POLLOUT;
  }
  if (ev != events_) {
    events_ = ev;
    m_.set_host_fd_events(host_id_, ev);
  }
}

void HostLine::vanish(const char* why, int err) {
  if (vanished_) return;
  vanished_ = true;
  std::string what = label_ + ": " + (why ? why : "gone");
  if (err) what += std::string(": ") + std::strerror(err);
  m_.record().line_trouble(what);
  out_.clear();
  out_off_ = 0;
  batch_data_ = 0;
  blocked_ = false;
  flush_timer_.cancel();
  stall_timer_.cancel();
  if (host_id_) {
    m_.remove_host_fd(host_id_);
    host_id_ = 0;
  }
  post_status_change();
  post_tx_ready();
}

void HostLine::report(const char* what, int err) {
  std::string text = label_ + ": " + what;
  if (err) text += std::string(": ") + std::strerror(err);
  if (text == last_report_) return;
  last_report_ = text;
  m_.record().note(text);
}

void HostLine::post_status_change() {
  pending_ |= kPostStatus;
  if (!in_callback_ && !notify_timer_.armed()) notify_timer_.arm(m_.now());
}

void HostLine::post_tx_ready() {
  pending_ |= kPostTx;
  if (!in_callback_ && !notify_timer_.armed()) notify_timer_.arm(m_.now());
}

void HostLine::dispatch() {
  const std::uint8_t p = pending_;
  pending_ = 0;
  notify_timer_.cancel();
  deliver_rx();
  if (!port_) return;
  if (p & kPostStatus) port_->line_status_changed();
  if (p & kPostTx) {
    refused_ = false;
    port_->line_tx_ready();
  }
}

std::uint8_t HostLine::report_status(std::uint8_t raw) {
  if (vanished_) return pc::kLineCts;
  std::uint8_t st = raw & (pc::kLineCts | pc::kLineDsr | pc::kLineRi | pc::kLineDcd);
  if (ri_pending_) {
    ri_pending_ = false;
    if (!(st & pc::kLineRi)) {
      // The ring ended before the UART looked: show it once, then let the
      // UART see it end (its TERI).
      st |= pc::kLineRi;
      post_status_change();
    }
  }
  const pc::Nanos now = m_.now();
  if (st & pc::kLineCts) {
    cts_low_ = false;
  } else if (!cts_low_) {
    cts_low_ = true;
    cts_low_since_ = now;
  }
  // Without a carrier nobody is there to hold us back; and a CTS that has
  // stayed low this long will not come back: the bytes go and the door's
  // carrier checks take it from there.
  if (!(st & pc::kLineDcd) || (cts_low_ && now - cts_low_since_ >= kCtsStallLimit))
    st |= pc::kLineCts;
  return st;
}

void HostLine::note_ring() { ri_pending_ = true; }

void HostLine::drain_blocking(pc::Nanos limit) {
  // Ended by a signal: one try at what is queued, no waiting.
  const pc::Nanos end = real_now() + (ending_by_signal() ? 0 : limit);
  for (;;) {
    blocked_ = false;
    flush();
    if (vanished_ || out_off_ == out_.size()) return;
    const pc::Nanos left = end - real_now();
    if (left <= 0) return;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<pc::Nanos>(left / pc::kMillisecond + 1, 100)));
  }
}

void HostLine::wait_io(pc::Nanos timeout) {
  if (vanished_) return;
  pollfd p{fd_, static_cast<short>(POLLIN | (blocked_ ? POLLOUT : 0)), 0};
  const int ms = static_cast<int>(std::clamp<pc::Nanos>((timeout + pc::kMillisecond - 1) / pc::kMillisecond, 0, 1000));
  if (::poll(&p, 1, ms) > 0) on_ready(p.revents);
}

void HostLine::exit_flush() {
  if (!vanished_) drain_blocking(pc::kSecond);
  at_exit();
}

void HostLine::close_fd() {
  if (host_id_) {
    m_.remove_host_fd(host_id_);
    host_id_ = 0;
  }
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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

TtyLine::TtyLine(int fd, bool own_fd, bool socket) : HostLine(fd, own_fd, socket) {}

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, std::string* error) {
  std::unique_ptr<UucpLock> lock = UucpLock::acquire(path, error);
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
    return nullptr;
  }
  std::unique_ptr<TtyLine> line(new TtyLine(fd, true, false));
  line->lock_ = std::move(lock);
  if (!line->setup(error)) return nullptr;
  if (error) error->clear();
  line->start();
  return line;
}

std::unique_ptr<TtyLine> TtyLine::adopt(int fd, std::string* error) {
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
  std::unique_ptr<TtyLine> line(new TtyLine(fd, false, socket));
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
  remember(fd, line->is_tty_, line->saved_tio_, flags);
  if (error) error->clear();
  line->start();
  return line;
}

TtyLine::~TtyLine() {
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
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
      if (error) *error = std::string("cannot set the line up: ") + std::strerror(errno);
      return false;
    }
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
  forget(fd_);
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
  put_back({::getpid(), fd_, is_tty_, saved_tio_, saved_flags_});
}

void TtyLine::at_exit() {
  if (lock_) lock_->release();
}

void TtyLine::on_input(const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) deliver(data[i]);
}

bool TtyLine::refresh(bool force) {
  const pc::Nanos now = m_.now();
  // The driver reads the MSR on every send and every receive: one ioctl a
  // millisecond (or every few dozen reads while the clock stands) is plenty.
  if (!force && (++calls_since_refresh_ < 32 && now - last_refresh_ < pc::kMillisecond)) return false;
  calls_since_refresh_ = 0;
  last_refresh_ = now;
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
