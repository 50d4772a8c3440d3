// The callback policy as the door would read it, what it lets the door call
// back, and the record of callbacks, looked at without making or changing
// anything.
#include <cstdio>
#include <string>

#include "cli/check_job.h"
#include "cli/record_commands.h"
#include "pc/host_path.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "policy/number_kind.h"
#include "policy/policy_file.h"
#include "policy/record.h"

namespace cli {
namespace {

// "FILE line N: why" as a finding at FILE line N; any other fault at the file.
void policy_fault(Report& r, const std::string& path, const std::string& error) {
  const std::string at = path + " line ";
  const std::size_t colon = error.find(": ", at.size());
  if (error.rfind(at, 0) == 0 && colon != std::string::npos)
    r.problem(error.substr(0, colon), error.substr(colon + 2) + " (the door would end with 1 before it starts)");
  else
    r.problem(path, error + " (the door would end with 1 before it starts)");
}

std::string kinds(std::uint32_t types) {
  std::string s;
  for (int i = 0; i < policy::kNumberTypes; ++i)
    if (types & (1u << i)) s += (s.empty() ? "" : ", ") + std::string(policy::type_name(static_cast<policy::NumberType>(i)));
  return s.empty() ? "none" : s;
}

// Which countries the door calls, in words.
std::string countries(const policy::Policy& p, const std::string& home) {
  if (p.all_countries) return "every country of the plan";
  std::string s = p.home_country ? home : "";
  for (const std::string& c : p.countries)
    if (!(p.home_country && c == home)) s += (s.empty() ? "" : " ") + c;
  return s.empty() ? "no country" : s;
}

void check_record(CheckRun& run, const std::string& path) {
  Report& r = run.report;
  std::printf("\nCallback record %s\n", path.c_str());
  const policy::RecordSummary s =
      policy::inspect_record(path, policy::deadline_wait(pc::machine_time, pc::idle_until));
  const std::string without = ": the door would call back without the record's limits and blocks";
  if (!s.exists) {
    row("", "record", "none yet: the door makes it at the first callback");
    if (!s.writable) r.problem(path, "the door could not make the record: " + s.why_not_writable + without);
    return;
  }
  if (!s.readable) {
    r.problem(path, s.problem + without);
    return;
  }
  const auto n = [](std::int64_t v, const char* one, const char* many) {
    return std::to_string(v) + " " + (v == 1 ? one : many);
  };
  std::string rows = n(s.rows - s.texts, "callback", "callbacks");
  if (s.texts) rows += ", " + n(s.texts, "code sent", "codes sent");
  // An open row is a callback going on, or one whose run ended without a word.
  if (s.open_rows) rows += ", " + std::to_string(s.open_rows) + " still open";
  row("", "record", s.version == 0 ? std::string("made, set up at the first callback")
                                   : "version " + str(s.version) + ": " + rows + ", " +
                                         n(s.blocks, "blocked number", "blocked numbers") +
                                         (s.version < policy::kRecordVersion && s.writable
                                              ? " (the door brings it to version " + str(policy::kRecordVersion) +
                                                    " when it first writes it, keeping every row)"
                                              : ""));
  if (s.writable)
    row("", "the door", "can write it");
  else
    r.problem(path, "the door could not write the record: " + s.why_not_writable + without);
}

}  // namespace

void check_policy(CheckRun& run) {
  Report& r = run.report;
  const std::string& path = run.policy_path;
  const policy::Policy& p = run.policy;
  if (!run.policy_error.empty()) {
    std::printf("\nCallback policy %s\n", path.c_str());
    policy_fault(r, path, run.policy_error);
    return;
  }
  if (p.file.empty())
    std::printf("\nCallback policy: no %s, so the defaults\n", path.c_str());
  else
    std::printf("\nCallback policy %s\n", path.c_str());
  const std::string area = callback_settings.local_area.c_str();
  const std::string home = policy::home_region(area);
  for (const policy::PolicySetting& s : policy::policy_settings(p, home))
    row(s.line ? "line " + str(s.line) : "default", s.key, s.value.empty() ? "none" : s.value);
  row("", "calls back", "valid numbers in " + countries(p, home) + ", of the kinds " + kinds(p.types));
  row("", "never calls", "area code 900 or exchange 976, codes starting 0 or 1, N11 codes (211 to 911)");

  // What an upgrading sysop meets first: the plan's other countries.
  if (!p.all_countries) {
    const char* neighbour = home == "CA" ? "the US" : "Canada";
    const bool neighbour_called = p.allows_country(home == "CA" ? "US" : "CA", home);
    r.note(p.file.empty() ? path : p.file,
           "the door's own country is " + home + " (from the local area code " + quoted(area) + ", " +
               read_ref(run, kReadLocalArea) + "); other countries of the plan" +
               (neighbour_called ? "" : std::string(", ") + neighbour + " among them,") +
               " are refused until [numbers] countries allows them (countries = home CA JM ..., or all)");
  }
  check_record(run, pc::absolute_host_path(p.record_path));
}

}  // namespace cli
