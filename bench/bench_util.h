// Small helpers the benchmarks share: clocks, CPU use, /proc readings, ptys,
// folder copies and the one-line figure format.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct SelfUsage {
  double cpu = 0;       // user + system seconds
  long voluntary = 0;   // voluntary context switches: the process went to sleep
};

inline SelfUsage self_usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  SelfUsage s;
  s.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  s.voluntary = u.ru_nvcsw;
  return s;
}

// What /proc says about another process.
struct ProcSample {
  bool ok = false;
  long long cpu_ticks = 0;  // utime + stime, in clock ticks
  long long cpu_ns = -1;    // time on a CPU from schedstat, in nanoseconds (-1: none)
  long long voluntary = 0;  // voluntary_ctxt_switches
  long long rss_kib = 0;    // VmRSS
  long long pss_kib = 0;    // Pss from smaps_rollup (shared pages split between sharers)
  char state = '?';
};

inline ProcSample sample_proc(pid_t pid) {
  ProcSample s;
  const std::string base = "/proc/" + std::to_string(pid);
  {
    std::ifstream f(base + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces: fields count from the last ')'.
    const auto close = all.rfind(')');
    if (close == std::string::npos) return s;
    std::istringstream in(all.substr(close + 2));
    std::string field;
    std::vector<std::string> v;
    while (in >> field) v.push_back(field);
    // After the name: state is field 3, utime 14 and stime 15 (1-based).
    if (v.size() < 13) return s;
    s.state = v[0].empty() ? '?' : v[0][0];
    s.cpu_ticks = std::atoll(v[11].c_str()) + std::atoll(v[12].c_str());
  }
  {
    std::ifstream f(base + "/status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        s.voluntary = std::atoll(line.c_str() + 24);
      else if (line.rfind("VmRSS:", 0) == 0)
        s.rss_kib = std::atoll(line.c_str() + 6);
    }
  }
  {
    std::ifstream f(base + "/schedstat");
    long long ns = -1;
    if (f >> ns) s.cpu_ns = ns;
  }
  {
    std::ifstream f(base + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("Pss:", 0) == 0) s.pss_kib = std::atoll(line.c_str() + 4);
  }
  s.ok = true;
  return s;
}

inline double clock_ticks_per_second() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

// A pty: the master for the peer, the slave's path for the door's line.
struct Pty {
  int master = -1;
  std::string slave;
};

inline bool open_pty(Pty* p) {
  p->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0) return false;
  const char* name = ptsname(p->master);
  if (!name) return false;
  p->slave = name;
  return true;
}

inline bool read_full(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

inline bool write_full(int fd, const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A fresh copy of a folder under a new temporary one; empty on failure.
inline std::string copy_folder(const std::string& from) {
  char tmpl[] = "/tmp/ringbak-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  std::error_code ec;
  std::filesystem::copy(from, tmpl, std::filesystem::copy_options::recursive, ec);
  if (ec) return {};
  return tmpl;
}

inline void remove_folder(const std::string& dir) {
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// One figure: "name: value (target ...)", and a mark when it misses.
inline void figure(bool met, const char* name, const char* target, const char* fmt, ...) {
  char value[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(value, sizeof value, fmt, ap);
  va_end(ap);
  std::printf("%s: %s (target %s)%s\n", name, value, target, met ? "" : "  MISSED");
  std::fflush(stdout);
}

}  // namespace bench
