// What stands behind a COM port, from its name on the command line.
#pragma once

#include <memory>
#include <string>

#include "pc/serial_line.h"

namespace host {

// "/dev/ttyS0" (any device path: opened under its UUCP lock), "fd:N" (an
// inherited descriptor, such as the modem tty a BBS runs the door on) or
// "rfc2217://HOST:PORT" (HOST may be [v6]), on machine `m`. Null with
// *error saying why when the line cannot be had (a port another process
// holds, no such device, a server that does not answer); "sim" is not a host
// line and is refused here.
// Whether a line name has one of the forms open_line takes (nothing is
// opened); false with *error naming the value when not.
bool check_line_name(const std::string& name, std::string* error);

std::unique_ptr<pc::SerialLine> open_line(pc::Machine& m, const std::string& line_name,
                                          std::string* error);

}  // namespace host
