// Bytes into the ANSI console driver: whatever arrives, the cursor stays on
// the 80x25 screen and the parser ends up back in text after a CR.
#include <cstddef>
#include <cstdint>

#include "pc/console.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "sim/virtual_clock.h"

namespace {

pc::Machine& machine() {
  static sim::VirtualClock clk;
  static pc::Machine m(clk);
  return m;
}

void put_all(pc::Console& con, const char* s) {
  while (*s) con.put(static_cast<std::uint8_t>(*s++));
}

void check(const pc::Video& v) {
  if (v.cursor_row() < 0 || v.cursor_row() >= pc::Video::kRows) __builtin_trap();
  if (v.cursor_col() < 0 || v.cursor_col() >= pc::Video::kCols) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::Machine& m = machine();
  pc::Console& con = m.console();
  pc::Video& v = m.video();
  // Start every input from the same state: out of any sequence, colours reset,
  // a clear screen, the cursor and its saved copy at home.
  put_all(con, "\r\x1b[0m\x1b[2J\x1b[s");
  if (con.in_sequence() || con.attribute() != 7) __builtin_trap();
  for (std::size_t i = 0; i < size; ++i) {
    con.put(data[i]);
    check(v);
  }
  // CR always ends a sequence.
  con.put('\r');
  if (con.in_sequence() || v.cursor_col() != 0) __builtin_trap();
  return 0;
}
