// The drop file, read as door start reads it, and what it says of the caller.
#include <cstdio>
#include <string>

#include "cli/check_job.h"
#include "door/dropfile.h"
#include "pc/dos_files.h"

namespace cli {
namespace {

// Lines 1 to 35 are in every drop file; 36 to 52 are optional.
constexpr int kRequiredLines = 35;

// A drop file of fewer than 35 lines: what the door reads from it, and the
// values it then runs with. True when it was short.
bool short_file(CheckRun& run, const std::string& drop_dos) {
  // As far as the door's reads of lines 1 to 35 can reach.
  const auto reach = static_cast<std::size_t>((kRequiredLines + 1) * kDropReadMax);
  const TextLines t = text_lines(drop_dos.c_str(), 0, reach);
  const auto n = static_cast<int>(t.count) - (t.cut ? 1 : 0);  // a line cut off counts as not there
  if (n >= kRequiredLines) return false;
  const CallerInfo& ci = caller_info;
  struct Missing {
    int line;
    std::string what;
    const char* means;
  };
  const Missing values[] = {
      {1, "no port", "local mode, no modem"},
      {2, "connection rate 0", nullptr},
      {5, "port rate 0", "the line keeps the rate it has"},
      {10, "no caller's name", nullptr},
      {15, "security level " + str(ci.security_level), nullptr},
      {19, "minutes left " + str(ci.minutes_left), "the door ends at once"},
      {20, "no ANSI", nullptr},
      {21, "page length " + str(ci.page_length), nullptr},
      {35, "no sysop's name", nullptr},
  };
  std::string rest;
  for (const Missing& m : values) {
    if (m.line <= n) continue;
    rest += (rest.empty() ? "" : ", ") + m.what + " (line " + str(m.line) + (m.means ? std::string(": ") + m.means : "") + ")";
  }
  const std::string read = n > 0  ? "The door reads lines 1 to " + str(n) + " as they are"
                           : t.cut ? "The door takes nothing of use from it"
                                   : "The door reads nothing from it";
  std::string what;
  if (t.cut)
    what = "line " + str(n + 1) + " of the drop file goes on past " + str(static_cast<long>(reach >> 20)) +
           " MiB, which no BBS writes (the door takes each value from at most " + str(kDropReadMax >> 10) +
           " KiB of it)";
  else
    what = n == 0 ? "the drop file is empty" : "the drop file ends after line " + str(n);
  run.report.problem(line_ref("DOOR.SYS", n + 1),
                     what + "; a BBS writes at least " + str(kRequiredLines) + " lines. " + read +
                         (n == 0 ? ", and runs with " : ", and from line " + str(n + 1) + " on runs with ") + rest);
  return true;
}

}  // namespace

void check_drop_file(CheckRun& run) {
  Report& r = run.report;
  const std::string drop_dir = host_of(port_settings.drop_dir.c_str());
  const std::string drop_dos = std::string(port_settings.drop_dir.c_str()) + "\\DOOR.SYS";
  const std::string drop_host = host_of(drop_dos.c_str());
  const std::string cfg_line1 = read_ref(run, kReadDropDir);
  const int cause = follows(run, {kReadDropDir});
  std::printf("\nDrop file %s\n", drop_host.c_str());
  if (!is_dir(drop_dir)) {
    r.problem(cfg_line1, "the drop-file folder " + drop_dir + " is not there (the door shows \"Could Not Read\" and ends with 1)",
              cause);
    return;
  }
  pc::DosFile* probe = pc::dos_fopen(drop_dos.c_str(), "rt");
  if (!probe) {
    r.problem(cfg_line1, "no drop file " + pc::explain_unreadable(drop_dos.c_str()) +
                             " (the BBS writes DOOR.SYS there for each caller; without it the door ends with 1)",
              cause);
    return;
  }
  pc::dos_fclose(probe);
  if (read_drop_file() != 0) {
    r.problem("DOOR.SYS", "a read of the drop file failed: " + pc::explain_unreadable(drop_dos.c_str()) +
                              " (the door shows \"Could Not Read DOOR.SYS\" and ends with 1)");
    return;
  }
  run.drop_read = true;
  const CallerInfo& ci = caller_info;
  row("line 1", "port", ci.local_mode ? "COM0: local mode, no modem (the sysop at the console)"
                                      : "COM" + str(ci.port_index + 1));
  row("line 2", "connection rate", str(ci.baud_rate));
  row("line 4", "node", str(ci.node) + (ci.node == 0 ? " (0 also when the BBS does no record locking)" : ""));
  row("line 5", "port rate", str(ci.port_rate));
  row("line 10", "caller", quoted(ci.user_name.c_str()));
  row("line 15", "security level", str(ci.security_level));
  row("line 19", "minutes left", str(ci.minutes_left));
  row("line 20", "ANSI", ci.ansi_enabled ? "yes (GR)" : "no");
  row("line 21", "page length", str(ci.page_length) + (ci.page_length == 0 ? " (no paging)" : ""));

  if (!short_file(run, drop_dos) && ci.minutes_left <= 0)
    r.note("DOOR.SYS line 19", "the caller has " + str(ci.minutes_left) + " minutes left: the door ends at once");
}

}  // namespace cli
