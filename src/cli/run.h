// The wiring of a run: the machine (on the real clock), the host terminal, the
// run log, the COM ports with the lines behind them, then the door itself.
#pragma once

#include <functional>

#include "cli/check.h"
#include "cli/options.h"

namespace pc {
class Machine;
}

namespace cli {

// What a run may be handed in place of its own simulated devices: the GSM
// modem behind "[gsm] line = sim" (by default the simulated GSM modem as it
// powers up: SIM ready, registered, an SMS centre set).
struct RunHooks {
  SimLine gsm_sim;
};

// Runs the door as `opt` asks; `program` is the door's argv[0]. Returns only
// when the run cannot start (exit status 2); otherwise the door ends the
// process.
int run_door(const Options& opt, char* program);

// The same on a machine of the caller's (the clock is the machine's). Once
// the terminal is back and the reason said, the run ends through `end` with
// the door's exit code, which must not return.
int run_door_on(pc::Machine& machine, const Options& opt, char* program,
                const std::function<void(int)>& end, const RunHooks& hooks = {});

}  // namespace cli
