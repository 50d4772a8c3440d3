// Tick waits on both clocks: what a ten-minute wait costs on the virtual
// clock, and what a ten-second wait costs on the real one.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "host/real_clock.h"
#include "pc/machine.h"
#include "serial/timing.h"
#include "sim/virtual_clock.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int real_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  {
    sim::VirtualClock clock;
    pc::Machine m(clock);
    const double w0 = wall_seconds();
    for (int i = 0; i < 10; ++i) wait_ticks(18 * 60);  // ten minutes
    const double w = wall_seconds() - w0;
    std::printf("virtual 10-minute tick wait: %.1f ms wall (target < 50 ms)\n", w * 1000);
  }
  {
    host::RealClock clock;
    pc::Machine m(clock);
    unsigned wakeups = 0;
    m.add_idle_hook([&] {
      ++wakeups;
      return false;
    });
    const double c0 = cpu_seconds(), w0 = wall_seconds();
    wait_ticks(static_cast<std::int16_t>(18 * real_seconds));
    const double c = cpu_seconds() - c0, w = wall_seconds() - w0;
    std::printf("real %d-second tick wait: %.3f%% of one core, %.1f wake-ups/s (target < 1%%)\n",
                real_seconds, 100 * c / w, wakeups / w);
  }
  {
    const double c0 = cpu_seconds(), w0 = wall_seconds();
    timespec ts{};
    while (wall_seconds() - w0 < 1.0) clock_gettime(CLOCK_REALTIME, &ts);
    std::printf("busy-polling loop for comparison: %.1f%% of one core\n",
                100 * (cpu_seconds() - c0) / (wall_seconds() - w0));
  }
  return 0;
}
