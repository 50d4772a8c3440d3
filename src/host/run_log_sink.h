// Where the run log goes on Linux, and the operator's lines on standard error.
//
// A log file is opened once per run with O_APPEND and every line is one
// write(2), so doors on several nodes can share a file without their lines
// mixing, and a file that logrotate moved away between runs is simply made
// anew. syslog uses the facility LOCAL0. A log that cannot be opened or
// written is reported once and the run goes on without it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/run_log.h"

namespace host {

// Warnings about the log itself ("cannot write the run log ...").
using LogWarning = std::function<void(const std::string& text)>;

// `spec` as --log takes it: "" (RINGBAK.LOG in the current folder), "none",
// "syslog" or a file. Null for "none", and for a file that cannot be opened
// (after one warning).
std::unique_ptr<pc::RecordSink> open_run_log(const std::string& spec, const LogWarning& warn);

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
