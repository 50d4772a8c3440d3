// The options of the callback policy and the sysop's commands on the shared
// record of callbacks: list it, forget a number, block and unblock one. The
// commands run in the style of --check: on their own, without the door.
#pragma once

#include <string>

#include "cli/options.h"

namespace cli {

// The option at argv[*i] if it is one of these (moving *i past a value
// given apart): 1 taken into *o, 0 not one of them, -1 a bad value (the
// message in *error, naming the option).
int parse_policy_option(int argc, const char* const* argv, int* i, Options* o, std::string* error);

// The policy file the door reads: --policy, else RINGBAK.INI in the folder
// of the configuration (on the host, after --drive). `named` says whether
// the sysop named it (then it must be there).
std::string policy_path(const Options& opt, bool* named);
// The same on a machine whose drives are mapped already.
std::string policy_path(const Options& opt, const pc::DosFiles& files, bool* named);

// Runs opt.record on the record the policy names. Prints on standard output;
// faults go to standard error. 0 done, 1 the policy or the record could not
// be used.
int run_record_command(const Options& opt);

// The --help lines of these options.
std::string policy_usage_text();

}  // namespace cli
