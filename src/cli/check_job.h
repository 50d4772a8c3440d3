// The jobs of `ringbak --check`, one file each, and what they share: the
// findings so far and what the earlier jobs found out. A job prints its own
// rows as it goes; the findings are printed once, at the end (check_report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/config.h"
#include "cli/caller_line.h"
#include "cli/check.h"
#include "cli/options.h"
#include "host/line_name.h"
#include "policy/policy_file.h"

namespace pc {
class Machine;
}

namespace cli {

struct Report {
  std::vector<Finding> findings;
  // `cause`: the finding this one follows from (Finding::cause), or -1.
  void problem(const std::string& where, const std::string& text, int cause = -1) {
    findings.push_back({true, where, text, cause});
  }
  void note(const std::string& where, const std::string& text, int cause = -1) {
    findings.push_back({false, where, text, cause});
  }
  void add(const std::vector<Finding>& f) { findings.insert(findings.end(), f.begin(), f.end()); }
};

struct CheckRun {
  CheckRun(pc::Machine& m, const Options& o) : machine(m), opt(o) {}
  pc::Machine& machine;
  const Options& opt;
  Report report;
  // The configuration: its file name as findings give it, its host path, and
  // where its reads found their values.
  std::string cfg_name;
  std::string cfg_host;
  ConfigTrace trace{};
  // The finding that says where the values stop being one to a line (its
  // index), or -1: the findings on the values it moved follow from it.
  int layout_cause = -1;
  // What stands behind "sim" (cli/check.h), and behind "[gsm] line = sim".
  SimLine sim_line;
  SimLine gsm_sim_line;
  // The policy as the door would read it, before its job reports on it: the
  // drop file's job needs its [telnet] keys. `policy_error` when it could
  // not be read (the defaults stand in).
  std::string policy_path;
  bool policy_named = false;
  policy::Policy policy;
  std::string policy_error;
  // COM1's line as DOOR32.SYS and the options make it (cli/caller_line).
  CallerLine caller;
  // The drop file was read: caller_info holds the caller.
  bool drop_read = false;
  // The port the drop file names, where the door would find it, once the
  // line job has found nothing against it.
  bool port_ready = false;
  std::string com;  // "COM2"
  std::uint16_t base = 0;
  int irq = 0;
  host::LineName line;  // what stands behind it
};

// The jobs, in the order run_check_on runs them.
// The configuration read as the door reads it, and how its values sit on its
// lines. False when it cannot be read: then nothing else is checked.
bool check_configuration(CheckRun& run);
// What each value means, and the values that would not work.
void check_config_values(CheckRun& run);
// The drop file, read as door start reads it.
void check_drop_file(CheckRun& run);
// Where the run log would go, and whether the door could open it there.
void check_run_log(CheckRun& run);
// Who the access check lets in.
void check_access(CheckRun& run);
// Which display files the caller sees.
void check_display_files(CheckRun& run);
// The callback policy, what it lets the door call back, and the record of
// callbacks (read-only, making nothing).
void check_policy(CheckRun& run);
// The port the drop file names and the line behind it, looked at without
// opening it (a device, its lock, a descriptor, a network port's host).
void check_line(CheckRun& run);
// With --modem: the line opened as the door opens it, and the modem's answer.
void check_modem_talk(CheckRun& run);
// The GSM modem of [gsm] line: where it is, what the text says, and with
// --modem its SIM, network and SMS centre.
void check_gsm(CheckRun& run);

// Whether a line would open, without opening a tty: a device is looked at,
// its lock read; a descriptor is asked for its flags (unless `handed`: one
// the BBS hands over when it starts the door, which the check run by hand
// cannot see); a network port's host is looked up.
void look_at_line(const std::string& where, const host::LineName& name, Report& r, bool handed = false);

// The findings, problems first, then the verdict. 0 when the set-up would
// work, 1 when not.
int print_report(const Report& r);

// Shared by the jobs.
std::string str(long v);
std::string quoted(const std::string& s);
std::string line_ref(const std::string& file, int line);
// One row of what the check read: where, what, the value.
void row(const std::string& where, const std::string& name, const std::string& value);
// A DOS path as the host path the door would use, from the root.
std::string host_of(const char* dos_path);
bool is_dir(const std::string& host);

// The line a read took its value from ("line 6"; "-" for none).
std::string where_read(const ConfigTrace& t, int read);
// `value`, unless read `read` took it from the door password's line.
std::string shown(const ConfigTrace& t, int read, const std::string& value);
// Where a read's finding points: the line it read, else its own line number.
std::string read_ref(const CheckRun& run, int read);
// The finding that a value read by any of `reads` follows from: the layout's
// cause when it moved that value, else -1.
int follows(const CheckRun& run, std::initializer_list<int> reads);

// The lines of a text file as the door's text stream gives them, split at
// line ends: the first `max_lines` kept, all within the first `max_bytes`
// counted, so that a file of any size is looked at in bounded time.
struct TextLines {
  std::vector<std::string> kept;
  std::size_t count = 0;    // lines within max_bytes (a last one without a line end counts)
  bool cut = false;         // the file goes on past max_bytes
  bool read_error = false;  // a read failed: the lines stop short of the end
};
TextLines text_lines(const char* dos_path, std::size_t max_lines, std::size_t max_bytes);

}  // namespace cli
