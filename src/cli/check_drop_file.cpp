// The drop file, read as door start reads it, and what it says of the caller:
// DOOR.SYS or DOOR32.SYS, whichever the BBS wrote last.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "cli/check_job.h"
#include "door/door32.h"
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

const char* comm_words(std::int16_t type) {
  switch (type) {
    case kCommLocal: return "0: local (the sysop at the console)";
    case kCommSerial: return "1: serial (a modem line)";
    default: return "2: telnet (the caller's own connection)";
  }
}

const char* emulation_words(std::int16_t e) {
  switch (e) {
    case 0: return "0: ASCII (no ANSI)";
    case 1: return "1: ANSI";
    case 2: return "2: Avatar (ANSI taken)";
    case 3: return "3: RIP (ANSI taken)";
    case 4: return "4: the most the terminal has (ANSI taken)";
    default: return "(no ANSI)";
  }
}

// How the door verifies the caller this drop file names, on the line the
// options and the drop file give.
void check_method(CheckRun& run, const std::string& where) {
  const CallerInfo& ci = caller_info;
  const int idx = ci.port_index >= 0 && ci.port_index < 4 ? ci.port_index : 0;
  const std::string& line = idx == 0 && run.caller.derived ? run.caller.line : run.opt.com[idx].line;
  host::LineName name;
  host::parse_line_name(line, &name, nullptr);
  const bool modem = ci.door32 ? ci.comm_type == kCommSerial && !name.telnet : !name.telnet;
  const policy::GsmSettings& g = run.policy.gsm;
  const std::string text = "a code by text message through the GSM modem " + g.line;
  if (modem) {
    row("", "verifies by", g.line.empty() || !g.text_on_modem_lines
                               ? std::string("calling back")
                               : text + ", then the door password ([gsm] modem_lines = text)");
    return;
  }
  if (!g.line.empty()) {
    row("", "verifies by", text + " (no modem stands behind the line)");
    return;
  }
  row("", "verifies by", "nothing: no modem stands behind the line and no GSM modem is set");
  run.report.problem(where, "no modem stands behind the caller's line and no GSM modem is set ([gsm] line): the "
                            "door cannot verify this caller, and sends them back as after a declined callback");
}

// DOOR32.SYS, read as door start reads it: the eleven lines, and what the
// door makes of the connection they name.
void check_door32(CheckRun& run, const std::string& drop_dir) {
  Report& r = run.report;
  const std::string dos = std::string(port_settings.drop_dir.c_str()) + "\\DOOR32.SYS";
  const std::string host = host_of(dos.c_str());
  std::printf("\nDrop file %s\n", host.c_str());
  const std::string sys = std::string(port_settings.drop_dir.c_str()) + "\\DOOR.SYS";
  if (!file_missing(sys.c_str()))
    r.note("DOOR32.SYS", "DOOR.SYS is there too, in " + drop_dir +
                             ": the door reads DOOR32.SYS, the one written last (both within two seconds: DOOR32.SYS)");
  pc::DosFile* probe = pc::dos_fopen(dos.c_str(), "rt");
  if (!probe) {
    r.problem("DOOR32.SYS", "the drop file cannot be read: " + pc::explain_unreadable(dos.c_str()) +
                                " (the door shows \"Could Not Read DOOR32.SYS\" and ends with 1)");
    return;
  }
  pc::dos_fclose(probe);
  const policy::Policy& p = run.policy;
  set_door32_rules(time_left_unit(p), run.opt.com[0].given || p.telnet.caller_on_stdin);
  const int read = read_door32_file(time_left_unit(p));
  if (read == 1) {
    r.problem("DOOR32.SYS", "a read of the drop file failed: " + pc::explain_unreadable(dos.c_str()) +
                                " (the door shows \"Could Not Read DOOR32.SYS\" and ends with 1)");
    return;
  }
  if (read == 2) {
    r.problem("DOOR32.SYS", std::string(door32_fault()) + " (the door shows \"Could Not Read DOOR32.SYS\" and ends with 1)");
    return;
  }
  run.drop_read = true;
  const CallerInfo& ci = caller_info;
  row("line 1", "comm type", comm_words(ci.comm_type));
  row("line 2", "handle", str(ci.comm_handle) + (ci.comm_handle <= 0 ? " (standard input)" : ""));
  row("line 3", "rate", str(static_cast<long>(ci.line_rate)));
  row("line 4", "BBS", quoted(ci.bbs_id.c_str()));
  row("line 6", "caller", quoted(ci.user_name.c_str()) + " (the real name)");
  row("line 7", "alias", quoted(ci.alias.c_str()));
  row("line 8", "security level", str(ci.security_level));
  const char* unit = p.telnet.time_left == policy::TimeLeft::minutes   ? "minutes"
                     : p.telnet.time_left == policy::TimeLeft::seconds ? "seconds"
                                                                       : "automatic: above 1440, seconds";
  row("line 9", "minutes left", str(ci.minutes_left) + " ([telnet] time_left " + unit + ")");
  row("line 10", "emulation", emulation_words(ci.emulation));
  row("line 11", "node", str(ci.node));
  row("", "the door", run.caller.words.empty() ? std::string("-") : run.caller.words);

  const TextLines t = text_lines(dos.c_str(), 0, 12 * kDoor32LineMax);
  if (t.count < 11)
    r.note("DOOR32.SYS line " + str(static_cast<long>(t.count) + 1),
           "the drop file ends after line " + str(static_cast<long>(t.count)) +
               " of 11: the door takes the values it lacks as 0 or empty");
  if (ci.comm_type == kCommLocal && !ci.local_mode)
    r.note("DOOR32.SYS line 1", "comm type 0 with handle " + str(ci.comm_handle) +
                                    " is taken as the caller on standard input, not local mode: " + run.caller.words);
  else if (ci.comm_type == kCommLocal && !::isatty(STDIN_FILENO))
    r.note("DOOR32.SYS line 1",
           "comm type 0 (local mode) while standard input is no terminal: if the BBS passes the caller on "
           "standard input, the door must not take it for the console: give --com1=fd:0 (or telnet-fd:0), or set "
           "[telnet] caller_on_stdin = yes");
  if (ci.minutes_left <= 0)
    r.note("DOOR32.SYS line 9", "the caller has " + str(ci.minutes_left) + " minutes left: the door ends at once");
  check_method(run, "DOOR32.SYS line 1");
}

}  // namespace

void check_drop_file(CheckRun& run) {
  Report& r = run.report;
  const std::string drop_dir = host_of(port_settings.drop_dir.c_str());
  const bool door32 = is_dir(drop_dir) && choose_drop_file() == DropFileKind::door32_sys;
  run.caller = caller_line(run.opt, run.policy, door32 ? peek_door32_connection() : Door32Connection{});
  if (door32) {
    check_door32(run, drop_dir);
    return;
  }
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
  check_method(run, "DOOR.SYS line 1");
}

}  // namespace cli
