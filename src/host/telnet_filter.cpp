#include "host/telnet_filter.h"

namespace host {
namespace {

using namespace rfc2217;

constexpr std::uint8_t kEraseChar = 247;  // EC
constexpr std::uint8_t kDel = 0x7F;
constexpr std::uint8_t kBackspace = 0x08;

// What the door does itself, and what it lets the caller do.
bool door_may(std::uint8_t option) {
  return option == kOptEcho || option == kOptSga || option == kOptBinary;
}
bool caller_may(std::uint8_t option) { return option == kOptSga || option == kOptBinary; }

}  // namespace

void TelnetFilter::start(std::vector<std::uint8_t>& reply) {
  ask(kWill, kOptEcho, reply);
  ask(kWill, kOptSga, reply);
  ask(kWill, kOptBinary, reply);
  ask(kDo, kOptBinary, reply);
}

void TelnetFilter::ask(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& reply) {
  auto& q = command == kWill ? us_[option] : him_[option];
  if (q != Q::no) return;
  q = Q::asked;
  put_option(reply, command, option);
}

bool TelnetFilter::settled() const {
  for (std::size_t i = 0; i < us_.size(); ++i)
    if (us_[i] == Q::asked || him_[i] == Q::asked) return false;
  return true;
}

bool TelnetFilter::feed(std::uint8_t in, std::uint8_t& data, std::vector<std::uint8_t>& reply) {
  Event ev;
  if (!decoder_.feed(in, ev)) return false;
  switch (ev.kind) {
    case Event::Kind::kData: {
      // A caller's Enter is CR NUL or CR LF (RFC 854); the door wants CR.
      const bool second = after_cr_ && (ev.byte == 0 || ev.byte == '\n');
      after_cr_ = ev.byte == '\r';
      if (second) return false;
      // A telnet client's Backspace key sends DEL; the door's fields erase on BS.
      data = ev.byte == kDel ? kBackspace : ev.byte;
      return true;
    }
    case Event::Kind::kOption:
      negotiate(ev.byte, ev.option, reply);
      return false;
    case Event::Kind::kCommand:
      // Erase Character is the caller's Backspace said in telnet.
      if (ev.byte == kEraseChar) {
        after_cr_ = false;
        data = kBackspace;
        return true;
      }
      return false;  // NOP, GA, AYT, BRK, IP ...: nothing for a door
    case Event::Kind::kSubneg:  // of no option the door agreed to
      return false;
  }
  return false;
}

void TelnetFilter::negotiate(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& reply) {
  switch (command) {
    case kDo:
      if (us_[option] == Q::no) put_option(reply, door_may(option) ? kWill : kWont, option);
      if (door_may(option)) us_[option] = Q::yes;
      break;
    case kDont:
      if (us_[option] == Q::yes) put_option(reply, kWont, option);
      us_[option] = Q::no;
      break;
    case kWill:
      if (him_[option] == Q::no) put_option(reply, caller_may(option) ? kDo : kDont, option);
      if (caller_may(option)) him_[option] = Q::yes;
      break;
    case kWont:
      if (him_[option] == Q::yes) put_option(reply, kDont, option);
      him_[option] = Q::no;
      break;
    default:
      break;
  }
}

void TelnetFilter::encode(std::uint8_t b, std::vector<std::uint8_t>& out) const {
  put_data(out, b);
  // Outside binary mode a CR alone is CR NUL.
  if (b == '\r' && us_[kOptBinary] != Q::yes) out.push_back(0);
}

}  // namespace host
