// The command line decides what to do; the run itself is wired in cli/run.
#include <cstdio>
#include <string>

#include "cli/check.h"
#include "cli/options.h"
#include "cli/record_commands.h"
#include "cli/run.h"
#include "host/run_log_sink.h"
#include "host/signals.h"

#ifndef RINGBAK_VERSION
// Used only when the build passes no RINGBAK_VERSION of its own.
#define RINGBAK_VERSION "1.1"
#endif

int main(int argc, char** argv) {
  // Before anything is opened: with standard error closed, the run log would
  // otherwise be descriptor 2 and take the operator's lines.
  host::open_missing_standard_descriptors();
  host::install_signal_handlers();
  cli::Options opt;
  std::string error;
  if (!cli::parse_options(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "ringbak: %s\n", error.c_str());
    return 2;
  }
  switch (opt.action) {
    case cli::Options::Action::help:
      std::fputs(cli::usage_text().c_str(), stdout);
      return 0;
    case cli::Options::Action::version:
      std::printf("ringbak %s\n", RINGBAK_VERSION);
      return 0;
    case cli::Options::Action::check:
      return cli::run_check(opt);
    case cli::Options::Action::record:
      return cli::run_record_command(opt);
    case cli::Options::Action::run:
      break;
  }
  return cli::run_door(opt, argv[0]);
}
