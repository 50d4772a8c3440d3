// The BBS of the remote runs: a caller on COM2 through the simulated modem,
// the configuration and drop file they share, and the caller who asks for the
// callback and answers it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/flow.h"
#include "app/number_check.h"
#include "harness/harness.h"
#include "policy/policy_file.h"
#include "policy/record.h"

namespace remote_bbs {

// Bytes with their controls shown as C escapes, for failure messages.
inline std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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

// The caller types `digits` at the next number prompt. A number the field
// itself refuses (`field_refuses`) is let stand: Enter again at each bell
// until the field gives up after its fifth refusal.
inline void caller_types_number(harness::World& w, const std::string& digits, bool field_refuses = false) {
  sim::CallerTerminal& caller = *w.caller;
  w.script->when_caller_gets(caller, "number to call:").type(caller, digits + "\r");
  if (!field_refuses) return;
  auto* bells = new unsigned(0);
  w.script->run([bells, &caller] { *bells = caller.bells(); });
  for (unsigned k = 1; k < 5; ++k)
    w.script->when([bells, k, &caller] { return caller.bells() >= *bells + k; }).type(caller, "\r");
}

// In the child: the door judges numbers by the policy `ini` holds, as the
// wiring would hand it over (relative paths from the run's folder), and
// raises a verified caller to `verified_level`.
inline void use_policy(const std::string& ini, int verified_level = 0) {
  policy::Policy p;
  std::string error;
  if (!policy::parse_policy(ini, "RINGBAK.INI", &p, &error)) harness::record("policy_error", error);
  set_callback_policy(p, verified_level);
}

// In the child, once the run has ended: the record's rows, oldest first, as
// "CALLER NUMBER OUTCOME ATTEMPTS" lines, recorded as the value "rows".
inline void record_rows_at_end(harness::World& w, const std::string& path = "RINGBAK.DB") {
  w.at_end.push_back([path] {
    policy::Record r = policy::Record::open(path, policy::Record::Mode::read_only, nullptr);
    std::vector<policy::CallRow> rows;
    if (!policy::list_calls(r, {}, &rows)) {
      harness::record("rows", "no record: " + r.warning());
      return;
    }
    std::string s;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      s += it->caller + " " + it->number + " " + it->outcome + " " + std::to_string(it->attempts) + "\n";
    harness::record("rows", s);
  });
}

// A script of the test's own beside the people's; it lives as long as the child.
inline sim::Script& side_script(harness::World& w) {
  static std::vector<std::unique_ptr<sim::Script>> scripts;
  scripts.push_back(std::make_unique<sim::Script>(w.machine));
  return *scripts.back();
}

}  // namespace remote_bbs
