/*
 * Joins a socket speaking telnet with the COM-PORT option to a simulated modem. Decoded data bytes
 * and settings share the queue in_, which feed_modem drains in order as the modem takes them;
 * replies, modem output and status notices gather in out_ until flush can write them. New input,
 * the retry timer and the modem's ready notice each restart the draining. While stalled, the
 * socket is neither read nor written, but output still collects.
 */
#include "fakes/rfc2217_server.h"
#include "host/host_poll.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fakes {

using namespace host::rfc2217;

namespace {

// What a telnet server with the COM-PORT option says first: it will do the
// option and binary both ways, and without go-ahead.
const std::vector<std::uint8_t> kGreeting = {kIac, kDo,   kOptComPort, kIac, kDo,   kOptBinary,
                                             kIac, kWill, kOptBinary,  kIac, kDo,   kOptSga,
                                             kIac, kWill, kOptSga};

char parity_letter(std::uint8_t code) {
  switch (code) {
    case kParityOdd: return 'O';
    case kParityEven: return 'E';
    case kParityMark: return 'M';
    case kParitySpace: return 'S';
    default: return 'N';
  }
}

}  // namespace

Rfc2217Server::Rfc2217Server(pc::Machine& m, int fd, sim::HayesModem& modem)
    : m_(m), fd_(fd), modem_(modem), retry_(m, [this] { feed_modem(); }) {
  modem_.attach(this);
  modem_.configure(settings_);
  // Registered before the first send, because flush needs host_id_ to ask for POLLOUT when the
  // socket cannot take everything.
  host_id_ = host::host_poll(m_).add(fd_, POLLIN, [this](short revents) { on_ready(revents); });
  send(kGreeting);
  send_modem_state();
}

Rfc2217Server::~Rfc2217Server() {
  if (fd_ >= 0) vanish();
  // Leaves the modem without a pointer to a destroyed port.
  modem_.attach(nullptr);
}

std::vector<std::string> Rfc2217Server::events_of(const std::string& what) const {
  std::vector<std::string> v;
  for (const std::string& e : events_) {
    // An event matches whole or by its first word: asking for "dtr" turns "dtr 1" into "1", while
    // "hangup" gives an empty string.
    if (e == what) v.push_back("");
    if (e.rfind(what + " ", 0) == 0) v.push_back(e.substr(what.size() + 1));
  }
  return v;
}

void Rfc2217Server::stall() {
  stalled_ = true;
  if (host_id_) host::host_poll(m_).set_events(host_id_, 0);
}

void Rfc2217Server::resume() {
  stalled_ = false;
  if (host_id_) host::host_poll(m_).set_events(host_id_, POLLIN);
  flush();
}

void Rfc2217Server::vanish() {
  if (host_id_) host::host_poll(m_).remove(host_id_);
  host_id_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Rfc2217Server::pending_input() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void Rfc2217Server::settle(pc::Nanos limit) {
  const pc::Nanos end = m_.now() + limit;
  while (m_.now() < end) {
    read_input();
    feed_modem();
    // Input can wait in the socket, in in_ or in the modem, so all three must be empty.
    if (in_.empty() && modem_.tx_empty() && !pending_input()) return;
    m_.idle();
  }
}

void Rfc2217Server::on_ready(short revents) {
  if (revents & (POLLIN | POLLHUP | POLLERR)) read_input();
  if (revents & POLLOUT) flush();
}

void Rfc2217Server::read_input() {
  if (fd_ < 0 || stalled_) return;
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    // Zero is the end of the stream, which would stay readable, so its poll entry goes. A negative
    // result only ends this batch.
    if (n <= 0) {
      // The door's end closed: nothing more comes.
      if (n == 0 && host_id_) {
        host::host_poll(m_).remove(host_id_);
        host_id_ = 0;
      }
      break;
    }
    decoder_.feed(buf, static_cast<std::size_t>(n), [this](const Event& ev) { handle(ev); });
  }
  feed_modem();
}

void Rfc2217Server::handle(const Event& ev) {
  switch (ev.kind) {
    case Event::Kind::kData:
      in_.push_back({true, 0, ev.byte});
      break;
    case Event::Kind::kOption:
      // The greeting agreed to what a client asks for; anything else is refused.
      if (ev.option != kOptComPort && ev.option != kOptBinary && ev.option != kOptSga) {
        std::vector<std::uint8_t> no;
        put_option(no, ev.byte == kDo ? kWont : kDont, ev.option);
        // WONT and DONT get no answer, since replying to a refusal could start an endless
        // exchange.
        if (ev.byte == kDo || ev.byte == kWill) send(no);
      }
      break;
    case Event::Kind::kSubneg:
      if (ev.option == kOptComPort && !ev.truncated) com_port(ev.sub, ev.sub_len);
      break;
    case Event::Kind::kCommand:
      break;
  }
}

// Every setting is answered with the value now in force; settings reach the
// modem in their place among the data bytes.
void Rfc2217Server::com_port(const std::uint8_t* sub, std::size_t n) {
  if (n == 0) return;
  const std::uint8_t command = sub[0];
  std::uint32_t value = 0;
  // Up to four bytes, high byte first: 00 00 09 60 gives 2400.
  for (std::size_t i = 1; i < n && i <= 4; ++i) value = value << 8 | sub[i];
  std::vector<std::uint8_t> reply;
  switch (command) {
    case kSetBaudrate:
      // A zero rate is a query, answered with the rate last applied. A new rate is echoed at once,
      // though the modem gets it only when its turn in in_ comes.
      if (value) in_.push_back({false, command, value});
      {
        const std::uint32_t bps = value ? value : settings_.bps;
        const std::uint8_t v[4] = {static_cast<std::uint8_t>(bps >> 24), static_cast<std::uint8_t>(bps >> 16),
                                   static_cast<std::uint8_t>(bps >> 8), static_cast<std::uint8_t>(bps)};
        put_com_port(reply, kServerOffset + kSetBaudrate, v, 4);
      }
      break;
    case kSetDatasize:
    case kSetParity:
    case kSetStopsize:
    case kSetControl:
      if (n >= 2 && sub[1]) in_.push_back({false, command, sub[1]});
      put_com_port(reply, kServerOffset + command, n >= 2 ? sub[1] : std::uint8_t{0});
      break;
    case kNotifyModemstate:
      send_modem_state();
      break;
    default:
      put_com_port(reply, kServerOffset + command, sub + 1, n - 1);
      break;
  }
  if (!reply.empty()) send(reply);
  feed_modem();
}

void Rfc2217Server::apply(const Item& it) {
  switch (it.command) {
    case kSetBaudrate:
      settings_.bps = it.value;
      events_.push_back("baud " + std::to_string(it.value));
      modem_.configure(settings_);
      break;
    case kSetDatasize:
      settings_.data_bits = static_cast<std::uint8_t>(it.value);
      modem_.configure(settings_);
      break;
    case kSetParity:
      settings_.parity = parity_letter(static_cast<std::uint8_t>(it.value));
      modem_.configure(settings_);
      break;
    case kSetStopsize:
      settings_.stop_bits = it.value == kStop2 ? 2 : 1;
      modem_.configure(settings_);
      break;
    case kSetControl: {
      // Kept to find the moment DTR falls: a repeated DTR-off logs "dtr 0" again but no second
      // "hangup". The carrier is checked before set_control, since dropping DTR can end the call.
      const std::uint8_t before = control_;
      if (it.value == kControlDtrOn) control_ |= pc::kLineDtr;
      if (it.value == kControlDtrOff) control_ &= static_cast<std::uint8_t>(~pc::kLineDtr);
      if (it.value == kControlRtsOn) control_ |= pc::kLineRts;
      if (it.value == kControlRtsOff) control_ &= static_cast<std::uint8_t>(~pc::kLineRts);
      if (it.value == kControlDtrOn || it.value == kControlDtrOff)
        events_.push_back(std::string("dtr ") + ((control_ & pc::kLineDtr) ? "1" : "0"));
      if (it.value == kControlRtsOn || it.value == kControlRtsOff)
        events_.push_back(std::string("rts ") + ((control_ & pc::kLineRts) ? "1" : "0"));
      if ((before & pc::kLineDtr) && !(control_ & pc::kLineDtr) && modem_.carrier())
        events_.push_back("hangup");
      modem_.set_control(control_);
      break;
    }
    default:
      break;
  }
}

void Rfc2217Server::feed_modem() {
  while (!in_.empty()) {
    // The item leaves the queue only after the modem has taken it, so a refused byte or a waiting
    // setting stays in front and nothing overtakes it.
    const Item it = in_.front();
    if (it.data) {
      if (!modem_.try_send(static_cast<std::uint8_t>(it.value))) {
        const pc::Nanos at = modem_.tx_ready_at();
        // The timer is only ever moved to an earlier time. With kNever there is no time to wait
        // for, and line_tx_ready has to restart the draining.
        if (at != pc::kNever && (!retry_.armed() || retry_.due() > at)) retry_.arm(at);
        return;
      }
    } else {
      // A setting takes effect once the bytes before it have gone.
      if (!modem_.tx_empty()) {
        const pc::Nanos at = modem_.tx_ready_at();
        if (at != pc::kNever && (!retry_.armed() || retry_.due() > at)) retry_.arm(at);
        return;
      }
      apply(it);
    }
    in_.pop_front();
  }
}

void Rfc2217Server::line_rx(std::uint8_t byte) {
  std::vector<std::uint8_t> b;
  put_data(b, byte);
  send(b);
}

void Rfc2217Server::line_status_changed() { send_modem_state(); }

void Rfc2217Server::send_modem_state() {
  std::vector<std::uint8_t> b;
  // The upper four bits carry the line levels; the low four, the change flags of a UART's status
  // register, are cleared.
  put_com_port(b, kServerOffset + kNotifyModemstate, modem_.modem_status() & 0xF0);
  send(b);
}

void Rfc2217Server::send(const std::vector<std::uint8_t>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  flush();
}

void Rfc2217Server::flush() {
  if (fd_ < 0) {
    out_.clear();
    return;
  }
  if (stalled_) return;
  std::size_t off = 0;
  // A short write leaves the rest for later: of 10 bytes with 4 taken, 6 stay in out_ and POLLOUT
  // is requested until they are gone. MSG_NOSIGNAL turns a closed peer into an error instead of a
  // SIGPIPE.
  while (off < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + off, out_.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(off));
  if (host_id_) host::host_poll(m_).set_events(host_id_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)));
}

}  // namespace fakes
