// DOS paths, handles, streams, drives and directories over a temporary folder.
#include "pc/dos_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "pc/door_machine.h"
#include "pc/pc.h"
#include "sim/virtual_clock.h"

namespace {

namespace fs = std::filesystem;

// Gives an empty string when getcwd() fails, so that a comparison with an expected folder fails
// instead of reading an unset buffer.
std::string cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

// A temporary folder holding a small BBS tree, and a machine to reach it.
// The host's current directory starts in the folder and is put back after.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = cwd();
    std::string tmpl = (fs::temp_directory_path() / "dosfilesXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = fs::canonical(tmpl).string();
    write("bbs/door.sys", "COM1:\r\n");
    write("bbs/PRECALG", "precal");
    write("Doors/Ringbak/Welcome", "hello");
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    clk_ = std::make_unique<sim::VirtualClock>();
    m_ = std::make_unique<pc::Machine>(*clk_);
    pc::bind_door_machine(*m_);
  }
  void TearDown() override {
    m_.reset();
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Replaces the whole file and makes any missing parent folders. The temporary stream closes at
  // the end of its statement, so the bytes are in the file when this returns.
  void write(const std::string& rel, const std::string& bytes) {
    const fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so an expected "" does not tell an empty file from an
  // absent one.
  std::string read(const std::string& rel) {
    std::ifstream in(fs::path(dir_) / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // An empty name gives the folder itself without a trailing slash, which is the form host_path()
  // gives for the root of a drive.
  std::string at(const std::string& rel) const { return rel.empty() ? dir_ : dir_ + "/" + rel; }
  pc::DosFiles& files() { return m_->files(); }
  // A failed ASSERT returns from this helper only; the calling test records the failure but goes
  // on.
  void map_c() { ASSERT_TRUE(files().map_drive('C', dir_)); }

  // Every byte a stream gives until its end.
  static std::string drain(pc::DosFile* f) {
    std::string out;
    // The result is kept as an int because byte 0xFF comes back as 255 and must stay apart from
    // the -1 that ends the loop. An error also gives -1, so callers that care check dos_feof()
    // afterwards.
    for (int c; (c = pc::dos_fgetc(f)) >= 0;) out.push_back(static_cast<char>(c));
    return out;
  }

  std::string saved_cwd_;
  std::string dir_;
  // Declared before m_ so that it is destroyed after it: the machine is built on a reference to
  // this clock.
  std::unique_ptr<sim::VirtualClock> clk_;
  std::unique_ptr<pc::Machine> m_;
};

TEST_F(DosFilesTest, NamesAreFoundWithoutRegardToCaseAtEveryLevel) {
  // Needs a host file system that tells the two names apart. C:\mixed equals neither of them, and
  // MIXED wins because its second letter, 'I' (0x49), sorts before 'i' (0x69).
  write("Mixed", "");
  write("MIXED", "");
  map_c();
  struct Case {
    const char* dos;
    const char* host;  // relative to the folder
  } cases[] = {
      {"C:\\BBS\\DOOR.SYS", "bbs/door.sys"},
      {"C:\\BBS\\Precalg", "bbs/PRECALG"},
      {"c:/doors/RINGBAK/welcome", "Doors/Ringbak/Welcome"},
      {"\\bbs\\door.sys", "bbs/door.sys"},
      {"C:\\bbs\\.\\..\\DOORS\\", "Doors"},
      {"C:BBS\\door.sys", "bbs/door.sys"},  // the drive's current folder is the host's
      {"bbs\\DOOR.SYS", "bbs/door.sys"},    // relative to the host directory
      {"C:\\BBS\\New.Txt", "bbs/New.Txt"},  // not there: kept as given
      {"C:\\NoSuch\\Deeper", "NoSuch/Deeper"},
      {"C:\\Mixed", "Mixed"},  // exact names win
      {"C:\\mixed", "MIXED"},  // of several matches, the lowest in byte order
      {"C:\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(files().host_path(c.dos), at(c.host)) << c.dos;

  // An absolute host path is not placed under C: a second time, but its names are still matched
  // without regard to case.
  const std::string host_abs = dir_ + "/BBS/Door.Sys";
  EXPECT_EQ(files().host_path(host_abs.c_str()), at("bbs/door.sys"));
  // An empty result means the path has no place on the host: the drive is not mapped, the path
  // climbs above the root of its drive, or there is no path at all.
  for (const char* bad : {"Q:\\BBS", "C:\\..", "\\bbs\\..\\..", ""})
    EXPECT_EQ(files().host_path(bad), "") << bad;
  EXPECT_EQ(files().host_path(std::string(pc::kDosPathMax, 'a').c_str()), "");
}

TEST_F(DosFilesTest, WithNoDriveMappedCIsTheHostRoot) {
  // Drives count from 0 for A:, so 2 is C: and 3 is D:.
  EXPECT_EQ(pc::dos_get_drive(), 2);
  EXPECT_EQ(files().drive_folder(2), "/");
  EXPECT_EQ(files().drive_folder(3), "");
  // With C: standing for "/", a host path becomes a DOS path by turning its slashes: /tmp/x leads
  // to C:\tmp\x\BBS\DOOR.SYS.
  std::string dos = "C:" + dir_ + "\\BBS\\DOOR.SYS";
  for (char& c : dos)
    if (c == '/') c = '\\';
  std::uint16_t h = 0;
  ASSERT_EQ(pc::dos_open(dos.c_str(), pc::kOpenReadDenyNone, &h), 0);
  EXPECT_EQ(pc::dos_close(h), 0);
  EXPECT_EQ(files().host_path(dos.c_str()), at("bbs/door.sys"));
}

TEST_F(DosFilesTest, MappingRejectsBadLettersAndMissingFolders) {
  EXPECT_FALSE(files().map_drive('1', dir_));
  EXPECT_FALSE(files().map_drive('D', dir_ + "/none"));
  EXPECT_FALSE(files().map_drive('D', dir_ + "/bbs/door.sys"));
  EXPECT_FALSE(files().map_drive('D', ""));
  // The three refused tries on D: must leave it unmapped, not pointing at the last folder tried.
  EXPECT_EQ(files().drive_folder(3), "");
  EXPECT_TRUE(files().map_drive('d', "Doors"));  // relative to the host directory
  EXPECT_EQ(files().drive_folder(3), at("Doors"));
  EXPECT_EQ(files().host_path("D:\\RINGBAK\\WELCOME"), at("Doors/Ringbak/Welcome"));
}

TEST_F(DosFilesTest, OpenGivesHandlesOrDosErrors) {
  map_c();
  struct Case {
    const char* path;
    // The low three bits are the access (0 read, 1 write, 2 both) and bits 4 to 6 the sharing.
    // Access 3 (0x03), sharing 7 (0x70) and the set bit 3 in 0x48 are each refused before a handle
    // is given.
    std::uint8_t mode;
    int error;
  } cases[] = {
      {"C:\\BBS\\DOOR.SYS", pc::kOpenReadDenyNone, 0},
      {"C:\\BBS\\DOOR.SYS", 0x02, 0},  // read/write, compatibility sharing
      {"C:\\BBS\\DOOR.SYS", 0x41, 0},  // write, deny none
      {"C:\\BBS\\NONE.SYS", pc::kOpenReadDenyNone, pc::kDosFileNotFound},
      {"C:\\NONE\\DOOR.SYS", pc::kOpenReadDenyNone, pc::kDosPathNotFound},
      {"C:\\BBS\\DOOR.SYS\\X", pc::kOpenReadDenyNone, pc::kDosPathNotFound},
      {"Q:\\BBS\\DOOR.SYS", pc::kOpenReadDenyNone, pc::kDosPathNotFound},
      {"C:\\..\\DOOR.SYS", pc::kOpenReadDenyNone, pc::kDosPathNotFound},
      {"C:\\BBS", pc::kOpenReadDenyNone, pc::kDosAccessDenied},  // a folder
      {"C:\\BBS", 0x42, pc::kDosAccessDenied},
      {"C:\\BBS\\DOOR.SYS", 0x03, pc::kDosInvalidAccess},
      {"C:\\BBS\\DOOR.SYS", 0x70, pc::kDosInvalidAccess},
      {"C:\\BBS\\DOOR.SYS", 0x48, pc::kDosInvalidAccess},
  };
  for (const Case& c : cases) {
    std::uint16_t h = 0;
    EXPECT_EQ(pc::dos_open(c.path, c.mode, &h), c.error) << c.path << " " << int(c.mode);
    if (c.error == 0) {
      // Each success is closed before the next case, so the first number is free every time. A
      // handle left behind by one case would show here as a higher number in a later one.
      EXPECT_EQ(h, pc::kDosFirstHandle);
      EXPECT_EQ(pc::dos_close(h), 0);
    }
  }
  std::uint16_t h = 0;
  const std::string too_long = "C:\\" + std::string(pc::kDosPathMax, 'A');
  EXPECT_EQ(pc::dos_open(too_long.c_str(), pc::kOpenReadDenyNone, &h), pc::kDosPathNotFound);
  EXPECT_EQ(pc::dos_open(nullptr, pc::kOpenReadDenyNone, &h), pc::kDosPathNotFound);
  // Counts over the whole table: neither the refused opens nor the closed ones may keep a place.
  EXPECT_EQ(files().open_files(), 0);
}

// When a file was written, as DOS packs it: years from 1980, two-second
// steps; a time before 1980 is DOS's first day.
TEST_F(DosFilesTest, FileTimesAsDosPacksThem) {
  map_c();
  struct Case {
    int year, month, day, hour, minute, second;
    std::uint16_t date, time;
  } cases[] = {
      {2026, 12, 24, 14, 3, 7, (46 << 9) | (12 << 5) | 24, (14 << 11) | (3 << 5) | 3},
      {1980, 1, 1, 0, 0, 0, (1 << 5) | 1, 0},
      {1999, 2, 28, 23, 59, 58, (19 << 9) | (2 << 5) | 28, (23 << 11) | (59 << 5) | 29},
      {1975, 6, 1, 12, 0, 0, (1 << 5) | 1, 0},
  };
  for (const Case& c : cases) {
    write("stamped", "x");
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    const timespec when[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("stamped").c_str(), when, 0), 0);
    std::uint16_t h = 0, date = 0, time = 0;
    ASSERT_EQ(pc::dos_open("C:\\STAMPED", pc::kOpenReadDenyNone, &h), 0);
    EXPECT_EQ(pc::dos_get_file_time(h, &date, &time), 0);
    EXPECT_EQ(date, c.date) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(time, c.time) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(pc::dos_close(h), 0);
  }
  std::uint16_t date = 0, time = 0;
  EXPECT_EQ(pc::dos_get_file_time(pc::kDosFirstHandle, &date, &time), pc::kDosInvalidHandle);
  EXPECT_EQ(pc::dos_get_file_time(0, &date, &time), pc::kDosInvalidHandle);
}

TEST_F(DosFilesTest, AFileThatMayNotBeReadIsAccessDenied) {
  write("locked", "x");
  ASSERT_EQ(::chmod(at("locked").c_str(), 0), 0);
  // Mode 0 does not stop a privileged user, so the host is tried first and the test is skipped
  // when the file opens anyway.
  const int probe = ::open(at("locked").c_str(), O_RDONLY);
  if (probe >= 0) {
    ::close(probe);
    GTEST_SKIP() << "this user reads files without permission (root)";
  }
  std::uint16_t h = 0;
  EXPECT_EQ(pc::dos_open("LOCKED", pc::kOpenReadDenyNone, &h), pc::kDosAccessDenied);
  EXPECT_EQ(pc::dos_fopen("LOCKED", "r"), nullptr);
}

TEST_F(DosFilesTest, HandlesAndStreamsShareOneLimit) {
  map_c();
  std::vector<std::uint16_t> handles;
  std::vector<pc::DosFile*> streams;
  for (int i = 0; i < pc::kDosMaxOpenFiles / 2; ++i) {
    std::uint16_t h = 0;
    ASSERT_EQ(pc::dos_open("C:\\BBS\\DOOR.SYS", pc::kOpenReadDenyNone, &h), 0);
    EXPECT_EQ(h, pc::kDosFirstHandle + i);
    handles.push_back(h);
  }
  while (files().open_files() < pc::kDosMaxOpenFiles) {
    pc::DosFile* f = pc::dos_fopen("C:\\BBS\\DOOR.SYS", "rb");
    ASSERT_NE(f, nullptr);
    streams.push_back(f);
  }
  std::uint16_t h = 0;
  EXPECT_EQ(pc::dos_open("C:\\BBS\\DOOR.SYS", pc::kOpenReadDenyNone, &h), pc::kDosTooManyFiles);
  EXPECT_EQ(pc::dos_fopen("C:\\BBS\\DOOR.SYS", "r"), nullptr);
  // A stream's own handle is not for dos_close.
  EXPECT_EQ(pc::dos_close(static_cast<std::uint16_t>(pc::kDosFirstHandle + pc::kDosMaxOpenFiles - 1)),
            pc::kDosInvalidHandle);

  EXPECT_EQ(pc::dos_close(handles[3]), 0);
  EXPECT_EQ(pc::dos_close(handles[3]), pc::kDosInvalidHandle);
  ASSERT_EQ(pc::dos_open("C:\\BBS\\DOOR.SYS", pc::kOpenReadDenyNone, &h), 0);
  EXPECT_EQ(h, handles[3]);  // the lowest free number again
  ASSERT_EQ(pc::dos_fclose(streams.back()), 0);
  pc::DosFile* again = pc::dos_fopen("C:\\BBS\\DOOR.SYS", "r");
  EXPECT_NE(again, nullptr);

  for (const std::uint16_t bad : std::initializer_list<std::uint16_t>{0, 4, 25, 0xFFFF}) EXPECT_EQ(pc::dos_close(bad), pc::kDosInvalidHandle);
}

TEST_F(DosFilesTest, TheMachineClosesWhatIsStillOpen) {
  pc::DosFile* f = pc::dos_fopen("left.txt", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc::dos_fputs("open\n", f), 0);
  EXPECT_EQ(read("left.txt"), "");  // still in the stream's buffer
  // Destroying the machine writes out and closes f, so f must not be used after this. TearDown()
  // resets the pointer again, which does nothing once it is empty.
  m_.reset();
  EXPECT_EQ(read("left.txt"), "open\r\n");
}

TEST_F(DosFilesTest, TextReadsTranslateLineEndsAndStopAtCtrlZ) {
  // A CR is dropped only when an LF follows it directly. In \r\r\n\n the first CR stays, the
  // second goes with its LF and the last LF stays, giving \r\n\n. Ctrl-Z (0x1A) ends the text even
  // when a CR was held back to see what follows, so \r\x1a\n reads as a lone CR.
  struct Case {
    std::string bytes;
    std::string text;  // what "rt" reads; "rb" reads the bytes
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"x\ry", "x\ry"},
      {"x\r", "x\r"},
      {"\r\r\n\n", "\r\n\n"},
      {"ab\x1a" "cd\r\n", "ab"},
      {"\r\x1a\n", "\r"},
      {"\x1a", ""},
      {"", ""},
      {std::string(511, 'a') + "\r\nz", std::string(511, 'a') + "\nz"},  // CR LF across a refill
  };
  for (const Case& c : cases) {
    write("t.txt", c.bytes);
    // Zero leaves the stream's own buffer in place. A size of 1 puts every CR and its LF in
    // different refills, so the look-ahead has to survive one. In the case with 511 letters the CR
    // is byte 512 and the LF byte 513, on either side of a 512-byte boundary.
    for (std::size_t buffer : {std::size_t{0}, std::size_t{1}, std::size_t{4096}}) {
      pc::DosFile* t = pc::dos_fopen("T.TXT", "rt");
      pc::DosFile* b = pc::dos_fopen("T.TXT", "rb");
      ASSERT_NE(t, nullptr);
      ASSERT_NE(b, nullptr);
      if (buffer) {
        EXPECT_EQ(pc::dos_setvbuf(t, buffer), 0);
        EXPECT_EQ(pc::dos_setvbuf(b, buffer), 0);
      }
      // The end is known only once a read has met it, so this is 0 even for the empty file.
      EXPECT_EQ(pc::dos_feof(t), 0);
      EXPECT_EQ(drain(t), c.text) << testing::PrintToString(c.bytes) << " buffer " << buffer;
      EXPECT_EQ(drain(b), c.bytes) << testing::PrintToString(c.bytes) << " buffer " << buffer;
      EXPECT_EQ(pc::dos_feof(t), 1);
      EXPECT_EQ(pc::dos_fgetc(t), -1);  // the end stays the end, Ctrl-Z included
      EXPECT_EQ(pc::dos_fclose(t), 0);
      EXPECT_EQ(pc::dos_fclose(b), 0);
    }
  }
  write("t.txt", "1\r\n2");
  pc::DosFile* plain = pc::dos_fopen("T.TXT", "r");  // text is the default
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(drain(plain), "1\n2");
  pc::dos_fclose(plain);
}

TEST_F(DosFilesTest, TextWritesLineFeedsAsCrLf) {
  map_c();
  struct Case {
    const char* mode;
    std::string before;  // empty: no file yet
    std::string after;
  } cases[] = {
      {"w", "", "one\r\ntwo\r\n"},
      {"wt", "old contents", "one\r\ntwo\r\n"},
      {"wb", "", "one\ntwo\n"},
      {"a", "x\r\n", "x\r\none\r\ntwo\r\n"},
      {"ab", "x", "xone\ntwo\n"},
      {"w+t", "", "one\r\ntwo\r\n"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Clears the last case's file so that each mode starts from exactly the state its case
    // describes.
    fs::remove(at("bbs/out.txt"), ec);
    if (!c.before.empty()) write("bbs/out.txt", c.before);
    pc::DosFile* f = pc::dos_fopen("C:\\BBS\\OUT.TXT", c.mode);
    ASSERT_NE(f, nullptr) << c.mode;
    EXPECT_EQ(pc::dos_fputs("one\n", f), 0);
    EXPECT_EQ(pc::dos_fputs("two\n", f), 0);
    EXPECT_EQ(pc::dos_fclose(f), 0);
    const bool made_new = c.before.empty();
    // A new file takes the spelling the program gave, OUT.TXT. When out.txt exists, the stream
    // opens that one, so the result is looked for under the host's spelling.
    EXPECT_EQ(read(made_new ? "bbs/OUT.TXT" : "bbs/out.txt"), c.after) << c.mode;
    fs::remove(at("bbs/OUT.TXT"), ec);
  }
  // An existing name is rewritten as it is spelled on the host.
  pc::DosFile* f = pc::dos_fopen("C:\\BBS\\DOOR.SYS", "w");
  ASSERT_NE(f, nullptr);
  pc::dos_fputs("COM2:\n", f);
  pc::dos_fclose(f);
  EXPECT_EQ(read("bbs/door.sys"), "COM2:\r\n");
  // Writing must not leave a second file beside door.sys that differs from it only in case.
  EXPECT_FALSE(fs::exists(at("bbs/DOOR.SYS")));
  // Opening for writing makes a file but not the folders above it, and an existing folder is not
  // taken for a file.
  EXPECT_EQ(pc::dos_fopen("C:\\NONE\\OUT.TXT", "w"), nullptr);
  EXPECT_EQ(pc::dos_fopen("C:\\BBS", "w"), nullptr);
}

TEST_F(DosFilesTest, ReadingAndWritingOneStream) {
  pc::DosFile* f = pc::dos_fopen("new.txt", "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc::dos_fputs("9999\n", f), 0);
  // The rewind between writing and reading matters: the written text is held in the stream's
  // buffer, and the position is at its end. The text then reads back with CR LF as one line feed,
  // while the file holds six bytes.
  pc::dos_rewind(f);
  EXPECT_EQ(drain(f), "9999\n");
  pc::dos_fclose(f);
  EXPECT_EQ(read("new.txt"), "9999\r\n");

  pc::DosFile* r = pc::dos_fopen("new.txt", "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(pc::dos_fputs("no", r), -1);
  // The refused write must not move the stream or spoil it for reading.
  EXPECT_EQ(pc::dos_fgetc(r), '9');
  pc::dos_fclose(r);

  pc::DosFile* w = pc::dos_fopen("new.txt", "a");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(pc::dos_fgetc(w), -1);
  EXPECT_EQ(pc::dos_feof(w), 0);  // an error, not the end
  pc::dos_fclose(w);
}

TEST_F(DosFilesTest, ModeStrings) {
  // A mode is r, w or a, followed by at most one '+' and at most one of b and t, in either order.
  // That is why "rb+" and "r+b" forms pass while "r++", "rbt" and "r+b+" do not; the letter must
  // be lower case.
  for (const char* good : {"r", "rb", "rt", "r+", "rb+", "r+t", "w", "wt", "w+b", "a", "a+", "ab+"}) {
    pc::DosFile* f = pc::dos_fopen("bbs/door.sys", good);
    EXPECT_NE(f, nullptr) << good;
    // dos_fclose() answers null with -1, so a mode that wrongly fails is reported and the loop
    // goes on to the rest.
    pc::dos_fclose(f);
  }
  for (const char* bad : {"", "x", "rr", "r++", "rbt", "r+b+", "R"})
    EXPECT_EQ(pc::dos_fopen("bbs/door.sys", bad), nullptr) << bad;
  EXPECT_EQ(pc::dos_fopen("bbs/door.sys", nullptr), nullptr);
  EXPECT_EQ(files().open_files(), 0);
}

TEST_F(DosFilesTest, FgetsAsTheCLibrary) {
  write("lines", "0123456789\r\nend");
  pc::DosFile* f = pc::dos_fopen("LINES", "rt");
  ASSERT_NE(f, nullptr);
  char buf[8];
  // A size of 5 leaves room for four characters and the NUL. The ten digits come as 4, 4 and 2,
  // and the third read stops early at the line end, where CR LF counts as one character.
  const char* expected[] = {"0123", "4567", "89\n", "end"};
  for (const char* e : expected) {
    ASSERT_EQ(pc::dos_fgets(buf, 5, f), buf);
    EXPECT_STREQ(buf, e);
  }
  // The last read returned "end" but met the end of the file while looking for a fourth character,
  // so the flag is already set.
  EXPECT_EQ(pc::dos_feof(f), 1);
  std::memcpy(buf, "keep", 5);
  EXPECT_EQ(pc::dos_fgets(buf, 5, f), nullptr);
  EXPECT_STREQ(buf, "keep");  // nothing read, nothing written
  write("lines", "0123456789\r\nend\r\nmore");
  EXPECT_EQ(pc::dos_fgetc(f), -1);  // the end stays the end until a rewind, though the file grew

  pc::dos_rewind(f);
  EXPECT_EQ(pc::dos_feof(f), 0);
  EXPECT_EQ(pc::dos_fgets(buf, 1, f), buf);  // room for the NUL alone
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(pc::dos_fgets(buf, 0, f), nullptr);
  EXPECT_EQ(pc::dos_fgets(nullptr, 5, f), nullptr);
  // The calls with sizes 1 and 0 took nothing from the stream, so it still stands at the start.
  // Eight bytes hold seven characters and the NUL.
  ASSERT_EQ(pc::dos_fgets(buf, sizeof buf, f), buf);
  EXPECT_STREQ(buf, "0123456");
  pc::dos_fclose(f);

  write("empty", "");
  pc::DosFile* e = pc::dos_fopen("empty", "r");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(pc::dos_fgets(buf, sizeof buf, e), nullptr);
  EXPECT_EQ(pc::dos_feof(e), 1);
  pc::dos_fclose(e);
}

TEST_F(DosFilesTest, UngetcGivesBackOneByte) {
  write("ab", "ab");
  pc::DosFile* f = pc::dos_fopen("ab", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc::dos_fgetc(f), 'a');
  // The byte given back need not be the one that was read. It is returned first, and then reading
  // goes on where the file stood, at 'b'.
  EXPECT_EQ(pc::dos_ungetc('z', f), 'z');
  EXPECT_EQ(pc::dos_ungetc('y', f), -1);  // one byte only
  EXPECT_EQ(pc::dos_fgetc(f), 'z');
  EXPECT_EQ(pc::dos_fgetc(f), 'b');
  EXPECT_EQ(pc::dos_fgetc(f), -1);
  EXPECT_EQ(pc::dos_feof(f), 1);
  EXPECT_EQ(pc::dos_ungetc(-1, f), -1);
  EXPECT_EQ(pc::dos_ungetc(0x1FF, f), 0xFF);  // as an unsigned char
  // Giving a byte back clears the end, since there is something to read again. Once that byte is
  // taken, the next read meets the end anew.
  EXPECT_EQ(pc::dos_feof(f), 0);
  EXPECT_EQ(pc::dos_fgetc(f), 0xFF);
  EXPECT_EQ(pc::dos_fgetc(f), -1);
  EXPECT_EQ(pc::dos_ungetc('q', f), 'q');
  pc::dos_rewind(f);  // drops it
  EXPECT_EQ(pc::dos_fgetc(f), 'a');
  pc::dos_fclose(f);
}

TEST_F(DosFilesTest, SetvbufGivesABufferOfThatSize) {
  write("digits", "0123456789");
  pc::DosFile* f = pc::dos_fopen("digits", "rb");
  ASSERT_NE(f, nullptr);
  // Zero, a size above the limit and a null stream are refused, and the stream goes on working
  // with the buffer it has.
  EXPECT_NE(pc::dos_setvbuf(f, 0), 0);
  EXPECT_NE(pc::dos_setvbuf(f, pc::kDosStreamBufferMax + 1), 0);
  EXPECT_NE(pc::dos_setvbuf(nullptr, 4096), 0);
  EXPECT_EQ(pc::dos_setvbuf(f, 4096), 0);
  std::string got;
  got += static_cast<char>(pc::dos_fgetc(f));
  got += static_cast<char>(pc::dos_fgetc(f));
  // Two digits are taken and up to eight lie read ahead, more than a buffer of 3 can hold. None
  // may be lost or repeated, so the next byte must be '2'.
  EXPECT_EQ(pc::dos_setvbuf(f, 3), 0);  // read-ahead goes back to the file
  EXPECT_EQ(pc::dos_fgetc(f), '2');
  EXPECT_EQ(pc::dos_setvbuf(f, 64), 0);  // or moves into the new buffer
  EXPECT_EQ(drain(f), "3456789");
  pc::dos_fclose(f);
}

TEST_F(DosFilesTest, BadStreamsAreRefused) {
  EXPECT_EQ(pc::dos_fgetc(nullptr), -1);
  EXPECT_EQ(pc::dos_fclose(nullptr), -1);
  EXPECT_EQ(pc::dos_fputs("x", nullptr), -1);
  EXPECT_EQ(pc::dos_fgets(nullptr, 4, nullptr), nullptr);
  EXPECT_EQ(pc::dos_feof(nullptr), 0);
  pc::dos_rewind(nullptr);
  pc::DosFile* f = pc::dos_fopen("bbs/door.sys", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc::dos_fputs(nullptr, f), -1);
  EXPECT_EQ(pc::dos_fclose(f), 0);
  // A stream closed already is known by its address, never read (the
  // sanitizer build sees a read of it).
  EXPECT_EQ(pc::dos_fclose(f), -1);
  EXPECT_EQ(pc::dos_fgetc(f), -1);
}

TEST_F(DosFilesTest, ProgramEndWritesOutWhatStreamsHold) {
  map_c();
  // The statement runs in a child process, because dos_exit() ends the process it is called in.
  // The test process then checks the child's exit code and reads the file the child left in the
  // shared folder.
  EXPECT_EXIT(
      {
        pc::DosFile* f = pc::dos_fopen("C:\\BBS\\ACCESS.LST", "w+t");
        pc::dos_fputs("9999\n", f);
        pc::dos_exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(read("bbs/ACCESS.LST"), "9999\r\n");
}

TEST_F(DosFilesTest, CurrentDirectoryRoundTrip) {
  map_c();
  ASSERT_TRUE(files().map_drive('D', at("Doors")));
  char buf[64];
  ASSERT_EQ(pc::dos_get_drive(), 2);  // the host directory lies in C:, not D:
  ASSERT_EQ(pc::dos_get_cwd(buf, sizeof buf), 0);
  // The path is given without drive letter or leading backslash, so the root of a drive is an
  // empty string.
  EXPECT_STREQ(buf, "");

  EXPECT_EQ(pc::dos_chdir("C:\\DOORS\\ringbak"), 0);
  EXPECT_EQ(cwd(), at("Doors/Ringbak"));
  ASSERT_EQ(pc::dos_get_cwd(buf, sizeof buf), 0);
  // The spelling comes from the host folders, not from the "DOORS\ringbak" that was asked for.
  EXPECT_STREQ(buf, "Doors\\Ringbak");

  // Saved and put back around something that moved elsewhere.
  const int drive = pc::dos_get_drive();
  // dos_get_cwd() leaves out the drive and the first backslash, so both are put back to make the
  // full path C:\Doors\Ringbak, which dos_chdir() takes from anywhere.
  std::string saved = "C:\\";
  saved += buf;
  EXPECT_EQ(pc::dos_chdir("\\BBS"), 0);
  pc::dos_set_drive(3);
  EXPECT_EQ(pc::dos_get_drive(), 3);
  // Choosing a drive moves the host directory to that drive's current folder, here still its root.
  EXPECT_EQ(cwd(), at("Doors"));
  pc::dos_set_drive(drive);
  EXPECT_EQ(cwd(), at("bbs"));  // C: remembered its folder
  EXPECT_EQ(pc::dos_chdir(saved.c_str()), 0);
  EXPECT_EQ(cwd(), at("Doors/Ringbak"));

  // Another drive's folder changes without moving the host.
  EXPECT_EQ(pc::dos_chdir("D:RINGBAK"), 0);
  EXPECT_EQ(cwd(), at("Doors/Ringbak"));
  pc::dos_set_drive(3);
  EXPECT_EQ(cwd(), at("Doors/Ringbak"));
  ASSERT_EQ(pc::dos_get_cwd(buf, sizeof buf), 0);
  // This is the same host folder that C: calls Doors\Ringbak; D: starts at Doors, so only the last
  // name is left.
  EXPECT_STREQ(buf, "Ringbak");
  EXPECT_EQ(pc::dos_chdir(".."), 0);
  ASSERT_EQ(pc::dos_get_cwd(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");

  // Numbers of unmapped drives and numbers outside 0 to 25 are ignored, and the current drive
  // stays as it was.
  pc::dos_set_drive(16);  // Q: is not mapped
  pc::dos_set_drive(-1);
  pc::dos_set_drive(26);
  EXPECT_EQ(pc::dos_get_drive(), 3);

  for (const char* bad : {"D:\\NONE", "C:\\BBS\\DOOR.SYS", "D:\\..", "Q:\\", "", "\\..\\.."})
    EXPECT_EQ(pc::dos_chdir(bad), pc::kDosPathNotFound) << bad;
  EXPECT_EQ(pc::dos_chdir(nullptr), pc::kDosPathNotFound);
  // None of the refused changes may have moved the host, which still stands at the root of D:.
  EXPECT_EQ(cwd(), at("Doors"));
}

TEST_F(DosFilesTest, CwdNeverOverrunsItsBuffer) {
  map_c();
  ASSERT_EQ(pc::dos_chdir("C:\\BBS"), 0);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(pc::dos_get_cwd(buf, 3), -1);  // "bbs" needs 4
  // The filler is still there, so the path was not cut to fit; a shortened "bb" would have
  // overwritten this byte.
  EXPECT_EQ(buf[1], '#');
  EXPECT_EQ(pc::dos_get_cwd(buf, 4), 0);
  EXPECT_STREQ(buf, "bbs");
  EXPECT_EQ(pc::dos_get_cwd(buf, 0), -1);
  EXPECT_EQ(pc::dos_get_cwd(nullptr, 8), -1);

  // A host directory outside the drive has no DOS form.
  const std::string parent = fs::path(dir_).parent_path().string();
  ASSERT_EQ(::chdir(parent.c_str()), 0);
  EXPECT_EQ(pc::dos_get_cwd(buf, sizeof buf), -1);
  EXPECT_EQ(pc::dos_chdir(dir_.c_str()), 0);  // a host path, taken as it is
  EXPECT_EQ(pc::dos_get_cwd(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(DosFilesTest, TheCurrentDriveStartsWhereTheHostStands) {
  ASSERT_EQ(::chdir(at("Doors/Ringbak").c_str()), 0);
  char buf[PATH_MAX];
  ASSERT_EQ(pc::dos_get_cwd(buf, sizeof buf), 0);  // C: is "/"
  // Drops the leading slash, as the DOS path comes without its first backslash.
  std::string dos = at("Doors/Ringbak").substr(1);
  for (char& c : dos)
    if (c == '/') c = '\\';
  EXPECT_EQ(buf, dos);
  // The host stands in Doors/Ringbak, which lies below both folders, two levels under E: and one
  // under D:. D: becomes current although E: was mapped first.
  ASSERT_TRUE(files().map_drive('E', dir_));
  ASSERT_TRUE(files().map_drive('D', at("Doors")));  // the most specific folder wins
  EXPECT_EQ(pc::dos_get_drive(), 3);
  ASSERT_EQ(pc::dos_get_cwd(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "Ringbak");
  EXPECT_EQ(pc::dos_chdir("E:\\"), 0);
  // The dos_chdir() above only set the folder E: remembers, because D: was current. Choosing E: is
  // what moves the host there.
  pc::dos_set_drive(4);
  EXPECT_EQ(cwd(), dir_);
  ASSERT_TRUE(files().map_drive('F', at("bbs")));  // chosen by the door: stays
  EXPECT_EQ(pc::dos_get_drive(), 4);
}

// A failing service keeps its reason: the DOS code, the host's errno or DOS's
// own words, and the paths; the explanation reads it back.
TEST_F(DosFilesTest, AFailureKeepsItsReason) {
  map_c();
  write("bbs/plain", "x");
  ASSERT_EQ(::mkfifo(at("bbs/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("plain", at("bbs/link").c_str()), 0);
  struct Case {
    const char* what;
    const char* dos;
    const char* mode;  // a stream's, or nullptr for dos_open
    int code;
    int host_errno;
    const char* says;  // the explanation, after the folder's path
  };
  const Case cases[] = {
      {"no such file", "C:\\BBS\\NONE.SYS", "r", 2, ENOENT, "/bbs/NONE.SYS: No such file or directory"},
      {"no such folder on the way", "C:\\NONE\\DOOR.SYS", nullptr, 3, ENOENT,
       "/NONE/DOOR.SYS: No such file or directory"},
      {"a file on the way", "C:\\BBS\\PLAIN\\X", "r", 3, ENOTDIR, "/bbs/plain/X: Not a directory"},
      {"a folder", "C:\\BBS", "r", 5, EISDIR, "/bbs: Is a directory"},
      {"a FIFO", "C:\\BBS\\PIPE", nullptr, 5, 0, "/bbs/pipe: not a regular file"},
      {"a new file through a symlink", "C:\\BBS\\LINK", "wx", 5, EEXIST, "/bbs/link: File exists"},
      {"a drive nobody mapped", "Q:\\DOOR.SYS", "r", 3, 0, "Q:\\DOOR.SYS: no such drive"},
      {"out of the drive", "C:\\..\\DOOR.SYS", nullptr, 3, 0, "C:\\..\\DOOR.SYS: climbs out of its drive"},
      {"no such mode", "C:\\BBS\\DOOR.SYS", "q", 12, 0, "C:\\BBS\\DOOR.SYS: no such stream mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint16_t h = 0;
    if (c.mode) {
      EXPECT_EQ(pc::dos_fopen(c.dos, c.mode), nullptr);
    } else {
      EXPECT_EQ(pc::dos_open(c.dos, pc::kOpenReadDenyNone, &h), c.code);
    }
    const pc::DosFileError& e = files().last_error();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.host_errno, c.host_errno);
    EXPECT_EQ(e.dos_path, c.dos);
    const std::string says = c.says[0] == '/' ? dir_ + c.says : c.says;
    EXPECT_EQ(pc::explain_file_error(e), says);
    EXPECT_EQ(pc::explain_unreadable(c.dos), says);
    // A success after it leaves it as it was.
    pc::DosFile* ok = pc::dos_fopen("C:\\BBS\\DOOR.SYS", "r");
    ASSERT_NE(ok, nullptr);
    pc::dos_fclose(ok);
    EXPECT_EQ(pc::explain_unreadable(c.dos), says);
  }
  // Another path than the one that failed is not explained by that failure.
  EXPECT_EQ(pc::explain_unreadable("C:\\BBS\\PRECALG"), dir_ + "/bbs/PRECALG: cannot be opened");
}

// The end of a file and a read that fails both give -1; only the failure is
// an error, and it stays one: nothing after it is read, and the DOS files
// keep why, with the stream's own path. /proc/self/mem is a regular file
// whose reads at offset 0 fail with EIO.
TEST_F(DosFilesTest, AFailedReadIsAnErrorNotTheEnd) {
  map_c();
  write("bbs/short.txt", "ab");
  ASSERT_EQ(::symlink("/proc/self/mem", at("bbs/mem").c_str()), 0);
  struct Case {
    const char* what;
    const char* dos;
    std::string got;  // what the reads give before -1
    int eof, error;
  };
  const Case cases[] = {
      {"a file read to its end", "C:\\BBS\\SHORT.TXT", "ab", 1, 0},
      {"a file whose reads fail", "C:\\BBS\\MEM", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::DosFile* f = pc::dos_fopen(c.dos, "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(drain(f), c.got);
    EXPECT_EQ(pc::dos_fgetc(f), -1);
    char line[16];
    EXPECT_EQ(pc::dos_fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(pc::dos_feof(f), c.eof);
    EXPECT_EQ(pc::dos_ferror(f), c.error);
    if (c.error) {
      const pc::DosFileError& e = files().last_error();
      EXPECT_EQ(e.code, pc::kDosReadFault);
      EXPECT_EQ(e.host_errno, EIO);
      EXPECT_EQ(e.dos_path, c.dos);
      EXPECT_EQ(pc::explain_unreadable(c.dos), at("bbs/mem") + ": Input/output error");
      pc::dos_rewind(f);
      EXPECT_EQ(pc::dos_ferror(f), 0);  // until the next read
      EXPECT_EQ(pc::dos_fgetc(f), -1);
      EXPECT_EQ(pc::dos_ferror(f), 1);
    }
    EXPECT_EQ(pc::dos_fclose(f), 0);
  }
}

// What the streams read from the host is counted, byte for byte.
TEST_F(DosFilesTest, BytesReadAreCounted) {
  map_c();
  write("bbs/big.txt", std::string(1500, 'x'));
  const std::uint64_t before = files().bytes_read();
  pc::DosFile* f = pc::dos_fopen("C:\\BBS\\BIG.TXT", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(drain(f).size(), 1500u);
  EXPECT_EQ(files().bytes_read() - before, 1500u);
  pc::dos_fclose(f);
}

// In a child: an open once no descriptor can be made above the ones open
// now. Says what the explanation says, and ends with 0 when the failure was
// kept as the host's EMFILE.
[[noreturn]] void open_with_no_descriptors_left(const pc::DosFiles& files) {
  const int lowest = ::dup(0);
  ::close(lowest);
  const rlimit lim{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) std::_Exit(9);
  const bool refused = pc::dos_fopen("C:\\BBS\\DOOR.SYS", "r") == nullptr;
  const pc::DosFileError& e = files.last_error();
  std::fprintf(stderr, "%s\n", pc::explain_unreadable("C:\\BBS\\DOOR.SYS").c_str());
  std::_Exit(refused && e.host_errno == EMFILE && e.code == pc::kDosTooManyFiles ? 0 : 8);
}

// The host's own limit on open files is said as such, not as a file that
// cannot be opened; this PC's own limit in its own words.
TEST_F(DosFilesTest, RunningOutOfFilesIsSaid) {
  map_c();
  if (!harness::kSanitized) {
    EXPECT_EXIT(open_with_no_descriptors_left(files()), ::testing::ExitedWithCode(0),
                "/BBS/DOOR.SYS: Too many open files");  // it could not be looked up
  }

  std::vector<pc::DosFile*> open;
  while (files().open_files() < pc::kDosMaxOpenFiles) open.push_back(pc::dos_fopen("C:\\BBS\\DOOR.SYS", "r"));
  EXPECT_EQ(pc::dos_fopen("C:\\BBS\\PRECALG", "r"), nullptr);
  EXPECT_EQ(files().last_error().code, pc::kDosTooManyFiles);
  EXPECT_EQ(pc::explain_unreadable("C:\\BBS\\PRECALG"),
            "C:\\BBS\\PRECALG: all the files this PC may have open are open");
  for (pc::DosFile* f : open) pc::dos_fclose(f);
  EXPECT_EQ(pc::dos_fclose(nullptr), -1);
  EXPECT_EQ(pc::explain_file_error(files().last_error()), ": not an open stream");
}

}  // namespace
