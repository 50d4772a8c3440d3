// The BBS of the remote runs: a caller on COM2 through the simulated modem,
// the configuration and drop file they share, and the caller who asks for the
// callback and answers it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/flow.h"
#include "harness/harness.h"

namespace remote_bbs {

// Drop folder ".", password CALLBACK, dial prefix ATDT, local area 212;
// access mode `mode` with passkey 0.
inline std::string config(int attempts = 3, int connect_delay = 1, int mode = 0) {
  return ".\r\nExample BBS\r\n0\r\n4\r\n3F8\r\n" + std::to_string(mode) +
         "\r\n0\r\nCALLBACK\r\n10\r\nACCESS.LST\r\nATDT\r\n" + std::to_string(connect_delay) +
         "\r\n212\r\n" + std::to_string(attempts) + "\r\n";
}

// The same with an access check: `mode` 1 reads ACCESS.LST, 2 and up ask for
// security level `min_level`, passkey `passkey` and the password PW.
inline std::string access_config(int mode, int passkey = 65, int min_level = 10) {
  return ".\r\nExample BBS\r\n0\r\n4\r\n3F8\r\n" + std::to_string(mode) + "\r\n" +
         std::to_string(passkey) + "\r\nPW\r\n" + std::to_string(min_level) +
         "\r\nACCESS.LST\r\nATDT\r\n1\r\n212\r\n3\r\n";
}

inline std::string door_sys(const std::string& port = "COM2:", const std::string& ansi = "GR",
                            int minutes_left = 60, int rate = 2400) {
  return port + "\r\n" + std::to_string(rate) + "\r\n8\r\n1\r\nN\r\nY\r\nN\r\nN\r\nY\r\nJOHN Q PUBLIC\r\n"
         "Springfield\r\n217-555-0100\r\n217-555-0199\r\nSECRET\r\n100\r\n42\r\n12/20/26\r\n"
         "3600\r\n" + std::to_string(minutes_left) + "\r\n" + ansi + "\r\n24\r\nN\r\n1\r\n1\r\n12/31/27\r\n17\r\nZ\r\n3\r\n"
         "12\r\n0\r\n9999\r\n01/01/70\r\nC:\\BBS\r\nC:\\BBS\\GEN\r\nSysop Sam\r\n";
}

struct Bbs {
  int attempts = 3;
  std::string ansi = "GR";
  sim::ModemQuirks quirks;
};

inline harness::Options remote(const Bbs& b = {}) {
  harness::Options opt;
  opt.com = 2;
  opt.quirks = b.quirks;
  opt.files["RINGBAK.CNF"] = config(b.attempts);
  opt.files["DOOR.SYS"] = door_sys("COM2:", b.ansi);
  opt.files["WELCOME"] = "Welcome.\r\n";
  return opt;
}

// A quiet modem (Q1) says nothing when the line goes: the door has only DCD.
inline sim::ModemQuirks quiet_modem(bool quiet = true) {
  sim::ModemQuirks q;
  q.quiet = quiet;
  return q;
}

inline void entry(harness::World&) {
  char arg0[] = "RINGBAK";
  char* argv[] = {arg0, nullptr};
  ringbak_main(1, argv);
}

// The caller asks for the callback, then types each of `passwords` at one
// password prompt after another. `callee` is whom the number reaches.
inline void caller_asks(harness::World& w, const sim::Callee& callee,
                        const std::vector<std::string>& passwords = {"callback\r"}) {
  w.modem->add_callee("5551234", callee);
  w.script->when_caller_sees(*w.caller, "(Y/n)").type(*w.caller, "y\r");
  w.script->when_caller_sees(*w.caller, "number to call:").type(*w.caller, "2125551234\r");
  w.script->when_caller_sees(*w.caller, "To Continue").type(*w.caller, " ");
  for (const auto& p : passwords) w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, p);
}

// ... and answers the call back after two rings.
inline void caller_asks(harness::World& w, const std::vector<std::string>& passwords = {"callback\r"}) {
  caller_asks(w, sim::Callee::answers(*w.caller, 2), passwords);
}

// A script of the test's own beside the people's; it lives as long as the child.
inline sim::Script& side_script(harness::World& w) {
  static std::vector<std::unique_ptr<sim::Script>> scripts;
  scripts.push_back(std::make_unique<sim::Script>(w.machine));
  return *scripts.back();
}

}  // namespace remote_bbs
