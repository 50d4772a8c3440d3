// What stands behind a COM port, from its name on the command line.
#pragma once

#include <memory>
#include <string>

#include "host/line_name.h"
#include "pc/serial_line.h"

namespace host {

// The line a name gives (host/line_name.h), on machine `m`: a device opened
// under its UUCP lock, an inherited descriptor (the caller's telnet
// connection, for telnet-fd:N), or a network serial port. Null with *error
// saying why when the line cannot be had (a port another process holds, no
// such device, a server that does not answer), and *in_use set when that is
// only because another process holds the device now; "sim" is not a host
// line and is refused here.
std::unique_ptr<pc::SerialLine> open_line(pc::Machine& m, const LineName& name, std::string* error,
                                          bool* in_use = nullptr);
std::unique_ptr<pc::SerialLine> open_line(pc::Machine& m, const std::string& line_name,
                                          std::string* error, bool* in_use = nullptr);

}  // namespace host
