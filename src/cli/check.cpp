// The check's run: a machine set up as for the door, then the jobs in the
// order the door meets what they look at, then the report.
#include "cli/check.h"

#include <cstdio>
#include <cstdlib>

#include "cli/check_job.h"
#include "cli/record_commands.h"
#include "host/real_clock.h"
#include "pc/door_machine.h"
#include "pc/host_path.h"
#include "pc/machine.h"

namespace cli {

// Supplies a real clock and a fresh machine; run_check_on does the work on whatever machine it is
// given. The clock is declared first and so outlives the machine.
int run_check(const Options& opt) {
  host::RealClock clock;
  pc::Machine machine(clock);
  return run_check_on(machine, opt);
}

int run_check_on(pc::Machine& machine, const Options& opt, const SimLine& sim_line, const SimLine& gsm_sim_line) {
  pc::bind_door_machine(machine);
  std::string error;
  if (!cli::map_drives(opt, machine.files(), &error)) {
    std::fprintf(stderr, "ringbak: %s\n", error.c_str());
    return 2;
  }
  // The readers end the program only where the check has looked first.
  machine.set_exit_handler([](int code) {
    std::fflush(stdout);
    std::fprintf(stderr, "ringbak: the check ended early (exit %d)\n", code & 0xFF);
    std::_Exit(1);
  });

  CheckRun run(machine, opt);
  run.sim_line = sim_line;
  run.gsm_sim_line = gsm_sim_line;
  run.policy_path = pc::absolute_host_path(policy_path(opt, machine.files(), &run.policy_named));
  if (policy::load_policy(run.policy_path, run.policy_named, &run.policy, &run.policy_error))
    run.policy_error.clear();
  else
    run.policy = policy::Policy{};
  if (check_configuration(run)) {
    check_config_values(run);
    check_drop_file(run);
    check_access(run);
    check_display_files(run);
    check_policy(run);
    check_line(run);
    check_gsm(run);
    check_run_log(run);
    check_modem_talk(run);
  }
  return print_report(run.report);
}

}  // namespace cli
