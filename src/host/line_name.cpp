#include "host/line_name.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace host {
namespace {

using Kind = LineName::Kind;

bool parse_number(const std::string& s, long max, long* out) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > max) return false;
  *out = v;
  return true;
}

bool parse_path(const std::string& name, LineName* out) {
  if (name[0] != '/' && name.rfind("./", 0) != 0 && name.rfind("../", 0) != 0) return false;
  out->path = name;
  return true;
}

bool parse_descriptor(const std::string& rest, LineName* out) {
  long fd = -1;
  if (!parse_number(rest, 1 << 20, &fd)) return false;
  out->fd = static_cast<int>(fd);
  return true;
}

bool parse_telnet_descriptor(const std::string& rest, LineName* out) {
  out->telnet = true;
  return parse_descriptor(rest, out);
}

bool parse_host_port(const std::string& rest, LineName* out) {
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
  long n = 0;
  if (h.empty() || !parse_number(p, 65535, &n) || n == 0) return false;
  out->host = h;
  out->port = p;
  return true;
}

bool nothing_more(const std::string& rest, LineName*) { return rest.empty(); }

bool simulated_telnet(const std::string& rest, LineName* out) {
  out->telnet = true;
  return rest.empty();
}

// One row a form, the prefixes apart from a path's first character; a row
// whose prefix begins another's comes first and gives way to it (no `wrong`). A name with a row's prefix is of that form, or wrong with the
// row's `wrong` (when it has one); the row with no prefix reads whole names.
struct Form {
  const char* prefix;
  const char* shown;  // in the list of forms an error gives
  Kind kind;
  bool (*parse)(const std::string& rest, LineName* out);
  const char* wrong;
};
constexpr Form kForms[] = {
    {"", "a device path", Kind::device, parse_path, nullptr},
    {"fd:", "fd:N", Kind::descriptor, parse_descriptor, "not a descriptor number"},
    {"telnet-fd:", "telnet-fd:N", Kind::descriptor, parse_telnet_descriptor, "not a descriptor number"},
    {"rfc2217://", "rfc2217://HOST:PORT", Kind::rfc2217, parse_host_port, "not a network serial port"},
    {"sim", "sim", Kind::sim, nothing_more, nullptr},
    {"sim-telnet", "sim-telnet", Kind::sim, simulated_telnet, nullptr},
};

// "a device path, fd:N, telnet-fd:N, rfc2217://HOST:PORT, sim or sim-telnet"
std::string forms_listed() {
  std::string s;
  constexpr std::size_t n = std::size(kForms);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += i + 1 == n ? " or " : ", ";
    s += kForms[i].shown;
  }
  return s;
}

}  // namespace

bool parse_line_name(const std::string& name, LineName* out, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (name.empty()) {
    *error = "an empty line (" + forms_listed() + ")";
    return false;
  }
  LineName n;
  n.text = name;
  for (const Form& f : kForms) {
    const std::size_t len = std::strlen(f.prefix);
    if (name.compare(0, len, f.prefix) != 0) continue;
    n.kind = f.kind;
    if (f.parse(name.substr(len), &n)) {
      *out = std::move(n);
      return true;
    }
    if (f.wrong) {
      *error = std::string(f.wrong) + " (" + f.shown + "): '" + name + "'";
      return false;
    }
  }
  *error = "not a line: '" + name + "' (" + forms_listed() + ")";
  return false;
}

bool check_line_name(const std::string& name, std::string* error) {
  LineName ignored;
  return parse_line_name(name, &ignored, error);
}

}  // namespace host
