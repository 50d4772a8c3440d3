// Signals that end the program, and what they put back on the sysop's terminal
// first.
//
// Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL, SIGQUIT) restore the
// terminal from inside the handler, with write(2) of a saved reset string and
// tcsetattr of the saved mode, then die by the same signal with the default
// action. Termination signals (SIGTERM, SIGHUP, SIGINT) are handed to the
// machine when one listens on termination_fd(), so that the program ends
// through its ordinary exit path; the process still ends with the signal's
// status. Without a listener, or at a second signal, they act at once like
// crash signals. The signal comes again by itself when the ordinary exit has
// not ended the program within kTerminationGrace: whatever the door was
// doing, it ends within a second of a termination signal.
#pragma once

#include <termios.h>

#include <string_view>

#include "pc/machine.h"

namespace host {

// How long the ordinary exit path has after a termination signal.
constexpr pc::Nanos kTerminationGrace = 700 * pc::kMillisecond;

// Handlers are installed only where the disposition is still the default, so
// that a choice made elsewhere (SIG_IGN for SIGHUP under nohup) stands.
// Idempotent. Also counts SIGWINCH.
// SIGPIPE and SIGXFSZ are ignored, so a write to a closed pipe or past the
// file size limit fails as an error the writer reports.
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
// Something a handler does before the process dies of a signal, after the
// terminal is put back (removing lock files that name this process, writing
// a prepared closing line). `fn` must be async-signal-safe. Up to eight.
void add_hard_end_action(void (*fn)());

// The read end of the pipe termination handlers write to (-1 before install).
int termination_fd();
// Someone polls termination_fd (a Terminal on the machine's host descriptors).
void set_termination_listener(bool listening);
// The signal waiting on the pipe (draining it), or 0.
int take_termination_signal();
// From here on the process ends by `sig` once it exits: std::exit, or a return
// from main, re-raises it with the default action.
void end_by_signal_at_exit(int sig);
// A termination signal is ending the program: the exit path sends what it
// can at once and waits for nothing.
bool ending_by_signal();

// Installs the handlers and hands termination signals to `m`: the exit path
// runs with code 128 + the signal, then the process dies by it. Returns the
// host descriptor's id for stop_listening_for_termination (0: not possible).
// Main calls this when there is no Terminal (headless); a Terminal does it itself.
int listen_for_termination(pc::Machine& m);
void stop_listening_for_termination(pc::Machine& m, int id);

// True once per batch of SIGWINCH.
bool take_window_change();

}  // namespace host
