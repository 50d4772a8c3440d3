#include "host/rfc2217_codec.h"

namespace host::rfc2217 {

bool Decoder::feed(std::uint8_t b, Event& ev) {
  switch (state_) {
    case State::kData:
      if (b == kIac) {
        state_ = State::kAfterIac;
        return false;
      }
      ev = Event{};
      ev.kind = Event::Kind::kData;
      ev.byte = b;
      return true;

    case State::kAfterIac:
      return after_iac(b, ev);

    case State::kOption:
      state_ = State::kData;
      ev = Event{};
      ev.kind = Event::Kind::kOption;
      ev.byte = command_;
      ev.option = b;
      return true;

    case State::kSubOption:
      sub_len_ = 0;
      sub_truncated_ = false;
      sub_has_option_ = b != kIac;
      sub_option_ = b;
      state_ = b == kIac ? State::kSubIac : State::kSub;
      return false;

    case State::kSub:
      if (b == kIac) {
        state_ = State::kSubIac;
        return false;
      }
      sub_put(b);
      return false;

    case State::kSubIac:
      if (b == kIac) {
        state_ = State::kSub;
        if (sub_has_option_)
          sub_put(kIac);
        else
          sub_has_option_ = true;  // IAC SB IAC IAC: option 255
        return false;
      }
      if (b == kSe) {
        state_ = State::kData;
        if (!sub_has_option_) return false;  // IAC SB IAC SE: nothing to report
        ev = Event{};
        ev.kind = Event::Kind::kSubneg;
        ev.option = sub_option_;
        ev.sub = sub_.data();
        ev.sub_len = sub_len_;
        ev.truncated = sub_truncated_;
        return true;
      }
      // Any other command ends an unterminated subnegotiation, which is
      // dropped; the command itself is taken as it stands.
      return after_iac(b, ev);
  }
  return false;
}

// Also entered from kSubIac, so each branch must set state_ itself; otherwise the decoder would
// remain inside the abandoned subnegotiation.
bool Decoder::after_iac(std::uint8_t b, Event& ev) {
  switch (b) {
    case kIac:
      state_ = State::kData;
      ev = Event{};
      ev.kind = Event::Kind::kData;
      ev.byte = kIac;
      return true;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      command_ = b;
      state_ = State::kOption;
      return false;
    case kSb:
      state_ = State::kSubOption;
      return false;
    default:
      state_ = State::kData;
      ev = Event{};
      ev.kind = Event::Kind::kCommand;
      ev.byte = b;
      return true;
  }
}

// Bytes past kMaxSub are dropped but still consumed, so the decoder stays in step up to IAC SE.
void Decoder::sub_put(std::uint8_t b) {
  if (sub_len_ < sub_.size())
    sub_[sub_len_++] = b;
  else
    sub_truncated_ = true;
}

void put_data(std::vector<std::uint8_t>& out, std::uint8_t b) {
  out.push_back(b);
  if (b == kIac) out.push_back(kIac);
}

void put_option(std::vector<std::uint8_t>& out, std::uint8_t command, std::uint8_t option) {
  out.push_back(kIac);
  out.push_back(command);
  out.push_back(option);
}

// Setting 8 data bits gives 255 250 44 2 8 255 240. The framing bytes are pushed raw, since
// doubling them would turn them into data.
void put_com_port(std::vector<std::uint8_t>& out, std::uint8_t command, const std::uint8_t* value,
                  std::size_t n) {
  out.push_back(kIac);
  out.push_back(kSb);
  out.push_back(kOptComPort);
  put_data(out, command);
  for (std::size_t i = 0; i < n; ++i) put_data(out, value[i]);
  out.push_back(kIac);
  out.push_back(kSe);
}

void put_com_port(std::vector<std::uint8_t>& out, std::uint8_t command, std::uint8_t value) {
  put_com_port(out, command, &value, 1);
}

// The rate goes out as four bytes, highest first: 115200 becomes 0 1 194 0.
void put_baudrate(std::vector<std::uint8_t>& out, std::uint32_t bps) {
  const std::uint8_t v[4] = {static_cast<std::uint8_t>(bps >> 24), static_cast<std::uint8_t>(bps >> 16),
                             static_cast<std::uint8_t>(bps >> 8), static_cast<std::uint8_t>(bps)};
  put_com_port(out, kSetBaudrate, v, 4);
}

}  // namespace host::rfc2217
