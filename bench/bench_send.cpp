// Sending 64 KiB with com_putc at 38400 bit/s through a pty whose master a
// forked child drains: the rate the line gets, against its 3840 bytes a
// second, and what the door spends doing it.
//
//   bench_send [BYTES]
#include <poll.h>

#include <cstdlib>

#include "pty_door.h"

namespace {

constexpr std::uint16_t kRate = 38400;

struct Received {
  long long bytes;
  double first, last;  // CLOCK_MONOTONIC seconds of the first and last byte
  bool in_order;       // every byte was the one sent
};

std::uint8_t pattern(long long i) { return static_cast<std::uint8_t>(i * 7 + (i >> 8)); }

// The far end: reads everything, checks it, tells the parent, then holds the
// master open until the parent is done (closing it would drop the carrier).
[[noreturn]] void drain_child(int master, long long expect, int result_fd, int done_fd) {
  Received r{0, 0, 0, true};
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    if (r.bytes >= expect) break;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = read(master, buf.data(), buf.size());
    if (n <= 0) break;
    const double t = bench::wall_seconds();
    if (r.bytes == 0) r.first = t;
    r.last = t;
    for (ssize_t i = 0; i < n; ++i)
      if (buf[static_cast<std::size_t>(i)] != pattern(r.bytes + i)) r.in_order = false;
    r.bytes += n;
  }
  bench::write_full(result_fd, &r, sizeof r);
  char c;
  while (read(done_fd, &c, 1) > 0) {
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const long long bytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 65536;
  bench::Pty pty;
  int result[2], done[2];
  if (!bench::open_pty(&pty) || pipe(result) != 0 || pipe(done) != 0) {
    std::fprintf(stderr, "bench_send: no pty: %s\n", std::strerror(errno));
    return 1;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    close(done[1]);
    drain_child(pty.master, bytes, result[1], done[0]);
  }
  close(result[1]);
  close(done[0]);
  int code = 0;
  {
    bench::PtyDoor door(pty.slave, kRate);
    close(pty.master);
    char name[96];
    std::snprintf(name, sizeof name, "%lld bytes of com_putc at 38400 bit/s through a pty", bytes);
    if (!door.ok()) {
      bench::figure(false, name, ">= 95% of the line rate", "cannot open the port: %s",
                    door.error().c_str());
      code = 1;
    } else {
      const bench::SelfUsage u0 = bench::self_usage();
      const double t0 = bench::wall_seconds();
      for (long long i = 0; i < bytes; ++i) com_putc(pattern(i));
      const bool drained = door.drain(5 * pc::kSecond);
      const double t1 = bench::wall_seconds();
      const bench::SelfUsage u1 = bench::self_usage();
      Received r{};
      const bool got = bench::read_full(result[0], &r, sizeof r);
      if (!got || !drained || r.bytes != bytes || !r.in_order) {
        bench::figure(false, name, ">= 95% of the line rate",
                      "%lld of %lld bytes arrived%s%s", got ? r.bytes : 0, bytes,
                      r.in_order ? "" : ", not as sent", drained ? "" : ", the UART never drained");
        code = 1;
      } else {
        const double line_bytes_per_s = kRate / 10.0;
        const double elapsed = r.last - t0;  // from the first com_putc to the last byte's arrival
        const double pct_rate = 100 * static_cast<double>(bytes) / elapsed / line_bytes_per_s;
        const double pct_cpu = 100 * (u1.cpu - u0.cpu) / (t1 - t0);
        const double wakeups = static_cast<double>(u1.voluntary - u0.voluntary) / (t1 - t0);
        const std::string what = std::to_string(bytes / 1024) + " KiB at 38400 bit/s through a pty";
        bench::figure(pct_rate >= 95, (what + ", rate").c_str(),
                      ">= 95% of the line rate", "%.1f%% (%.2f s, ideal %.2f s)", pct_rate,
                      elapsed, static_cast<double>(bytes) / line_bytes_per_s);
        bench::figure(pct_cpu < 2, (what + ", door CPU").c_str(),
                      "< 2% of a core", "%.2f%% of one core, %.0f wake-ups/s", pct_cpu, wakeups);
      }
    }
  }
  close(done[1]);
  close(result[0]);
  waitpid(child, nullptr, 0);
  return code;
}
