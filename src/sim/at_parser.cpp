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
      cmd.name = 'S';
      if (c == 'S') {
        cmd.reg = read_number(body, i);
        if (cmd.reg < 0) cmd.reg = 0;  // a bare S is S0
        while (i < body.size() && body[i] == ' ') ++i;
      } else {
        --i;  // '=' or '?' on the register selected before
      }
      if (i < body.size() && body[i] == '=') {
        ++i;
        cmd.op = '=';
        cmd.value = read_number(body, i);
      } else if (i < body.size() && body[i] == '?') {
        ++i;
        cmd.op = '?';
      }
      line.commands.push_back(std::move(cmd));
      continue;
    }
    if (c == '&') {
      while (i < body.size() && body[i] == ' ') ++i;
      if (i >= body.size() || !is_letter(body[i])) {
        line.error = true;
        break;
      }
      cmd.prefix = '&';
      cmd.name = upper(body[i++]);
      cmd.value = read_number(body, i);
      line.commands.push_back(std::move(cmd));
      continue;
    }
    if (!is_letter(c)) {
      line.error = true;
      break;
    }
    cmd.name = c;
    cmd.value = read_number(body, i);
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
