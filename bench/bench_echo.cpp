// Echo latency through the tty line: the door loops on com_getc and sends
// back what it gets; a forked peer on the pty's master writes one byte at a
// time, at uneven moments, and times each echo.
//
//   bench_echo [ECHOES]
#include <poll.h>

#include <cstdlib>
#include <random>

#include "pc/ticks.h"
#include "pty_door.h"

namespace {

constexpr std::uint16_t kRate = 38400;
constexpr double kTick = static_cast<double>(pc::kTickNanos) / 1e9;  // one BIOS tick, in seconds

// The caller's side: waits for the door's hello, then one byte at a time.
// Sends the latencies (seconds, negative for a lost echo) to the parent.
[[noreturn]] void peer(int master, int echoes, int result_fd) {
  std::vector<double> lat;
  auto read_byte = [&](int timeout_ms, std::uint8_t* out) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    return read(master, out, 1) == 1;
  };
  std::uint8_t b = 0;
  bool ready = false;
  while (!ready && read_byte(5000, &b)) ready = b == '!';
  std::mt19937 rng(12345);  // the same uneven gaps every run
  std::uniform_int_distribution<int> gap_us(0, 12000);
  for (int i = 0; ready && i < echoes; ++i) {
    usleep(static_cast<useconds_t>(gap_us(rng)));
    const auto sent = static_cast<std::uint8_t>('a' + i % 26);
    const double t0 = bench::wall_seconds();
    if (write(master, &sent, 1) != 1) break;
    std::uint8_t got = 0;
    const bool ok = read_byte(1000, &got) && got == sent;
    lat.push_back(ok ? bench::wall_seconds() - t0 : -1);
    if (!ok) break;
  }
  const auto n = static_cast<std::uint32_t>(lat.size());
  bench::write_full(result_fd, &n, sizeof n);
  bench::write_full(result_fd, lat.data(), n * sizeof(double));
  close(result_fd);
  // Hold the carrier until the door has stopped.
  std::uint8_t c;
  while (read_byte(2000, &c)) {
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int echoes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  bench::Pty pty;
  int result[2];
  if (!bench::open_pty(&pty) || pipe(result) != 0) {
    std::fprintf(stderr, "bench_echo: no pty: %s\n", std::strerror(errno));
    return 1;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    peer(pty.master, echoes, result[1]);
  }
  close(result[1]);
  const char* name = "echo through a pty at 38400 bit/s";
  int code = 0;
  {
    bench::PtyDoor door(pty.slave, kRate);
    close(pty.master);
    if (!door.ok()) {
      bench::figure(false, name, "median < 1 ms, never a tick", "cannot open the port: %s",
                    door.error().c_str());
      code = 1;
    } else {
      alarm(static_cast<unsigned>(30 + echoes / 10));  // a lost echo must not hang the run
      com_putc('!');
      const bench::SelfUsage u0 = bench::self_usage();
      const double t0 = bench::wall_seconds();
      for (int n = 0; n < echoes;) {
        const int c = com_getc();
        if (c >= 0) {
          com_putc(c);
          ++n;
        }
      }
      door.drain(pc::kSecond);
      const double cpu = 100 * (bench::self_usage().cpu - u0.cpu) / (bench::wall_seconds() - t0);
      alarm(0);
      std::uint32_t n = 0;
      std::vector<double> lat;
      if (bench::read_full(result[0], &n, sizeof n)) {
        lat.resize(n);
        if (!bench::read_full(result[0], lat.data(), n * sizeof(double))) lat.clear();
      }
      const bool lost = lat.size() != static_cast<std::size_t>(echoes) ||
                        std::any_of(lat.begin(), lat.end(), [](double v) { return v < 0; });
      if (lost) {
        bench::figure(false, name, "median < 1 ms, never a tick", "%zu of %d echoes came back",
                      lat.size(), echoes);
        code = 1;
      } else {
        const double med = bench::percentile(lat, 0.5) * 1000;
        const double p99 = bench::percentile(lat, 0.99) * 1000;
        const double worst = *std::max_element(lat.begin(), lat.end()) * 1000;
        // A lone byte raises no interrupt until the receive FIFO times out
        // (four character times with the trigger level above one byte).
        const double fifo_timeout = 4 * 10.0 / kRate * 1000;
        bench::figure(med < 1 && worst < kTick * 1000, name, "median < 1 ms, max < 55 ms",
                      "median %.3f ms, p99 %.3f ms, max %.3f ms of %d echoes (the FIFO's receive "
                      "timeout is %.3f ms of each; door %.2f%% of a core)",
                      med, p99, worst, echoes, fifo_timeout, cpu);
      }
    }
  }
  close(result[0]);
  waitpid(child, nullptr, 0);
  return code;
}
