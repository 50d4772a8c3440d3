/*
 * Turns a line name from the command line into an open serial line, in two stages. check_line_name
 * judges only the form of the name and opens nothing. open_line runs that same check first, then
 * splits the name again with the same helpers and hands the parts to the network or tty class.
 * Messages go to *error, and a null error pointer is swapped for a local string, so the code below
 * can write to it freely.
 */
#include "host/line_factory.h"

#include <cstdlib>

#include "host/rfc2217_line.h"
#include "host/tty_line.h"

namespace host {
namespace {

constexpr const char kRfc2217[] = "rfc2217://";
constexpr const char kFd[] = "fd:";

// Accepts digits only, so the signs and leading spaces strtol would take are refused. *out is
// written only on success.
bool parse_number(const std::string& s, long max, long* out) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > max) return false;
  *out = v;
  return true;
}

// "[::1]:2217" has its bracket at index 4, giving host "::1" and port "2217". The outputs stay
// untouched on failure.
bool split_host_port(const std::string& rest, std::string* host, std::string* port) {
  std::string h, p;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
    h = rest.substr(1, close - 1);
    p = rest.substr(close + 2);
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    h = rest.substr(0, colon);
    p = rest.substr(colon + 1);
    if (h.find(':') != std::string::npos) return false;  // IPv6 needs brackets
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  // The number is parsed only to check its range of 1 to 65535; the port is passed on as text.
  long n = 0;
  if (h.empty() || !parse_number(p, 65535, &n) || n == 0) return false;
  *host = h;
  *port = p;
  return true;
}

const char kLineForms[] = "a device path, fd:N, rfc2217://HOST:PORT or sim";

}  // namespace

bool check_line_name(const std::string& name, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (name == "sim") return true;
  if (name.rfind(kRfc2217, 0) == 0) {
    std::string host, port;
    if (split_host_port(name.substr(sizeof kRfc2217 - 1), &host, &port)) return true;
    *error = "not a network serial port (rfc2217://HOST:PORT): '" + name + "'";
    return false;
  }
  if (name.rfind(kFd, 0) == 0) {
    long fd = -1;
    if (parse_number(name.substr(sizeof kFd - 1), 1 << 20, &fd)) return true;
    *error = "not a descriptor number (fd:N): '" + name + "'";
    return false;
  }
  if (name.empty()) {
    *error = std::string("an empty line (") + kLineForms + ")";
    return false;
  }
  if (name[0] == '/' || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0) return true;
  *error = "not a line: '" + name + "' (" + kLineForms + ")";
  return false;
}

std::unique_ptr<pc::SerialLine> open_line(pc::Machine& m, const std::string& line_name,
                                          std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // "sim" passes check_line_name, so it needs its own test here.
  if (line_name == "sim" || !check_line_name(line_name, error)) {
    if (line_name == "sim") *error = "not a host line: sim";
    return nullptr;
  }
  const auto labelled = [&](auto line) -> std::unique_ptr<pc::SerialLine> {
    if (line) line->set_label(line_name);
    return line;
  };
  if (line_name.rfind(kRfc2217, 0) == 0) {
    std::string host, port;
    // The result can be ignored because check_line_name has already accepted this split.
    split_host_port(line_name.substr(sizeof kRfc2217 - 1), &host, &port);
    return labelled(Rfc2217Line::connect(m, host, port, error));
  }
  if (line_name.rfind(kFd, 0) == 0) {
    long fd = -1;
    parse_number(line_name.substr(sizeof kFd - 1), 1 << 20, &fd);
    return labelled(TtyLine::adopt(m, static_cast<int>(fd), error));
  }
  return labelled(TtyLine::open(m, line_name, error));
}

}  // namespace host
