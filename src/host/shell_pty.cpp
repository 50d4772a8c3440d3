#include "host/shell_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/host_poll.h"
#include "pc/cp437.h"
#include "host/key_decoder.h"
#include "host/signals.h"
#include "pc/console.h"
#include "pc/keyboard.h"

namespace host {
namespace {

bool runnable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked up along PATH, as the shell would.
std::string resolve(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return runnable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string full = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
    full += '/';
    full += name;
    if (runnable(full)) return full;
    start = end + 1;
  }
  return "";
}

// Shell output is UTF-8; the DOS console shows CP437.
class OutputTranslator {
 public:
  explicit OutputTranslator(std::function<void(std::uint8_t)> out) : out_(std::move(out)) {}
  void put(std::uint8_t b) {
    switch (utf8_.feed(b)) {
      case pc::Utf8Decoder::Result::kNeedMore:
        return;
      case pc::Utf8Decoder::Result::kDone: {
        const char32_t cp = utf8_.code_point();
        if (cp < 0x80) {
          out_(static_cast<std::uint8_t>(cp));
        } else {
          const int c = pc::cp437_from_unicode(cp);
          out_(c > 0 ? static_cast<std::uint8_t>(c) : '?');
        }
        return;
      }
      case pc::Utf8Decoder::Result::kInvalid:
        out_('?');
        return;
      case pc::Utf8Decoder::Result::kRetry:
        out_('?');
        put(b);
        return;
    }
  }

 private:
  std::function<void(std::uint8_t)> out_;
  pc::Utf8Decoder utf8_;
};

// Child side of the fork: becomes the shell, or reports errno on fd 3.
[[noreturn]] void exec_shell(const std::string& program, int err_fd, int rows, int cols) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The door's writes fail instead of dying of these; the shell's programs die as usual.
  reset_signals_for_child();
  if (err_fd != 3) {
    ::dup2(err_fd, 3);
    ::close(err_fd);
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  // Our serial lines and sockets are the door's, not the shell's.
  ::close_range(4, ~0U, 0);
  ::setenv("TERM", "ansi", 1);
  ::setenv("LINES", std::to_string(rows).c_str(), 1);
  ::setenv("COLUMNS", std::to_string(cols).c_str(), 1);
  std::string argv0 = program.substr(program.rfind('/') + 1);
  char* argv[] = {argv0.data(), nullptr};
  ::execv(program.c_str(), argv);
  const int e = errno;
  [[maybe_unused]] const ssize_t w = ::write(3, &e, sizeof e);
  ::_exit(127);
}

int run_shell(pc::Machine& m, const ShellOptions& opt) {
  const std::string program = opt.program.empty() ? shell_program() : resolve(opt.program);
  if (program.empty()) return -1;
  OutputTranslator out(opt.output ? opt.output
                                  : std::function<void(std::uint8_t)>([&m](std::uint8_t b) {
                                      m.console().put(b);
                                    }));

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(opt.rows);
  ws.ws_col = static_cast<unsigned short>(opt.cols);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(err_pipe[0]);
    exec_shell(program, err_pipe[1], opt.rows, opt.cols);
  }
  ::close(err_pipe[1]);
  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(err_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  if (got > 0) {
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    return -1;
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);

  bool master_open = true;
  bool moved = false;  // output or input this round
  std::string to_shell;
  int id = 0;
  auto read_output = [&] {
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) out.put(buf[i]);
        moved = true;
        m.note_activity();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      // EIO: every process on the pty's other side has closed it.
      master_open = false;
      host::host_poll(m).set_events(id, 0);
      return;
    }
  };
  auto write_input = [&] {
    while (!to_shell.empty()) {
      const ssize_t w = ::write(master, to_shell.data(), to_shell.size());
      if (w > 0) {
        to_shell.erase(0, static_cast<std::size_t>(w));
        moved = true;
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    if (master_open) host::host_poll(m).set_events(id, to_shell.empty() ? POLLIN : POLLIN | POLLOUT);
  };
  id = host::host_poll(m).add(master, POLLIN, [&](short ev) {
    if (ev & (POLLIN | POLLHUP | POLLERR)) read_output();
    if (ev & POLLOUT) write_input();
  });

  int status = 0;
  bool reaped = false;
  while (!reaped) {
    m.boundary();
    while (!m.keyboard().empty()) {
      termios t{};
      const std::uint8_t erase = ::tcgetattr(master, &t) == 0 ? t.c_cc[VERASE] : 0x7F;
      to_shell += key_to_pty(m.keyboard().pop(), erase);
    }
    if (!to_shell.empty() && master_open) write_input();
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
      if (r < 0) status = 0;  // someone else reaps children: no status to give
      reaped = true;
      break;
    }
    moved = false;
    m.idle();
    // The virtual clock does not wait for the host: the pty does.
    if (!m.clock().runs_while_busy() && !moved) host_poll(m).poll(20 * pc::kMillisecond);
  }
  if (master_open) read_output();  // what the shell wrote last
  host::host_poll(m).remove(id);
  ::close(master);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

}  // namespace

std::string shell_program() {
  for (const char* var : {"COMSPEC", "SHELL"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      std::string p = resolve(v);
      if (!p.empty()) return p;
    }
  }
  return resolve("/bin/sh");
}

std::string key_to_pty(std::uint16_t key, std::uint8_t erase) {
  const auto scan_code = static_cast<std::uint8_t>(key >> 8);
  const auto ch = static_cast<std::uint8_t>(key);
  if (ch == 0x08 && scan_code == scan::kBackspace) return std::string(1, static_cast<char>(erase));
  if (ch != 0 && ch != 0xE0) {
    if (ch < 0x80) return std::string(1, static_cast<char>(ch));
    return pc::cp437_to_utf8(ch);
  }
  switch (scan_code) {
    case scan::kUp:
      return "\x1b[A";
    case scan::kDown:
      return "\x1b[B";
    case scan::kRight:
      return "\x1b[C";
    case scan::kLeft:
      return "\x1b[D";
    case scan::kHome:
      return "\x1b[H";
    case scan::kEnd:
      return "\x1b[F";
    case scan::kPgUp:
      return "\x1b[5~";
    case scan::kPgDn:
      return "\x1b[6~";
    case scan::kIns:
      return "\x1b[2~";
    case scan::kDel:
      return "\x1b[3~";
    case scan::kTab:
      return "\x1b[Z";  // Shift-Tab
    default:
      return "";
  }
}

pc::ShellRunner make_shell_runner(pc::Machine& m, ShellOptions options) {
  return [&m, opt = std::move(options)](const char*) { return run_shell(m, opt); };
}

}  // namespace host
