// Bytes as DOOR.SYS into the drop-file reader: whatever the file holds, every
// text of the caller's record stays inside its field. The first byte picks
// PCBoard mode and whether the lock marker is in the main directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/config.h"
#include "door/dropfile.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"
#include "scratch_dir.h"

namespace {

struct World {
  sim::VirtualClock clk;
  pc::Machine m{clk};
  // Relative main directories (".") name this folder.
  std::string dir = enter_scratch_dir("drop");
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

void check_record() {
  const CallerInfo& c = caller_info;
  check(c.user_name);
  check(c.first_name);
  check(c.last_name);
  check(c.location);
  check(c.home_phone);
  check(c.work_phone);
  check(c.password);
  check(c.last_call_date);
  check(c.expiration_date);
  check(c.birth_date);
  check(c.main_dir);
  check(c.gen_dir);
  check(c.sysop_name);
  check(c.alias);
  check(c.event_time);
  check(c.new_files_date);
  if (c.local_mode > 1 || c.ansi_enabled > 1 || c.screen_on > 1 || c.expert_mode > 1)
    __builtin_trap();
  if (c.local_mode && c.port_index != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  const std::uint8_t mode = take_first(data, size);
  caller_info = CallerInfo{};
  port_settings.drop_dir.assign(w.dir.c_str());
  port_settings.pcboard_mode = mode & 1;
  write_file(w.dir + "/DOOR.SYS", data, size);
  const std::string marker = w.dir + "/DUMMYLOK.DAT";
  if (mode & 2)
    write_file(marker, nullptr, 0);
  else
    ::unlink(marker.c_str());

  if (read_drop_file() != 0) __builtin_trap();
  check_record();
  return 0;
}
