// The run log's host side: doors on several nodes appending to one file at
// once, a log that is not the door's own (a link, a partial last line, a
// file or pipe that takes part of a line), syslog that never reads, the
// standard descriptors, and telling whether standard error is the caller's
// line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/outcome.h"
#include "harness/lock_fixtures.h"
#include "host/run_log_sink.h"
#include "host/signals.h"
#include "pc/door_machine.h"
#include "pc/machine.h"
#include "pc/run_log.h"
#include "sim/virtual_clock.h"

namespace {

TEST(RunLogSink, DoorsAppendingAtOnceNeverMixTheirLines) {
  char tmpl[] = "/tmp/ringbak-log-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/RINGBAK.LOG";
  constexpr int kDoors = 4, kLines = 2000;
  std::vector<pid_t> pids;
  for (int d = 0; d < kDoors; ++d) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto sink = host::open_run_log(path, [](const std::string&) { ::_exit(3); });
      if (!sink) ::_exit(2);
      for (int i = 0; i < kLines; ++i) {
        // Lines of every length up to well past a pipe's atomic size.
        const std::string text = std::to_string(d) + ":" + std::to_string(i) + ":" +
                                 std::string(static_cast<std::size_t>((i * 37 + d * 11) % 6000), static_cast<char>('a' + d));
        sink->write({"2026-12-24 14:00:00.000", d, text, i == kLines - 1});
      }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t p : pids) {
    int st = 0;
    ::waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  std::ifstream f(path);
  std::map<int, int> next;  // each door's lines whole and in its own order
  std::string line;
  int total = 0;
  while (std::getline(f, line)) {
    ++total;
    const auto colon = line.find(": ", line.find(" node "));
    ASSERT_NE(colon, std::string::npos) << line.substr(0, 80);
    int d = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + colon + 2, "%d:%d:", &d, &i), 2) << line.substr(0, 80);
    EXPECT_EQ(i, next[d]++) << "door " << d;
    const std::string tail = line.substr(line.find(':', line.find(':', colon + 2) + 1) + 1);
    EXPECT_EQ(tail, std::string(static_cast<std::size_t>((i * 37 + d * 11) % 6000), static_cast<char>('a' + d)));
    EXPECT_NE(line.find(" node " + std::to_string(d) + ": "), std::string::npos);
  }
  EXPECT_EQ(total, kDoors * kLines);
  std::filesystem::remove_all(tmpl);
}

TEST(RunLogSink, NoneAndAFileThatCannotBe) {
  int warnings = 0;
  const auto warn = [&](const std::string&) { ++warnings; };
  EXPECT_EQ(host::open_run_log("none", warn), nullptr);
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(host::open_run_log("/proc/self/nonexistent/x.log", warn), nullptr);
  EXPECT_EQ(warnings, 1);
  // /dev/full opens but fails each write with no space left, so the sink exists and the warning
  // comes from writing. The count goes from 1 to 2, not to 6.
  auto full = host::open_run_log("/dev/full", warn);
  ASSERT_NE(full, nullptr);
  for (int i = 0; i < 5; ++i) full->write({"T", 1, "a line", false});
  EXPECT_EQ(warnings, 2) << "one warning, however many lines follow";
}

// A folder of its own for a test's files.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/ringbak-sink-XXXXXX";
    if (::mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

using harness::put_file;
using harness::slurp;

void make_old(const std::string& path) {
  const utimbuf t{::time(nullptr) - 60, ::time(nullptr) - 60};
  ::utime(path.c_str(), &t);
}

// Whole lines as the file sink writes them: "stamp ringbak[pid] node N: text".
bool whole_lines(const std::string& bytes, std::string* bad) {
  if (!bytes.empty() && bytes.back() != '\n') {
    *bad = "no line end at the end";
    return false;
  }
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("T ringbak[", 0) != 0 || line.find("] node 1: line ") == std::string::npos) {
      *bad = line.substr(0, 80);
      return false;
    }
  }
  return true;
}

// A link where the log should be is never followed: nothing is written at
// its target or made where it points, one warning says why, the run goes on.
TEST(RunLogSink, ALinkWhereTheLogShouldBe) {
  TempDir dir;
  const std::string target = dir.path + "/elsewhere";
  for (const bool dangling : {false, true}) {
    const std::string what = dangling ? "a dangling link" : "a link to a file";
    if (!dangling) put_file(target, "keep\n");
    const std::string log = dir.path + "/RINGBAK.LOG";
    ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
    std::vector<std::string> warnings;
    EXPECT_EQ(host::open_run_log(log, [&](const std::string& w) { warnings.push_back(w); }), nullptr) << what;
    ASSERT_EQ(warnings.size(), 1u) << what;
    EXPECT_NE(warnings[0].find(log + ": it is a symbolic link"), std::string::npos) << warnings[0];
    EXPECT_EQ(std::filesystem::exists(target), !dangling) << what;
    if (!dangling) {
      EXPECT_EQ(slurp(target), "keep\n");
    }
    ::unlink(log.c_str());
    ::unlink(target.c_str());
  }
}

// A new log is made for the group (nodes of one BBS running as different
// users of one group share it), then trimmed by the umask.
TEST(RunLogSink, ANewLogIsTheGroupsToo) {
  TempDir dir;
  const struct {
    mode_t umask, mode;
  } cases[] = {{0, 0660}, {022, 0640}, {027, 0640}, {077, 0600}};
  for (const auto& c : cases) {
    const std::string log = dir.path + "/log" + std::to_string(c.umask);
    const mode_t was = ::umask(c.umask);
    auto sink = host::open_run_log(log, {});
    ::umask(was);
    ASSERT_NE(sink, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << "umask " << std::oct << c.umask;
  }
}

// A log whose last line was cut short (a door killed while writing) gets
// the next line on a line of its own; a line another node is still writing
// (the file touched a moment ago) is left to end by itself.
TEST(RunLogSink, TheFirstLineAfterALineCutShort) {
  TempDir dir;
  const struct {
    const char* what;
    std::string before;
    bool old;
    std::string between;  // what comes between the old bytes and the new line
  } cases[] = {
      {"empty", "", true, ""},
      {"whole lines", "a line\n", true, ""},
      {"a line cut short", "a line\nhalf a li", true, "\n"},
      {"one word, no line end", "x", true, "\n"},
      {"a line being written", "a line\nhalf a li", false, ""},
  };
  for (const auto& c : cases) {
    const std::string log = dir.path + "/RINGBAK.LOG";
    put_file(log, c.before);
    if (c.old) make_old(log);
    {
      auto sink = host::open_run_log(log, {});
      ASSERT_NE(sink, nullptr) << c.what;
      sink->write({"T", 1, "line 1", false});
      sink->write({"T", 1, "line 2", false});
    }
    const std::string p = "T ringbak[" + std::to_string(::getpid()) + "] node 1: ";
    EXPECT_EQ(slurp(log), c.before + c.between + p + "line 1\n" + p + "line 2\n") << c.what;
    ::unlink(log.c_str());
  }
}

// The file size limit reached in the middle of a line: the part that went
// in is taken back, one warning names the reason, the run goes on and the
// file holds whole lines only. In a child, whose limit is its own; SIGXFSZ
// is ignored as in the program.
TEST(RunLogSink, ALineTheFileTakesOnlyInPartIsTakenBack) {
  TempDir dir;
  for (const rlim_t limit : {300, 1000, 4096, 5000}) {
    const std::string log = dir.path + "/log" + std::to_string(limit);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      host::install_signal_handlers();
      const rlimit fsize{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(2);
      auto sink = host::open_run_log(log, [&](const std::string& w) {
        [[maybe_unused]] const ssize_t n = ::write(out[1], (w + "\n").data(), w.size() + 1);
      });
      if (!sink) ::_exit(3);
      for (int i = 0; i < 200; ++i)
        sink->write({"T", 1, "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 70), 'x'), false});
      ::_exit(host::dropped_lines(sink.get()) > 0 ? 0 : 4);
    }
    ::close(out[1]);
    std::string told;
    char buf[1024];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) told.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st)) << "limit " << limit << ": ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 0) << "limit " << limit;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find("File too large"), std::string::npos) << told;
    const std::string bytes = slurp(log);
    std::string bad;
    EXPECT_TRUE(whole_lines(bytes, &bad)) << "limit " << limit << ": " << bad;
    EXPECT_LE(bytes.size(), limit);
    EXPECT_GT(bytes.size() + 200, limit) << "the file stopped early";
  }
}

// A pipe as the log: a line it has no room for is not written at all, and a
// line longer than a pipe takes whole is cut to that, so that nobody reading
// the pipe gets part of a line.
TEST(RunLogSink, APipeGetsWholeLinesOrNone) {
  TempDir dir;
  const std::string fifo = dir.path + "/log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<std::string> warnings;
  auto sink = host::open_run_log(fifo, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_NE(sink, nullptr);
  sink->write({"T", 1, "line long " + std::string(3 * PIPE_BUF, 'x'), false});
  sink->write({"T", 1, "line short", false});
  std::string got;
  char buf[8192];
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  std::string bad;
  EXPECT_TRUE(whole_lines(got, &bad)) << bad;
  EXPECT_EQ(got.find('\n'), static_cast<std::size_t>(PIPE_BUF - 1)) << "the long line, cut to what a pipe takes whole";
  EXPECT_NE(got.find("line short\n"), std::string::npos);
  EXPECT_TRUE(warnings.empty());

  // Filled to a little less than a line: the next line does not go in part.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string filler(64, 'f');
  while (::write(writer, filler.data(), filler.size()) > 0) {
  }
  std::string drained;
  for (ssize_t n; drained.size() < 16 && (n = ::read(reader, buf, 16 - drained.size())) > 0;)
    drained.append(buf, static_cast<std::size_t>(n));
  sink->write({"T", 1, "line that has no room", false});
  got.clear();
  for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(got.find("line that"), std::string::npos);
  EXPECT_EQ(got.find_first_not_of('f'), std::string::npos) << "only the filler is in the pipe";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Resource temporarily unavailable"), std::string::npos) << warnings[0];
  ::close(writer);
  ::close(reader);
}

// A datagram socket at a path of the test's, bound and never read.
struct StuckSyslog {
  std::string path;
  int fd = -1;
  explicit StuckSyslog(const std::string& at) : path(at) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~StuckSyslog() {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
  // Takes what is queued.
  std::vector<std::string> take() const {
    std::vector<std::string> got;
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.emplace_back(buf, static_cast<std::size_t>(n));
    return got;
  }
};

// syslog that takes nothing costs the door nothing: every line returns at
// once, what was not taken is dropped and counted, and one warning says so.
// What syslog took is as syslog(3) sends it, with facility LOCAL0.
TEST(RunLogSink, SyslogThatNeverReads) {
  TempDir dir;
  constexpr int kLines = 2000;
  for (const bool listening : {true, false}) {
    SCOPED_TRACE(listening ? "a socket nobody reads" : "no socket at all");
    StuckSyslog log(dir.path + "/log");
    ASSERT_GE(log.fd, 0);
    if (!listening) ::unlink(log.path.c_str());
    host::set_syslog_socket(log.path);
    std::vector<std::string> warnings;
    auto sink = host::open_run_log("syslog", [&](const std::string& w) { warnings.push_back(w); });
    host::set_syslog_socket("/dev/log");
    ASSERT_NE(sink, nullptr);
    for (int i = 0; i < kLines; ++i) sink->write({"T", 1, "line " + std::to_string(i), i == kLines - 1});
    const std::vector<std::string> got = log.take();
    const std::size_t dropped = host::dropped_lines(sink.get());
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(got.size() + dropped, static_cast<std::size_t>(kLines));
    if (listening) {
      EXPECT_FALSE(got.empty());
    } else {
      EXPECT_TRUE(got.empty());
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(log.path), std::string::npos) << warnings[0];
    const std::string tag = " ringbak[" + std::to_string(::getpid()) + "]: node 1: line ";
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rfind("<134>", 0), 0u) << got[i];  // LOCAL0, info
      EXPECT_NE(got[i].find(tag + std::to_string(i)), std::string::npos) << got[i];
    }
  }
}

// syslog started again (its socket made anew) gets the lines from then on.
TEST(RunLogSink, SyslogStartedAgain) {
  TempDir dir;
  auto first = std::make_unique<StuckSyslog>(dir.path + "/log");
  host::set_syslog_socket(first->path);
  auto sink = host::open_run_log("syslog", {});
  host::set_syslog_socket("/dev/log");
  ASSERT_NE(sink, nullptr);
  sink->write({"T", 1, "line 0", false});
  EXPECT_EQ(first->take().size(), 1u);
  first.reset();
  const StuckSyslog second(dir.path + "/log");
  sink->write({"T", 1, "line 1", true});
  const std::vector<std::string> got = second.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("<133>", 0), 0u) << got[0];  // LOCAL0, notice: the closing line
  EXPECT_EQ(host::dropped_lines(sink.get()), 0u);
}

// A closing line made ready for a signal's end is written by the handler
// when the process dies before the record writes its own, and only then.
TEST(RunLogSink, TheClosingLineASignalLeaves) {
  TempDir dir;
  for (const bool record_first : {false, true}) {
    SCOPED_TRACE(record_first ? "the record's own came first" : "killed before the record's");
    const std::string log = dir.path + "/RINGBAK.LOG";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGTERM, SIG_DFL);
      host::install_signal_handlers();
      sim::VirtualClock clk;
      pc::Machine m(clk);
      auto sink = host::open_run_log(log, {});
      if (!sink) ::_exit(2);
      m.record().set_sink(sink.get());
      m.record().set_node(1);
      m.record().note("line 0");
      pc::bind_door_machine(m);
      install_run_account();
      m.record().stop("ended by SIGTERM");
      host::prepare_closing_line(m, 128 + SIGTERM);
      if (record_first) m.record().finish(128 + SIGTERM);
      ::raise(SIGTERM);
      ::_exit(3);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    const std::string bytes = slurp(log);
    const std::string end = "node 1: end outcome=error reason=\"ended by SIGTERM\" number=\"\" attempts=0 exit=143\n";
    EXPECT_NE(bytes.find(end), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(end), bytes.rfind(end)) << "twice: " << bytes;
    ::unlink(log.c_str());
  }
}

// Standard input, output or error closed at start are /dev/null before
// anything else is opened: a file opened next is never one of them.
TEST(RunLogSink, ClosedStandardDescriptorsAreNull) {
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  for (const std::vector<int>& closed : {std::vector<int>{2}, {0, 1, 2}, {1}, {0, 2}}) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd : closed) ::close(fd);
      host::open_missing_standard_descriptors();
      for (int fd : closed) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev) ::_exit(2);
      }
      const int next = ::open("/dev/null", O_RDONLY);
      ::_exit(next > 2 ? 0 : 3);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "closed " << closed.size() << ": " << st;
  }
}

TEST(RunLogSink, StandardErrorIsTheCallersLine) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string tty = ::ttyname(slave);
  const int saved = ::dup(2);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  struct Case {
    const char* what;
    int stderr_fd;
    std::vector<std::string> lines;
    bool same;
  };
  const std::string fd_slave = "fd:" + std::to_string(slave);
  const std::string fd_pipe = "fd:" + std::to_string(p[1]);
  const Case cases[] = {
      {"the same tty as a descriptor", slave, {fd_slave}, true},
      {"the same tty by its path", slave, {"/dev/null", tty}, true},
      {"another tty", p[1], {fd_slave, tty}, false},
      {"the same pipe", p[1], {fd_pipe}, true},
      {"lines that are no files", slave, {"sim", "rfc2217://h:1", "fd:999", "fd:x"}, false},
  };
  for (const Case& c : cases) {
    ::dup2(c.stderr_fd, 2);
    // Descriptor 2 is borrowed just for this call and put back before the check, so nothing else
    // is written to the pty or pipe.
    const bool same = host::stderr_is_a_line(c.lines);
    ::dup2(saved, 2);
    EXPECT_EQ(same, c.same) << c.what;
  }
  ::close(saved);
  ::close(p[0]);
  ::close(p[1]);
  ::close(master);
  ::close(slave);
}

}  // namespace
