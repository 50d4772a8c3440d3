// Picks the bridges from the command line, builds the machine and starts the door.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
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

struct ComSpec {
  std::uint16_t base;
  int irq;
  std::string line;
  bool given = false;
};

void usage(FILE* out) {
  std::fprintf(out,
               "usage: ringbak [options] [CONFIG]\n"
               "\n"
               "Runs the callback door. CONFIG is the configuration file (RINGBAK.CNF in the\n"
               "current directory when not given).\n"
               "\n"
               "options:\n"
               "  --com1=LINE ... --com4=LINE  what stands behind the port:\n"
               "        /dev/ttyS0, /dev/ttyUSB0, a pty   a serial device (taken with a UUCP lock)\n"
               "        fd:N                              an inherited descriptor (fd:0: the modem\n"
               "                                          tty the BBS started the door on)\n"
               "        rfc2217://HOST:PORT               a network serial port (ser2net and the like)\n"
               "        sim                               the simulated modem with a scripted caller\n"
               "      defaults: /dev/ttyS0 and /dev/ttyS1 for COM1 and COM2; COM3 and COM4 exist\n"
               "      only when given, at the base address and IRQ of the configuration\n"
               "  --drive X=DIR   host folder of DOS drive X (C: is / unless mapped)\n"
               "  --headless      no local display (automatic when standard input is not a terminal)\n"
               "  --help          this text\n"
               "  --version       the version\n"
               "\n"
               "sysop keys (and what any terminal can send instead):\n%s",
               host::key_help_text().c_str());
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ComSpec coms[4] = {{0x3F8, 4, "/dev/ttyS0"}, {0x2F8, 3, "/dev/ttyS1"},
                     {0x3E8, 4, "/dev/ttyS2"}, {0x2E8, 3, "/dev/ttyS3"}};
  std::vector<std::pair<char, std::string>> drives;
  bool headless = false;
  std::vector<char*> door_args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
      std::printf("ringbak %s\n", RINGBAK_VERSION);
      return 0;
    }
    if (std::strcmp(a, "--headless") == 0) {
      headless = true;
    } else if (starts_with(a, "--com") && a[5] >= '1' && a[5] <= '4' && a[6] == '=') {
      ComSpec& c = coms[a[5] - '1'];
      c.line = a + 7;
      c.given = true;
    } else if (std::strcmp(a, "--drive") == 0 || starts_with(a, "--drive=")) {
      const char* v = a[7] == '=' ? a + 8 : (i + 1 < argc ? argv[++i] : "");
      if (!((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')) || v[1] != '=') {
        std::fprintf(stderr, "ringbak: --drive wants X=DIR, not '%s'\n", v);
        return 2;
      }
      drives.emplace_back(v[0], v + 2);
    } else if (a[0] == '-' && a[1] == '-') {
      std::fprintf(stderr, "ringbak: unknown option %s (see --help)\n", a);
      return 2;
    } else {
      door_args.push_back(argv[i]);
    }
  }
  door_args.push_back(nullptr);

  host::RealClock clock;
  pc::Machine machine(clock);
  for (const auto& [letter, dir] : drives) {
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
    const char* path = door_args.size() > 2 ? door_args[1] : "RINGBAK.CNF";
    pc::DosFile* f = read_port_settings(path);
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
