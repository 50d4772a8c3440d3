// The drop file, read as door start reads it, and what it says of the caller.
#include <cstdio>
#include <string>

#include "cli/check_job.h"
#include "door/dropfile.h"
#include "pc/dos_files.h"

namespace cli {

void check_drop_file(CheckRun& run) {
  Report& r = run.report;
  const std::string drop_dir = host_of(port_settings.drop_dir.c_str());
  const std::string drop_dos = std::string(port_settings.drop_dir.c_str()) + "\\DOOR.SYS";
  const std::string drop_host = host_of(drop_dos.c_str());
  const std::string cfg_line1 = read_ref(run, kReadDropDir);
  std::printf("\nDrop file %s\n", drop_host.c_str());
  if (!is_dir(drop_dir)) {
    r.problem(cfg_line1, "the drop-file folder " + drop_dir + " is not there (the door shows \"Could Not Read\" and ends with 1)");
    return;
  }
  if (read_drop_file() != 0) {
    r.problem(cfg_line1, "no drop file " + pc::explain_unreadable(drop_dos.c_str()) +
                             " (the BBS writes DOOR.SYS there for each caller; without it the door ends with 1)");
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

  if (ci.minutes_left <= 0)
    r.note("DOOR.SYS line 19", "the caller has " + str(ci.minutes_left) + " minutes left: the door ends at once");
}

}  // namespace cli
