// Idle doors on the real clock: the ringbak program itself, headless, in local
// mode on the example BBS, waiting at the callback question. CPU and wake-ups
// come from /proc over a window, memory from VmRSS (and PSS, which splits the
// shared pages between the doors). A busy-polling child is measured the same
// way for comparison.
//
//   bench_idle RINGBAK EXAMPLE_DIR [SECONDS] [DOORS]
#include <time.h>

#include <cstdlib>

#include "bench_util.h"

namespace {

struct Door {
  pid_t pid = -1;
  std::string dir;
};

Door start_door(const std::string& ringbak, const std::string& example) {
  Door d;
  d.dir = bench::copy_folder(example);
  if (d.dir.empty()) return d;
  d.pid = fork();
  if (d.pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(d.dir.c_str()) != 0) _exit(126);
    execl(ringbak.c_str(), ringbak.c_str(), "--headless", "--drive", "C=.", "RINGBAK.CNF",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return d;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Window {
  bool all_alive = true;
  double cpu_pct = 0;     // of one core, all processes together (utime + stime)
  double fine_pct = -1;   // the same from schedstat, finer than a clock tick (-1: none)
  double wakeups = 0;     // per second, all together
  long long rss_kib = 0;  // at the end, all together
  long long pss_kib = 0;
};

Window measure(const std::vector<pid_t>& pids, double seconds) {
  Window w;
  std::vector<bench::ProcSample> a, b;
  const double t0 = bench::wall_seconds();
  for (pid_t p : pids) a.push_back(bench::sample_proc(p));
  const timespec ts{static_cast<time_t>(seconds),
                    static_cast<long>((seconds - static_cast<double>(static_cast<long>(seconds))) * 1e9)};
  nanosleep(&ts, nullptr);
  for (pid_t p : pids) b.push_back(bench::sample_proc(p));
  const double t = bench::wall_seconds() - t0;
  long long ticks = 0, vol = 0, ns = 0;
  bool have_ns = true;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (!a[i].ok || !b[i].ok || b[i].state == 'Z') {
      w.all_alive = false;
      continue;
    }
    ticks += b[i].cpu_ticks - a[i].cpu_ticks;
    vol += b[i].voluntary - a[i].voluntary;
    if (a[i].cpu_ns < 0 || b[i].cpu_ns < 0) have_ns = false;
    ns += b[i].cpu_ns - a[i].cpu_ns;
    w.rss_kib += b[i].rss_kib;
    w.pss_kib += b[i].pss_kib;
  }
  w.cpu_pct = 100.0 * static_cast<double>(ticks) / bench::clock_ticks_per_second() / t;
  w.wakeups = static_cast<double>(vol) / t;
  if (have_ns) w.fine_pct = 100.0 * static_cast<double>(ns) / 1e9 / t;
  return w;
}

// CPU, wake-ups and memory of `n` doors, in all and for each. Clock ticks
// are what /proc/PID/stat counts, but a process that runs for moments between
// ticks is mostly missed by them; schedstat counts the time itself, so the
// verdict goes by whichever is higher.
void report(const char* name, const Window& w, int n, double seconds) {
  const std::string base = name;
  if (!w.all_alive) {
    bench::figure(false, (base + ", CPU").c_str(), "well under 1% of a core", "a door ended early");
    return;
  }
  const double each = std::max(w.cpu_pct, w.fine_pct) / n;
  const double resolution = 100.0 / bench::clock_ticks_per_second() / seconds;
  char in_all[96] = "";
  if (n > 1) std::snprintf(in_all, sizeof in_all, " in all, %.3f%% each", each);
  if (w.fine_pct < 0)
    bench::figure(each < 1, (base + ", CPU").c_str(), "well under 1% of a core each",
                  "%.2f%% of one core in clock ticks (resolution %.2f%%) over %.0f s, no schedstat",
                  w.cpu_pct, resolution, seconds);
  else
    bench::figure(each < 1, (base + ", CPU").c_str(), "well under 1% of a core each",
                  "%.3f%% of one core%s by schedstat; %.2f%% in clock ticks (resolution %.2f%%) "
                  "over %.0f s",
                  w.fine_pct, in_all, w.cpu_pct, resolution, seconds);
  char wake[64];
  if (n > 1)
    std::snprintf(wake, sizeof wake, "%.0f/s in all, %.1f/s each", w.wakeups, w.wakeups / n);
  else
    std::snprintf(wake, sizeof wake, "%.1f/s", w.wakeups);
  bench::figure(w.wakeups / n <= 20, (base + ", wake-ups").c_str(), "<= ~20/s each", "%s", wake);
  const double rss = static_cast<double>(w.rss_kib) / 1024, pss = static_cast<double>(w.pss_kib) / 1024;
  if (n > 1)
    bench::figure(true, (base + ", memory").c_str(), "none set",
                  "VmRSS %.1f MiB in all, %.1f MiB each (PSS %.1f MiB in all)", rss, rss / n, pss);
  else
    bench::figure(true, (base + ", memory").c_str(), "none set", "VmRSS %.1f MiB (PSS %.1f MiB)",
                  rss, pss);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_idle RINGBAK EXAMPLE_DIR [SECONDS] [DOORS]\n");
    return 2;
  }
  // The doors run in folders of their own: the paths must not depend on ours.
  char* abs_ringbak = realpath(argv[1], nullptr);
  char* abs_example = realpath(argv[2], nullptr);
  if (!abs_ringbak || !abs_example) {
    std::fprintf(stderr, "bench_idle: %s: %s\n", abs_ringbak ? argv[2] : argv[1], std::strerror(errno));
    return 2;
  }
  const std::string ringbak = abs_ringbak, example = abs_example;
  free(abs_ringbak);
  free(abs_example);
  const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
  const int doors = argc > 4 ? std::atoi(argv[4]) : 50;
  const double settle = 1.0;  // start-up and the first screen, before the window opens

  {
    Door d = start_door(ringbak, example);
    usleep(static_cast<useconds_t>(settle * 1e6));
    const Window w = measure({d.pid}, seconds);
    stop(d.pid);
    bench::remove_folder(d.dir);
    report("idle door at the prompt", w, 1, seconds);
  }
  {
    const pid_t busy = fork();
    if (busy == 0) {
      timespec ts{};
      for (;;) clock_gettime(CLOCK_MONOTONIC, &ts);
    }
    usleep(100000);
    const Window w = measure({busy}, 2.0);
    stop(busy);
    bench::figure(true, "busy-polling loop, same measure", "for comparison: ~100%",
                  "%.1f%% of one core, %.1f wake-ups/s", w.cpu_pct, w.wakeups);
  }
  if (doors > 0) {
    std::vector<Door> all;
    std::vector<pid_t> pids;
    for (int i = 0; i < doors; ++i) {
      all.push_back(start_door(ringbak, example));
      pids.push_back(all.back().pid);
    }
    usleep(static_cast<useconds_t>(settle * 1e6));
    const Window w = measure(pids, seconds);
    for (const Door& d : all) {
      stop(d.pid);
      bench::remove_folder(d.dir);
    }
    char name[64];
    std::snprintf(name, sizeof name, "%d idle doors at once", doors);
    report(name, w, doors, seconds);
  }
  return 0;
}
