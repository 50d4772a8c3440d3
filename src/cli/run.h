// The wiring of a run: the machine on the real clock, the host terminal, the
// run log, the COM ports with the lines behind them, then the door itself.
#pragma once

#include "cli/options.h"

namespace cli {

// Runs the door as `opt` asks; `program` is the door's argv[0]. Returns only
// when the run cannot start (exit status 2); otherwise the door ends the
// process.
int run_door(const Options& opt, char* program);

}  // namespace cli
