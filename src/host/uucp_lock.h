// UUCP lock files: LCK..NAME in the lock directory, holding the owner's PID
// as ten characters and a newline. Modem programs on the same host (getty,
// dialers, terminal programs) honour them, so the door never shares a modem.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace host {

// Where lock files live; /var/lock unless set (tests use a folder of their own).
void set_uucp_lock_dir(const std::string& dir);
const std::string& uucp_lock_dir();

// "LCK..ttyS0" for /dev/ttyS0 (symbolic links followed; a device in a
// subfolder of /dev keeps the subfolder, '/' turned into '_').
std::string uucp_lock_name(const std::string& device);

// The PID a lock file's bytes name, as the programs that share modems write
// it: the decimal number after any leading blanks, whatever follows it
// ("     14002 minicom root\n", "14002\r\n"), or, for a file of exactly four
// bytes holding a NUL, a binary PID in the host's byte order (the old form).
// 0 when no PID can be read.
long parse_uucp_lock_pid(std::string_view bytes);

struct UucpLockStatus {
  std::string path;     // the lock file a device would have
  bool present = false;  // something is there
  long pid = 0;          // the PID it names, 0 when unreadable
  bool alive = false;    // that process exists
  std::string problem;   // why it could not be read, when it could not
};

// Read-only look at a device's lock (never creates or removes a file).
UucpLockStatus uucp_lock_status(const std::string& device);

// Empty when lock files can be made in the lock folder, else why not.
std::string uucp_lock_dir_problem();

// Where a lock folder's trouble is told. Standard error by default (once a
// run); a sink set here hears it instead.
void set_uucp_lock_warning_sink(std::function<void(const std::string&)> sink);

class UucpLock {
 public:
  // Takes the lock for a device. A lock left by a process that is gone is
  // taken over. Fails (null, *error says why, *in_use set) when a live
  // process holds it.
  // Where the lock directory cannot be written (missing, read-only, no
  // permission) the device is used without a lock, as other modem programs
  // do, and the warning sink hears why, once a run.
  static std::unique_ptr<UucpLock> acquire(const std::string& device, std::string* error,
                                           bool* in_use = nullptr);

  ~UucpLock() { release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Removes the file if it still names this process. Safe to call twice.
  void release();
  // Empty when the device is used without a lock file.
  const std::string& path() const { return path_; }

 private:
  explicit UucpLock(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace host
