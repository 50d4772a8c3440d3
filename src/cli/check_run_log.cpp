// The run log's place: where the door would write its log, and whether it
// could open it there.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/check_job.h"
#include "pc/host_path.h"

namespace cli {
namespace {

constexpr const char* kWithoutLog = ": every run would warn once and go on without a log";

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void check_run_log(CheckRun& run) {
  const std::string& spec = run.opt.log;
  std::printf("\nRun log\n");
  if (spec == "none" || spec == "syslog") {
    row("", "run log", spec == "none" ? "none (--log=none)" : "syslog, facility LOCAL0");
    return;
  }
  Report& r = run.report;
  const std::string where = spec.empty() ? "run log" : "--log";
  const std::string path = pc::absolute_host_path(spec.empty() ? "RINGBAK.LOG" : spec);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    row("", "run log", path + " (made at the first run)");
    const std::string dir = folder_of(path);
    if (err != ENOENT)
      r.problem(where, "cannot look at " + path + ": " + std::strerror(err) + kWithoutLog);
    else if (!is_dir(dir))
      r.problem(where, "the folder " + dir + " is not there, so " + path + " cannot be made" + kWithoutLog);
    else if (::access(dir.c_str(), W_OK | X_OK) != 0)
      r.problem(where, path + " cannot be made in " + dir + ": " + std::strerror(errno) + kWithoutLog);
    return;
  }
  row("", "run log", path);
  if (S_ISLNK(st.st_mode))
    r.problem(where, path + " is a symbolic link: the door never writes its log through one (a planted link "
                            "would have it write wherever the link points)" + kWithoutLog +
                         ". Remove the link, or name the file itself with --log=FILE");
  else if (S_ISDIR(st.st_mode))
    r.problem(where, path + " is a folder, where no log can be written" + kWithoutLog);
  else if (S_ISSOCK(st.st_mode))
    r.problem(where, path + " is a socket, which cannot be opened as a file" + kWithoutLog);
  else if (S_ISFIFO(st.st_mode))
    r.note(where, path + " is a FIFO: the door's lines go to whatever reads it; while nothing does, a run warns "
                         "once and goes on without a log");
  else if (!S_ISREG(st.st_mode))
    r.note(where, path + " is a device: the door's lines go to it");
  else if (::access(path.c_str(), W_OK) != 0)
    r.problem(where, path + " cannot be written: " + std::strerror(errno) + kWithoutLog);
}

}  // namespace cli
