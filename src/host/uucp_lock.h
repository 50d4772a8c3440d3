// UUCP lock files: LCK..NAME in the lock directory, holding the owner's PID
// as ten characters and a newline. Modem programs on the same host (getty,
// dialers, terminal programs) honour them, so the door never shares a modem.
#pragma once

#include <memory>
#include <string>

namespace host {

// Where lock files live; /var/lock unless set (tests use a folder of their own).
void set_uucp_lock_dir(const std::string& dir);
const std::string& uucp_lock_dir();

// "LCK..ttyS0" for /dev/ttyS0 (symbolic links followed; a device in a
// subfolder of /dev keeps the subfolder, '/' turned into '_').
std::string uucp_lock_name(const std::string& device);

class UucpLock {
 public:
  // Takes the lock for a device. A lock left by a process that is gone is
  // removed first. Fails (null, *error says why) when a live process holds
  // it. Where the lock directory cannot be written (missing, read-only, no
  // permission) the device is used without a lock, as other modem programs do.
  static std::unique_ptr<UucpLock> acquire(const std::string& device, std::string* error);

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
