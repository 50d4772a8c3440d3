// A termination signal to the ringbak program itself, caught in the middle
// of something: a long display file on a terminal that is read and on one
// that is not, sending to a line nobody reads, connecting to a network serial
// port that never answers, waiting ticks for a passkey, running the sysop's
// shell. Timed from kill() to the parent reaping it; and whether its own
// exit path ended it (the run log's closing line names the signal) or the
// signal's second coming after the grace did.
//
//   bench_signal RINGBAK [RUNS]
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "scenarios/signalled_doors.h"

namespace {

using signalled_doors::Doing;

struct Case {
  const char* what;
  Doing doing;
};

constexpr Case kCases[] = {
    {"a long display file", Doing::long_display},
    {"a long display file on a terminal nobody reads", Doing::long_display_unread},
    {"sending to a line nobody reads", Doing::line_nobody_reads},
    {"a network serial port that never answers", Doing::silent_network_port},
    {"waiting ticks for the passkey", Doing::passkey_wait},
    {"the sysop's shell", Doing::sysop_shell},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_signal RINGBAK [RUNS]\n");
    return 2;
  }
  // The door runs in a folder of its own.
  const std::string binary = std::filesystem::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  bool ok = true;
  for (const Case& c : kCases) {
    std::vector<double> ms;
    int closed = 0;
    std::string failure;
    for (int i = 0; i < runs && failure.empty(); ++i) {
      const signalled_doors::Situation s(c.doing);
      signalled_doors::Door door;
      if (!door.start(binary, s)) {
        failure = "not started";
        break;
      }
      failure = door.reach(s);
      if (!failure.empty()) break;
      door.send(SIGTERM);
      failure = door.ended(s.read_console);
      if (!failure.empty()) break;
      ms.push_back(door.end_ms());
      if (door.log().find("reason=\"ended by SIGTERM\"") != std::string::npos) ++closed;
    }
    const std::string name = std::string("SIGTERM to end, ") + c.what;
    if (!failure.empty()) {
      bench::figure(false, name.c_str(), "< 1 s", "%s", failure.c_str());
      ok = false;
      continue;
    }
    const double worst = *std::max_element(ms.begin(), ms.end());
    bench::figure(worst < 1000, name.c_str(), "< 1 s",
                  "median %.1f ms, worst %.1f ms of %d runs; the exit path's own closing line in %d of %d",
                  bench::percentile(ms, 0.5), worst, runs, closed, runs);
  }
  return ok ? 0 : 1;
}
