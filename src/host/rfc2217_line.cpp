#include "host/rfc2217_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/real_clock.h"
#include "host/signals.h"

namespace host {
namespace {

using namespace rfc2217;

// Rounds up, so 1.2 ms becomes 2 and a remainder below a millisecond does not turn into a busy
// loop of zero waits. The cap of 1000 keeps the value within an int; callers loop until their own
// deadline.
int poll_ms(pc::Nanos left) {
  if (left <= 0) return 0;
  return static_cast<int>(std::min<pc::Nanos>((left + pc::kMillisecond - 1) / pc::kMillisecond, 1000));
}

bool supported(std::uint8_t option) {
  return option == kOptBinary || option == kOptSga || option == kOptComPort;
}

// A peer that vanishes without a word (cable, power, NAT) is noticed by TCP
// itself: keepalives while idle, and a limit on unacknowledged sending.
void tune_socket(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // we batch ourselves
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  // An idle peer that is gone is noticed after about 10 + 3 * 5 = 25 seconds.
  const int idle = 10, interval = 5, count = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  // Keepalives do not cover a connection with unacknowledged data in flight; this limit does, at
  // 20 seconds.
  const unsigned user_timeout_ms = 20000;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// Non-blocking connect to one address, bounded by the deadline.
int connect_one(pc::Machine& m, const addrinfo* ai, pc::Nanos deadline, int* err) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  for (;;) {
    const pc::Nanos left = deadline - real_now();
    if (left <= 0) {
      *err = ETIMEDOUT;
      ::close(fd);
      return -1;
    }
    // The signal pipe too: a termination is not kept waiting for the server.
    pollfd p[2] = {{fd, POLLOUT, 0}, {termination_fd(), POLLIN, 0}};
    const int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, poll_ms(left));
    if (r != 0) take_termination_now(m);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !p[0].revents) continue;
    int so = 0;
    socklen_t len = sizeof so;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0) so = errno;
    if (so == 0) return fd;
    *err = so;
    ::close(fd);
    return -1;
  }
}

// Any letter other than O, E, M or S is sent as no parity.
std::uint8_t parity_code(char p) {
  switch (p) {
    case 'O': return kParityOdd;
    case 'E': return kParityEven;
    case 'M': return kParityMark;
    case 'S': return kParitySpace;
    default: return kParityNone;
  }
}

}  // namespace

Rfc2217Line::Rfc2217Line(pc::Machine& m, int fd)
    : HostLine(m, fd, true, true), suspend_timer_(m_, [this] {
        // Held back for good: carry on, the carrier checks take it from here.
        suspended_ = false;
        post_tx_ready();
      }) {}

std::unique_ptr<Rfc2217Line> Rfc2217Line::connect(pc::Machine& m, const std::string& host,
                                                   const std::string& port, std::string* error,
                                                   const Rfc2217Options& opt) {
  const std::string name = host + ":" + port;
  const pc::Nanos deadline = real_now() + opt.timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) {
    if (error) *error = "cannot find " + name + ": " + ::gai_strerror(gai);
    return nullptr;
  }
  int fd = -1;
  int err = ECONNREFUSED;
  for (const addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) fd = connect_one(m, ai, deadline, &err);
  ::freeaddrinfo(res);
  if (fd < 0) {
    if (error) *error = "cannot connect to " + name + ": " + std::strerror(err);
    return nullptr;
  }
  tune_socket(fd);
  std::unique_ptr<Rfc2217Line> line(new Rfc2217Line(m, fd));
  Rfc2217Options rest = opt;
  rest.timeout = std::max<pc::Nanos>(0, deadline - real_now());
  if (!line->handshake(rest, name, error)) return nullptr;
  return line;
}

std::unique_ptr<Rfc2217Line> Rfc2217Line::over(pc::Machine& m, int fd, std::string* error,
                                                const Rfc2217Options& opt) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    if (error) *error = "not an open descriptor";
    // If the flags could not even be read, there is no open descriptor to close.
    if (flags >= 0) ::close(fd);
    return nullptr;
  }
  tune_socket(fd);
  std::unique_ptr<Rfc2217Line> line(new Rfc2217Line(m, fd));
  if (!line->handshake(opt, "the server", error)) return nullptr;
  return line;
}

// Sends all requests at once, then loops until COM-PORT is agreed or the attempt fails. The binary
// and SGA answers are not waited for. start() comes last, so a line that failed the handshake is
// never started.
bool Rfc2217Line::handshake(const Rfc2217Options& opt, const std::string& name, std::string* error) {
  ask(kWill, kOptComPort);
  ask(kWill, kOptBinary);
  ask(kDo, kOptBinary);
  ask(kWill, kOptSga);
  ask(kDo, kOptSga);

  const pc::Nanos deadline = real_now() + opt.timeout;
  pc::Nanos state_deadline = deadline;
  bool awaiting_state = false;
  for (;;) {
    if (vanished()) {
      if (error) *error = "connection closed by " + name;
      return false;
    }
    if (refused_com_port_) {
      if (error) *error = name + " refused the COM-PORT option";
      return false;
    }
    const pc::Nanos now = real_now();
    // Agreement starts a second, shorter wait for the first modem report, still capped by the
    // overall deadline. With a timeout of 10 s and a wait of 1 s, agreement at 3 s ends the wait
    // at 4 s, and agreement at 9.5 s ends it at 10 s. A missing report is no failure: modem_status
    // has a default for it.
    if (agreed_ && !awaiting_state) {
      awaiting_state = true;
      state_deadline = std::min(deadline, now + opt.modem_state_wait);
    }
    if (agreed_) {
      if (modem_known_ || now >= state_deadline) break;
    } else if (now >= deadline) {
      if (error)
        *error = heard_ ? name + " does not offer the COM-PORT option" : name + " did not answer";
      return false;
    }
    wait_io((agreed_ ? state_deadline : deadline) - now);
  }
  if (error) error->clear();
  start();
  return true;
}

void Rfc2217Line::ask(std::uint8_t command, std::uint8_t option) {
  // WILL and WONT concern what this side does, DO and DONT what the server does, so each direction
  // has its own table. Marking the request as kWantYes lets negotiate recognise the reply as an
  // answer and not acknowledge it again.
  auto& q = (command == kWill || command == kWont) ? us_[option] : him_[option];
  q = Q::kWantYes;
  reply_.clear();
  put_option(reply_, command, option);
  queue_control(reply_);
}

void Rfc2217Line::on_input(const std::uint8_t* data, std::size_t n) {
  heard_ = true;
  decoder_.feed(data, n, [this](const Event& ev) { handle(ev); });
}

void Rfc2217Line::handle(const Event& ev) {
  switch (ev.kind) {
    case Event::Kind::kData: {
      // Without BINARY the server stuffs a NUL after CR.
      const bool stuffed = last_cr_ && ev.byte == 0 && him_[kOptBinary] != Q::kYes;
      // Kept in a member because CR and its NUL may arrive in separate reads. After CR NUL NUL
      // only the first NUL is dropped, since that NUL itself clears the flag.
      last_cr_ = ev.byte == '\r';
      if (!stuffed) deliver(ev.byte);
      break;
    }
    case Event::Kind::kOption:
      negotiate(ev.byte, ev.option);
      break;
    case Event::Kind::kSubneg:
      // A truncated reply is ignored whole, not acted on in part.
      if (ev.option == kOptComPort && !ev.truncated) com_port_reply(ev.sub, ev.sub_len);
      break;
    case Event::Kind::kCommand:
      break;  // NOP, GA, AYT and the like mean nothing on a serial port
  }
}

// Option negotiation without loops (RFC 1143): answer only what changes.
void Rfc2217Line::negotiate(std::uint8_t command, std::uint8_t option) {
  reply_.clear();
  switch (command) {
    case kDo:
      if (!supported(option)) {
        put_option(reply_, kWont, option);
      } else if (us_[option] == Q::kNo) {
        us_[option] = Q::kYes;
        put_option(reply_, kWill, option);
      } else {
        // Either the answer to our own WILL or a repeat of a settled state. Replying here could
        // set both sides answering each other forever.
        us_[option] = Q::kYes;
      }
      break;
    case kDont:
      // Only an option that was on needs an acknowledgement; a refusal of a pending request is
      // itself the answer.
      if (us_[option] == Q::kYes) put_option(reply_, kWont, option);
      // DONT counts as a refusal only while our offer is pending and the server has not agreed in
      // its own direction.
      if (option == kOptComPort && us_[option] == Q::kWantYes && him_[option] != Q::kYes && !agreed_)
        refused_com_port_ = true;
      us_[option] = Q::kNo;
      break;
    case kWill:
      if (!supported(option)) {
        put_option(reply_, kDont, option);
      } else if (him_[option] == Q::kNo) {
        him_[option] = Q::kYes;
        put_option(reply_, kDo, option);
      } else {
        him_[option] = Q::kYes;
      }
      break;
    case kWont:
      if (him_[option] == Q::kYes) put_option(reply_, kDont, option);
      him_[option] = Q::kNo;
      break;
    default:
      break;
  }
  if (!reply_.empty()) queue_control(reply_);
  // Either direction agreed is enough: servers differ in which one they use.
  if (!agreed_ && (us_[kOptComPort] == Q::kYes || him_[kOptComPort] == Q::kYes)) {
    agreed_ = true;
    // Handshake tests the refusal first, so a DONT followed by a WILL for COM-PORT in the same
    // read would otherwise still fail the connection.
    refused_com_port_ = false;
    on_agreed();
  }
}

// Runs once, on the first agreement. The masks ask for every modem state change and no line state
// reports, then whatever configure and set_control stored earlier is sent. A negative
// control_want_ means set_control has not been called yet.
void Rfc2217Line::on_agreed() {
  reply_.clear();
  put_com_port(reply_, kSetModemstateMask, 0xFF);
  put_com_port(reply_, kSetLinestateMask, 0x00);
  queue_control(reply_);
  if (want_set_) send_settings();
  if (control_want_ >= 0) send_control();
  // Ask for the modem lines now rather than at their next change.
  reply_.clear();
  put_com_port(reply_, kNotifyModemstate, nullptr, 0);
  queue_control(reply_);
}

void Rfc2217Line::com_port_reply(const std::uint8_t* sub, std::size_t n) {
  if (n == 0) return;
  switch (sub[0]) {
    case kServerOffset + kNotifyModemstate: {
      if (n < 2) return;
      const std::uint8_t v = sub[1];
      // Must be read before modem_ is overwritten below. A trailing edge with RI previously low
      // means a pulse began and ended between two reports, which still counts as a ring; if RI was
      // already known to be high, that ring has been noted.
      const bool was_ri = modem_known_ && (modem_ & pc::kLineRi);
      // The low four bits tell of changes, not levels, so they are not kept.
      modem_ = v & 0xF0;
      modem_known_ = true;
      if ((v & pc::kLineRi) || ((v & kModemRiTrailingEdge) && !was_ri)) note_ring();
      post_status_change();
      break;
    }
    case kServerOffset + kFlowSuspend:
      // A repeated suspend does not rearm the timer, so the stall limit runs from the first one.
      if (!suspended_) {
        suspended_ = true;
        suspend_timer_.arm(m_.now() + kStallLimit);
      }
      break;
    case kServerOffset + kFlowResume:
      if (suspended_) {
        suspended_ = false;
        suspend_timer_.cancel();
        post_tx_ready();
      }
      break;
    default:
      break;  // the server's answers to our settings: nothing to do
  }
}

// Doubles 0xFF, and follows CR with NUL until the server has accepted BINARY from our side. A
// pending request does not count as accepted.
void Rfc2217Line::encode(std::uint8_t byte, std::vector<std::uint8_t>& out) {
  put_data(out, byte);
  if (byte == '\r' && us_[kOptBinary] != Q::kYes) out.push_back(0);
}

// A lost connection reads as all lines low. Before the first report, CTS, DSR and DCD are taken as
// up, so a server that sends none does not look like a dropped carrier.
std::uint8_t Rfc2217Line::modem_status() {
  if (vanished()) return report_status(0);
  if (!modem_known_) return report_status(pc::kLineCts | pc::kLineDsr | pc::kLineDcd);
  return report_status(modem_);
}

// The wanted state is stored even when it cannot be sent yet; on_agreed picks it up.
void Rfc2217Line::set_control(std::uint8_t dtr_rts) {
  control_want_ = dtr_rts & (pc::kLineDtr | pc::kLineRts);
  if (agreed_ && !vanished()) send_control();
}

void Rfc2217Line::configure(const pc::LineSettings& s) {
  set_frame(s);
  want_ = s;
  want_set_ = true;
  if (agreed_ && !vanished()) send_settings();
}

// The first call sends the whole frame; later ones send just the fields that differ from sent_.
// Going from 9600 to 19200 with the same frame sends one SET-BAUDRATE.
void Rfc2217Line::send_settings() {
  reply_.clear();
  const bool all = !sent_set_;
  if (want_.bps != 0 && (all || want_.bps != sent_.bps)) put_baudrate(reply_, want_.bps);
  if (all || want_.data_bits != sent_.data_bits) put_com_port(reply_, kSetDatasize, want_.data_bits);
  if (all || want_.parity != sent_.parity) put_com_port(reply_, kSetParity, parity_code(want_.parity));
  if (all || want_.stop_bits != sent_.stop_bits)
    put_com_port(reply_, kSetStopsize, want_.stop_bits >= 2 ? kStop2 : kStop1);
  // On the first call a break is mentioned only if it is on; afterwards both edges are sent.
  if (all ? want_.break_on : want_.break_on != sent_.break_on)
    put_com_port(reply_, kSetControl, want_.break_on ? kControlBreakOn : kControlBreakOff);
  // A rate of 0 is not sent; keep the last one that was.
  const std::uint32_t bps = want_.bps != 0 ? want_.bps : sent_.bps;
  sent_ = want_;
  // With rates of 9600, 0 and 9600 in turn, the last is not sent again, because the server still
  // has it.
  sent_.bps = bps;
  sent_set_ = true;
  if (!reply_.empty()) queue_control(reply_);
}

void Rfc2217Line::send_control() {
  reply_.clear();
  const int want = control_want_;
  const int had = control_sent_;
  // A negative value means nothing has been sent, so both lines are stated. Later the XOR picks
  // out the line that changed, as DTR and RTS each have their own command.
  if (had < 0 || ((want ^ had) & pc::kLineDtr))
    put_com_port(reply_, kSetControl, (want & pc::kLineDtr) ? kControlDtrOn : kControlDtrOff);
  if (had < 0 || ((want ^ had) & pc::kLineRts))
    put_com_port(reply_, kSetControl, (want & pc::kLineRts) ? kControlRtsOn : kControlRtsOff);
  control_sent_ = want;
  if (!reply_.empty()) queue_control(reply_);
}

}  // namespace host
