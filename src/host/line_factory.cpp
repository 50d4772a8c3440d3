#include "host/line_factory.h"

#include "host/rfc2217_line.h"
#include "host/telnet_line.h"
#include "host/tty_line.h"

namespace host {

std::unique_ptr<pc::SerialLine> open_line(pc::Machine& m, const LineName& name, std::string* error,
                                          bool* in_use) {
  std::string ignored;
  if (!error) error = &ignored;
  if (in_use) *in_use = false;
  const auto labelled = [&](auto line) -> std::unique_ptr<pc::SerialLine> {
    if (line) line->set_label(name.text);
    return line;
  };
  switch (name.kind) {
    case LineName::Kind::rfc2217:
      return labelled(Rfc2217Line::connect(m, name.host, name.port, error));
    case LineName::Kind::descriptor:
      if (name.telnet) return labelled(TelnetLine::adopt(m, name.fd, error));
      return labelled(TtyLine::adopt(m, name.fd, error));
    case LineName::Kind::device:
      return labelled(TtyLine::open(m, name.path, error, in_use));
    case LineName::Kind::sim:
      break;
  }
  *error = "not a host line: " + name.text;
  return nullptr;
}

std::unique_ptr<pc::SerialLine> open_line(pc::Machine& m, const std::string& line_name,
                                          std::string* error, bool* in_use) {
  if (in_use) *in_use = false;
  LineName name;
  if (!parse_line_name(line_name, &name, error)) return nullptr;
  return open_line(m, name, error, in_use);
}

}  // namespace host
