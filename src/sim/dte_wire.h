// The simulated modem's end of the serial cable to the DTE (the UART): one
// character time per byte each way at the rate the UART set, the
// modem-status lines as the modem sets them, DTR and RTS as the UART sets
// them, and a log of every byte with the time it arrived.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace sim {

class DteWire {
 public:
  // What the wire tells the modem.
  class Events {
   public:
    virtual void dte_byte(std::uint8_t b) = 0;  // a byte from the DTE has fully arrived
    virtual void dte_dtr_dropped() = 0;         // DTR went from on to off

   protected:
    ~Events() = default;
  };

  struct DtrChange {
    pc::Nanos t;
    bool on;
  };

  // `port` is the UART as the modem's SerialLine knows it, read at each use.
  DteWire(pc::Machine& m, Events& events, pc::SerialPortSide* const& port);
  DteWire(const DteWire&) = delete;
  DteWire& operator=(const DteWire&) = delete;

  // --- to the DTE: queued, one character time apart
  void send(std::string_view bytes);

  // --- from the DTE, as pc::SerialLine has it
  bool try_send(std::uint8_t byte);
  pc::Nanos tx_ready_at() const { return tx_busy_until_; }
  bool tx_empty() const { return !tx_timer_.armed(); }
  void set_control(std::uint8_t dtr_rts);
  void configure(const pc::LineSettings& s);

  // The modem-status lines now: the UART hears when they changed.
  void report_status(std::uint8_t status);
  // Where the lines start, without a word to the UART.
  void start_status(std::uint8_t status) { reported_ = status; }

  bool dtr_known() const { return dtr_.has_value(); }
  bool dtr() const { return dtr_.value_or(false); }
  bool rts() const { return rts_; }
  const pc::LineSettings& settings() const { return settings_; }

  // Every byte delivered to the DTE and when it arrived there; every byte
  // the DTE sent and when it had fully arrived; DTR's changes.
  const std::string& to_dte() const { return to_dte_; }
  const std::vector<pc::Nanos>& to_dte_times() const { return to_dte_times_; }
  const std::string& from_dte() const { return from_dte_; }
  const std::vector<pc::Nanos>& from_dte_times() const { return from_dte_times_; }
  const std::vector<DtrChange>& dtr_log() const { return dtr_log_; }

 private:
  void rx_due();
  void tx_due();
  void arrive(std::uint8_t b);

  pc::Machine& m_;
  Events& ev_;
  pc::SerialPortSide* const& port_;

  std::optional<bool> dtr_;  // unknown until the UART first says
  bool rts_ = false;
  pc::LineSettings settings_{};
  pc::Nanos char_time_ = 0;
  std::uint8_t reported_ = 0;

  std::deque<std::uint8_t> out_;
  pc::Nanos tx_busy_until_ = 0;
  std::uint8_t tx_byte_ = 0;
  bool tx_refused_ = false;
  pc::Timer rx_timer_;  // the next byte to the DTE arrives
  pc::Timer tx_timer_;  // the byte from the DTE has arrived

  std::string to_dte_;
  std::vector<pc::Nanos> to_dte_times_;
  std::string from_dte_;
  std::vector<pc::Nanos> from_dte_times_;
  std::vector<DtrChange> dtr_log_;
};

}  // namespace sim
