// A receive flood through a pty: the ringbak program itself, headless, on
// the slave of a pty of its own, flooded by its caller at the callback
// question and again at the number field, then answered. Timed from the last
// flood byte the caller wrote to the echo of its answer: the door has read
// the whole flood and taken the answer. One door alone, then DOORS at once.
//
//   bench_flood RINGBAK [DOORS] [BYTES]
#include <cstdlib>

#include "bench_util.h"
#include "scenarios/flooded_doors.h"

namespace {

constexpr double kLimit = 120;  // seconds; a door that never answers is given up on

// One line for a set of runs; false when an answer was never taken.
bool report(const char* name, const std::vector<flooded_doors::DoorResult>& outcomes,
            std::size_t bytes) {
  std::vector<double> times;
  std::size_t lost = 0;
  for (const auto& o : outcomes) {
    times.insert(times.end(), o.answer_s.begin(), o.answer_s.end());
    lost += std::size(flooded_doors::detail::kSteps) - o.answer_s.size();
    if (!o.failure.empty()) std::fprintf(stderr, "bench_flood: %s\n", o.failure.c_str());
  }
  if (times.empty() || lost > 0) {
    bench::figure(false, name, "< 1 s", "%zu answers never taken", lost);
    return false;
  }
  const double worst = *std::max_element(times.begin(), times.end());
  bench::figure(worst < 1, name, "< 1 s", "worst %.1f ms, median %.1f ms of %zu answers (%zu KiB of NULs before each)",
                worst * 1000, bench::percentile(times, 0.5) * 1000, times.size(), bytes / 1024);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_flood RINGBAK [DOORS] [BYTES]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const int doors = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::size_t bytes = argc > 3 ? static_cast<std::size_t>(std::max(1L, std::atol(argv[3]))) : 1 << 20;

  bool ok = true;
  {
    std::vector<flooded_doors::DoorResult> alone;
    for (int i = 0; i < 5; ++i) {
      auto o = flooded_doors::run(binary, 1, bytes, kLimit);
      alone.insert(alone.end(), o.begin(), o.end());
    }
    ok &= report("flood through a pty, last flood byte to the answer taken, one door (5 runs)", alone, bytes);
  }
  char name[128];
  std::snprintf(name, sizeof name, "flood through a pty, last flood byte to the answer taken, %d doors at once",
                doors);
  ok &= report(name, flooded_doors::run(binary, doors, bytes, kLimit), bytes);
  return ok ? 0 : 1;
}
