// Idle doors on the real clock: the ringbak program itself at rest, waiting
// at a prompt. Locally at the sysop's console (a pty as its terminal) and
// on a line (a pty as COM2, headless), each at the callback question, at the
// password prompt and at a MORE prompt of the welcome screen, all measured
// over the same window: wake-ups and CPU from /proc, memory from VmRSS and
// PSS. Then what rest costs the caller: the echo of a key typed at a door
// that slept, and how soon a dropped line ends the run. Then DOORS doors at
// the callback question at once (headless, local), and a busy-polling child
// measured the same way for comparison.
//
//   bench_idle RINGBAK EXAMPLE_DIR [SECONDS] [DOORS]
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>

#include <cstdlib>
#include <memory>

#include "bench_util.h"
#include "scenarios/remote_bbs.h"

namespace {

// Where a door rests, and what brings it there.
enum class Where { kQuestion, kPassword, kMore };
enum class How { kConsole, kLine, kHeadless };

const char* where_name(Where w) {
  switch (w) {
    case Where::kQuestion: return "the callback question";
    case Where::kPassword: return "the password prompt";
    case Where::kMore: return "a MORE prompt";
  }
  return "?";
}

// Forty lines: the drop files' page of 24 ends in a MORE prompt.
std::string long_welcome() {
  std::string s;
  for (int i = 1; i <= 40; ++i) s += "Line " + std::to_string(i) + " of the welcome screen.\r\n";
  return s;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The example's configuration with the access check of mode 2 and passkey A.
std::string with_passkey(const std::string& config) {
  std::istringstream in(config);
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n) {
    if (n == 6) line = "2\r";
    if (n == 7) line = "65\r";
    out += line + "\n";
  }
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class Door {
 public:
  Door(const std::string& ringbak, const std::string& example, Where where, How how)
      : where_(where), how_(how) {
    dir_ = bench::copy_folder(example);
    if (dir_.empty()) return;
    if (how == How::kLine) {
      write_file(dir_ + "/RINGBAK.CNF", where == Where::kPassword ? remote_bbs::access_config(2, 65)
                                                                  : remote_bbs::config(1));
      write_file(dir_ + "/DOOR.SYS", remote_bbs::door_sys("COM2:", "GR", 60, 38400));
    } else if (where == Where::kPassword) {
      write_file(dir_ + "/RINGBAK.CNF", with_passkey(slurp(dir_ + "/RINGBAK.CNF")));
    }
    if (where == Where::kMore) {
      write_file(dir_ + "/WELCOME", long_welcome());
      write_file(dir_ + "/WELCOMEG", long_welcome());
    }
    bench::Pty pty;
    if (how != How::kHeadless) {
      if (!bench::open_pty(&pty)) return;
      master_ = pty.master;
      fcntl(master_, F_SETFL, O_NONBLOCK);
      fcntl(master_, F_SETFD, FD_CLOEXEC);  // a door holding a master would never see its line drop
      winsize ws{25, 80, 0, 0};
      ioctl(master_, TIOCSWINSZ, &ws);
    }
    pid_ = fork();
    if (pid_ != 0) return;
    if (chdir(dir_.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    if (how == How::kConsole) {
      // A session of its own, with the pty as its terminal: the sysop's console.
      setsid();
      const int tty = open(pty.slave.c_str(), O_RDWR);
      if (tty < 0) _exit(126);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      setenv("TERM", "xterm", 1);
      execl(ringbak.c_str(), ringbak.c_str(), "--drive", "C=.", "RINGBAK.CNF", static_cast<char*>(nullptr));
    } else {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string com = "--com2=" + pty.slave;
      if (how == How::kLine)
        execl(ringbak.c_str(), ringbak.c_str(), "--headless", com.c_str(), "RINGBAK.CNF",
              static_cast<char*>(nullptr));
      else
        execl(ringbak.c_str(), ringbak.c_str(), "--headless", "--drive", "C=.", "RINGBAK.CNF",
              static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  ~Door() {
    stop();
    if (master_ >= 0) close(master_);
    bench::remove_folder(dir_);
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  Where where() const { return where_; }
  How how() const { return how_; }
  const std::string& output() const { return out_; }
  std::string name() const {
    return std::string(how_ == How::kLine ? "on a pty line, " : how_ == How::kConsole ? "local, " : "local headless, ") +
           "at " + where_name(where_);
  }

  // Reads what the door wrote; the passkey goes once the door has drawn its start.
  void take_output() {
    if (master_ < 0) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<std::size_t>(n));
      last_output_ = bench::wall_seconds();
    }
    if (where_ == Where::kPassword && !passkey_sent_ && !out_.empty()) {
      passkey_sent_ = write(master_, "A", 1) == 1;
    }
  }
  double last_output() const { return last_output_; }
  bool type(const char* s) { return master_ >= 0 && write(master_, s, strlen(s)) == static_cast<ssize_t>(strlen(s)); }
  // The caller hangs up: the pty's master goes.
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // Seconds until the program ends, polled every millisecond; -1 after `limit`.
  double wait_end(double limit) {
    const double t0 = bench::wall_seconds();
    while (bench::wall_seconds() - t0 < limit) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return bench::wall_seconds() - t0;
      }
      usleep(1000);
    }
    return -1;
  }
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  Where where_;
  How how_;
  std::string dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
  bool passkey_sent_ = false;
  double last_output_ = 0;
};

// Reads every door's output for `seconds`, sleeping in poll() meanwhile.
void pump(std::vector<std::unique_ptr<Door>>& doors, double seconds) {
  const double end = bench::wall_seconds() + seconds;
  for (;;) {
    std::vector<pollfd> fds;
    for (auto& d : doors)
      if (d->master() >= 0) fds.push_back({d->master(), POLLIN, 0});
    const double left = end - bench::wall_seconds();
    if (left <= 0) break;
    poll(fds.data(), fds.size(), static_cast<int>(std::min(left, 1.0) * 1000) + 1);
    for (auto& d : doors) d->take_output();
  }
}

struct Window {
  bool all_alive = true;
  double cpu_pct = 0;     // of one core, all processes together (utime + stime)
  double fine_pct = -1;   // the same from schedstat, finer than a clock tick (-1: none)
  double wakeups = 0;     // per second, all together
  long long rss_kib = 0;  // at the end, all together
  long long pss_kib = 0;
};

struct Sample {
  std::vector<bench::ProcSample> at;
  double t = 0;
};

Sample sample(const std::vector<pid_t>& pids) {
  Sample s;
  s.t = bench::wall_seconds();
  for (pid_t p : pids) s.at.push_back(bench::sample_proc(p));
  return s;
}

// The window between two samples, for the processes [from, to).
Window between(const Sample& a, const Sample& b, std::size_t from, std::size_t to) {
  Window w;
  const double t = b.t - a.t;
  long long ticks = 0, vol = 0, ns = 0;
  bool have_ns = true;
  for (std::size_t i = from; i < to; ++i) {
    if (!a.at[i].ok || !b.at[i].ok || b.at[i].state == 'Z') {
      w.all_alive = false;
      continue;
    }
    ticks += b.at[i].cpu_ticks - a.at[i].cpu_ticks;
    vol += b.at[i].voluntary - a.at[i].voluntary;
    if (a.at[i].cpu_ns < 0 || b.at[i].cpu_ns < 0) have_ns = false;
    ns += b.at[i].cpu_ns - a.at[i].cpu_ns;
    w.rss_kib += b.at[i].rss_kib;
    w.pss_kib += b.at[i].pss_kib;
  }
  w.cpu_pct = 100.0 * static_cast<double>(ticks) / bench::clock_ticks_per_second() / t;
  w.wakeups = static_cast<double>(vol) / t;
  if (have_ns) w.fine_pct = 100.0 * static_cast<double>(ns) / 1e9 / t;
  return w;
}

// CPU, wake-ups and memory of `n` doors, in all and for each, against the
// targets of a door at rest: locally a wake-up every ten seconds and 0.01%
// of a core, on a line one a second. Clock ticks are what /proc/PID/stat
// counts, but a process that runs for moments between ticks is mostly
// missed by them; schedstat counts the time itself, so the verdict goes by
// whichever is higher.
void report(const std::string& base, const Window& w, int n, double seconds, double max_wakeups,
            double max_cpu_each, const char* cpu_target) {
  if (!w.all_alive) {
    bench::figure(false, (base + ", CPU").c_str(), cpu_target, "a door ended early");
    return;
  }
  const double each = std::max(w.cpu_pct, w.fine_pct) / n;
  const double resolution = 100.0 / bench::clock_ticks_per_second() / seconds;
  char in_all[96] = "";
  if (n > 1) std::snprintf(in_all, sizeof in_all, " in all, %.4f%% each", each);
  if (w.fine_pct < 0)
    bench::figure(each <= max_cpu_each, (base + ", CPU").c_str(), cpu_target,
                  "%.2f%% of one core in clock ticks (resolution %.2f%%) over %.0f s, no schedstat",
                  w.cpu_pct, resolution, seconds);
  else
    bench::figure(each <= max_cpu_each, (base + ", CPU").c_str(), cpu_target,
                  "%.4f%% of one core%s by schedstat; %.2f%% in clock ticks (resolution %.2f%%) over %.0f s",
                  w.fine_pct, in_all, w.cpu_pct, resolution, seconds);
  char wake[96];
  if (n > 1)
    std::snprintf(wake, sizeof wake, "%.2f/s in all, %.3f/s each", w.wakeups, w.wakeups / n);
  else
    std::snprintf(wake, sizeof wake, "%.3f/s (%.0f in %.0f s)", w.wakeups, w.wakeups * seconds, seconds);
  char target[48];
  std::snprintf(target, sizeof target, "<= %g/s each", max_wakeups);
  bench::figure(w.wakeups / n <= max_wakeups, (base + ", wake-ups").c_str(), target, "%s", wake);
  const double rss = static_cast<double>(w.rss_kib) / 1024, pss = static_cast<double>(w.pss_kib) / 1024;
  if (n > 1)
    bench::figure(true, (base + ", memory").c_str(), "none set",
                  "VmRSS %.1f MiB in all, %.1f MiB each (PSS %.1f MiB in all)", rss, rss / n, pss);
}

// The time from a key written to the first byte the door sends back, at a
// door that has rested `rest` seconds before each; `keys` are typed in turn.
std::vector<double> echoes(std::vector<std::unique_ptr<Door>>& doors, Door& d,
                           const std::vector<const char*>& keys, double rest) {
  std::vector<double> v;
  for (const char* k : keys) {
    pump(doors, rest);
    const std::size_t mark = d.output().size();
    const double t0 = bench::wall_seconds();
    if (!d.type(k)) break;
    while (d.output().size() == mark && bench::wall_seconds() - t0 < 2) {
      pollfd p{d.master(), POLLIN, 0};
      poll(&p, 1, 100);
      d.take_output();
    }
    if (d.output().size() == mark) break;
    v.push_back(bench::wall_seconds() - t0);
  }
  return v;
}

// On a line the 16550A's receive timeout is part of it: four character times
// of quiet before a lone byte raises its interrupt (1.04 ms at 38400 bit/s).
void report_echoes(const char* name, const std::vector<double>& v, std::size_t wanted) {
  if (v.size() < wanted) {
    bench::figure(false, name, "never a whole tick", "%zu of %zu keys echoed", v.size(), wanted);
    return;
  }
  const double worst = *std::max_element(v.begin(), v.end());
  bench::figure(worst < 0.055, name, "never a whole tick", "median %.3f ms, max %.3f ms of %zu keys",
                bench::percentile(v, 0.5) * 1000, worst * 1000, v.size());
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
  const double seconds = argc > 3 ? std::atof(argv[3]) : 120;
  const int doors = argc > 4 ? std::atoi(argv[4]) : 50;
  const double settle = 5.0;  // start-up, the passkey and the first screen, before the window opens
  ::signal(SIGPIPE, SIG_IGN);

  {
    std::vector<std::unique_ptr<Door>> all;
    for (How how : {How::kHeadless, How::kConsole, How::kLine})
      for (Where where : {Where::kQuestion, Where::kPassword, Where::kMore}) {
        if (how == How::kHeadless && where != Where::kQuestion) continue;  // no keys without a console
        all.push_back(std::make_unique<Door>(ringbak, example, where, how));
      }
    pump(all, settle);
    std::vector<pid_t> pids;
    for (auto& d : all) pids.push_back(d->pid());
    const Sample a = sample(pids);
    pump(all, seconds);
    const Sample b = sample(pids);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Door& d = *all[i];
      const bool line = d.how() == How::kLine;
      report("idle door " + d.name(), between(a, b, i, i + 1), 1, seconds, line ? 1.0 : 0.1,
             line ? 0.1 : 0.01, line ? "<= 0.1% of a core" : "<= 0.01% of a core");
    }
    for (auto& d : all) {
      const char* cue = d->where() == Where::kMore ? "MORE" : d->where() == Where::kQuestion ? "(Y/n)" : ":";
      if (d->master() >= 0 && d->output().find(cue) == std::string::npos)
        std::fprintf(stderr, "bench_idle: %s: the prompt was never seen\n", d->name().c_str());
    }
    // What rest costs the caller and the sysop. The field of the question
    // takes one character: each Y is taken back before the next.
    const std::vector<const char*> keys = {"Y", "\b", "Y", "\b", "Y", "\b", "Y", "\b"};
    for (auto& d : all) {
      if (d->where() != Where::kQuestion || d->how() == How::kHeadless) continue;
      const std::string name = "key to echo at a door at rest, " +
                               std::string(d->how() == How::kLine ? "on a pty line" : "local, at its console");
      report_echoes(name.c_str(), echoes(all, *d, keys, 3.0), keys.size());
    }
    for (auto& d : all) {
      if (d->how() != How::kLine || d->where() != Where::kQuestion) continue;
      pump(all, 3.0);
      d->hang_up();
      const double end = d->wait_end(10);
      bench::figure(end >= 0 && end < 1.5, "a dropped line at a door at rest, to the end of the run", "about 1 s",
                    end < 0 ? "still running after 10 s" : "%.0f ms (the lost-carrier end pauses 18 ticks)",
                    end * 1000);
    }
  }
  {
    const pid_t busy = fork();
    if (busy == 0) {
      timespec ts{};
      for (;;) clock_gettime(CLOCK_MONOTONIC, &ts);
    }
    usleep(100000);
    const Sample a = sample({busy});
    usleep(2000000);
    const Sample b = sample({busy});
    const Window w = between(a, b, 0, 1);
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    bench::figure(true, "busy-polling loop, same measure", "for comparison: ~100%",
                  "%.1f%% of one core, %.1f wake-ups/s", w.cpu_pct, w.wakeups);
  }
  if (doors > 0) {
    std::vector<std::unique_ptr<Door>> all;
    std::vector<pid_t> pids;
    for (int i = 0; i < doors; ++i) {
      all.push_back(std::make_unique<Door>(ringbak, example, Where::kQuestion, How::kHeadless));
      pids.push_back(all.back()->pid());
    }
    usleep(static_cast<useconds_t>(settle * 1e6));
    const Sample a = sample(pids);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const Sample b = sample(pids);
    char name[128];
    std::snprintf(name, sizeof name, "%d idle doors at once, local headless, at the callback question", doors);
    report(name, between(a, b, 0, pids.size()), doors, seconds, 0.1, 0.1 / doors,
           "< 0.1% of a core in all");
  }
  return 0;
}
