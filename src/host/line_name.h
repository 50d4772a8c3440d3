// The names of what may stand behind a COM port, as --comN takes them. Every
// reader of a line name goes through parse_line_name, so a new form is one
// more row of its table.
#pragma once

#include <string>

namespace host {

struct LineName {
  enum class Kind { device, descriptor, rfc2217, sim };
  Kind kind = Kind::device;
  std::string text;  // the name as given
  std::string path;  // device: the path
  int fd = -1;          // descriptor: its number
  bool telnet = false;  // telnet is spoken on it (telnet-fd:N, sim-telnet)
  std::string host;     // rfc2217: the host, without the brackets of a v6 address
  std::string port;     // rfc2217: the port, 1 to 65535
};

// "/dev/ttyS0" (a device path: it starts with /, ./ or ../), "fd:N" (an
// inherited descriptor, its bytes passed as they are), "telnet-fd:N" (an
// inherited descriptor that is the caller's own telnet connection: a
// descriptor to every reader, with telnet spoken on it),
// "rfc2217://HOST:PORT" (HOST may be [v6]; a / after the port is allowed),
// "sim" (the simulated modem with its caller) or "sim-telnet" (a simulated
// telnet caller on a connection of its own). False with *error naming the
// value when it has none of these forms; nothing is opened or looked up.
bool parse_line_name(const std::string& name, LineName* out, std::string* error);

// Whether a line name has one of the forms.
bool check_line_name(const std::string& name, std::string* error);

}  // namespace host
