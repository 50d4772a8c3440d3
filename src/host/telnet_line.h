// The caller's own telnet connection as a serial line: a socket the BBS
// handed over with telnet left to the door (telnet-fd:N). There is no modem
// behind it: DCD, DSR and CTS are on while the connection is open, DTR and
// RTS go nowhere, and the connection closing is the carrier going.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host_line.h"
#include "host/inherited_fd.h"
#include "host/telnet_filter.h"

namespace host {

class TelnetLine : public HostLine {
 public:
  // The socket at descriptor `fd`, the BBS's: its file flags are put back
  // when the line goes, or at the latest when the process exits, and it is
  // never closed. The door's offers go out at once.
  static std::unique_ptr<TelnetLine> adopt(pc::Machine& m, int fd, std::string* error);
  ~TelnetLine() override;

  std::uint8_t modem_status() override;
  void set_control(std::uint8_t dtr_rts) override;
  void configure(const pc::LineSettings& s) override;

  const TelnetFilter& telnet() const { return filter_; }

 private:
  TelnetLine(pc::Machine& m, int fd);
  void on_input(const std::uint8_t* data, std::size_t n) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>& out) override { filter_.encode(byte, out); }
  void restore();

  TelnetFilter filter_;
  std::vector<std::uint8_t> reply_;
  InheritedFd saved_;
  bool restored_ = false;
};

}  // namespace host
