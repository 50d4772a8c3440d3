// Where the run log goes on Linux, and the operator's lines on standard error.
//
// A log file is opened once per run with O_APPEND and every line is one
// write(2), so doors on several nodes can share a file without their lines
// mixing, and a file that logrotate moved away between runs is simply made
// anew. It is never opened through a symbolic link, it is made 0660 (before
// the umask: nodes running as users of one group share it), and a file whose
// last line was cut short gets its next line on a line of its own. A line the
// file takes only in part is taken back where no other node wrote after it.
// syslog gets datagrams with the facility LOCAL0 on a non-blocking socket of
// our own: what it does not take at once is dropped and counted. A log that
// cannot be opened or written is reported once and the run goes on without it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/run_log.h"

namespace pc {
class Machine;
}

namespace host {

// Warnings about the log itself ("cannot write the run log ...").
using LogWarning = std::function<void(const std::string& text)>;

// `spec` as --log takes it: "" (RINGBAK.LOG in the current folder), "none",
// "syslog" or a file. Null for "none", and for a file that cannot be opened
// (after one warning).
std::unique_ptr<pc::RecordSink> open_run_log(const std::string& spec, const LogWarning& warn);

// Lines a sink of open_run_log's could not hand on: syslog that did not take
// them, a file after it failed. 0 for any other sink.
std::size_t dropped_lines(const pc::RecordSink* sink);

// The closing line a run ending now with `status` writes, made ready in the
// run's sink for the signal handlers: should the program die before the
// record writes its own, a handler writes this one (add_hard_end_action).
void prepare_closing_line(pc::Machine& m, int status);

// The socket syslog listens on; /dev/log unless set (tests use one of their own).
void set_syslog_socket(const std::string& path);

// Descriptors 0, 1 and 2 that are not open are opened on /dev/null, so that
// no file opened later takes the place of standard input, output or error.
// Called first thing at program start.
void open_missing_standard_descriptors();

// Whether standard error is one of these lines (as --comN names them): the
// same open file as an "fd:N", or the same device as a device path. The
// caller's line never gets the operator's words.
bool stderr_is_a_line(const std::vector<std::string>& line_names);

// The operator's lines on standard error: "ringbak: TEXT". Held back while
// the door's screen owns the terminal and written when it has been put back;
// never written at all when standard error is the caller's line.
class OperatorNotices {
 public:
  void set_stderr_allowed(bool on) { allowed_ = on; }
  bool stderr_allowed() const { return allowed_; }
  void set_holding(bool on);
  void say(const std::string& text);
  // Everything held back, then `last` (if not empty).
  void flush(const std::string& last = {});

 private:
  bool allowed_ = true;
  bool holding_ = false;
  std::vector<std::string> held_;
};

}  // namespace host
