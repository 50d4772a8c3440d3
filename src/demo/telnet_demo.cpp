#include "demo/telnet_demo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/host_poll.h"

namespace sim {
namespace {

namespace t = host::rfc2217;

}  // namespace

TelnetDemoLine::TelnetDemoLine(pc::Machine& m, const GsmModem* gsm, const char* typed)
    : m_(m), gsm_(gsm), caller_(m), script_(m) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    error_ = std::string("the demo's connection: socketpair: ") + std::strerror(errno);
    return;
  }
  door_fd_ = sv[0];
  caller_fd_ = sv[1];
  host_id_ = host::host_poll(m_).add(caller_fd_, POLLIN, [this](short) { readable(); });
  caller_.connect(this);
  // A person types at a few keys a second and reads a moment before answering.
  constexpr pc::Nanos kKey = 180 * pc::kMillisecond;
  constexpr pc::Nanos kRead = 1500 * pc::kMillisecond;
  script_.when_caller_sees(caller_, "(Y/n)").after(kRead).type(caller_, "Y\r", kKey);
  script_.when_caller_sees(caller_, "mobile number:").after(kRead).type(caller_, std::string(typed) + "\r", kKey);
  // The phone buzzes; the caller reads the text and types the code.
  script_.when([this] { return !code().empty() && caller_.contains("code you were sent:"); })
      .after(2 * kRead)
      .run([this] { caller_.type(code() + "\r", kKey); });
}

TelnetDemoLine::~TelnetDemoLine() {
  caller_.disconnect();
  if (host_id_) host::host_poll(m_).remove(host_id_);
  if (caller_fd_ >= 0) ::close(caller_fd_);
  if (door_fd_ >= 0) ::close(door_fd_);
}

std::string TelnetDemoLine::code() const {
  if (!gsm_ || gsm_->sent().empty()) return {};
  const std::string& text = gsm_->sent().back().text;
  for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
    std::size_t n = 0;
    while (n < 6 && text[i + n] >= '0' && text[i + n] <= '9') ++n;
    if (n == 6 && (i + 6 == text.size() || text[i + 6] < '0' || text[i + 6] > '9')) return text.substr(i, 6);
  }
  return {};
}

// The door asks to echo and to go without go-ahead, and for binary both
// ways: a telnet client agrees to those and refuses the rest, once.
void TelnetDemoLine::answer(std::uint8_t command, std::uint8_t option) {
  const bool from_will = command == t::kWill || command == t::kWont;
  bool& done = answered_[from_will ? 0 : 1][option];
  if (done || command == t::kWont || command == t::kDont) return;
  done = true;
  const bool agree = option == t::kOptBinary || (from_will && (option == t::kOptEcho || option == t::kOptSga));
  std::vector<std::uint8_t> out;
  t::put_option(out, from_will ? (agree ? t::kDo : t::kDont) : (agree ? t::kWill : t::kWont), option);
  send(out.data(), out.size());
}

void TelnetDemoLine::readable() {
  std::uint8_t buf[1024];
  const ssize_t n = ::recv(caller_fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    // The door let the connection go.
    host::host_poll(m_).set_events(host_id_, 0);
    caller_.disconnect();
    return;
  }
  if (n < 0) return;
  decoder_.feed(buf, static_cast<std::size_t>(n), [this](const t::Event& ev) {
    if (ev.kind == t::Event::Kind::kOption) answer(ev.byte, ev.option);
    if (ev.kind != t::Event::Kind::kData) return;
    // CR NUL is the door's CR outside binary mode.
    const bool second = after_cr_ && ev.byte == 0;
    after_cr_ = ev.byte == '\r';
    if (!second) caller_.receive(ev.byte);
  });
}

void TelnetDemoLine::send(const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(caller_fd_, bytes, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

void TelnetDemoLine::far_end_send(std::uint8_t byte) {
  std::vector<std::uint8_t> out;
  t::put_data(out, byte);
  send(out.data(), out.size());
}

void TelnetDemoLine::far_end_hang_up() {
  if (caller_fd_ >= 0) ::shutdown(caller_fd_, SHUT_RDWR);
}

}  // namespace sim
