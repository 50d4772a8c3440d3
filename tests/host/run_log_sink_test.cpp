// The run log's host side: doors on several nodes appending to one file at
// once, and telling whether standard error is the caller's line.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/run_log_sink.h"
#include "pc/run_log.h"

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
  auto full = host::open_run_log("/dev/full", warn);
  ASSERT_NE(full, nullptr);
  for (int i = 0; i < 5; ++i) full->write({"T", 1, "a line", false});
  EXPECT_EQ(warnings, 2) << "one warning, however many lines follow";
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
