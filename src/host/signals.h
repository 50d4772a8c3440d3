// Signals, and what the program puts back before it ends or stops.
//
// Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL) remove the lock
// files and restore the terminal from inside the handler, with write(2) of a
// saved reset string and tcsetattr of the saved mode, then die by the same
// signal with the default action.
//
// Termination signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR) are handed to the
// machine when one listens on termination_fd(), so that the program ends
// through its ordinary exit path; the process still ends with the signal's
// status (without a core dump: the exit was orderly). More signals before the
// machine has taken the first change nothing; one that comes once the exit
// path runs, or the same signal again by itself when the exit path has not
// ended the program within kTerminationGrace, ends it at once from the
// handler: lock files removed, the closing line a signal end was to write
// written if it was not yet (prepare_closing_line), the terminal put back.
// Without a listener they act at once like crash signals.
//
// SIGHUP from the kernel, while a line on the door's controlling terminal is
// watched (watch_for_hangup), is that terminal being hung up: the line is
// asked, in the main line, and takes it as its end (a lost carrier), once
// however many come; when no watched line was hung up it is a termination.
//
// SIGPIPE and SIGXFSZ are ignored, so a write to a closed pipe or past the
// file size limit fails as an error the writer reports. SIGTSTP puts the
// terminal back before the program stops; SIGCONT draws it again.
#pragma once

#include <termios.h>

#include <functional>
#include <string_view>

#include "pc/machine.h"

namespace host {

// How long the ordinary exit path has after a termination signal.
constexpr pc::Nanos kTerminationGrace = 700 * pc::kMillisecond;

// Handlers are installed only where the disposition is still the default, so
// that a choice made elsewhere (SIG_IGN for SIGHUP under nohup) stands.
// Idempotent. Also counts SIGWINCH.
void install_signal_handlers();
// In a child about to exec another program: SIGPIPE and SIGXFSZ as they
// were before install_signal_handlers() ignored them.
void reset_signals_for_child();

// What the handlers put back: `reset` written to out_fd (cut at 255 bytes),
// and the terminal mode of mode_fd. Each part is kept until cleared.
void set_crash_reset(int out_fd, std::string_view reset);
void clear_crash_reset();
void set_crash_mode(int mode_fd, const termios& mode);
void clear_crash_mode();
// Does what a handler would do, once; async-signal-safe.
void crash_restore_now();
// Something a handler does before the process dies of a signal (removing
// lock files that name this process, writing a prepared closing line), also
// run at exit. `fn` must be async-signal-safe. Up to eight.
void add_hard_end_action(void (*fn)());

// The read end of the pipe the handlers write to (-1 before install).
int termination_fd();
// Someone polls termination_fd (a Terminal on the machine's host descriptors).
void set_termination_listener(bool listening);
// The termination signal waiting (draining the pipe), or 0.
int take_termination_signal();
// From here on the process ends by `sig` once it exits: std::exit, or a return
// from main, re-raises it with the default action.
void end_by_signal_at_exit(int sig);
// A termination signal is ending the program: the exit path sends what it
// can at once and waits for nothing.
bool ending_by_signal();

// Installs the handlers and hands the signals to `m`: a termination runs
// the exit path with code 128 + the signal, then the process dies by it (a
// signal during an exit already under way only hurries it). Returns the
// host descriptor's id for stop_listening_for_termination (0: not possible).
// Main calls this when there is no Terminal (headless); a Terminal does it itself.
int listen_for_termination(pc::Machine& m);
void stop_listening_for_termination(pc::Machine& m, int id);
// For a wait that blocks outside the machine (a network port's greeting):
// a termination signal that came meanwhile is taken now, as the machine's
// host descriptors would have taken it, and the run ends. Nothing happens
// when nobody listens for termination.
void take_termination_now(pc::Machine& m);

// A line on the door's controlling terminal. At the kernel's SIGHUP,
// `hung_up` is called in the main line: it returns whether its terminal was
// hung up (and takes that as the line's end). Returns an id for
// stop_watching_for_hangup.
int watch_for_hangup(std::function<bool()> hung_up);
void stop_watching_for_hangup(int id);

// What the terminal does before the program stops (SIGTSTP) and when it goes
// on (after its own stop, or SIGCONT after any). Empty functions: nothing.
void set_stop_handlers(std::function<void()> before_stop, std::function<void()> after_continue);

// True once per batch of SIGWINCH.
bool take_window_change();

}  // namespace host
