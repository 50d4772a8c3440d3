#include "cli/record_commands.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/real_clock.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "policy/bounded_file.h"
#include "policy/policy_file.h"
#include "policy/record.h"

namespace cli {
namespace {

using Kind = RecordCommand::Kind;

// "--name=value" or "--name value"; false when the value is missing.
bool value_of(const char* arg, const char* name, int argc, const char* const* argv, int* i, std::string* v) {
  const std::size_t n = std::strlen(name);
  if (arg[n] == '=') {
    *v = arg + n + 1;
    return true;
  }
  if (*i + 1 >= argc) return false;
  *v = argv[++*i];
  return true;
}

bool is(const char* arg, const char* name) {
  const std::size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

struct CommandOption {
  const char* name;
  Kind kind;
  char takes;  // 0 nothing, 'n' a number, 'c' a caller's name
};
constexpr CommandOption kCommands[] = {
    {"--calls-to", Kind::list, 'n'}, {"--calls-by", Kind::list, 'c'}, {"--calls", Kind::list, 0},
    {"--forget", Kind::forget, 'n'}, {"--block", Kind::block, 'n'},   {"--unblock", Kind::unblock, 'n'},
    {"--blocked", Kind::blocked, 0},
};

std::string when(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  char s[32];
  if (!localtime_r(&t, &tm) || !::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
  return s;
}

// Waits for the record on the real clock, 2 s at most an operation.
policy::BusyWait real_wait() {
  return policy::deadline_wait(
      [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
      },
      [](std::int64_t until) {
        timespec ts{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
      });
}

int fault(const std::string& text) {
  std::fprintf(stderr, "ringbak: %s\n", text.c_str());
  return 1;
}

int list(policy::Record& rec, const RecordCommand& cmd) {
  std::vector<policy::CallRow> rows;
  if (!policy::list_calls(rec, {cmd.number, cmd.caller}, &rows)) return fault(rec.warning());
  const std::string whose = !cmd.number.empty() ? " to " + cmd.number
                            : !cmd.caller.empty() ? " for " + policy::printable(cmd.caller)
                                                  : "";
  if (rows.empty()) {
    std::printf("No callbacks%s in %s.\n", whose.c_str(), rec.path().c_str());
  } else {
    std::printf("Callbacks%s in %s, newest first:\n", whose.c_str(), rec.path().c_str());
    for (const auto& r : rows) {
      // A code sent by text dials nothing: its row says how it was verified.
      char how[32];
      if (r.method == "sms")
        std::snprintf(how, sizeof how, "by text");
      else
        std::snprintf(how, sizeof how, "%d attempt%s", r.attempts, r.attempts == 1 ? "" : "s");
      std::printf("  %s  node %-3d %-13s %-24s %s, %s\n", when(r.time).c_str(), r.node, r.number.c_str(),
                  policy::printable(r.caller).c_str(), policy::printable(r.outcome).c_str(), how);
    }
  }
  if (!cmd.number.empty()) {
    std::vector<policy::BlockRow> blocks;
    if (!policy::list_blocks(rec, &blocks)) return fault(rec.warning());
    for (const auto& b : blocks)
      if (b.number == cmd.number) std::printf("%s is blocked (since %s).\n", b.number.c_str(), when(b.time).c_str());
  }
  return 0;
}

}  // namespace

int parse_policy_option(int argc, const char* const* argv, int* i, Options* o, std::string* error) {
  const char* a = argv[*i];
  std::string v;
  if (is(a, "--policy")) {
    if (!value_of(a, "--policy", argc, argv, i, &v) || v.empty()) {
      *error = "--policy wants a file";
      return -1;
    }
    o->policy = v;
    return 1;
  }
  if (is(a, "--verified-level")) {
    const bool given = value_of(a, "--verified-level", argc, argv, i, &v);
    long level = 0;
    if (given && !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos)
      level = std::strtol(v.c_str(), nullptr, 10);
    if (level < 1 || level > 32767) {
      *error = "--verified-level wants a security level from 1 to 32767, not '" + v + "'";
      return -1;
    }
    o->verified_level = static_cast<int>(level);
    return 1;
  }
  for (const CommandOption& c : kCommands) {
    if (!is(a, c.name)) continue;
    if (o->record.kind != Kind::none) {
      *error = o->record.option + " and " + c.name + " are two commands: give one at a time";
      return -1;
    }
    RecordCommand cmd;
    cmd.kind = c.kind;
    cmd.option = c.name;
    if (c.takes == 0 && a[std::strlen(c.name)] == '=') {
      *error = std::string(c.name) + " takes no value";
      return -1;
    }
    if (c.takes == 'n' && (!value_of(a, c.name, argc, argv, i, &v) || !policy::sysop_number(v, &cmd.number))) {
      *error = std::string(c.name) + " wants a telephone number of ten digits (2175550123 or (217)555-0123), not '" +
               policy::printable(v) + "'";
      return -1;
    }
    if (c.takes == 'c') {
      if (!value_of(a, c.name, argc, argv, i, &v) || v.empty()) {
        *error = std::string(c.name) + " wants a caller's name";
        return -1;
      }
      cmd.caller = v;
    }
    o->record = cmd;
    return 1;
  }
  return 0;
}

std::string policy_path(const Options& opt, bool* named) {
  *named = !opt.policy.empty();
  if (*named) return opt.policy;
  // The configuration is a DOS path the door opens through its drives.
  host::RealClock clock;
  pc::Machine machine(clock);
  std::string error;
  if (!map_drives(opt, machine.files(), &error)) return policy::default_policy_path(opt.config);
  return policy_path(opt, machine.files(), named);
}

std::string policy_path(const Options& opt, const pc::DosFiles& files, bool* named) {
  *named = !opt.policy.empty();
  if (*named) return opt.policy;
  const std::string host = files.host_path(opt.config.c_str());
  return policy::default_policy_path(host.empty() ? opt.config : host);
}

int run_record_command(const Options& opt) {
  bool named = false;
  const std::string path = policy_path(opt, &named);
  policy::Policy p;
  std::string error;
  if (!policy::load_policy(path, named, &p, &error)) return fault(error);
  const RecordCommand& cmd = opt.record;
  const bool reads = cmd.kind == Kind::list || cmd.kind == Kind::blocked;
  policy::Record rec = policy::Record::open(p.record_path, reads ? policy::Record::Mode::read_only
                                                                 : policy::Record::Mode::write,
                                            real_wait());
  if (!rec.is_open()) {
    if (reads && !policy::inspect_record(p.record_path, nullptr).exists) {
      std::printf("There is no callback record at %s yet: no callback has been made.\n", p.record_path.c_str());
      return 0;
    }
    return fault(rec.warning());
  }
  switch (cmd.kind) {
    case Kind::list:
      return list(rec, cmd);
    case Kind::blocked: {
      std::vector<policy::BlockRow> rows;
      if (!policy::list_blocks(rec, &rows)) return fault(rec.warning());
      if (rows.empty()) std::printf("No number is blocked in %s.\n", rec.path().c_str());
      for (const auto& b : rows) std::printf("  %-13s blocked since %s\n", b.number.c_str(), when(b.time).c_str());
      return 0;
    }
    case Kind::forget: {
      int removed = 0;
      if (!policy::forget_number(rec, cmd.number, &removed)) return fault(rec.warning());
      if (removed)
        std::printf("Forgot %s: %d callback%s taken out of %s.\n", cmd.number.c_str(), removed,
                    removed == 1 ? "" : "s", rec.path().c_str());
      else
        std::printf("%s holds no callbacks to %s.\n", rec.path().c_str(), cmd.number.c_str());
      return 0;
    }
    case Kind::block:
    case Kind::unblock: {
      bool changed = false;
      const bool block = cmd.kind == Kind::block;
      const bool ok = block ? policy::block_number(rec, cmd.number, static_cast<std::int64_t>(::time(nullptr)), &changed)
                            : policy::unblock_number(rec, cmd.number, &changed);
      if (!ok) return fault(rec.warning());
      if (block)
        std::printf(changed ? "Blocked %s in %s.\n" : "%s was blocked already in %s.\n", cmd.number.c_str(),
                    rec.path().c_str());
      else
        std::printf(changed ? "Unblocked %s in %s.\n" : "%s was not blocked in %s.\n", cmd.number.c_str(),
                    rec.path().c_str());
      return 0;
    }
    case Kind::none:
      break;
  }
  return 0;
}

std::string policy_usage_text() {
  return "the callback policy and the record of callbacks:\n"
         "  --policy=FILE   the policy file (default RINGBAK.INI beside CONFIG); its\n"
         "                  [record] path names the record (default RINGBAK.DB)\n"
         "  --verified-level=N  after a verified callback or code, raise the caller's\n"
         "                  security level in the drop file (DOOR.SYS line 15, DOOR32.SYS\n"
         "                  line 8) to N (1-32767) when it is lower\n"
         "  --calls         every callback and code sent by text, newest first\n"
         "  --calls-to=NUMBER  the callbacks to a number (2175550123, (217)555-0123)\n"
         "  --calls-by=NAME  the callbacks for a caller\n"
         "  --forget=NUMBER  take a number's callbacks out of the record\n"
         "  --block=NUMBER  mark a number as never to be called back;\n"
         "                  --unblock=NUMBER takes the mark away\n"
         "  --blocked       the blocked numbers\n"
         "  these commands exit with 0 when done, 1 when the policy file or the record\n"
         "  cannot be used, 2 on a bad command line\n";
}

}  // namespace cli
