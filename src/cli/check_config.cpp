// The configuration: read with the door's own reader, and where its values
// stop being one to a line.
#include <string>
#include <vector>

#include "cli/check_job.h"
#include "pc/dos_files.h"
#include "pc/pc.h"

namespace cli {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : line) {
    if (is_space(c)) {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

// The text after the first word of a line, blanks at its ends taken off.
std::string after_first_word(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  while (i < line.size() && !is_space(line[i])) ++i;
  std::size_t e = line.size();
  while (e > i && is_space(line[e - 1])) --e;
  while (i < e && is_space(line[i])) ++i;
  return line.substr(i, e - i);
}

std::string name_of(int read) { return config_read(read).name; }

// Lines of the configuration kept for quoting: far more than fourteen values
// ever need.
constexpr std::size_t kKeptLines = 1 << 16;

// A value read from where the door password belongs, or from the line the
// password read took, is never shown.
bool from_password_line(const ConfigTrace& t, int k) {
  return k != kReadDoorPassword && t.took[k] &&
         (t.line[k] == kReadDoorPassword || t.line[k] == t.line[kReadDoorPassword]);
}

}  // namespace

std::string where_read(const ConfigTrace& t, int k) {
  if (t.line[k] == 0 || !t.took[k]) return "-";
  return "line " + str(t.line[k]);
}

std::string shown(const ConfigTrace& t, int k, const std::string& value) {
  return from_password_line(t, k) ? "(not shown: read from the door password's line)" : value;
}

std::string read_ref(const CheckRun& run, int k) {
  return line_ref(run.cfg_name, run.trace.line[k] > 0 ? run.trace.line[k] : k);
}

int follows(const CheckRun& run, std::initializer_list<int> reads) {
  if (run.layout_cause < 0) return -1;
  const ConfigTrace& t = run.trace;
  int first = 1;
  while (first <= kConfigReads && t.line[first] == first && t.took[first]) ++first;
  for (int k : reads)
    if (k >= first && !(t.line[k] == k && t.took[k])) return run.layout_cause;
  return -1;
}

std::vector<Finding> config_layout_findings(const ConfigTrace& t, const std::vector<std::string>& lines,
                                            const std::string& file) {
  std::vector<Finding> out;
  auto aligned = [&](int k) { return t.line[k] == k && t.took[k]; };
  int k = 1;
  while (k <= kConfigReads && aligned(k)) ++k;
  if (k > kConfigReads) return out;
  // The password's line is never shown.
  auto text_of = [&](int line) -> std::string {
    if (line == kReadDoorPassword || line == t.line[kReadDoorPassword] || line < 1 ||
        line > static_cast<int>(lines.size()))
      return "";
    return lines[static_cast<std::size_t>(line - 1)];
  };

  // The door's own layout with the passkey beside the mode: every later value
  // one line up, each found.
  if (k == kReadPasskey && t.line[kReadPasskey] == kReadAccessMode && t.took[kReadPasskey]) {
    bool one_up = true;
    for (int j = kReadPasskey + 1; j < kConfigReads; ++j) one_up = one_up && t.line[j] == j - 1 && t.took[j];
    if (one_up && t.line[kConfigReads] == kConfigReads - 1 && t.took[kConfigReads]) {
      out.push_back({false, line_ref(file, kReadAccessMode),
                     "the " + name_of(kReadAccessMode) + " and the " + name_of(kReadPasskey) + " share line " +
                         str(kReadAccessMode) + ", so every later value is read one line up (" +
                         name_of(kReadPasskey + 1) + " line " + str(kReadPasskey) + " ... " + name_of(kConfigReads) +
                         " line " + str(kConfigReads - 1) + ")"});
      return out;
    }
  }

  Finding cause{true, "", ""};
  const int at = t.line[k];
  bool nothing_read = true;
  for (int j = 1; j <= kConfigReads; ++j) nothing_read = nothing_read && !t.took[j];
  if (nothing_read && (at == 0 || lines.empty())) {
    cause.where = line_ref(file, 1);
    cause.text = std::string(lines.empty() ? "the file is empty" : "the file holds nothing but blank lines") +
                 ": none of the " + str(kConfigReads) + " values is there, so each keeps 0 or empty";
    out.push_back(cause);
    return out;
  }
  if (at == 0) {
    cause.where = line_ref(file, static_cast<int>(lines.size()) + 1);
    cause.text = "the file ends after line " + str(static_cast<long>(lines.size())) + ": the " + name_of(k) +
                 " and the values after it are not there and keep 0 or empty";
  } else if (at < k) {
    // The previous value's line had more on it than the value.
    int prev = k - 1;
    while (prev > 1 && t.line[prev] != at) --prev;
    cause.where = line_ref(file, at);
    const std::string rest = after_first_word(text_of(at));
    if (config_read(prev).skips_rest || config_read(prev).kind == ConfigKind::whole_line) {
      cause.text = "line " + str(at) + " is longer than the " + str(kConfigLineRead) +
                   " characters a read takes: what is left of it is read as the " + name_of(k);
    } else {
      cause.text = "line " + str(at) + " must hold the " + name_of(prev) + " alone but carries more" +
                   (rest.empty() ? std::string() : ": " + quoted(rest)) + ". The door does not pass over the rest of line " +
                   str(at) + ", so the " + name_of(k) + " read meets " +
                   (rest.empty() ? std::string("it") : quoted(words_of(rest)[0])) +
                   (t.took[k] ? " and takes it" : ", which is no number, and takes nothing");
    }
  } else if (at == k && !t.took[k]) {
    const std::vector<std::string> w = words_of(text_of(at));
    cause.where = line_ref(file, at);
    cause.text = "the " + name_of(k) + " on line " + str(at) + " is not a number" +
                 (w.empty() ? std::string() : ": " + quoted(w[0])) +
                 "; it keeps 0 and the next read takes that word instead";
  } else {
    cause.where = line_ref(file, k);
    cause.text = "line " + str(k) + " is empty: blank lines are passed over, so the " + name_of(k) +
                 " read goes on to line " + str(at);
  }

  std::string moved;
  for (int j = k; j <= kConfigReads; ++j) {
    if (aligned(j)) continue;
    if (!moved.empty()) moved += "; ";
    moved += name_of(j);
    if (t.line[j] == 0) moved += ": not there";
    else if (!t.took[j]) moved += ": nothing (met line " + str(t.line[j]) + ")";
    else moved += ": line " + str(t.line[j]);
  }
  cause.text += ". Values now read from other lines (value: where) -- " + moved;
  out.push_back(cause);
  return out;
}

bool check_configuration(CheckRun& run) {
  const std::string& cfg = run.opt.config;
  run.cfg_name = cfg.substr(cfg.find_last_of("\\/:") + 1);
  run.cfg_host = host_of(cfg.c_str());
  if (!run.opt.ignored.empty()) {
    std::string extra;
    for (const std::string& a : run.opt.ignored) extra += (extra.empty() ? "" : " ") + quoted(a);
    run.report.note("command line", "what follows the configuration file would be ignored: " + extra +
                                        " (the door takes only the first file name; the run log names the rest)");
  }
  const std::string cannot = " (the door shows \"Could Not Read " + cfg + "\" and ends with 1)";
  pc::DosFile* probe = pc::dos_fopen(cfg.c_str(), "rt");
  if (!probe) {
    run.report.problem(run.cfg_name, "cannot read the configuration " + pc::explain_unreadable(cfg.c_str()) + cannot);
    return false;
  }
  pc::dos_fclose(probe);

  // As far as the door's reads can reach: each of them takes at most
  // kConfigReadMax bytes.
  const TextLines lines = text_lines(cfg.c_str(), kKeptLines, static_cast<std::size_t>((kConfigReads + 1) * kConfigReadMax));
  if (lines.read_error) {
    run.report.problem(run.cfg_name, "a read of the configuration failed " +
                                         (lines.count ? "after line " + str(static_cast<long>(lines.count))
                                                      : std::string("at its start")) +
                                         ": " + pc::explain_unreadable(cfg.c_str()) + cannot);
    return false;
  }
  run.trace = ConfigTrace{};
  trace_config_reads(&run.trace);
  pc::DosFile* f = read_port_settings(cfg.c_str());
  read_callback_settings(f);
  pc::dos_fclose(f);
  trace_config_reads(nullptr);
  const std::vector<Finding> layout = config_layout_findings(run.trace, lines.kept, run.cfg_name);
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (layout[i].problem && run.layout_cause < 0)
      run.layout_cause = static_cast<int>(run.report.findings.size() + i);
  run.report.add(layout);
  return true;
}

}  // namespace cli
