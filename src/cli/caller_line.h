// Which line stands behind COM1 when the drop file is DOOR32.SYS, as the
// wiring and the check both decide it: the caller's connection as the BBS
// hands it over (the handle, or standard input), or the line --com1 names.
#pragma once

#include <string>

#include "cli/options.h"
#include "door/door32.h"
#include "policy/policy_file.h"

namespace cli {

struct CallerLine {
  bool door32 = false;      // DOOR32.SYS names the connection (conn.read)
  Door32Connection conn;
  // COM1's line: what --com1 names, or the descriptor the drop file names
  // (`derived`), passed through (fd:N) or with telnet spoken (telnet-fd:N).
  std::string line;
  bool derived = false;
  bool local = false;  // local mode: the sysop at the console, no line
  // The drop file says the caller is on standard input: the door takes no
  // console there, whatever stands behind COM1.
  bool caller_on_stdin = false;
  // Comm type 0 with a handle of 0 or -1 is the caller on COM1: --com1
  // names a line, or the policy says the BBS passes the caller there.
  bool local_taken_as_caller = false;
  std::string words;  // what the door makes of it, for the check and the log
};

CallerLine caller_line(const Options& opt, const policy::Policy& p, const Door32Connection& conn);

// The time-left unit the policy names, as the door reads DOOR32.SYS.
TimeLeftUnit time_left_unit(const policy::Policy& p);

}  // namespace cli
