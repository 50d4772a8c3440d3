// `ringbak --check [--modem]`: reads the configuration and the drop file with
// the door's own readers, on a machine set up as for a run, and tells the
// sysop what the door would do with them and what would go wrong. It changes
// no file: nothing is created, no lock is left, no log is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "cli/options.h"

namespace pc {
class Machine;
class SerialLine;
}

namespace cli {

// What stands behind a port named "sim" when the check talks to its modem.
using SimLine = std::function<std::unique_ptr<pc::SerialLine>(pc::Machine&)>;

// Prints the report on standard output. 0 when the set-up would work, 1 when
// not.
int run_check(const Options& opt);
// The same on a machine of the caller's; `sim_line` stands behind "sim"
// (by default the simulated modem as it powers up, with no call), and
// `gsm_sim_line` behind "[gsm] line = sim" (by default the simulated GSM
// modem as it powers up).
int run_check_on(pc::Machine& machine, const Options& opt, const SimLine& sim_line = {},
                 const SimLine& gsm_sim_line = {});

// What one finding says, and whether it stops the set-up from working.
struct Finding {
  bool problem = false;  // false: a note, the set-up still works
  std::string where;     // "RINGBAK.CNF line 6", "DOOR.SYS line 1", "COM2", ...
  std::string text;
  // The finding this one follows from (its index in the report), or -1: it
  // goes when that one is mended, and is told beneath it.
  int cause = -1;
};

// The first place where the configuration's values stop being one to a line
// (a value with more on its line, a word that is no number, a blank line, a
// long rest of line, the end of the file), and which values that moves.
// `lines` is the file as the door's text stream gives it, split at line ends.
// Empty when every read found its value on its own line.
std::vector<Finding> config_layout_findings(const ConfigTrace& trace,
                                            const std::vector<std::string>& lines,
                                            const std::string& file_name);

// What a modem answered to "AT\r" (every byte it sent back), judged for the
// door's dialer, which needs word results and no echo.
struct ModemVerdict {
  bool echo = false;     // the command came back (E1)
  bool ok = false;       // "OK" in words
  bool numeric = false;  // a numeric result ("0")
  bool silent = false;   // nothing but the echo, or nothing at all
  std::string other;     // any other answer, as received
  bool works() const { return ok && !echo; }
};
ModemVerdict judge_modem_reply(const std::string& reply);

// Talks to the modem on the port the drop file names, through the door's
// serial driver on the current machine: opens the port (DTR and RTS up),
// sends "AT\r" and gathers the answer for a few seconds, watching DCD all
// along. The modem is in command mode, so DCD is never taken for a caller's
// carrier: whatever it does, nothing is handed up to the door. The drop file
// and the port lines of the configuration must have been read.
struct ModemProbe {
  bool opened = false;
  std::uint8_t status = 0;  // modem-status bits (pc::kLineDcd, ...) before AT
  bool sent = false;        // false when CTS never came on
  std::string reply;        // every byte that came back
  int dcd_changes = 0;      // DCD changes seen from before AT to the end
  bool dcd_at_end = false;
};
ModemProbe probe_modem();

// The findings for a probe; `modem_lines` is false for a line that has none
// (a pty reads DCD on while its other side is open).
std::vector<Finding> modem_findings(const ModemProbe& probe, bool modem_lines,
                                    const std::string& where);

// Bytes as a C string literal would show them: "\r\nOK\r\n".
std::string escaped(const std::string& bytes);

}  // namespace cli
