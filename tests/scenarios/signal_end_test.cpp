// The program ends by SIGTERM or SIGHUP at once whatever it is doing: running
// a long display file, sending to a line nobody reads, connecting to a
// network serial port that never answers, waiting ticks for a passkey,
// running the sysop's shell. Each case is seen twice. In-process on the
// virtual clock, the program's own command line and wiring: the signal is
// heard at the door's next wait, the exit path waits on nothing, and the run
// log says why. The real program: it dies of the signal, as the BBS that
// started it sees, and leaves no lock behind. How long the real program
// takes is the benchmark's (bench_signal).
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/program.h"
#include "host/signals.h"
#include "host/uucp_lock.h"
#include "scenarios/signalled_doors.h"

namespace {

using signalled_doors::Doing;
using signalled_doors::Situation;

struct Case {
  const char* name;
  Doing doing;
  int sig;
  // The virtual clock hears the host when the door waits on the machine's
  // clock. A door that never waits (a display file going out) or waits on
  // the real clock outside the machine (a network port's greeting) is the
  // real program's alone.
  bool on_the_machines_clock = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " by SIG" << ::sigabbrev_np(c.sig); }

const Case kCases[] = {
    {"LongDisplayFile", Doing::long_display, SIGTERM, false},
    {"LongDisplayFileOnATerminalNobodyReads", Doing::long_display_unread, SIGTERM, false},
    {"SendingToALineNobodyReads", Doing::line_nobody_reads, SIGTERM},
    {"SendingToALineNobodyReads", Doing::line_nobody_reads, SIGHUP},
    {"NetworkSerialPortThatNeverAnswers", Doing::silent_network_port, SIGTERM, false},
    {"WaitingTicksForThePasskey", Doing::passkey_wait, SIGHUP},
    {"SysopShellRunning", Doing::sysop_shell, SIGTERM},
};

std::vector<Case> machine_clock_cases() {
  std::vector<Case> v;
  for (const Case& c : kCases)
    if (c.on_the_machines_clock) v.push_back(c);
  return v;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.name) + "By" + ::sigabbrev_np(info.param.sig);
}

std::string signal_name(int sig) { return std::string("SIG") + ::sigabbrev_np(sig); }

// --- in-process, on the virtual clock

// The run, with the signal raised in it once the door is there; the virtual
// time it came at is the value "signalled_at".
harness::Transcript run_in_process(const Situation& s, int sig) {
  harness::Options opt;
  opt.files = s.files;
  opt.collect = {"RINGBAK.LOG"};
  return harness::run(
      opt,
      [&s, sig](harness::World& w) {
        Situation::shell_environment();
        harness::Console* con = nullptr;
        if (s.console) {
          con = new harness::Console(w.machine, 25, 80);  // lives as long as the child
        } else {
          harness::keep_stderr(w);
        }
        const auto shows = [con](const char* text) {
          return [con, text] { return con->output().find(text) != std::string::npos; };
        };
        for (const auto& [shown, keys] : s.steps)
          if (keys) w.script->when(shows(shown)).run([con, k = keys] { con->type(k); });
        const char* there = s.steps.empty() ? nullptr : s.steps.back().first;
        w.script->when([&s, shows, there] { return (!there || shows(there)()) && s.held_by(::getpid()); })
            .run([&w, sig] {
              harness::record("signalled_at", w.machine.now());
              ::raise(sig);
              // The exit path the signal starts ends the run in virtual time.
              // The handler also has the signal come again after its grace on
              // the real clock, which here would only race that path: blocked,
              // it stays away.
              sigset_t set;
              sigemptyset(&set);
              sigaddset(&set, sig);
              ::sigprocmask(SIG_BLOCK, &set, nullptr);
            });
      },
      [&s](harness::World& w) { harness::run_program(w, s.args); });
}

class SignalOnTheVirtualClock : public ::testing::TestWithParam<Case> {};

TEST_P(SignalOnTheVirtualClock, TheExitPathWaitsOnNothing) {
  const Case& c = GetParam();
  const Situation s(c.doing);
  ASSERT_TRUE(s.ok());
  const harness::Transcript t = run_in_process(s, c.sig);
  ASSERT_TRUE(t.values.count("signalled_at")) << t.failure << "\n" << t.local_text();
  EXPECT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.exit_code, 128 + c.sig);
  // Whatever the door was waiting for, it does not wait it out, nor the
  // line: on the virtual clock the door's own waits are all the time there is.
  EXPECT_LT(t.virtual_end - t.value("signalled_at"), host::kTerminationGrace);
  const auto log = t.files.find("RINGBAK.LOG");
  ASSERT_NE(log, t.files.end());
  const auto at = log->second.rfind(": end outcome=");
  ASSERT_NE(at, std::string::npos) << log->second;
  const auto f = harness::log_fields(log->second.substr(at + 6));
  EXPECT_EQ(f.at("outcome"), "error");
  EXPECT_EQ(f.at("reason"), "ended by " + signal_name(c.sig));
  if (!s.line.empty()) {
    const host::UucpLockStatus lock = host::uucp_lock_status(s.line);
    EXPECT_FALSE(lock.present) << "lock left behind: " << lock.path;
  }
}

INSTANTIATE_TEST_SUITE_P(SignalEnd, SignalOnTheVirtualClock, ::testing::ValuesIn(machine_clock_cases()),
                         case_name);

// --- the real program

class SignalToTheRealProgram : public ::testing::TestWithParam<Case> {};

TEST_P(SignalToTheRealProgram, DiesOfTheSignal) {
  const Case& c = GetParam();
  const Situation s(c.doing);
  ASSERT_TRUE(s.ok());
  signalled_doors::Door door;
  ASSERT_TRUE(door.start(RINGBAK_BINARY, s));
  const std::string stuck = door.reach(s);
  ASSERT_EQ(stuck, "") << door.seen();
  door.send(c.sig);
  EXPECT_EQ(door.ended(s.read_console), "");
  // It says why, even where it waited outside the machine's clock: the
  // signal cut the wait short rather than the grace ending the program.
  const std::string log = door.log();
  const auto at = log.rfind(": end outcome=");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(harness::log_fields(log.substr(at + 6)).at("reason"), "ended by " + signal_name(c.sig));
  if (!s.line.empty()) {
    const host::UucpLockStatus lock = host::uucp_lock_status(s.line);
    EXPECT_FALSE(lock.present) << "lock left behind: " << lock.path;
  }
}

INSTANTIATE_TEST_SUITE_P(SignalEnd, SignalToTheRealProgram, ::testing::ValuesIn(kCases), case_name);

}  // namespace
