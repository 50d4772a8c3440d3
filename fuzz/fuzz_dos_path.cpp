// Bytes as a DOS path for the path resolver over a small BBS tree: a path on
// a drive never leads out of that drive's folder, every result fits, and
// opening what it names never blocks or leaks a handle. The first byte picks
// the current folder (the drive's root or a folder below it).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/dos_files.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "scratch_dir.h"
#include "sim/virtual_clock.h"

namespace {

struct World {
  sim::VirtualClock clk;
  pc::Machine m{clk};
  std::string root = enter_scratch_dir("path");
  World() {
    pc::bind_door_machine(m);
    for (const char* d : {"BBS", "BBS/Node1", "Doors", "Doors/Ringbak"})
      if (::mkdir(d, 0755) != 0) std::abort();
    for (const char* f : {"BBS/Node1/DOOR.SYS", "Doors/Ringbak/RINGBAK.CNF", "Doors/Ringbak/welcome"})
      write_file(f, reinterpret_cast<const std::uint8_t*>("x\r\n"), 3);
    if (::mkfifo("Doors/Ringbak/WELCOMEG", 0644) != 0) std::abort();
    if (::symlink("/dev/zero", "Doors/Ringbak/precal") != 0) std::abort();
    if (!m.files().map_drive('C', root) || !m.files().map_drive('D', root + "/Doors")) std::abort();
  }
};

bool within(const std::string& path, const std::string& root) {
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World w;
  const std::uint8_t pick = take_first(data, size);
  const char* here[] = {"C:\\", "C:\\BBS\\NODE1", "C:\\doors\\ringbak", "D:\\"};
  if (pc::dos_chdir(here[pick & 3]) != 0) std::abort();
  if (size > pc::kDosPathMax + 16) size = pc::kDosPathMax + 16;
  const std::string dos(reinterpret_cast<const char*>(data), size);
  const char* p = dos.c_str();  // stops at the first NUL, as DOS does

  const std::string host = w.m.files().host_path(p);
  if (host.size() >= pc::kHostPathMax) __builtin_trap();
  if (!host.empty() && host[0] != '/') __builtin_trap();
  const char letter = static_cast<char>(p[0] & ~0x20);
  const bool on_drive = letter >= 'A' && letter <= 'Z' && p[1] == ':';
  if (!host.empty() && on_drive) {
    const std::string r = letter == 'D' ? w.root + "/Doors" : w.root;
    if (!within(host, r)) __builtin_trap();
  }
  if (!host.empty() && p[0] == '\\' && !within(host, w.root) && !within(host, w.root + "/Doors"))
    __builtin_trap();

  std::uint16_t handle = 0;
  if (pc::dos_open(p, pc::kOpenReadDenyNone, &handle) == 0) pc::dos_close(handle);
  if (pc::DosFile* f = pc::dos_fopen(p, "rb")) {
    for (int i = 0; i < 64 && pc::dos_fgetc(f) >= 0; ++i) {
    }
    pc::dos_fclose(f);
  }
  if (w.m.files().open_files() != 0) __builtin_trap();
  return 0;
}
