// A network serial port server (RFC 2217, as ser2net serves one) with the
// simulated Hayes modem on its port, on one end of a socket pair, run by the
// machine like any host descriptor: the door's Rfc2217Line on the other end
// talks to it in virtual time. It agrees to the options in its greeting,
// answers every COM-PORT setting, reports the modem lines when they change,
// and hands the door's data bytes and settings to the modem in the order
// they came. It can stall (a stopped process: nothing read, nothing sent)
// and vanish (its connection closed).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/rfc2217_codec.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/hayes_modem.h"

namespace fakes {

class Rfc2217Server : public pc::SerialPortSide {
 public:
  // Takes `fd` (its end of a connected stream socket) and puts the greeting
  // on it, so that a client connecting over the other end finds it waiting.
  Rfc2217Server(pc::Machine& m, int fd, sim::HayesModem& modem);
  ~Rfc2217Server() override;
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;

  void stall();
  void resume();
  void vanish();
  // Runs the machine until everything the door sent has reached the modem
  // and the modem's caller (at most `limit` of virtual time).
  void settle(pc::Nanos limit = 60 * pc::kSecond);

  // One line per port setting the door made, as "dtr 1", "rts 0",
  // "baud 2400"; "hangup" when DTR dropped while the modem was on line.
  const std::vector<std::string>& events() const { return events_; }
  std::vector<std::string> events_of(const std::string& what) const;

  // --- the modem's side (pc::SerialPortSide)
  void line_rx(std::uint8_t byte) override;
  std::size_t rx_space() const override { return std::size_t{1} << 20; }
  void line_status_changed() override;
  void line_tx_ready() override { feed_modem(); }

 private:
  struct Item {
    bool data;
    std::uint8_t command;  // a COM-PORT command, for settings
    std::uint32_t value;   // the data byte, or the setting's value
  };

  void on_ready(short revents);
  void read_input();
  void handle(const host::rfc2217::Event& ev);
  void com_port(const std::uint8_t* sub, std::size_t n);
  void apply(const Item& it);
  void feed_modem();
  void send_modem_state();
  void send(const std::vector<std::uint8_t>& bytes);
  void flush();
  bool pending_input() const;

  pc::Machine& m_;
  int fd_;
  sim::HayesModem& modem_;
  int host_id_ = 0;
  bool stalled_ = false;
  host::rfc2217::Decoder decoder_;
  std::deque<Item> in_;            // from the door, for the modem, in order
  std::vector<std::uint8_t> out_;  // for the door, not yet written
  std::uint8_t control_ = 0;       // DTR and RTS as the door set them
  pc::LineSettings settings_{2400, 8, 'N', 1, false};
  std::vector<std::string> events_;
  pc::Timer retry_;                // the modem takes the next byte then
};

}  // namespace fakes
