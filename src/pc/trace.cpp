#include "pc/trace.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "pc/uart.h"

namespace pc {
namespace {

// Held lines go out at this size even while the door never waits.
constexpr std::size_t kFlushAt = 16 * 1024;

struct Signal {
  std::uint8_t bit;
  const char* name;
};
constexpr Signal kInputs[] = {
    {kLineDcd, "DCD"}, {kLineCts, "CTS"}, {kLineDsr, "DSR"}, {kLineRi, "RI"}};
constexpr Signal kOutputs[] = {{kLineDtr, "DTR"}, {kLineRts, "RTS"}};

}  // namespace

Trace::Trace(Machine& m, TraceSink& sink) : m_(m), sink_(sink) {
  idle_ = m_.add_idle_hook([this] {
    flush();
    return false;
  });
  exit_ = m_.add_exit_hook([this](int) { finish(); });
  begin_line(m_.now());
  out_ += "trace begins\n";
  flush();
}

Trace::~Trace() { finish(); }

void Trace::begin_line(Nanos t) {
  out_ += wall_time_text(m_.clock().wall_origin() + t, 6);
  out_ += ' ';
}

void Trace::hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out_ += kDigits[(value >> (4 * i)) & 0xF];
}

void Trace::end_repeat() {
  if (repeats_ > 0) {
    begin_line(repeat_at_);
    hex(last_port_, 3);
    out_ += " in ";
    out_ += last_reg_;
    out_ += ' ';
    hex(last_value_, 2);
    out_ += " (" + std::to_string(repeats_) + " more)\n";
    repeats_ = 0;
  }
  last_was_read_ = false;
}

void Trace::port_io(std::uint16_t port, bool out, const char* reg, std::uint8_t value) {
  const Nanos now = m_.now();
  if (!out && last_was_read_ && port == last_port_ && reg == last_reg_ && value == last_value_) {
    ++repeats_;
    repeat_at_ = now;
    return;
  }
  end_repeat();
  begin_line(now);
  hex(port, 3);
  out_ += out ? " out " : " in ";
  out_ += reg;
  out_ += ' ';
  // What the line brought is the caller's typing, the door's password among
  // it: its bytes are never written, only that one was read.
  if (!out && std::strcmp(reg, "RBR") == 0) out_ += "**";
  else hex(value, 2);
  out_ += '\n';
  if (!out) {
    last_was_read_ = true;
    last_port_ = port;
    last_reg_ = reg;
    last_value_ = value;
  }
  if (out_.size() >= kFlushAt) flush();
}

void Trace::line_status(std::uint16_t base, std::uint8_t before, std::uint8_t now, bool plugged) {
  end_repeat();
  begin_line(m_.now());
  hex(base, 3);
  out_ += " line in";
  for (const Signal& s : kInputs) {
    if (!plugged && !((before ^ now) & s.bit)) continue;
    out_ += ' ';
    out_ += s.name;
    out_ += (now & s.bit) ? " on" : " off";
  }
  out_ += '\n';
}

void Trace::line_control(std::uint16_t base, std::uint8_t before, std::uint8_t now, bool first) {
  end_repeat();
  begin_line(m_.now());
  hex(base, 3);
  out_ += " line out";
  for (const Signal& s : kOutputs) {
    if (!first && !((before ^ now) & s.bit)) continue;
    out_ += ' ';
    out_ += s.name;
    out_ += (now & s.bit) ? " on" : " off";
  }
  out_ += '\n';
}

void Trace::line_settings(std::uint16_t base, const LineSettings& s) {
  end_repeat();
  begin_line(m_.now());
  hex(base, 3);
  out_ += " line out " + std::to_string(s.bps) + ' ' + std::to_string(s.data_bits) + s.parity +
          std::to_string(s.stop_bits);
  if (s.break_on) out_ += " break";
  out_ += '\n';
}

void Trace::line_errors(std::uint16_t base, std::uint8_t lsr_errors) {
  end_repeat();
  begin_line(m_.now());
  hex(base, 3);
  out_ += " line in";
  if (lsr_errors & Uart::kLsrBi) out_ += " break";
  if (lsr_errors & Uart::kLsrFe) out_ += " framing error";
  if (lsr_errors & Uart::kLsrPe) out_ += " parity error";
  out_ += '\n';
}

void Trace::flush() {
  if (out_.empty()) return;
  sink_.write(out_);
  out_.clear();
}

void Trace::finish() {
  end_repeat();
  flush();
}

}  // namespace pc
