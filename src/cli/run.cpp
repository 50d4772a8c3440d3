#include "cli/run.h"

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/flow.h"
#include "app/number_check.h"
#include "app/text_code.h"
#include "cli/caller_line.h"
#include "cli/record_commands.h"
#include "demo/demo.h"
#include "demo/telnet_demo.h"
#include "door/door32.h"
#include "door/outcome.h"
#include "host/key_decoder.h"
#include "host/line_factory.h"
#include "host/line_name.h"
#include "host/real_clock.h"
#include "host/run_log_sink.h"
#include "host/shell_pty.h"
#include "host/signals.h"
#include "host/telnet_line.h"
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
#include "sim/gsm_modem.h"
#include "sim/lent_line.h"

namespace cli {

int run_door(const Options& opt, char* program) {
  host::RealClock clock;
  pc::Machine machine(clock);
  return run_door_on(machine, opt, program, [](int code) { std::exit(code & 0xFF); });
}

namespace {

// Whether descriptor `fd` is open now: one the BBS handed over, taken before
// the door opens any of its own.
bool descriptor_open(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) >= 0; }

}  // namespace

int run_door_on(pc::Machine& machine, const Options& opt, char* program,
                const std::function<void(int)>& end, const RunHooks& hooks) {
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
  // How DOOR32.SYS hands the caller over is known before anything is drawn
  // or opened: the caller may be on standard input, and a descriptor it
  // names must be one the BBS handed over, not one the door opens later.
  Door32Connection handed;
  if (peek_port_settings(opt.config.c_str()) && choose_drop_file() == DropFileKind::door32_sys)
    handed = peek_door32_connection();
  const int handed_fd = handed.handle > 0 ? static_cast<int>(handed.handle) : 0;
  const bool handed_open = handed.read && descriptor_open(handed_fd);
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
  // Held until the caller's line is known: standard error may be it.
  notices.set_holding(true);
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
  policy::Policy policy;
  {
    bool named = false;
    const std::string path = policy_path(opt, machine.files(), &named);
    if (!policy::load_policy(path, named, &policy, &error)) {
      install_run_account();
      log_outcome(Outcome::error, error.c_str());
      machine.exit(1);
    }
    set_callback_policy(policy, opt.verified_level);
  }

  // COM1 behind DOOR32.SYS: the caller's connection as the BBS handed it
  // over, unless --com1 names the line.
  const CallerLine caller = caller_line(opt, policy, handed);
  set_door32_rules(time_left_unit(policy), opt.com[0].given || policy.telnet.caller_on_stdin);
  if (caller.derived) {
    coms[0].line = caller.line;
    coms[0].name = {};
    host::parse_line_name(coms[0].line, &coms[0].name, nullptr);
  }
  if (caller.door32 && caller.conn.comm_type == kCommLocal && caller.local && !host::stdin_is_terminal())
    machine.record().note("DOOR32.SYS says local mode (comm type 0) but standard input is no terminal: if the BBS "
                          "passes the caller there, give --com1=fd:0 or set [telnet] caller_on_stdin = yes");
  {
    std::vector<std::string> names;
    for (int i = 0; i < kComPorts; ++i)
      if (i < kFixedComPorts || coms[i].given) names.push_back(coms[i].line);
    notices.set_stderr_allowed(!host::stderr_is_a_line(names));
  }

  // The caller on standard input means there is no local console on it: the
  // sysop's keys are never the caller's.
  for (const ComSpec& c : coms)
    if (c.given && c.name.kind == host::LineName::Kind::descriptor && c.name.fd == 0) headless = true;
  if (caller.caller_on_stdin) headless = true;
  std::unique_ptr<host::Terminal> terminal;
  if (!headless && host::stdin_is_terminal()) {
    terminal = std::make_unique<host::Terminal>(machine);
    if (terminal->display()) machine.set_display(terminal->display());
  } else {
    host::listen_for_termination(machine);
  }
  // Held on until the terminal is put back, when the door's screen has it.
  if (!terminal || !terminal->display()) notices.set_holding(false);

  // The GSM modem that sends codes, on a line of its own: opened for each
  // send, under its lock, and let go again. The simulated one is the run's,
  // so that what it sent stays to be read.
  std::unique_ptr<pc::SerialLine> gsm_sim;
  if (policy.gsm.line == "sim") {
    gsm_sim = hooks.gsm_sim ? hooks.gsm_sim(machine) : std::make_unique<sim::GsmModem>(machine);
    set_gsm_line([&gsm_sim](std::string*, bool*) -> std::unique_ptr<pc::SerialLine> {
      return std::make_unique<sim::LentLine>(*gsm_sim);
    }, "sim");
  } else if (!policy.gsm.line.empty()) {
    const std::string spec = policy.gsm.line;
    set_gsm_line([&machine, spec](std::string* err, bool* in_use) { return host::open_line(machine, spec, err, in_use); },
                 spec);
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
  std::unique_ptr<sim::TelnetDemoLine> telnet_demo;
  for (int i = 0; i < kComPorts; ++i) {
    ComSpec& c = coms[i];
    if (i >= kFixedComPorts && !c.given) continue;
    if (!com_irq_usable(c.irq)) continue;
    auto port = std::make_unique<pc::ComPort>(machine, c.base, c.irq);
    const std::string spec = c.line;
    const host::LineName name = c.name;
    const bool from_drop_file = i == 0 && caller.derived;
    port->set_open_hook([&, spec, name, from_drop_file]() -> pc::SerialLine* {
      // The door opens only the caller's port: whether a modem stands
      // behind it decides how the caller is verified.
      set_caller_line_telnet(name.telnet);
      if (name.kind == host::LineName::Kind::sim && !name.telnet) {
        demo = std::make_unique<sim::DemoLine>(machine);
        machine.record().set_line_name(spec);
        return &demo->modem();
      }
      std::string err;
      std::unique_ptr<pc::SerialLine> line;
      if (name.kind == host::LineName::Kind::sim) {
        telnet_demo = std::make_unique<sim::TelnetDemoLine>(machine, dynamic_cast<const sim::GsmModem*>(gsm_sim.get()));
        if (telnet_demo->door_fd() >= 0) {
          auto telnet = host::TelnetLine::adopt(machine, telnet_demo->door_fd(), &err);
          if (telnet) telnet->set_label(spec);
          line = std::move(telnet);
        } else {
          err = telnet_demo->error();
        }
      } else if (from_drop_file && !handed_open) {
        err = "DOOR32.SYS names descriptor " + std::to_string(handed_fd) +
              " for the caller, and the BBS handed over no such descriptor (" + spec + ")";
      } else {
        line = host::open_line(machine, name, &err);
      }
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
