// A network serial port (RFC 2217, as ser2net serves it): a telnet client
// that negotiates the COM-PORT option, sets the port's rate and format and
// DTR/RTS, and takes the modem lines from the server's NOTIFY-MODEMSTATE.
// One connection for the whole run; losing it is losing the carrier.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/rfc2217_codec.h"
#include "host/host_line.h"

namespace host {

struct Rfc2217Options {
  // For connecting and for the server to agree to the COM-PORT option.
  pc::Nanos timeout = 5 * pc::kSecond;
  // After it agreed, for its first modem-state report (else DCD, DSR and CTS
  // are taken as on while connected).
  pc::Nanos modem_state_wait = pc::kSecond;
};

class Rfc2217Line : public HostLine {
 public:
  // Connects to HOST:PORT (a name, an IPv4 or IPv6 address) and negotiates.
  // Never waits longer than the options say; null with *error on failure.
  static std::unique_ptr<Rfc2217Line> connect(pc::Machine& m, const std::string& host,
                                              const std::string& port, std::string* error,
                                              const Rfc2217Options& opt = {});
  // The same over a stream socket that is already connected (taken over).
  static std::unique_ptr<Rfc2217Line> over(pc::Machine& m, int fd, std::string* error,
                                           const Rfc2217Options& opt = {});

  std::uint8_t modem_status() override;
  void set_control(std::uint8_t dtr_rts) override;
  void configure(const pc::LineSettings& s) override;

  bool com_port_agreed() const { return agreed_; }
  bool modem_state_known() const { return modem_known_; }
  // The server asked us to stop sending (FLOWCONTROL-SUSPEND).
  bool suspended() const { return suspended_; }

 private:
  enum class Q : std::uint8_t { kNo, kYes, kWantYes };

  Rfc2217Line(pc::Machine& m, int fd);
  bool handshake(const Rfc2217Options& opt, const std::string& name, std::string* error);
  void on_input(const std::uint8_t* data, std::size_t n) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>& out) override;
  bool tx_held() const override { return suspended_; }
  void handle(const rfc2217::Event& ev);
  void negotiate(std::uint8_t command, std::uint8_t option);
  void com_port_reply(const std::uint8_t* sub, std::size_t n);
  void ask(std::uint8_t command, std::uint8_t option);
  void on_agreed();
  void send_settings();
  void send_control();

  rfc2217::Decoder decoder_;
  std::array<Q, 256> us_{};   // options on our side (WILL / DO from them)
  std::array<Q, 256> him_{};  // options on theirs (DO / WILL from them)
  std::vector<std::uint8_t> reply_;
  bool agreed_ = false;
  bool refused_com_port_ = false;
  bool heard_ = false;  // the server sent anything at all
  bool last_cr_ = false;

  bool modem_known_ = false;
  std::uint8_t modem_ = 0;

  bool suspended_ = false;
  pc::Timer suspend_timer_;  // a suspension that never ends is given up

  pc::LineSettings want_{};
  bool want_set_ = false;
  pc::LineSettings sent_{};
  bool sent_set_ = false;
  int control_want_ = -1;
  int control_sent_ = -1;
};

}  // namespace host
