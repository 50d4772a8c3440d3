// DOS paths and files over the host file system: drive letters mapped to host
// folders, backslashes as slashes, names looked up without regard to case.
//
// How a DOS path becomes a host path:
//  - "X:\A\B" is rooted at drive X's folder, "X:A\B" at drive X's current
//    folder. A drive letter nobody mapped is DOS error 3 (path not found).
//  - "\A\B" is rooted at the current drive's folder.
//  - "/srv/bbs/a" (a leading forward slash) is a host path, taken as it is.
//  - "A\B" is relative to the host process's current directory.
//  - ".." never climbs out of a drive's folder (error 3); "." is skipped.
//  - Each name that is not there exactly is matched without regard to ASCII
//    case; of several matches the lowest in byte order wins, so runs repeat.
// C: maps to "/" until it is mapped elsewhere; other letters start unmapped.
// Until the door selects a drive, the current drive is the one whose folder
// holds the host's current directory (the most specific one; C: otherwise).
// The current folder of the current drive is the host's current directory;
// the other drives remember theirs, starting at their roots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/machine.h"

namespace pc {

// DOS error codes beside those of pc.h.
constexpr int kDosInvalidHandle = 6;
constexpr int kDosInvalidAccess = 12;

// Files open at once (handles and streams together). Handles are numbered from
// kDosFirstHandle, as DOS numbers them after its five standard devices.
constexpr int kDosMaxOpenFiles = 20;
constexpr std::uint16_t kDosFirstHandle = 5;

// Longest DOS path (with its NUL) and longest host path this layer builds.
constexpr std::size_t kDosPathMax = 260;
constexpr std::size_t kHostPathMax = 1024;

// Stream buffers that dos_setvbuf can give (a 16-bit C library's limit).
constexpr std::size_t kDosStreamBufferMax = 0x7FFF;

// Why the last DOS file service that failed did so (DOS keeps it for 59h).
// A service that succeeds leaves it as it was.
struct DosFileError {
  int code = 0;        // the DOS error code; 0 while nothing has failed
  int host_errno = 0;  // the failed host call's errno; 0 when DOS refused by itself
  std::string why;     // DOS's own reason, when there is no errno
  std::string dos_path;   // the path the service was given; empty for a stream or handle
  std::string host_path;  // the host path it named, as far as one could be made
};

class DosFiles {
 public:
  DosFiles();
  // Closes every file still open and puts the host's current directory back
  // where it was when this PC started.
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // Drive letter to host folder (--drive). False, and nothing changes, for a
  // bad letter or a folder that is not there.
  bool map_drive(char letter, const std::string& host_dir);
  // The host folder of a drive (0 = A), empty when unmapped.
  std::string drive_folder(int drive) const;

  // The host path a DOS path names, after lookup without regard to case.
  // Names not found are kept as given; empty for an unmapped drive, a path
  // too long, or one that climbs out of its drive.
  std::string host_path(const char* dos_path) const;

  const DosFileError& last_error() const;
  // Bytes the streams have read from host files so far.
  std::uint64_t bytes_read() const;

  // Every file still open: for tests and the exit path.
  int open_files() const;
  // Writes out what streams still hold (DOS flushes files at program end).
  void flush_all();

  struct State;

 private:
  friend struct DosFilesAccess;
  std::unique_ptr<State> s_;
};

// DosFiles::host_path on the door's machine.
std::string dos_host_path(const char* dos_path);

// "PATH: reason" for a failure: the host path (the DOS path when none could be
// made) and the system's reason, or DOS's own.
std::string explain_file_error(const DosFileError& e);
// Why the door's machine could not open or read `dos_path` (read as
// "HOST-PATH: reason"): the last failure, which must be that path's.
std::string explain_unreadable(const char* dos_path);

}  // namespace pc
