// What tests of the device lock share: a PID nobody has, lock text, whole
// files read and written, and a place under /dev for links to a device.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace harness {

// A PID that is certainly not running: a child that has been reaped.
inline pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return pid;
}

// A UUCP lock's text as the door writes it: ten characters and a newline.
inline std::string uucp_lock_text(long pid) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%10ld\n", pid);
  return buf;
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void put_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A folder under /dev where this user may make symbolic links: /dev itself
// (root), else /dev/shm (anybody). Empty when there is none.
inline std::string dev_folder_for_links() {
  for (const char* d : {"/dev", "/dev/shm"})
    if (::access(d, W_OK) == 0) return d;
  return {};
}

}  // namespace harness
