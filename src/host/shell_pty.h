// The sysop's DOS shell: the host's own shell on a pty, shown through the DOS
// console so that the door's video guard keeps the status rows, fed from the
// BIOS keyboard, while the machine goes on running its devices.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pc/machine.h"

namespace host {

struct ShellOptions {
  // The program to run; empty means shell_program().
  std::string program;
  // Where the shell's output goes, one CP437 byte at a time; empty means the
  // DOS console of the machine.
  std::function<void(std::uint8_t)> output;
  int rows = 23;
  int cols = 80;
};

// The interactive shell to run: $COMSPEC, else $SHELL, else /bin/sh, the
// first that names a program that can be run. Empty when none can.
std::string shell_program();

// The bytes a BIOS key (scan << 8 | char) sends to the shell: characters as
// they are (CP437 above 0x7F as UTF-8), Backspace as the pty's erase
// character, cursor and editing keys as ANSI sequences. Keys with no
// meaning there (function keys) send nothing.
std::string key_to_pty(std::uint16_t key, std::uint8_t erase);

// For Machine::set_shell_runner. The command line is not passed on: the
// shell runs interactively until it exits, and its exit status is returned
// (128 + the signal when a signal ended it), or -1 when it could not start.
pc::ShellRunner make_shell_runner(pc::Machine& m, ShellOptions options = {});

}  // namespace host
