#include "cli/run.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/flow.h"
#include "app/number_check.h"
#include "cli/record_commands.h"
#include "demo/demo.h"
#include "door/outcome.h"
#include "host/key_decoder.h"
#include "host/line_factory.h"
#include "host/line_name.h"
#include "host/real_clock.h"
#include "host/run_log_sink.h"
#include "host/shell_pty.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "host/trace_file.h"
#include "host/uucp_lock.h"
#include "pc/door_machine.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/run_log.h"
#include "pc/serial_line.h"
#include "pc/trace.h"
#include "pc/uart.h"
#include "policy/policy_file.h"
#include "serial/com_ports.h"

namespace cli {

int run_door(const Options& opt, char* program) {
  host::RealClock clock;
  pc::Machine machine(clock);
  return run_door_on(machine, opt, program, [](int code) { std::exit(code & 0xFF); });
}

int run_door_on(pc::Machine& machine, const Options& opt, char* program,
                const std::function<void(int)>& end) {
  pc::bind_door_machine(machine);
  struct ComSpec {
    std::uint16_t base;
    int irq;
    std::string line;
    bool given;
    host::LineName name;
  } coms[kComPorts];
  for (int i = 0; i < kComPorts; ++i) {
    coms[i] = {kComAddresses[i].base, kComAddresses[i].irq, opt.com[i].line, opt.com[i].given, {}};
    // The command line has checked it; a name that does not parse is
    // refused when the port is opened.
    host::parse_line_name(coms[i].line, &coms[i].name, nullptr);
  }
  bool headless = opt.headless;
  std::vector<char*> door_args{program};
  if (opt.config_given) door_args.push_back(const_cast<char*>(opt.config.c_str()));
  door_args.push_back(nullptr);

  // The operator's words never go down the caller's line.
  host::OperatorNotices notices;
  {
    std::vector<std::string> names;
    for (int i = 0; i < kComPorts; ++i)
      if (i < kFixedComPorts || coms[i].given) names.push_back(coms[i].line);
    notices.set_stderr_allowed(!host::stderr_is_a_line(names));
  }

  std::string error;
  if (!map_drives(opt, machine.files(), &error)) {
    notices.say(error);
    return 2;
  }
  // Asked for on the command line: a file that cannot be had is a bad one.
  std::unique_ptr<pc::TraceSink> trace_file;
  std::unique_ptr<pc::Trace> trace;
  if (!opt.trace.empty()) {
    trace_file = host::open_trace_file(opt.trace, &error, [&](const std::string& w) {
      notices.say(w);
      machine.record().note(w);
    });
    if (!trace_file) {
      notices.say(error);
      return 2;
    }
    trace = std::make_unique<pc::Trace>(machine, *trace_file);
    machine.set_trace(trace.get());
  }
  // Opened before anything is drawn, so that its warning is read first.
  const std::unique_ptr<pc::RecordSink> run_log =
      host::open_run_log(opt.log, [&notices](const std::string& w) { notices.say(w); });
  machine.record().set_sink(run_log.get());
  begin_run_log();
  if (!opt.ignored.empty()) {
    std::string extra = "arguments after the configuration file ignored:";
    for (const std::string& a : opt.ignored) extra += " " + pc::quote_field(a);
    machine.record().note(extra);
  }
  // A lock folder that takes no locks is said once, to the operator and in the log.
  host::set_uucp_lock_warning_sink([&](const std::string& w) {
    notices.say(w);
    machine.record().note(w);
  });
  machine.record().set_verified_exit(opt.verified_exit);
  std::vector<std::unique_ptr<pc::SerialLine>> lines;
  machine.set_exit_handler([&](int code) {
    // The terminal is back as it was: now the reason can be read.
    notices.flush(machine.record().summary());
    lines.clear();
    end(code);
  });
  machine.set_stderr_writer([&notices](const std::string& line) { notices.say(line); });

  // The callback policy is read before anything is drawn: a fault in it is
  // the run's one line, naming the file and the line, and the door does not
  // start.
  {
    bool named = false;
    const std::string path = policy_path(opt, machine.files(), &named);
    policy::Policy policy;
    if (!policy::load_policy(path, named, &policy, &error)) {
      install_run_account();
      log_outcome(Outcome::error, error.c_str());
      machine.exit(1);
    }
    set_callback_policy(policy, opt.verified_level);
  }

  // The modem on standard input means there is no local console on it.
  for (const ComSpec& c : coms)
    if (c.given && c.name.kind == host::LineName::Kind::descriptor && c.name.fd == 0) headless = true;
  std::unique_ptr<host::Terminal> terminal;
  if (!headless && host::stdin_is_terminal()) {
    terminal = std::make_unique<host::Terminal>(machine);
    if (terminal->display()) {
      machine.set_display(terminal->display());
      notices.set_holding(true);  // until the terminal is put back
    }
  } else {
    host::listen_for_termination(machine);
  }
  machine.set_shell_runner(host::make_shell_runner(machine));

  // COM3 and COM4 sit where the configuration says the door will look for them.
  if (coms[2].given || coms[3].given) {
    pc::DosFile* f = read_port_settings(opt.config.c_str());
    pc::dos_fclose(f);
    for (int i = kFixedComPorts; i < kComPorts; ++i) {
      coms[i].base = port_settings.base;
      coms[i].irq = port_settings.irq;
    }
  }

  // Lines are opened only when the door touches the port, so a local run never
  // takes a device.
  std::vector<std::unique_ptr<pc::ComPort>> ports;
  std::unique_ptr<sim::DemoLine> demo;
  for (int i = 0; i < kComPorts; ++i) {
    ComSpec& c = coms[i];
    if (i >= kFixedComPorts && !c.given) continue;
    if (!com_irq_usable(c.irq)) continue;
    auto port = std::make_unique<pc::ComPort>(machine, c.base, c.irq);
    const std::string spec = c.line;
    const bool simulated = c.name.kind == host::LineName::Kind::sim;
    port->set_open_hook([&, spec, simulated]() -> pc::SerialLine* {
      if (simulated) {
        demo = std::make_unique<sim::DemoLine>(machine);
        machine.record().set_line_name(spec);
        return &demo->modem();
      }
      std::string err;
      auto line = host::open_line(machine, spec, &err);
      if (!line) {
        machine.record().line_trouble(err);
        return nullptr;
      }
      machine.record().set_line_name(spec);
      lines.push_back(std::move(line));
      return lines.back().get();
    });
    ports.push_back(std::move(port));
  }
  // What the UART still holds goes out before the line is closed, as the chip
  // would go on sending after the program ends.
  const pc::Hook drain = machine.add_exit_hook([&](int) {
    for (auto& p : ports)
      if (p->line()) p->drain_tx(host::ending_by_signal() ? 0 : 2 * pc::kSecond);
  });
  ringbak_main(static_cast<int>(door_args.size() - 1), door_args.data());
}

}  // namespace cli
