// The telnet demo line (`--com1=sim-telnet`): the door's end of a socket
// pair, spoken to as the caller's own telnet connection, and at the other
// end a telnet caller who answers every prompt, reading the code from what
// the simulated GSM modem sent.
#pragma once

#include <cstdint>
#include <string>

#include "host/rfc2217_codec.h"
#include "sim/caller_terminal.h"
#include "sim/gsm_modem.h"
#include "sim/script.h"

namespace sim {

class TelnetDemoLine final : private CallLink {
 public:
  // `gsm` is where the caller's code arrives (null: the caller never gets
  // one); `typed` is the mobile number the caller types.
  TelnetDemoLine(pc::Machine& m, const GsmModem* gsm, const char* typed = "2125551234");
  ~TelnetDemoLine();
  TelnetDemoLine(const TelnetDemoLine&) = delete;
  TelnetDemoLine& operator=(const TelnetDemoLine&) = delete;

  // The door's end of the connection; -1 (with error()) when none was made.
  int door_fd() const { return door_fd_; }
  const std::string& error() const { return error_; }
  CallerTerminal& caller() { return caller_; }

 private:
  // --- the caller's terminal typing (sim::CallLink)
  void far_end_send(std::uint8_t byte) override;
  void far_end_hang_up() override;

  void readable();
  void answer(std::uint8_t command, std::uint8_t option);
  void send(const std::uint8_t* bytes, std::size_t n);
  // The six digits of the last text the GSM modem sent; empty when none.
  std::string code() const;

  pc::Machine& m_;
  const GsmModem* gsm_;
  int door_fd_ = -1;
  int caller_fd_ = -1;
  int host_id_ = 0;
  std::string error_;
  host::rfc2217::Decoder decoder_;
  bool after_cr_ = false;
  bool answered_[2][256] = {};  // options answered: [0] the door's WILL/WONT, [1] its DO/DONT
  CallerTerminal caller_;
  Script script_;
};

}  // namespace sim
