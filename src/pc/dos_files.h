// DOS paths and files over the host file system: drive letters mapped to host
// folders, backslashes as slashes, names looked up without regard to case.
#pragma once

#include <string>

#include "pc/machine.h"

namespace pc {

class DosFiles {
 public:
  explicit DosFiles(Machine& m);
  ~DosFiles();
  // Drive letter to host folder (--drive).
  void map_drive(char letter, const std::string& host_dir);
  // The host path a DOS path names, after lookup without regard to case.
  std::string host_path(const char* dos_path) const;

 private:
  Machine& m_;
};

}  // namespace pc
