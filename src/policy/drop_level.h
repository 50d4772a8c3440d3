// Raising the caller's security level in the drop file after a verified
// callback, for BBSes that read the drop file back when the door ends.
#pragma once

#include <cstddef>
#include <string>

namespace policy {

constexpr int kDoorSysLevelLine = 15;
constexpr int kDoor32LevelLine = 8;
constexpr std::size_t kDropFileLimit = 1 << 20;

enum class LevelChange { raised, already_there, left_alone };

struct LevelResult {
  LevelChange change = LevelChange::left_alone;
  long before = 0;      // the level the file held
  std::string warning;  // why the file was left alone
};

// Raises the number on line `line` (from 1) of the drop file at `path` to
// `level` when it holds less; never lowers it. The file is replaced whole:
// a new file in the same folder (O_EXCL, O_NOFOLLOW), given the old one's
// mode and owner, then renamed over it, so a reader sees the old file or
// the new one and never half of either. Every other byte stays as it was:
// the line ends, the lines after it, blanks around the number. A symlink, a
// file that is no regular file or holds no number there, a folder that
// cannot be written, or an owner that cannot be kept leaves the file as it
// was, with a warning.
LevelResult raise_drop_file_level(const std::string& path, int line, long level);

}  // namespace policy
