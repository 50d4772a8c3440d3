// The command line: options of our own around the door's one argument, the
// configuration path. Everything is checked here, before the machine is built,
// so that a bad value is reported before anything is drawn or opened.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pc {
class DosFiles;
}

namespace cli {

struct ComOption {
  std::string line;    // what stands behind the port (see --help)
  bool given = false;  // named on the command line
};

// A command on the shared record of callbacks (cli/record_commands).
struct RecordCommand {
  enum class Kind { none, list, forget, block, unblock, blocked };
  Kind kind = Kind::none;
  std::string number;  // E.164
  std::string caller;  // --calls-by
  std::string option;  // as named, for messages
};

struct Options {
  enum class Action { run, help, version, check, record };
  Action action = Action::run;
  ComOption com[4] = {{"/dev/ttyS0"}, {"/dev/ttyS1"}, {"/dev/ttyS2"}, {"/dev/ttyS3"}};
  std::vector<std::pair<char, std::string>> drives;  // letter (upper case), host folder
  bool headless = false;
  std::string config = "RINGBAK.CNF";
  bool config_given = false;
  // What followed the configuration file: a BBS's door line may add its own
  // (a node number, a path). The door takes only the first; the run log
  // says what was left.
  std::vector<std::string> ignored;
  // "" for the default (RINGBAK.LOG in the current folder), "none", "syslog"
  // or a file.
  std::string log;
  // Exit status for a verified callback; 0 keeps the door's own 0.
  int verified_exit = 0;
  // --trace: the file the COM ports' trace goes to; empty for none.
  std::string trace;
  // --check: also talk to the modem.
  bool check_modem = false;
  // --policy=FILE: the callback policy instead of RINGBAK.INI beside CONFIG.
  std::string policy;
  // --verified-level=N: a verified caller's security level in the drop file
  // raised to N; 0: the drop file is never written.
  int verified_level = 0;
  RecordCommand record;
};

// Parses argv. On a bad command line returns false with *error a one-line
// message naming what is wrong (the caller prints it and exits with 2).
bool parse_options(int argc, const char* const* argv, Options* out, std::string* error);

// Gives each --drive letter its host folder. False with *error naming the
// drive, the folder and why it cannot be used.
bool map_drives(const Options& options, pc::DosFiles& files, std::string* error);

// The --help text.
std::string usage_text();

}  // namespace cli
