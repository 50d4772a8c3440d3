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
#include <vector>

#include "host/host_poll.h"
#include "pc/cp437.h"
#include "host/key_decoder.h"
#include "host/signals.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/run_log.h"

namespace host {
namespace {

bool runnable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// A bare name along PATH, as the shell would look it up; empty when none is
// there to run.
std::string along_path(const std::string& name) {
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

std::string resolve(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return runnable(name) ? name : "";
  return along_path(name);
}

// A program the shell may be: where its name came from and what runs.
struct Candidate {
  std::string from;  // "$COMSPEC", "$SHELL", or empty
  std::string name;  // as given
  std::string path;  // what is started; empty for a bare name not along PATH
  int exec_errno = 0;
};

// Those the sysop's shell may be, in order: the program given, or $COMSPEC,
// $SHELL and /bin/sh. Whether one runs is the exec's to say.
std::vector<Candidate> candidates(const std::string& program) {
  std::vector<Candidate> v;
  auto add = [&v](std::string from, std::string name) {
    std::string path = name.find('/') != std::string::npos ? name : along_path(name);
    v.push_back({std::move(from), std::move(name), std::move(path), 0});
  };
  if (!program.empty()) {
    add("", program);
    return v;
  }
  for (const char* var : {"COMSPEC", "SHELL"}) {
    const char* value = std::getenv(var);
    if (value && *value) add(std::string("$") + var, value);
  }
  add("", "/bin/sh");
  return v;
}

std::string describe(const Candidate& c) {
  return c.from.empty() ? c.name : c.from + " " + c.name;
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
          // Characters that CP437 lacks show as a question mark.
          out_(c > 0 ? static_cast<std::uint8_t>(c) : '?');
        }
        return;
      }
      case pc::Utf8Decoder::Result::kInvalid:
        out_('?');
        return;
      case pc::Utf8Decoder::Result::kRetry:
        // The byte broke off an unfinished sequence but may begin a new character: one question
        // mark stands for the broken part, then the same byte is fed again.
        out_('?');
        put(b);
        return;
    }
  }

 private:
  std::function<void(std::uint8_t)> out_;
  pc::Utf8Decoder utf8_;
};

// One failed start, as the child reports it.
struct ExecFailure {
  int index;
  int error;
};

// Child side of the fork: becomes the first candidate that starts, reporting
// on fd 3 (closed by a start that works) each one that does not.
[[noreturn]] void exec_shell(const std::vector<Candidate>& programs, int err_fd, int rows,
                             int cols) {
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
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string& program = programs[i].path;
    if (program.empty()) continue;
    std::string argv0 = program.substr(program.rfind('/') + 1);
    char* argv[] = {argv0.data(), nullptr};
    ::execv(program.c_str(), argv);
    const ExecFailure f{static_cast<int>(i), errno};
    [[maybe_unused]] const ssize_t w = ::write(3, &f, sizeof f);
  }
  ::_exit(127);
}

// The run log hears of each program that did not start, and of the one that
// did in its place.
void tell_starts(pc::Machine& m, const std::vector<Candidate>& programs, int started) {
  bool failed = false;
  for (int i = 0; i < static_cast<int>(programs.size()); ++i) {
    const Candidate& c = programs[static_cast<std::size_t>(i)];
    if (i == started) {
      if (failed) m.record().note("DOS shell: running " + describe(c) + " instead");
      return;
    }
    failed = true;
    const std::string why = c.path.empty() ? "not found along PATH" : std::strerror(c.exec_errno);
    m.record().note("DOS shell: cannot run " + describe(c) + ": " + why);
  }
  m.record().note("DOS shell: no shell could be started");
}

int run_shell(pc::Machine& m, const ShellOptions& opt) {
  std::vector<Candidate> programs = candidates(opt.program);
  int first = -1;  // the first that may start
  for (std::size_t i = 0; i < programs.size() && first < 0; ++i)
    if (!programs[i].path.empty()) first = static_cast<int>(i);
  if (first < 0) {
    tell_starts(m, programs, -1);
    return -1;
  }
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
    exec_shell(programs, err_pipe[1], opt.rows, opt.cols);
  }
  ::close(err_pipe[1]);
  // Each report is one small write: it arrives whole. The pipe ends when a
  // program started (close-on-exec) or none did.
  int started = first;
  for (;;) {
    ExecFailure f{};
    const ssize_t got = ::read(err_pipe[0], &f, sizeof f);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof f)) break;
    if (f.index < started || f.index >= static_cast<int>(programs.size())) break;
    programs[static_cast<std::size_t>(f.index)].exec_errno = f.error;
    started = f.index + 1;
    while (started < static_cast<int>(programs.size()) &&
           programs[static_cast<std::size_t>(started)].path.empty())
      ++started;
  }
  ::close(err_pipe[0]);
  if (started >= static_cast<int>(programs.size())) started = -1;
  tell_starts(m, programs, started);
  if (started < 0) {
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
      // A DOS-style COMSPEC usually resolves to nothing, and the search moves on to SHELL.
      std::string p = resolve(v);
      if (!p.empty()) return p;
    }
  }
  return resolve("/bin/sh");
}

std::string key_to_pty(std::uint16_t key, std::uint8_t erase) {
  const auto scan_code = static_cast<std::uint8_t>(key >> 8);
  const auto ch = static_cast<std::uint8_t>(key);
  // The scan code tells Backspace from Ctrl-H, which has the same character but goes out as 0x08.
  if (ch == 0x08 && scan_code == scan::kBackspace) return std::string(1, static_cast<char>(erase));
  // Character 0 or 0xE0 marks an extended key, known by its scan code. Key 0x1E61 has character
  // 0x61 and sends "a"; character 0x82 sends the two UTF-8 bytes of é.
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
  // The options are moved into the runner, but the machine is held by reference and must outlive
  // it.
  return [&m, opt = std::move(options)](const char*) { return run_shell(m, opt); };
}

}  // namespace host
