// Only regular files are files to the PC: FIFOs, devices, sockets and folders
// never open, so none of them can block the door or stream at it without end;
// and a file that must be new is never made through a symlink.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/door_machine.h"
#include "pc/dos_files.h"
#include "pc/pc.h"
#include "sim/virtual_clock.h"

namespace {

namespace fs = std::filesystem;

class OddFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ringbak-odd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = fs::canonical(tmpl).string();
    ASSERT_EQ(::mkdir(at("bbs").c_str(), 0755), 0);
    m_ = std::make_unique<pc::Machine>(clk_);
    pc::bind_door_machine(*m_);
    ASSERT_TRUE(m_->files().map_drive('C', at("bbs")));
  }
  void TearDown() override {
    m_.reset();
    for (int fd : fds_) ::close(fd);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string at(const std::string& rel) const { return dir_ + "/" + rel; }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(at(rel), std::ios::binary) << text;
  }
  std::string read(const std::string& rel) {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& rel) {
    // lstat() looks at the entry itself, so a dangling symlink also counts as existing. With
    // stat() it would look absent.
    struct stat st {};
    return ::lstat(at(rel).c_str(), &st) == 0;
  }

  std::string dir_;
  sim::VirtualClock clk_;
  std::unique_ptr<pc::Machine> m_;
  // Descriptors that keep a FIFO's writer or a socket open until TearDown() closes them.
  std::vector<int> fds_;
};

TEST_F(OddFilesTest, OnlyRegularFilesOpen) {
  struct Kind {
    const char* what;
    // Puts one entry at the path and adds to held any descriptor that must outlive the call. A
    // failed ASSERT inside returns only from this function.
    void (*make)(const std::string& path, std::vector<int>& held);
  } kinds[] = {
      {"FIFO with an idle writer",
       [](const std::string& p, std::vector<int>& held) {
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         // Opening for both reading and writing does not wait for another end on Linux. While the
         // descriptor is held the FIFO has a writer, so a plain read would wait for bytes and not
         // meet the end.
         const int w = ::open(p.c_str(), O_RDWR | O_NONBLOCK);  // a writer that never writes
         ASSERT_GE(w, 0);
         held.push_back(w);
       }},
      {"FIFO without a writer", [](const std::string& p, std::vector<int>&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"/dev/zero", [](const std::string& p, std::vector<int>&) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"/dev/urandom", [](const std::string& p, std::vector<int>&) { ASSERT_EQ(::symlink("/dev/urandom", p.c_str()), 0); }},
      {"/dev/null", [](const std::string& p, std::vector<int>&) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }},
      {"a folder", [](const std::string& p, std::vector<int>&) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
      {"a socket",
       [](const std::string& p, std::vector<int>& held) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(s, 0);
         held.push_back(s);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         // Strictly less, because the copy below takes the path's closing NUL as well.
         ASSERT_LT(p.size(), sizeof a.sun_path);
         std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
         // Binding is what makes the socket's entry in the folder.
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
       }},
  };
  int n = 0;
  for (const Kind& k : kinds) {
    // Each kind gets a name of its own, ODD0, ODD1 and so on, since the entries stay in the folder
    // until TearDown().
    const std::string name = "ODD" + std::to_string(n++);
    k.make(at("bbs/" + name), fds_);
    const std::string dos = "C:\\" + name;
    std::uint16_t h = 0;
    EXPECT_EQ(pc::dos_open(dos.c_str(), pc::kOpenReadDenyNone, &h), pc::kDosAccessDenied) << k.what;
    EXPECT_EQ(pc::dos_open(dos.c_str(), 0x42, &h), pc::kDosAccessDenied) << k.what << ", read and write";
    // Covers reading, truncating, appending and new-only modes, as each could reach the host by a
    // different kind of open.
    for (const char* mode : {"rb", "rt", "r+t", "wb", "a", "w+tx"})
      EXPECT_EQ(pc::dos_fopen(dos.c_str(), mode), nullptr) << k.what << ", mode " << mode;
    // A refused open must give its place back, or a door that keeps trying would use up the table.
    EXPECT_EQ(m_->files().open_files(), 0) << k.what;
  }
}

TEST_F(OddFilesTest, RegularFilesThroughSymlinksStillOpen) {
  // Lies outside bbs. Following a symlink is allowed for an ordinary open; what counts is that the
  // target is a regular file.
  write("elsewhere", "hello\r\n");
  ASSERT_EQ(::symlink(at("elsewhere").c_str(), at("bbs/WELCOME").c_str()), 0);
  pc::DosFile* f = pc::dos_fopen("C:\\WELCOME", "rt");
  ASSERT_NE(f, nullptr);
  char line[16];
  ASSERT_NE(pc::dos_fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "hello\n");
  pc::dos_fclose(f);
}

// "x": a new file or nothing. A symlink at the name, dangling or not, is never
// followed, and whatever it points at is left as it was.
TEST_F(OddFilesTest, ANewFileIsNeverMadeThroughASymlink) {
  write("outside-file", "theirs\n");
  struct Case {
    const char* what;
    // A relative target is resolved from the folder the link is in, so ../outside-new in bbs names
    // an entry in the temporary folder.
    const char* target;  // of a symlink at the name; null: a plain file there
    bool plain = false;
  } cases[] = {
      {"dangling symlink out of the BBS folder", "../outside-new"},
      {"symlink to a file", "../outside-file"},
      {"symlink to a folder", "/tmp"},
      {"a file already there", nullptr, true},
  };
  for (const Case& c : cases) {
    const std::string host = at("bbs/ACCESS.LST");
    if (c.plain) {
      write("bbs/ACCESS.LST", "mine\n");
    } else {
      ASSERT_EQ(::symlink(c.target, host.c_str()), 0);
    }
    EXPECT_EQ(pc::dos_fopen("C:\\ACCESS.LST", "w+tx"), nullptr) << c.what;
    // The name in another case finds the same entry.
    EXPECT_EQ(pc::dos_fopen("C:\\access.lst", "w+tx"), nullptr) << c.what;
    EXPECT_FALSE(exists("outside-new")) << c.what;
    // read() gives "" for a missing file, so this notices a removed target as well as an emptied
    // one.
    EXPECT_EQ(read("outside-file"), "theirs\n") << c.what;
    if (c.plain) {
      EXPECT_EQ(read("bbs/ACCESS.LST"), "mine\n");
    }
    ::unlink(host.c_str());
  }

  // The loop has unlinked the last entry, so the name is free and the same mode that failed above
  // must now succeed.
  pc::DosFile* f = pc::dos_fopen("C:\\ACCESS.LST", "w+tx");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc::dos_fputs("9999\n", f), 0);
  EXPECT_EQ(pc::dos_fclose(f), 0);
  EXPECT_EQ(read("bbs/ACCESS.LST"), "9999\r\n");
  // The x goes only with w, comes after it and may stand only once.
  for (const char* bad : {"rx", "ax", "w+xx", "xw"}) EXPECT_EQ(pc::dos_fopen("C:\\NEW", bad), nullptr) << bad;
  // A refused mode must be turned down before the file is made.
  EXPECT_FALSE(exists("bbs/NEW"));
}

}  // namespace
