// The whole program in a harness child on the virtual clock: its command line
// read as main reads it, the run wired as on a node, and the sysop's side
// of it: a terminal on a pty of its own, or standard error kept. What only
// the real program shows (the screen on a terminal, the line on standard
// error, the terminal put back) is seen here in milliseconds; the real
// program on the real clock runs in tests/smoke and the signal tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/run.h"
#include "harness/harness.h"
#include "sim/vt_screen.h"

namespace harness {

// The sysop's terminal: a pty whose slave becomes the child's controlling
// terminal and standard streams. The machine reads the master like any host
// descriptor and renders it on a screen of the terminal's size. Made in the
// child (in a run's setup); lives as long as the child.
class Console {
 public:
  Console(pc::Machine& m, int rows, int cols, const char* term = "xterm");
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  sim::VtScreen& screen() { return vt_; }
  // Every byte the terminal got.
  const std::string& output() const { return out_; }
  // Keys typed at the terminal; back when the program can read them.
  void type(std::string_view keys);
  // The window changes size; the kernel tells the program.
  void resize(int rows, int cols);
  // Takes what the program has written so far.
  void read();

 private:
  pc::Machine& m_;
  int master_ = -1;
  int host_id_ = 0;
  sim::VtScreen vt_;
  std::string out_;
};

// In the child: standard input on /dev/null and standard error kept,
// recorded as the value "stderr" when the run ends; standard output goes
// into the same stream with `stdout_too`, else to /dev/null.
void keep_stderr(World& w, bool stdout_too = false);

// Runs `args` (what follows the program's name on its command line) as the
// program's main does, on the child's machine, and ends the run with the
// program's exit status. `hooks.gsm_sim` stands behind "[gsm] line = sim",
// for the run and for --check.
[[noreturn]] void run_program(World& w, const std::vector<std::string>& args, const cli::RunHooks& hooks = {});

}  // namespace harness
