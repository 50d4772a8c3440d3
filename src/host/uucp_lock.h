// UUCP lock files: LCK..NAME in the lock directory, holding the owner's PID
// as ten characters and a newline. Modem programs on the same host (getty,
// dialers, terminal programs) honour them, so the door never shares a modem.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Where lock files live; /var/lock unless set (tests use a folder of their own).
void set_uucp_lock_dir(const std::string& dir);
const std::string& uucp_lock_dir();

// "LCK..ttyS0" for /dev/ttyS0 (symbolic links followed; a device in a
// subfolder of /dev keeps the subfolder, '/' turned into '_'). The first of
// uucp_lock_names().
std::string uucp_lock_name(const std::string& device);

// Every name a modem program on this host may lock the device under, as
// they name it from the path they were given: the part after /dev/ with '/'
// made '_' (LCK..pts_2, LCK..serial_by-id_usb-X) or the last part of the
// path (LCK..2, LCK..usb-X). Taken for the path as given, for the device it
// resolves to, and for every symbolic link under /dev that leads to that
// device (not /dev/char, /dev/block or the per-process /dev/fd and
// /dev/std*; a few levels deep and a few thousand entries at most). The
// resolved device's '_' name comes first, the rest sorted: every door takes
// them in that order.
std::vector<std::string> uucp_lock_names(const std::string& device);
// The same as paths in the lock folder.
std::vector<std::string> uucp_lock_paths(const std::string& device);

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

// Read-only look at a device's lock (never creates or removes a file): the
// first of its names with a live owner, else the first with a file, else
// the first name.
UucpLockStatus uucp_lock_status(const std::string& device);

// Empty when lock files can be made in the lock folder, else why not.
std::string uucp_lock_dir_problem();

// Where a lock folder's trouble is told. Standard error by default (once a
// run); a sink set here hears it instead.
void set_uucp_lock_warning_sink(std::function<void(const std::string&)> sink);

class UucpLock {
 public:
  // Takes the lock for a device under every one of its names, in their
  // order, or under none. A lock left by a process that is gone is taken
  // over. Fails (null, *error says why) when a live process holds any of
  // them (and *in_use is set); a process that exists but is somebody else's
  // (kill() says EPERM) is live. Where the lock directory cannot be written (missing, read-only,
  // no permission) the device is used without a lock, as other modem
  // programs do, unless a live lock is there, and the warning sink hears
  // why, once a run. Until the files are gone again, a signal that ends the
  // process removes them (add_hard_end_action).
  static std::unique_ptr<UucpLock> acquire(const std::string& device, std::string* error,
                                           bool* in_use = nullptr);

  ~UucpLock() { release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Removes each file that still names this process; one that names another
  // stays. Safe to call twice.
  void release();
  // The first lock file; empty when the device is used without lock files.
  const std::string& path() const;
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  UucpLock(std::vector<std::string> paths, std::vector<int> slots)
      : paths_(std::move(paths)), slots_(std::move(slots)) {}
  std::vector<std::string> paths_;
  std::vector<int> slots_;  // where a signal handler finds each path
};

}  // namespace host
