// The caller's security level raised in the drop file: only that number
// changes, the file is replaced whole, and nothing is written through a
// symlink or lowered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "policy/drop_level.h"
#include "policy_rig.h"

namespace {

using policy::LevelChange;
using policy_test::Folder;

// A DOOR.SYS of `lines` lines ended by `eol`, line 15 holding `level`.
std::string door_sys(int lines, const std::string& eol, const std::string& level, const std::string& after = "") {
  std::string s;
  for (int i = 1; i <= lines; ++i) {
    std::string v = "value " + std::to_string(i);
    if (i == 1) v = "COM2:";
    if (i == 10) v = "JOHN Q PUBLIC";
    if (i == 15) v = level;
    s += v + eol;
  }
  return s + after;
}

TEST(DropLevel, OnlyTheLevelChanges) {
  const struct {
    const char* what;
    int lines;
    const char* eol;
    const char* level;  // line 15 as written
    const char* after;  // what follows the last line
    long raise_to;
    LevelChange change;
    const char* becomes;  // line 15 after
  } cases[] = {
      {"the long form, CR LF", 52, "\r\n", "10", "", 50, LevelChange::raised, "50"},
      {"the long form, LF", 52, "\n", "10", "", 50, LevelChange::raised, "50"},
      {"the short form, CR LF", 31, "\r\n", "10", "", 50, LevelChange::raised, "50"},
      {"the short form, LF", 35, "\n", "5", "", 100, LevelChange::raised, "100"},
      {"lines after the 52nd", 52, "\r\n", "10", "trailing text\r\n\x1a", 50, LevelChange::raised, "50"},
      {"no line end at the very end", 15, "\n", "10", "", 50, LevelChange::raised, "50"},
      {"blanks around the number kept", 35, "\r\n", "  10 ", "", 50, LevelChange::raised, "  50 "},
      {"a longer number than before", 35, "\r\n", "9", "", 32000, LevelChange::raised, "32000"},
      {"a level already higher", 52, "\r\n", "255", "", 50, LevelChange::already_there, "255"},
      {"the same level", 52, "\r\n", "50", "", 50, LevelChange::already_there, "50"},
      {"a negative level", 52, "\n", "-1", "", 20, LevelChange::raised, "20"},
      {"no number on the line", 52, "\r\n", "ten", "", 50, LevelChange::left_alone, "ten"},
      {"an empty line", 52, "\r\n", "", "", 50, LevelChange::left_alone, ""},
      {"a short file", 14, "\r\n", "", "", 50, LevelChange::left_alone, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    std::string before = door_sys(c.lines, c.eol, c.level, c.after);
    if (std::string(c.what) == "no line end at the very end") before.pop_back();
    const std::string path = f.write("DOOR.SYS", before);
    ::chmod(path.c_str(), 0640);
    struct stat was {};
    ::stat(path.c_str(), &was);
    const policy::LevelResult r = policy::raise_drop_file_level(path, policy::kDoorSysLevelLine, c.raise_to);
    EXPECT_EQ(static_cast<int>(r.change), static_cast<int>(c.change)) << r.warning;
    EXPECT_EQ(r.warning.empty(), c.change != LevelChange::left_alone) << r.warning;
    std::string want = c.becomes ? door_sys(c.lines, c.eol, c.becomes, c.after) : before;
    if (c.becomes && std::string(c.what) == "no line end at the very end") want.pop_back();
    EXPECT_EQ(f.read("DOOR.SYS"), want);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    if (c.change == LevelChange::raised) {
      EXPECT_NE(now.st_ino, was.st_ino) << "not replaced whole";
    } else {
      EXPECT_EQ(now.st_ino, was.st_ino) << "written when it need not be";
    }
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.path()), {}), 1);
  }
}

// Another line for another drop file (DOOR32.SYS keeps its level on 8).
TEST(DropLevel, TheLineIsTheCallersChoice) {
  Folder f;
  const std::string path = f.write("door32.sys", "1\r\n5\r\n38400\r\nBBS\r\n1\r\nJohn\r\njohn\r\n20\r\n60\r\n1\r\n1\r\n");
  EXPECT_EQ(policy::raise_drop_file_level(path, 8, 90).change, LevelChange::raised);
  EXPECT_EQ(f.read("door32.sys"), "1\r\n5\r\n38400\r\nBBS\r\n1\r\nJohn\r\njohn\r\n90\r\n60\r\n1\r\n1\r\n");
  const policy::LevelResult r = policy::raise_drop_file_level(path, 12, 90);
  EXPECT_EQ(r.change, LevelChange::left_alone);
  EXPECT_NE(r.warning.find("has no line 12"), std::string::npos) << r.warning;
}

TEST(DropLevel, NeverThroughASymlinkOrIntoAFolderItMayNotWrite) {
  Folder f;
  const std::string real = f.write("REAL.SYS", door_sys(52, "\r\n", "10"));
  ::symlink("REAL.SYS", (f / "DOOR.SYS").c_str());
  policy::LevelResult r = policy::raise_drop_file_level(f / "DOOR.SYS", 15, 50);
  EXPECT_EQ(r.change, LevelChange::left_alone);
  EXPECT_NE(r.warning.find("is a symlink"), std::string::npos) << r.warning;
  EXPECT_NE(r.warning.find("left as it was"), std::string::npos) << r.warning;
  EXPECT_EQ(f.read("REAL.SYS"), door_sys(52, "\r\n", "10"));
  struct stat st {};
  ASSERT_EQ(::lstat((f / "DOOR.SYS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  r = policy::raise_drop_file_level(f.path(), 15, 50);
  EXPECT_NE(r.warning.find("not a regular file"), std::string::npos) << r.warning;
  r = policy::raise_drop_file_level(f / "NONE.SYS", 15, 50);
  EXPECT_NE(r.warning.find("No such file"), std::string::npos) << r.warning;

  // A folder this user cannot write: the file is readable, and left.
  Folder ro;
  const std::string path = ro.write("DOOR.SYS", door_sys(35, "\n", "10"));
  ::chmod(path.c_str(), 0644);
  // Root's child becomes an ordinary user, for whom root's folder is closed.
  if (::geteuid() != 0) ::chmod(ro.path().c_str(), 0555);
  const int code = policy_test::in_child(
      [&] {
        const policy::LevelResult w = policy::raise_drop_file_level(path, 15, 50);
        if (w.change != LevelChange::left_alone) return 3;
        if (w.warning.find("cannot write in " + ro.path()) == std::string::npos) return 4;
        return 0;
      },
      true);
  ::chmod(ro.path().c_str(), 0755);
  if (code == 77) GTEST_SKIP() << "no ordinary user to run as";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ro.read("DOOR.SYS"), door_sys(35, "\n", "10"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ro.path()), {}), 1);
}

}  // namespace
