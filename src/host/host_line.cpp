#include "host/host_line.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host_poll.h"
#include "host/real_clock.h"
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

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

// --- TxBudget

TxBudget::TxBudget(pc::Nanos now, std::uint32_t bps) {
  set_rate(bps);
  // A new budget starts with full credit, so set_rate() must come first: it computes cap_.
  free_at_ = now - cap_;
}

void TxBudget::set_rate(std::uint32_t bps) { set_frame({bps, 8, 'N', 1, false}); }

void TxBudget::set_frame(const pc::LineSettings& s) {
  const pc::Nanos bps = s.bps ? s.bps : 115200;
  // At 115200 8N1 a byte of 10 bits takes 10 * 1e9 / 115200 = 86805 ns, so a batch of 10 ms holds
  // 115 bytes. At 300 bps a byte takes 33.3 ms; batch_ and cap_ then grow to one byte's time,
  // since with a smaller cap the credit could never pay for a byte.
  char_ = std::max<pc::Nanos>(1, pc::frame_bits(s) * pc::kSecond / bps);
  batch_ = std::max(kBatch, char_);
  cap_ = std::max(2 * kBatch, char_);
  batch_bytes_ = std::max<std::size_t>(1, static_cast<std::size_t>(kBatch / char_));
}

bool TxBudget::take(pc::Nanos now) {
  // Credit beyond cap_ is forfeited, so a long silence cannot be followed by an unlimited burst.
  if (free_at_ < now - cap_) free_at_ = now - cap_;
  if (free_at_ + char_ > now) return false;
  free_at_ += char_;
  // Credit allows a burst, but the wire still needs the time: two bytes taken at the same instant
  // keep it busy for two byte times, which tx_empty() waits for.
  busy_until_ = std::max(busy_until_, now) + char_;
  return true;
}

// --- HostLine

HostLine::HostLine(pc::Machine& m, int fd, bool own_fd, bool socket)
    : m_(m),
      fd_(fd),
      own_fd_(own_fd),
      socket_(socket),
      budget_(m_.now()),
      notify_timer_(m_, [this] { dispatch(); }),
      flush_timer_(m_, [this] { flush(); }),
      stall_timer_(m_, [this] {
        in_callback_ = true;
        vanish("took no bytes for 30 seconds");
        in_callback_ = false;
        dispatch();
      }),
      modem_watch_(m_, [this] {
        in_callback_ = true;
        if (!vanished_ && read_modem_lines()) post_status_change();
        in_callback_ = false;
        dispatch();
      }) {}

HostLine::~HostLine() {
  if (!vanished_ && fd_ >= 0) drain_blocking(kCloseDrain);
  if (host_id_) host::host_poll(m_).remove(host_id_);
  if (own_fd_ && fd_ >= 0) ::close(fd_);
}

void HostLine::start() {
  host_id_ = host::host_poll(m_).add(fd_, POLLIN, [this](short revents) { on_ready(revents); });
  events_ = POLLIN;
  idle_hook_ = m_.add_idle_hook([this] {
    in_callback_ = true;
    flush();
    on_idle();
    in_callback_ = false;
    dispatch();
    return false;
  });
  exit_hook_ = m_.add_exit_hook([this](int) { exit_flush(); });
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
  // Asked last, because take() spends the credit: nothing after it may refuse the byte.
  if (!budget_.take(now)) {
    flush();  // the batch is complete: out with it
    return false;
  }
  encode(byte, out_);
  // A full batch leaves at once; a shorter one waits for flush_timer_, at most kFlushDelay after
  // its first byte.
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
    // Not an error: the rest stays in out_ and POLLOUT brings flush() back through on_ready().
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
    // Re-armed only on progress, so the 30 seconds run from the last byte taken, not from the last
    // attempt.
    if (progress || !stall_timer_.armed()) stall_timer_.arm(m_.now() + kStallLimit);
  } else {
    stall_timer_.cancel();
  }
  update_events();
}

void HostLine::queue_control(const std::vector<std::uint8_t>& bytes) {
  if (vanished_) return;
  // Control bytes skip the budget and the soft limit; only the hard limit on unsent bytes applies,
  // and passing it ends the line.
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  if (out_.size() - out_off_ > kOutHardLimit) {
    vanish("the other side stopped taking control bytes");
    return;
  }
  flush();
}

void HostLine::deliver(std::uint8_t b, std::uint8_t lsr_errors) {
  if (rx_count_ >= rx_.size()) return;  // cannot happen: reads are sized to the room
  // The low byte is the data, the high byte its errors: 0x41 with error bits 0x02 is stored as
  // 0x0241.
  rx_[(rx_head_ + rx_count_) % rx_.size()] = static_cast<std::uint16_t>(b | lsr_errors << 8);
  ++rx_count_;
}

void HostLine::deliver_rx() {
  // If line_rx() leads back here through rx_space_freed(), the flag keeps the nested call from
  // handing bytes over inside the loop.
  if (!port_ || delivering_) return;
  delivering_ = true;
  while (rx_count_ > 0 && port_->rx_space() > 0) {
    const std::uint16_t e = rx_[rx_head_];
    rx_head_ = (rx_head_ + 1) % rx_.size();
    --rx_count_;
    if (e >> 8)
      port_->line_rx_error(static_cast<std::uint8_t>(e), static_cast<std::uint8_t>(e >> 8));
    else
      port_->line_rx(static_cast<std::uint8_t>(e));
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
  // Hang-ups are read too: bytes may still be waiting in front of the end of file.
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
    // A full ring stops reading; deliver_rx() turns POLLIN on again once bytes have left. With no
    // events at all, HostPoll skips the descriptor.
    if (rx_count_ < rx_.size()) ev |= POLLIN;
    if (blocked_) ev |= POLLOUT;
  }
  if (ev != events_) {
    events_ = ev;
    host::host_poll(m_).set_events(host_id_, ev);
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
  modem_watch_.cancel();
  if (host_id_) {
    host::host_poll(m_).remove(host_id_);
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
  // Taken and cancelled before the calls below: what the UART's handlers post anew arms the timer
  // again and is not lost.
  pending_ = 0;
  notify_timer_.cancel();
  deliver_rx();
  if (!port_) return;
  if (p & kPostStatus) port_->line_status_changed();
  if (p & kPostTx) {
    // Cleared first, since line_tx_ready() may send and be refused again.
    refused_ = false;
    port_->line_tx_ready();
  }
}

std::uint8_t HostLine::report_status(std::uint8_t raw) {
  // DCD, DSR and RI off show the lost carrier; CTS stays on so that the UART goes on sending into
  // nothing.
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
  // cts_low_ follows the raw bit, not the one forced on below, so the stretch is timed from the
  // first low report.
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

void HostLine::modem_lines_read() {
  if (!vanished_) modem_watch_.arm(m_.now() + kModemWatch);
}

void HostLine::drain_blocking(pc::Nanos limit) {
  // Ended by a signal: one try at what is queued, no waiting.
  const pc::Nanos end = real_now() + (ending_by_signal() ? 0 : limit);
  for (;;) {
    // Cleared so that each round really tries to write instead of waiting for on_ready(), which
    // does not run here.
    blocked_ = false;
    flush();
    if (vanished_ || out_off_ == out_.size()) return;
    const pc::Nanos left = end - real_now();
    if (left <= 0) return;
    // The added millisecond keeps a remainder such as 0.4 ms from becoming a zero wait and a busy
    // loop; 100 ms caps one wait.
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<pc::Nanos>(left / pc::kMillisecond + 1, 100)));
  }
}

void HostLine::wait_io(pc::Nanos timeout) {
  if (vanished_) return;
  // The signal pipe too: a termination is not kept waiting for the far end.
  pollfd p[2] = {{fd_, static_cast<short>(POLLIN | (blocked_ ? POLLOUT : 0)), 0},
                 {termination_fd(), POLLIN, 0}};
  const int ms = static_cast<int>(std::clamp<pc::Nanos>((timeout + pc::kMillisecond - 1) / pc::kMillisecond, 0, 1000));
  const int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, ms);
  take_termination_now(m_);
  if (n > 0 && p[0].revents) on_ready(p[0].revents);
}

void HostLine::exit_flush() {
  if (!vanished_) drain_blocking(pc::kSecond);
  at_exit();
}

void HostLine::close_fd() {
  if (host_id_) {
    host::host_poll(m_).remove(host_id_);
    host_id_ = 0;
  }
  if (own_fd_ && fd_ >= 0) ::close(fd_);
  // Keeps the destructor from draining or closing the descriptor again.
  fd_ = -1;
}

}  // namespace host
