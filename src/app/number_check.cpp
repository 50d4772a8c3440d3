#include "app/number_check.h"

#include <cstdio>
#include <string>

#include "app/config.h"
#include "door/door32.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "pc/dos_files.h"
#include "pc/host_path.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "policy/drop_level.h"
#include "policy/number_kind.h"
#include "policy/record.h"
#include "policy/verdict.h"
#include "serial/timing.h"
#include "term/more.h"
#include "term/output.h"

namespace {

policy::Policy callback_policy;
int verified_level;
policy::Record record;
bool record_opened;
std::int64_t record_row;  // the run's row in the record; 0 for none
int refused_numbers;
std::string last_warning;
bool hurried;  // the run is being stopped: nothing waits for the record
std::string allowed;  // the number the last check allowed, E.164

// The operator reads it on standard error, and the log keeps it; the same
// trouble met again is not said again.
void warn(const std::string& text) {
  if (text == last_warning) return;
  last_warning = text;
  pc::log_note(text.c_str());
  pc::dos_stderr(text.c_str());
}

void note(const std::string& text) { pc::log_note(text.c_str()); }

// Waits for another node's lock on the machine's own clock, 2 s at most
// an operation, and none once the run is being stopped.
policy::BusyWait machine_wait() {
  const policy::BusyWait wait = policy::deadline_wait(pc::machine_time, pc::idle_until);
  return [wait](int n) { return !hurried && wait(n); };
}

// The BBS's local time; read again when the date moved on under the read.
policy::Moment now() {
  pc::DosDate d = pc::dos_get_date();
  pc::DosTime t = pc::dos_get_time();
  const pc::DosDate again = pc::dos_get_date();
  if (again.day != d.day) {
    d = again;
    t = pc::dos_get_time();
  }
  return policy::local_moment(d.year, d.month, d.day, t.hour, t.minute, t.second);
}

policy::Caller this_caller() {
  return {caller_info.user_name.c_str(), caller_info.node, caller_info.security_level};
}

void raise_level() {
  char dos_path[80];
  const bool door32 = caller_info.door32 != 0;
  std::snprintf(dos_path, sizeof dos_path, "%s\\%s", port_settings.drop_dir.c_str(),
                drop_file_name(door32 ? DropFileKind::door32_sys : DropFileKind::door_sys));
  const std::string host = pc::dos_host_path(dos_path);
  const std::string to = std::to_string(verified_level);
  if (host.empty()) {
    warn("the security level is not raised to " + to + ": the drop file " + dos_path + " has no host path");
    return;
  }
  const int line = door32 ? policy::kDoor32LevelLine : policy::kDoorSysLevelLine;
  const policy::LevelResult r = policy::raise_drop_file_level(host, line, verified_level);
  switch (r.change) {
    case policy::LevelChange::raised:
      note("security level raised from " + std::to_string(r.before) + " to " + to + " in " + host);
      break;
    case policy::LevelChange::already_there:
      note("security level " + std::to_string(r.before) + " kept in " + host + " (not below " + to + ")");
      break;
    case policy::LevelChange::left_alone:
      warn("the security level is not raised to " + to + ": " + r.warning);
      break;
  }
}

// The row is finished with the outcome however the run ended: F8, a lost
// carrier and the time limits too.
void settle_callback(Outcome o, int attempts, bool stopped) {
  hurried = stopped;
  if (record_row != 0) {
    if (!policy::finish_callback(record, record_row, outcome_name(o), attempts, now().unix_seconds))
      warn(record.warning() + ": the callback's outcome is not recorded");
    record_row = 0;
  }
  // Closed now, so that its write-ahead log is folded in and goes.
  record = policy::Record();
  if (o == Outcome::verified && verified_level > 0) raise_level();
}

NumberCheck refuse_number(const policy::Verdict& v) {
  ++refused_numbers;
  const std::string facts = std::string("for ") + caller_info.user_name.c_str() + " (" +
                            policy::reason_name(v.reason) + "): " + v.log_text;
  note("number refused " + facts);
  set_color(color_bright_red);
  door_print(("\r\n " + v.caller_text + ".").c_str(), 1, 1);
  const bool cured = v.other_number_may_cure && refused_numbers < kMaxRefusedNumbers;
  if (cured) return NumberCheck::ask_again;
  const std::string why = (v.other_number_may_cure ? "third number refused " : "number refused ") + facts;
  log_outcome(Outcome::refused_number, why.c_str());
  // Time to read the line before the goodbye clears the screen.
  wait_ticks(54);
  return NumberCheck::end_run;
}

}  // namespace

void set_callback_policy(const policy::Policy& p, int level) {
  callback_policy = p;
  verified_level = level;
}

const policy::Policy& door_policy() { return callback_policy; }

const std::string& allowed_number() { return allowed; }

void finish_number_row(const char* outcome) {
  if (record_row == 0) return;
  if (!policy::finish_callback(record, record_row, outcome, 0, now().unix_seconds))
    warn(record.warning() + ": the outcome is not recorded");
  record_row = 0;
}

bool another_number_allowed() { return ++refused_numbers < kMaxRefusedNumbers; }

NumberCheck check_callback_number(const CallbackNumber& number) {
  return check_number(number, policy::Method::callback);
}

NumberCheck check_number(const CallbackNumber& number, policy::Method method) {
  on_run_settled(settle_callback);
  const std::string field = number.callback_number.c_str();
  const std::string home = policy::home_region(callback_settings.local_area.c_str());
  policy::Verdict v;
  std::string where;
  if (caller_info.local_mode) {
    v = policy::judge_number(callback_policy, field, home, method);
    where = method == policy::Method::sms ? " (local mode: not recorded)" : " (local mode: not dialed, not recorded)";
  } else {
    if (!record_opened) {
      record_opened = true;
      // Named whole, as the sysop will look for it.
      record = policy::Record::open(pc::absolute_host_path(callback_policy.record_path), policy::Record::Mode::write,
                                    machine_wait());
    }
    const policy::Claim c = policy::decide_callback(callback_policy, record, field, home, this_caller(), now(), method);
    if (!c.warning.empty()) warn(c.warning);
    record_row = c.row;
    v = c.verdict;
    if (c.row) where = ", recorded in " + record.path();
  }
  if (!v.allowed) return refuse_number(v);
  note("number allowed: " + v.log_text + where);
  allowed = v.kind.e164;
  return NumberCheck::call;
}
