#include "sim/at_parser.h"

namespace sim {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) {
  c = upper(c);
  return c >= 'A' && c <= 'Z';
}

// Reads a decimal number at i, skipping blanks before it; -1 when there is
// none. Large numbers saturate: the executor refuses them anyway.
int read_number(std::string_view s, std::size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size() || !is_digit(s[i])) return -1;
  int v = 0;
  while (i < s.size() && is_digit(s[i])) {
    if (v < 100000) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return v;
}

}  // namespace

AtLineReader::Read AtLineReader::feed(std::uint8_t b, std::uint8_t end, std::uint8_t backspace) {
  const char c = static_cast<char>(b);
  Read r;
  switch (state_) {
    case State::idle:
      if (c == 'A' || c == 'a') {
        state_ = State::got_a;
        prefix_ = c;
      }
      break;
    case State::got_a:
      if (c == 'T' || c == 't') {
        state_ = State::line;
        prefix_ += c;
        body_.clear();
        overflow_ = false;
      } else if (c == '/') {
        state_ = State::idle;
        r.got = Got::repeat;
        r.typed = prefix_ + c;
      } else if (c == 'A' || c == 'a') {
        prefix_ = c;
      } else {
        state_ = State::idle;
      }
      break;
    case State::line:
      if (b == end) {
        state_ = State::idle;
        r.got = overflow_ ? Got::too_long : Got::line;
        r.typed = prefix_ + body_;
        r.body = body_;
      } else if (b == backspace) {
        if (!body_.empty()) body_.pop_back();
      } else if (b < 0x20 || b == 0x7F) {
        // dropped
      } else if (body_.size() < kMaxCommandLine) {
        body_ += c;
      } else {
        overflow_ = true;
      }
      break;
  }
  return r;
}

namespace {

// After S (or a bare '=' or '?' at i - 1): the register, then '=' and a value
// or '?'. A bare S is S0; '=' and '?' alone act on the one selected before.
AtCommand read_register(std::string_view s, std::size_t& i, char c) {
  AtCommand cmd;
  cmd.name = 'S';
  if (c == 'S') {
    cmd.reg = read_number(s, i);
    if (cmd.reg < 0) cmd.reg = 0;
    while (i < s.size() && s[i] == ' ') ++i;
  } else {
    --i;
  }
  if (i < s.size() && s[i] == '=') {
    ++i;
    cmd.op = '=';
    cmd.value = read_number(s, i);
  } else if (i < s.size() && s[i] == '?') {
    ++i;
    cmd.op = '?';
  }
  return cmd;
}

// After '&': the letter and its number. False when no letter follows.
bool read_extended(std::string_view s, std::size_t& i, AtCommand& cmd) {
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size() || !is_letter(s[i])) return false;
  cmd.prefix = '&';
  cmd.name = upper(s[i++]);
  cmd.value = read_number(s, i);
  return true;
}

}  // namespace

AtLine parse_at_line(std::string_view body) {
  AtLine line;
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = upper(body[i]);
    if (c == ' ') {
      ++i;
      continue;
    }
    ++i;
    AtCommand cmd;
    if (c == 'D') {
      // The dial string takes the rest of the line.
      cmd.name = 'D';
      cmd.dial = std::string(body.substr(i));
      line.commands.push_back(std::move(cmd));
      break;
    }
    if (c == 'S' || c == '=' || c == '?') {
      line.commands.push_back(read_register(body, i, c));
      continue;
    }
    if (c == '&' ? !read_extended(body, i, cmd) : !is_letter(c)) {
      line.error = true;
      break;
    }
    if (c != '&') {
      cmd.name = c;
      cmd.value = read_number(body, i);
    }
    line.commands.push_back(std::move(cmd));
  }
  return line;
}

DialPlan parse_dial_string(std::string_view dial) {
  DialPlan plan;
  for (const char raw : dial) {
    const char c = upper(raw);
    if (plan.stay_in_command) break;  // nothing is dialed after ';'
    if (is_digit(c) || (c >= 'A' && c <= 'D') || c == '*' || c == '#') {
      plan.number += c;
      plan.steps += c;
    } else if (c == 'T' || c == 'P' || c == ',' || c == 'W' || c == '!') {
      plan.steps += c;
    } else if (c == '@') {
      plan.quiet_answer = true;
    } else if (c == ';') {
      plan.stay_in_command = true;
    } else if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == 'R') {
      // R (originate in answer mode) is taken and ignored.
    } else {
      return plan;
    }
  }
  plan.ok = true;
  return plan;
}

}  // namespace sim
