// The trace of the COM ports: every access to a UART's registers and every
// change of the line's modem state, with the machine's time, for a sysop or
// developer who switches it on. Off (no trace set on the machine), the ports
// pay one test of a pointer: nothing is formatted and nothing is called.
//
// One line each, fields parted by a blank:
//   STAMP PORT in|out REG VALUE     a register access (REG as the DLAB shows it;
//                                   a received byte, RBR, shows as ** so that
//                                   nothing the caller typed is kept)
//   STAMP PORT in REG VALUE (N more) the same read again N times, nothing between
//   STAMP BASE line in DCD on ...   the modem-status inputs that changed (all
//                                   four when the line is plugged in)
//   STAMP BASE line out DTR on ...  the control outputs that changed
//   STAMP BASE line out 2400 8N1    the line settings (" break" while a break is sent)
//   STAMP BASE line in break        a character that came as a break (or with a
//                                   "parity error", a "framing error")
// STAMP is the machine's local time, "YYYY-MM-DD hh:mm:ss.uuuuuu"; PORT, BASE
// and VALUE are upper-case hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace pc {

// Where the trace's lines go; it is handed whole lines, several at a time.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void write(std::string_view lines) = 0;
};

class Trace {
 public:
  // Writes a first line that says the trace begins.
  Trace(Machine& m, TraceSink& sink);
  ~Trace();  // finishes
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void port_io(std::uint16_t port, bool out, const char* reg, std::uint8_t value);
  // Modem-status inputs (kLineCts ... kLineDcd) from `before` to `now`;
  // `plugged` names all four.
  void line_status(std::uint16_t base, std::uint8_t before, std::uint8_t now, bool plugged);
  // DTR and RTS (kLineDtr, kLineRts); `first` names both.
  void line_control(std::uint16_t base, std::uint8_t before, std::uint8_t now, bool first);
  void line_settings(std::uint16_t base, const LineSettings& s);
  // A character that came with LSR errors (PE, FE, BI).
  void line_errors(std::uint16_t base, std::uint8_t lsr_errors);

  // Hands the lines it holds to the sink (when the machine idles); a run of
  // the same read goes on.
  void flush();
  // Ends a run of the same read too (at program end).
  void finish();

 private:
  // The stamp of machine time `t`, then a blank.
  void begin_line(Nanos t);
  void end_repeat();
  void hex(unsigned value, int digits);

  Machine& m_;
  TraceSink& sink_;
  std::string out_;
  Hook idle_;
  Hook exit_;
  // A run of the same read.
  std::uint16_t last_port_ = 0;
  const char* last_reg_ = nullptr;
  std::uint8_t last_value_ = 0;
  bool last_was_read_ = false;
  unsigned repeats_ = 0;
  Nanos repeat_at_ = 0;
};

}  // namespace pc
