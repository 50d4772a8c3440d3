// Tick waits on both clocks: what a ten-minute wait costs on the virtual
// clock, and what a ten-second wait costs on the real one, against a loop
// that polls the clock without ever sleeping.
//
//   bench_waits [REAL_SECONDS]
#include <time.h>

#include <cstdlib>

#include "bench_util.h"
#include "host/real_clock.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "serial/timing.h"
#include "sim/virtual_clock.h"

int main(int argc, char** argv) {
  const int real_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  {
    sim::VirtualClock clock;
    pc::Machine m(clock);
    pc::bind_door_machine(m);
    const double w0 = bench::wall_seconds();
    for (int i = 0; i < 10; ++i) wait_ticks(1092);  // ten minutes, a minute at a time
    const double ms = (bench::wall_seconds() - w0) * 1000;
    const double virtual_s = static_cast<double>(m.now()) / 1e9;
    bench::figure(ms < 50, "virtual 10-minute tick wait", "< 50 ms wall",
                  "%.2f ms wall for %.0f s of virtual time", ms, virtual_s);
  }
  {
    host::RealClock clock;
    pc::Machine m(clock);
    pc::bind_door_machine(m);
    const bench::SelfUsage u0 = bench::self_usage();
    const double w0 = bench::wall_seconds();
    wait_ticks(static_cast<std::int16_t>(18 * real_seconds));
    const bench::SelfUsage u1 = bench::self_usage();
    const double w = bench::wall_seconds() - w0;
    const double pct = 100 * (u1.cpu - u0.cpu) / w;
    const double wakeups = static_cast<double>(u1.voluntary - u0.voluntary) / w;
    char name[64];
    std::snprintf(name, sizeof name, "real %d-second tick wait", real_seconds);
    bench::figure(pct < 1 && wakeups <= 20, name, "< 1% of a core, <= ~20 wake-ups/s",
                  "%.3f%% of one core, %.1f wake-ups/s", pct, wakeups);
  }
  {
    const bench::SelfUsage u0 = bench::self_usage();
    const double w0 = bench::wall_seconds();
    timespec ts{};
    while (bench::wall_seconds() - w0 < 1.0) clock_gettime(CLOCK_REALTIME, &ts);
    const double pct = 100 * (bench::self_usage().cpu - u0.cpu) / (bench::wall_seconds() - w0);
    bench::figure(true, "busy-polling loop, same process", "for comparison: ~100%",
                  "%.1f%% of one core", pct);
  }
  return 0;
}
