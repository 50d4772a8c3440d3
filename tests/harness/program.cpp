#include "harness/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>

#include "cli/check.h"
#include "cli/options.h"
#include "cli/run.h"
#include "fakes/pty_caller.h"
#include "host/host_poll.h"

namespace harness {

Console::Console(pc::Machine& m, int rows, int cols, const char* term) : m_(m), vt_(rows, cols) {
  winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
    master_ = -1;
    return;
  }
  // Text still buffered from before would otherwise come out on the new terminal once login_tty
  // has replaced the standard streams.
  std::fflush(nullptr);
  // A session of its own with the slave as its terminal, as a login gives it.
  if (::login_tty(slave) != 0) {
    ::close(master_);
    master_ = -1;
    return;
  }
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  if (term) ::setenv("TERM", term, 1);
  host_id_ = host::host_poll(m_).add(master_, POLLIN, [this](short) { read(); });
}

Console::~Console() {
  // The registered callback holds `this`, so it has to go before the object does.
  if (host_id_) host::host_poll(m_).remove(host_id_);
  if (master_ >= 0) ::close(master_);
}

void Console::read() {
  if (master_ < 0) return;
  const bool open = fakes::read_master(master_, [this](std::string_view got) {
    out_ += got;
    vt_.feed(got);
  });
  if (!open) host::host_poll(m_).set_events(host_id_, 0);
}

void Console::type(std::string_view keys) {
  if (master_ < 0 || keys.empty()) return;
  if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
  // The program is on the virtual clock: it must not idle past the keys.
  pollfd p{STDIN_FILENO, POLLIN, 0};
  ::poll(&p, 1, 100);
}

void Console::resize(int rows, int cols) {
  winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &ws);
  // The kernel's size is what the program asks for; the renderer's has to match, or the redrawn
  // screen would wrap at the old width.
  vt_.resize(rows, cols);
}

void keep_stderr(World& w, bool stdout_too) {
  std::fflush(nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  // When a standard stream was closed, open() may have returned 0, 1 or 2, and closing that would
  // undo the dup2.
  if (null > STDERR_FILENO) ::close(null);
  const int err = ::memfd_create("stderr", 0);
  ::dup2(err, STDERR_FILENO);
  // Both descriptors share one file offset, so the streams follow each other instead of
  // overwriting.
  if (stdout_too) ::dup2(err, STDOUT_FILENO);
  ::close(err);
  w.at_end.push_back([] {
    std::fflush(nullptr);
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
      // pread takes its own position, so reading from 0 works although the shared offset stands at
      // the end.
      const ssize_t n = ::pread(STDERR_FILENO, buf, sizeof buf, at);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    record("stderr", text);
  });
}

void run_program(World& w, const std::vector<std::string>& args, const cli::RunHooks& hooks) {
  std::vector<std::string> words{"ringbak"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : words) argv.push_back(a.data());
  argv.push_back(nullptr);
  cli::Options opt;
  std::string error;
  if (!cli::parse_options(static_cast<int>(words.size()), argv.data(), &opt, &error)) {
    std::fprintf(stderr, "ringbak: %s\n", error.c_str());
    end_program(2);
  }
  switch (opt.action) {
    case cli::Options::Action::check:
      end_program(cli::run_check_on(w.machine, opt, {}, hooks.gsm_sim));
    case cli::Options::Action::run:
      end_program(cli::run_door_on(w.machine, opt, argv[0], [](int code) { end_program(code); }, hooks));
    default:
      end_program(2);
  }
}

}  // namespace harness
