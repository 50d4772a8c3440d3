// Whole local runs on the virtual clock, door start to exit: each run is a
// forked child that builds the machine in a fresh copy of the example BBS,
// types at the local keyboard through a script and runs the door's entry.
// Timed from fork to the child's exit. As in the test harness, the libraries
// a run loads lazily are loaded once in the parent first (harness/warm.h).
//
//   bench_localrun EXAMPLE_DIR [RUNS]
#include <cstdlib>

#include "app/flow.h"
#include "bench_util.h"
#include "harness/warm.h"
#include "pc/dos_files.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "sim/script.h"
#include "sim/virtual_clock.h"

namespace {

struct Step {
  const char* shows;
  const char* keys;
};

struct Kind {
  const char* name;
  std::vector<Step> steps;
};

// What the child tells the parent at its end.
struct Report {
  long long virtual_end;
  bool returned_to_bbs;
};

int g_report_fd = -1;

[[noreturn]] void child_exit(pc::Machine& m, int code) {
  std::string screen;
  for (const pc::Cell& c : m.video().cells()) screen += static_cast<char>(c.ch);
  const Report r{m.now(), screen.find("Returning to") != std::string::npos};
  bench::write_full(g_report_fd, &r, sizeof r);
  _exit(code & 0xFF);
}

// The child: a fresh program state, as a real start is.
[[noreturn]] void door_child(const std::string& dir, const Kind& k, int report_fd) {
  g_report_fd = report_fd;
  if (chdir(dir.c_str()) != 0) _exit(126);
  alarm(10);  // a run that hangs must not hang the benchmark
  sim::VirtualClock clock;
  pc::Machine m(clock);
  pc::bind_door_machine(m);
  if (!m.files().map_drive('C', dir)) _exit(125);
  m.set_time_limit(3 * 3600 * pc::kSecond, 124);
  m.set_exit_handler([&m](int code) { child_exit(m, code); });
  sim::Script script(m);
  for (const Step& s : k.steps) script.when_local_shows(s.shows).press_text(s.keys);
  char arg0[] = "RINGBAK", arg1[] = "RINGBAK.CNF";
  char* argv[] = {arg0, arg1, nullptr};
  ringbak_main(2, argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_localrun EXAMPLE_DIR [RUNS]\n");
    return 2;
  }
  const std::string example = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  harness::warm_libraries();
  const Kind kinds[] = {
      {"local run, callback declined", {{"(Y/n)", "N\r"}}},
      {"local run, full callback",
       {{"(Y/n)", "Y\r"},
        {"number to call:", "2125551234\r"},
        {"To Continue", " "},
        {"Please enter password:", "callback\r"}}},
  };
  for (const Kind& k : kinds) {
    std::vector<double> ms;
    int failed = 0, last_status = 0;
    double virtual_s = 0;
    for (int i = 0; i < runs; ++i) {
      const std::string dir = bench::copy_folder(example);
      if (dir.empty()) {
        ++failed;
        continue;
      }
      int fds[2];
      if (pipe(fds) != 0) return 1;
      std::fflush(nullptr);
      const double t0 = bench::wall_seconds();
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        door_child(dir, k, fds[1]);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      const double t = bench::wall_seconds() - t0;
      close(fds[1]);
      Report r{};
      const bool reported = bench::read_full(fds[0], &r, sizeof r);
      close(fds[0]);
      bench::remove_folder(dir);
      virtual_s = static_cast<double>(r.virtual_end) / 1e9;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !reported || !r.returned_to_bbs) {
        ++failed;
        last_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        continue;
      }
      ms.push_back(t * 1000);
    }
    char name[96];
    std::snprintf(name, sizeof name, "%s, fork to exit", k.name);
    if (failed) {
      bench::figure(false, name, "< 10 ms wall", "%d of %d runs did not get back to the BBS with status 0 (last %d)",
                    failed, runs, last_status);
      continue;
    }
    const double worst = *std::max_element(ms.begin(), ms.end());
    bench::figure(worst < 10, name, "< 10 ms wall", "median %.2f ms, max %.2f ms of %d runs, %.1f s virtual each",
                  bench::percentile(ms, 0.5), worst, runs, virtual_s);
  }
  return 0;
}
