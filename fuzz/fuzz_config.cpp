// Bytes as the configuration file and as the access list: the readers never
// read or write past a field, whatever the files hold. The first byte picks
// which of the two is read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/access.h"
#include "app/config.h"
#include "door/dropfile.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "sim/virtual_clock.h"

namespace {

struct World {
  sim::VirtualClock clk;
  pc::Machine m{clk};
  World() {
    pc::bind_door_machine(m);
    char tmpl[] = "/tmp/ringbak-fuzz-config-XXXXXX";
    if (!::mkdtemp(tmpl) || ::chdir(tmpl) != 0) std::abort();
  }
};

template <std::size_t N>
void check(const FixedText<N>& t) {
  if (std::memchr(t.c_str(), 0, N + 1) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World w;
  if (size == 0) return 0;
  const bool list = data[0] & 1;
  std::FILE* f = std::fopen(list ? "ACCESS.LST" : "RINGBAK.CNF", "wb");
  if (!f) std::abort();
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  if (list) {
    caller_info.user_name.assign("JOHN Q PUBLIC");
    (void)access_list_allows("ACCESS.LST");
    return 0;
  }
  port_settings = PortSettings{};
  callback_settings = CallbackSettings{};
  pc::DosFile* cfg = read_port_settings("RINGBAK.CNF");
  read_callback_settings(cfg);
  pc::dos_fclose(cfg);
  check(port_settings.drop_dir);
  check(port_settings.bbs_name);
  check(callback_settings.door_password);
  check(callback_settings.access_list);
  check(callback_settings.dial_prefix);
  check(callback_settings.local_area);
  return 0;
}
