// Picks the bridges from the command line, builds the machine and starts the door.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "cli/check.h"
#include "cli/options.h"
#include "host/key_decoder.h"
#include "host/line_factory.h"
#include "host/real_clock.h"
#include "host/shell_pty.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "pc/uart.h"
#include "sim/demo.h"

#ifndef RINGBAK_VERSION
#define RINGBAK_VERSION "1.1"
#endif

namespace {

constexpr std::uint16_t kComBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kComIrq[4] = {4, 3, 4, 3};

}  // namespace

int main(int argc, char** argv) {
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
    case cli::Options::Action::run:
      break;
  }
  struct ComSpec {
    std::uint16_t base;
    int irq;
    std::string line;
    bool given;
  } coms[4];
  for (int i = 0; i < 4; ++i) coms[i] = {kComBase[i], kComIrq[i], opt.com[i].line, opt.com[i].given};
  bool headless = opt.headless;
  std::vector<char*> door_args{argv[0]};
  if (opt.config_given) door_args.push_back(const_cast<char*>(opt.config.c_str()));
  door_args.push_back(nullptr);

  host::RealClock clock;
  pc::Machine machine(clock);
  for (const auto& [letter, dir] : opt.drives) {
    if (!machine.files().map_drive(letter, dir)) {
      std::fprintf(stderr, "ringbak: cannot map drive %c: to %s\n", letter, dir.c_str());
      return 2;
    }
  }

  // The modem on standard input means there is no local console on it.
  for (const ComSpec& c : coms)
    if (c.given && c.line == "fd:0") headless = true;
  std::unique_ptr<host::Terminal> terminal;
  if (!headless && host::stdin_is_terminal()) {
    terminal = std::make_unique<host::Terminal>(machine);
    if (terminal->display()) machine.set_display(terminal->display());
  } else {
    host::listen_for_termination(machine);
  }
  machine.set_shell_runner(host::make_shell_runner());

  // COM3 and COM4 sit where the configuration says the door will look for them.
  if (coms[2].given || coms[3].given) {
    pc::DosFile* f = read_port_settings(opt.config.c_str());
    pc::dos_fclose(f);
    for (int i = 2; i < 4; ++i) {
      coms[i].base = port_settings.base;
      coms[i].irq = port_settings.irq;
    }
  }

  // Lines are opened only when the door touches the port, so a local run never
  // takes a device.
  std::vector<std::unique_ptr<pc::ComPort>> ports;
  std::vector<std::unique_ptr<pc::SerialLine>> lines;
  std::unique_ptr<sim::DemoLine> demo;
  std::string line_error;
  for (int i = 0; i < 4; ++i) {
    ComSpec& c = coms[i];
    if (i >= 2 && !c.given) continue;
    if (c.irq < 2 || c.irq > 7) continue;
    auto port = std::make_unique<pc::ComPort>(machine, c.base, c.irq);
    const std::string spec = c.line;
    const int n = i + 1;
    port->set_open_hook([&, spec, n]() -> pc::SerialLine* {
      if (spec == "sim") {
        demo = std::make_unique<sim::DemoLine>(machine);
        return &demo->modem();
      }
      std::string err;
      auto line = host::open_line(spec, &err);
      if (!line) {
        line_error = "COM" + std::to_string(n) + " (" + spec + "): " + err;
        return nullptr;
      }
      lines.push_back(std::move(line));
      return lines.back().get();
    });
    ports.push_back(std::move(port));
  }
  // What the UART still holds goes out before the line is closed, as the chip
  // would go on sending after the program ends.
  machine.add_exit_hook([&](int) {
    for (auto& p : ports)
      if (p->line()) p->drain_tx(2 * pc::kSecond);
  });
  machine.set_exit_handler([&](int code) {
    if (!line_error.empty()) std::fprintf(stderr, "ringbak: %s\n", line_error.c_str());
    lines.clear();
    std::exit(code & 0xFF);
  });

  ringbak_main(static_cast<int>(door_args.size() - 1), door_args.data());
}
