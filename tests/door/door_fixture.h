// What the door tests share: a drop file to write, a caller on COM1 that
// records what it receives, and a run of door code on a fresh machine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_line.h"
#include "harness/harness.h"
#include "pc/machine.h"

namespace door_test {

// A DOOR.SYS of 52 lines for an ANSI caller on COM1 at 2400 bit/s, node 3.
struct DropFile {
  std::vector<std::string> lines;
  std::string eol = "\r\n";

  DropFile();
  // Line numbers count from 1, as in the file.
  DropFile& set(int line, const std::string& text);
  DropFile& keep(int count);  // only the first `count` lines
  DropFile& local();          // port 0: the sysop at the console
  std::string text() const;
};

// The caller's modem, always on line (DCD, CTS and DSR up), taking every byte.
using CallerLine = fakes::FakeLine;

struct DoorRun {
  DropFile drop;
  harness::Options opt;
  std::uint8_t pcboard = 0;
  std::string bbs_name = "Test BBS";
  std::string drop_name = "NODE1/DOOR.SYS";
  bool write_drop = true;
  // The harness's simulated modem with its caller on COM1 instead of CallerLine.
  bool sim_caller = false;
  // Files beside DOOR.SYS's folder (relative to the BBS folder).
  DoorRun& file(const std::string& name, const std::string& content) {
    opt.files[name] = content;
    return *this;
  }
};

// What the child can reach beside the harness world.
struct Child {
  harness::World& world;
  CallerLine* caller = nullptr;  // on COM1 when the drop file names a port
  pc::Machine& m() { return world.machine; }
  pc::Nanos now() { return world.machine.now(); }
  // The caller types `bytes`, one every 2 ms from virtual time t.
  void caller_types(pc::Nanos t, const std::string& bytes);
  // Idle until the receive ring holds a byte.
  void wait_for_caller_byte();
  // A console key now (scan code, character).
  void key(std::uint8_t scan, std::uint8_t ch);
};

// The transcript records "caller" (every byte COM1's caller received) and
// "calendar" (DOS calendar seconds at program end) beside the usual fields.
harness::Transcript run(const DoorRun& r, const std::function<void(Child&)>& body,
                        const std::function<void(Child&)>& setup = nullptr);

std::string caller_bytes(const harness::Transcript& t);

// The run returned, and recorded each of `want` with its value; `label` names
// the case in a failure.
using Fields = std::map<std::string, std::string>;
void expect_fields(const harness::Transcript& t, const Fields& want, const std::string& label);
int count_of(const std::string& hay, const std::string& needle);

inline constexpr pc::Nanos kSec = pc::kSecond;

}  // namespace door_test
