// Bytes as DOOR32.SYS into its reader: whatever the file holds, the reader
// reads it or says why not, and every text of the caller's record stays
// inside its field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/records.h"
#include "door/door32.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"
#include "scratch_dir.h"

namespace {

struct World {
  sim::VirtualClock clk;
  pc::Machine m{clk};
  std::string dir = enter_scratch_dir("door32");
};

World& world() {
  static World w;
  pc::bind_door_machine(w.m);
  return w;
}

template <std::size_t N>
void check(const FixedText<N>& t) {
  if (!std::memchr(t.buf.data(), 0, N + 1)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  const std::uint8_t mode = take_first(data, size);
  caller_info = CallerInfo{};
  port_settings.drop_dir.assign(w.dir.c_str());
  write_file(w.dir + "/DOOR32.SYS", data, size);
  const int r = read_door32_file(static_cast<TimeLeftUnit>(mode % 3));
  const CallerInfo& c = caller_info;
  if (r != 0 && r != 2) __builtin_trap();
  if ((r == 2) != (door32_fault()[0] != 0)) __builtin_trap();
  check(c.user_name);
  check(c.first_name);
  check(c.last_name);
  check(c.alias);
  check(c.bbs_id);
  if (r == 0 && (c.comm_type < kCommLocal || c.comm_type > kCommTelnet)) __builtin_trap();
  if (c.local_mode > 1 || c.ansi_enabled > 1) __builtin_trap();
  if (r == 0 && c.local_mode != (c.comm_type == kCommLocal)) __builtin_trap();
  // A descriptor for a telnet connection, or for local mode taken as the
  // caller on standard input; none where the file was no DOOR32.SYS.
  const int fd = door32_caller_descriptor(c);
  const bool local_caller = c.comm_type == kCommLocal && !c.local_mode;
  if (fd < -1 || (fd >= 0 && c.comm_type != kCommTelnet && !(local_caller && fd == 0))) __builtin_trap();
  if (r != 0 && fd >= 0) __builtin_trap();
  return 0;
}
