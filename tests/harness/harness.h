// Whole runs of door code in a forked child on a simulated machine, observed
// through a transcript sent back over a pipe. A crash or hang in the door
// fails that run alone, bounded in virtual and in real time.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/video.h"
#include "sim/caller_terminal.h"
#include "sim/hayes_modem.h"
#include "sim/script.h"

namespace pc {
class ComPort;
}

namespace harness {

// Built with the sanitizers, whose runtime checks a type the first time it
// meets it through a descriptor of its own: a test that leaves the process
// no descriptor cannot run so.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct Options {
  // Files of the BBS folder (a fresh temporary folder, the child's current
  // directory): relative path -> content.
  std::map<std::string, std::string> files;
  // Files to read back after the run (relative paths).
  std::vector<std::string> collect;
  // Virtual start date and time.
  int year = 2026, month = 12, day = 24, hour = 14, minute = 0, second = 0;
  pc::Nanos virtual_limit = 3 * 3600 * pc::kSecond;
  int real_seconds = 30;
  bool port_log = false;
  // Off, the machine wakes at every tick whatever deadline the door gives.
  bool deadline_sleep = true;
  // A COM port (1 to 4) with the simulated modem behind it, 0 for none. COM3
  // and COM4 sit at com_base and com_irq.
  int com = 0;
  std::uint16_t com_base = 0x3E8;
  int com_irq = 4;
  sim::ModemQuirks quirks;
  // The caller is on line when the door starts (the BBS handed over the call).
  bool caller_online = true;
  std::uint32_t caller_rate = 2400;
  bool monochrome = false;
  // Keep every row of the local text area seen while the door waited, so that
  // a test can look at text a later clear screen took away.
  bool watch_local = false;
  // --verified-exit.
  int verified_exit = 0;
  // The run log: kept in memory for the transcript, or, when a path is given,
  // written there by the program's own file log (and not kept).
  std::string log_file;
};

// What the child can reach while it runs.
struct World {
  pc::Machine& machine;
  sim::HayesModem* modem = nullptr;     // when Options::com is set
  pc::ComPort* port = nullptr;
  sim::CallerTerminal* caller = nullptr;  // the caller's terminal at the far end
  sim::Script* script = nullptr;        // what the people do, in order
  // Run at the end of the run, once the UART's last bytes have gone and
  // before the devices are read (a far end takes what is still on its way).
  std::vector<std::function<void()>> at_end{};
  // Keys for the local keyboard at a virtual time from the start of the run.
  void key_at(pc::Nanos t, std::uint8_t scan, std::uint8_t ch);
  void keys_at(pc::Nanos t, const std::string& text);
  // When the local screen (rows 0-22) shows `text`, type `keys` at the console.
  void on_local_screen(const std::string& text, const std::string& keys);
  // The machine's idle and exit hooks for the whole run.
  void on_idle(std::function<bool()> fn) { hooks.push_back(machine.add_idle_hook(std::move(fn))); }
  void on_exit(std::function<void(int)> fn) { hooks.push_back(machine.add_exit_hook(std::move(fn))); }
  std::vector<pc::Hook> hooks{};
};

// In the child, before the body: go on as the user "nobody" when running as
// root, so that file permissions bind the door as they bind a sysop's own
// account (root opens every file). The run's folder and the files named are
// handed to that user first. False when it cannot be done.
bool run_unprivileged(const std::vector<std::string>& own_files = {});

// In the child: the run ends as the machine's program end would end it, with
// the transcript sent. For a body whose own wiring ends the program.
[[noreturn]] void end_program(int code);

// Values a child records for the parent to check (e.g. a function's result).
void record(const std::string& key, const std::string& value);
void record(const std::string& key, long long value);

struct Transcript {
  bool exited = false;       // the door ended through program end
  int exit_code = -1;        // the code passed to program end (before the low byte is taken)
  int status = -1;           // the low byte, as DOS and the BBS see it
  bool returned = false;     // the body returned without program end
  std::string failure;       // "virtual time limit", "real time limit", "signal 11", ...
  std::array<pc::Cell, 80 * 25> screen{};
  int cursor_row = 0, cursor_col = 0;
  std::string caller_bytes;              // every byte the caller received
  std::vector<std::string> caller_rows;  // the caller's screen as a terminal renders it
  std::vector<std::string> modem_commands;
  std::vector<pc::Machine::PortIo> port_log;
  std::map<std::string, std::string> files;   // collected files after the run
  std::map<std::string, std::string> values;  // recorded by the child
  std::vector<std::string> local_seen;        // with Options::watch_local
  std::vector<std::string> log;               // the run log's lines, as a file has them
  pc::Nanos virtual_end = 0;

  std::string row(int r) const;          // local screen row, trailing blanks removed
  std::string local_text() const;        // rows 0-24 joined with '\n'
  std::string caller_text() const;       // caller rows joined with '\n'
  std::uint8_t attr(int r, int c) const { return screen[r * 80 + c].attr; }
  long long value(const std::string& key) const;
  bool local_saw(const std::string& text) const;
  // The run log's closing line ("" when there is none), and its fields.
  std::string closing_line() const;
  std::map<std::string, std::string> closing() const;
  std::string log_text() const;          // the log's lines joined with '\n'
};

// The fields of a line of fields (key=value, values bare or in double quotes
// with the log's escapes), from the first key on.
std::map<std::string, std::string> log_fields(const std::string& text);
// The text of the quoted value that begins at `*at` (its opening quote), with
// the log's escapes undone; `*at` moves past its closing quote.
std::string unquote(const std::string& text, std::size_t* at);

// Run `body` in a child with a fresh program state. `setup` runs first in the
// child (scripts, keys); then `body`, typically ringbak_main or a door function.
Transcript run(const Options& opt, const std::function<void(World&)>& setup,
               const std::function<void(World&)>& body);

// The same in two steps, for runs that go on at the same time: start() forks
// the child and returns at once; collect() waits for its transcript.
struct Started {
  pid_t pid = -1;
  int fd = -1;
  int real_seconds = 30;
  std::string failure;
};
Started start(const Options& opt, const std::function<void(World&)>& setup,
              const std::function<void(World&)>& body);
Transcript collect(Started& started);

// Runs `count` runs, `jobs` of them at a time, and hands each transcript to
// `done` in the order of the runs (0 first). When `done` returns false no
// further run is started, and those still going are ended and dropped.
void run_each(std::size_t count, const std::function<Started(std::size_t)>& start_run,
              const std::function<bool(std::size_t, const Transcript&)>& done, int jobs = 4);

}  // namespace harness
