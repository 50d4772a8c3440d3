// Doors of the real program on ptys, all at once, each flooded by its caller:
// at the callback question and at the number field the caller writes a flood
// of NUL bytes in 1 KiB pieces as fast as the pty takes them, then answers;
// at the press-any-key prompt after the number it hangs up. For each answer,
// the time from the last flood byte written to the answer's echo coming back.
// Shared by the test (which looks at the outcome) and the benchmark (which
// looks at the times).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scenarios/remote_bbs.h"

namespace flooded_doors {

struct DoorResult {
  int answers = 0;               // answers whose echo came back
  std::vector<double> answer_s;  // last flood byte to the echo, one per answer
  int status = -1;               // exit status, 1000 + signal, -1 when it had to be killed
  std::string failure;           // where it stuck, when it did
  std::string output;            // what the caller received
};

namespace detail {

inline double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One dial attempt, BBS in area 212; a caller on COM2 at 38400 with ANSI.
inline std::string config() { return remote_bbs::config(1); }
inline std::string door_sys() { return remote_bbs::door_sys("COM2:", "GR", 60, 38400); }

struct Step {
  const char* prompt;  // the caller's cue
  const char* answer;  // typed after the flood; its first byte comes back as the echo
};
constexpr Step kSteps[] = {{"(Y/n)", "Y\r"}, {"number to call:", "2125551234\r"}};
constexpr const char* kHangUpAt = "To Continue";
// The door has drawn its field: nothing more comes for this long.
constexpr double kSettle = 0.05;

class Door {
 public:
  enum class State { kPrompt, kFlood, kAnswer, kEcho, kHangUp, kEnd, kDone };

  Door(const std::string& binary, std::size_t flood) : flood_(flood) {
    char tmpl[] = "/tmp/ringbak-flood-XXXXXX";
    if (!mkdtemp(tmpl)) {
      fail("no temporary folder");
      return;
    }
    dir_ = tmpl;
    std::ofstream(dir_ + "/RINGBAK.CNF", std::ios::binary) << config();
    std::ofstream(dir_ + "/DOOR.SYS", std::ios::binary) << door_sys();
    std::ofstream(dir_ + "/WELCOME", std::ios::binary) << "Welcome.\r\n";
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      fail("no pty");
      return;
    }
    const std::string slave = ptsname(master_);
    const std::string out = dir_ + "/door.out";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_RDONLY);
      const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || log < 0 || chdir(dir_.c_str()) != 0) _exit(126);
      dup2(null, 0);
      dup2(log, 1);
      dup2(log, 2);
      const std::string com = "--com2=" + slave;
      execl(binary.c_str(), binary.c_str(), "--headless", com.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      fail("no fork");
      return;
    }
    last_rx_ = now_s();
  }
  ~Door() {
    if (pid_ > 0 && state_ != State::kDone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  bool done() const { return state_ == State::kDone; }
  short events() const {
    if (master_ < 0) return 0;
    return static_cast<short>(POLLIN | (state_ == State::kFlood || state_ == State::kAnswer ? POLLOUT : 0));
  }
  int master() const { return master_; }

  // Moves the caller on as far as the door lets it.
  void step() {
    read_output();
    const double t = now_s();
    switch (state_) {
      case State::kPrompt:
        if (seen(kSteps[step_].prompt) && t - last_rx_ >= kSettle) {
          left_ = flood_;
          from_ = o_.output.size();
          state_ = State::kFlood;
          step();
        }
        break;
      case State::kFlood: {
        static const std::vector<char> piece(1024, '\0');
        while (left_ > 0) {
          const ssize_t w = write(master_, piece.data(), std::min(left_, piece.size()));
          if (w <= 0) break;
          left_ -= static_cast<std::size_t>(w);
        }
        if (left_ > 0) break;
        last_flood_ = now_s();
        state_ = State::kAnswer;
        [[fallthrough]];
      }
      case State::kAnswer: {
        const char* a = kSteps[step_].answer;
        if (write(master_, a, std::strlen(a)) != static_cast<ssize_t>(std::strlen(a))) break;
        state_ = State::kEcho;
        break;
      }
      case State::kEcho: {
        const std::size_t echo = o_.output.find(kSteps[step_].answer[0], from_);
        if (echo != std::string::npos) {
          o_.answer_s.push_back(now_s() - last_flood_);
          ++o_.answers;
          from_ = echo + 1;
          state_ = ++step_ < std::size(kSteps) ? State::kPrompt : State::kHangUp;
        }
        break;
      }
      case State::kHangUp:
        if (seen(kHangUpAt)) {
          close(master_);
          master_ = -1;
          state_ = State::kEnd;
        }
        break;
      case State::kEnd:
      case State::kDone:
        break;
    }
    reap();
  }

  // Gives up on a door that has not ended.
  DoorResult result() {
    if (state_ != State::kDone && o_.failure.empty()) {
      static const char* const where[] = {"at a prompt", "flooding", "answering",
                                          "waiting for the echo", "waiting for the hang-up cue",
                                          "after the hang-up"};
      o_.failure = std::string("stuck ") + where[static_cast<int>(state_)];
    }
    if (!o_.failure.empty()) {
      std::ifstream f(dir_ + "/door.out");
      std::string said((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (!said.empty()) o_.failure += "; the door said: " + said;
    }
    return o_;
  }

 private:
  void fail(const std::string& what) {
    o_.failure = what;
    state_ = State::kDone;
  }
  bool seen(const char* text) const { return o_.output.find(text, from_) != std::string::npos; }
  void read_output() {
    if (master_ < 0) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;  // EAGAIN, or EIO while the door has no slave open
      o_.output.append(buf, static_cast<std::size_t>(n));
      last_rx_ = now_s();
    }
  }
  void reap() {
    if (pid_ <= 0 || state_ == State::kDone) return;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return;
    o_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
    if (state_ != State::kEnd)
      fail("the door ended (status " + std::to_string(o_.status) + ") before the caller hung up");
    state_ = State::kDone;
  }

  std::size_t flood_;
  std::string dir_;
  int master_ = -1;
  pid_t pid_ = -1;
  State state_ = State::kPrompt;
  std::size_t step_ = 0;
  std::size_t left_ = 0;
  std::size_t from_ = 0;  // where in the output the current step looks
  double last_rx_ = 0;
  double last_flood_ = 0;
  DoorResult o_;
};

}  // namespace detail

// `doors` doors at once, each flooded with `flood` bytes at each of its two
// prompts; doors still running after `limit_s` seconds are killed.
inline std::vector<DoorResult> run(const std::string& binary, int doors, std::size_t flood, double limit_s) {
  // The doors run in folders of their own.
  const std::string program = std::filesystem::absolute(binary).string();
  std::vector<std::unique_ptr<detail::Door>> all;
  for (int i = 0; i < doors; ++i) all.push_back(std::make_unique<detail::Door>(program, flood));
  const double end = detail::now_s() + limit_s;
  while (detail::now_s() < end) {
    std::vector<pollfd> fds;
    bool running = false;
    for (auto& d : all) {
      d->step();
      if (d->done()) continue;
      running = true;
      if (d->events()) fds.push_back({d->master(), d->events(), 0});
    }
    if (!running) break;
    const int n = poll(fds.data(), fds.size(), 10);
    // A pty master polls as hung up while no slave is open: wait a little then.
    const bool io = n > 0 && std::any_of(fds.begin(), fds.end(), [](const pollfd& p) {
      return (p.revents & (POLLIN | POLLOUT)) != 0;
    });
    if (n != 0 && !io) usleep(1000);
  }
  std::vector<DoorResult> out;
  for (auto& d : all) out.push_back(d->result());
  return out;
}

}  // namespace flooded_doors
