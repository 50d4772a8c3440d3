// A Linux tty as a serial line: a serial device, a pty, or a descriptor the
// BBS handed over.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_line.h"
#include "host/uucp_lock.h"

namespace host {

// What a tty reads with PARMRK set: 0xFF 0xFF is a 0xFF, 0xFF 0x00 X a
// character X that came with a parity or framing error (the tty does not say
// which: a parity error when parity is on, else a framing error), and
// 0xFF 0x00 0x00 a break.
class MarkedInput {
 public:
  struct Char {
    std::uint8_t byte;
    std::uint8_t lsr_errors;  // the UART's PE, FE, BI bits
  };
  // One byte from the tty; returns how many characters it completes (0 to 2).
  int feed(std::uint8_t in, bool parity_on, Char out[2]);

 private:
  int marked_ = 0;  // bytes of a mark seen: 0xFF, then 0x00
};

// A Linux tty: termios raw at the rate the divisor asks for, CLOCAL set and
// HUPCL cleared (the carrier neither blocks us nor is dropped when we end),
// DTR and RTS through the modem-control ioctls, DCD, CTS, DSR and RI read
// from the port. A tty without modem lines (a pty) reads DCD, DSR and CTS on
// while its other side is open; its hang-up is a lost carrier, also when it
// is the door's controlling terminal and says so with SIGHUP (CLOCAL keeps
// our own DTR drop from hanging it up).
class TtyLine : public HostLine {
 public:
  // A device the door opens itself, under its UUCP lock. *in_use is set when
  // it cannot be had only because another process holds it (its lock or
  // its flock).
  static std::unique_ptr<TtyLine> open(pc::Machine& m, const std::string& path, std::string* error,
                                       bool* in_use = nullptr);
  // An inherited descriptor (the BBS's modem tty): no lock, and its
  // settings and file flags are put back when the line goes, or at the
  // latest when the process exits.
  static std::unique_ptr<TtyLine> adopt(pc::Machine& m, int fd, std::string* error);
  ~TtyLine() override;

  std::uint8_t modem_status() override;
  void set_control(std::uint8_t dtr_rts) override;
  void configure(const pc::LineSettings& s) override;

  bool is_tty() const { return is_tty_; }
  bool has_modem_lines() const { return modem_lines_; }
  const UucpLock* lock() const { return lock_.get(); }

 private:
  TtyLine(pc::Machine& m, int fd, bool own_fd, bool socket);
  bool setup(std::string* error);
  void on_input(const std::uint8_t* data, std::size_t n) override;
  void on_idle() override;
  void at_exit() override;
  void restore();
  // At the kernel's SIGHUP: whether this tty was hung up (then the line is gone).
  bool hung_up();
  // Reads the modem lines from the port (rate-limited unless forced).
  bool refresh(bool force);
  bool read_modem_lines() override { return refresh(true); }

  std::unique_ptr<UucpLock> lock_;
  int hangup_watch_ = 0;  // watch_for_hangup's id while this is our controlling terminal
  bool is_tty_ = false;
  bool marked_input_ = false;  // PARMRK on: errors and breaks come marked
  MarkedInput marks_;
  bool modem_lines_ = false;
  bool icount_ = false;
  bool adopted_ = false;
  bool restored_ = false;
  termios saved_tio_{};
  int saved_flags_ = 0;
  pc::LineSettings settings_{};
  bool configured_ = false;
  int control_ = -1;  // DTR/RTS last applied; -1 before the first
  std::uint8_t raw_status_ = 0;
  std::uint32_t last_rng_ = 0;
  pc::Nanos last_refresh_ = 0;
  pc::Nanos last_idle_refresh_ = 0;
  unsigned calls_since_refresh_ = 0;
};

// The termios rate closest to a bit rate (B38400 for 38400, B19200 for
// 16457).
speed_t tty_speed(std::uint32_t bps);
// `base` with the rate (unless 0) and the character format of `s`.
termios tty_settings(const termios& base, const pc::LineSettings& s);

}  // namespace host
