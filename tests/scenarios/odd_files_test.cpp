// Whole local runs with something other than a file where the door reads one
// (a FIFO whose writer never writes, an endless device, a folder), and with a
// symlink planted where the door creates its access list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/flow.h"
#include "harness/harness.h"
#include "scenarios/remote_bbs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRefused = 157;  // -99 as the BBS sees it

std::string config(int mode) { return remote_bbs::config(3, 0, mode); }

// A local caller with ANSI, so that WELCOMEG is looked for first.
std::string door_sys() { return remote_bbs::door_sys("COM0:"); }

void entry(harness::World&) {
  char arg0[] = "RINGBAK";
  char* argv[] = {arg0, nullptr};
  ringbak_main(1, argv);
}

enum class Kind { kFifo, kZero, kUrandom, kFolder };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kFifo: return "a FIFO with an idle writer";
    case Kind::kZero: return "/dev/zero";
    case Kind::kUrandom: return "/dev/urandom";
    case Kind::kFolder: return "a folder";
  }
  return "";
}

// In the child, in the BBS folder: `name` becomes something that is no file.
void make_odd(const std::string& name, Kind k) {
  ::unlink(name.c_str());
  switch (k) {
    case Kind::kFifo:
      if (::mkfifo(name.c_str(), 0644) != 0) std::abort();
      // The writer stays for the whole run and never writes.
      if (::open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) < 0) std::abort();
      break;
    case Kind::kZero:
      if (::symlink("/dev/zero", name.c_str()) != 0) std::abort();
      break;
    case Kind::kUrandom:
      if (::symlink("/dev/urandom", name.c_str()) != 0) std::abort();
      break;
    case Kind::kFolder:
      if (::mkdir(name.c_str(), 0755) != 0) std::abort();
      break;
  }
}

struct Target {
  const char* file;
  int mode;       // access mode of the configuration
  int status;     // how the run ends
  const char* shown[2];  // on the local screen
};

TEST(OddFiles, OnlyRegularFilesAreRead) {
  const Target targets[] = {
      {"RINGBAK.CNF", 0, 1, {"Could Not Read RINGBAK.CNF"}},
      {"DOOR.SYS", 0, 1, {"Could Not Read DOOR.SYS"}},
      {"ACCESS.LST", 1, kRefused, {"Unable to Open Access File!", "Username Not in Access List"}},
      // A display file is as good as absent: the door goes on to its question.
      {"WELCOME", 0, 0, {"(Y/n)"}},
      // The ANSI variant too: the plain screen is shown in its place.
      {"WELCOMEG", 0, 0, {"Welcome to the callback door.", "(Y/n)"}},
  };
  for (const Target& tg : targets) {
    for (Kind k : {Kind::kFifo, Kind::kZero, Kind::kUrandom, Kind::kFolder}) {
      const std::string what = std::string(tg.file) + " as " + kind_name(k);
      harness::Options opt;
      opt.real_seconds = 15;
      opt.watch_local = true;
      opt.files["RINGBAK.CNF"] = config(tg.mode);
      opt.files["DOOR.SYS"] = door_sys();
      opt.files["WELCOME"] = "Welcome to the callback door.\r\n";
      opt.files["precal"] = "Stand by.\r\n";
      opt.files["ACCESS.LST"] = "JOHN Q PUBLIC\r\n";
      const std::string file = tg.file;
      auto t = harness::run(
          opt,
          [file, k](harness::World& w) {
            make_odd(file, k);
            w.on_local_screen("(Y/n)", "N\r");
          },
          entry);
      EXPECT_TRUE(t.exited) << what << ": " << t.failure << "\n" << t.local_text();
      if (!t.exited) continue;
      EXPECT_EQ(t.status, tg.status) << what << "\n" << t.local_text();
      for (const char* text : tg.shown) {
        if (!text) continue;
        EXPECT_TRUE(t.local_saw(text) || t.local_text().find(text) != std::string::npos)
            << what << ": " << text << "\n" << t.local_text();
      }
    }
  }
}

// Access mode 1 creates a missing list; a symlink at its name, dangling and
// pointing out of the BBS folder, is not followed: the sysop is told the list
// cannot be made, the caller is refused, and the outside file never appears.
TEST(OddFiles, TheAccessListIsNeverCreatedThroughASymlink) {
  std::string tmpl = (fs::temp_directory_path() / "ringbak-outside-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string outside = tmpl + "/ACCESS.LST";
  for (const bool dangling : {true, false}) {
    if (!dangling) std::ofstream{outside};
    harness::Options opt;
    opt.files["RINGBAK.CNF"] = config(1);
    opt.files["DOOR.SYS"] = door_sys();
    opt.files["WELCOME"] = "Welcome.\r\n";
    auto t = harness::run(
        opt,
        [outside](harness::World&) {
          if (::symlink(outside.c_str(), "ACCESS.LST") != 0) std::abort();
        },
        entry);
    const char* what = dangling ? "dangling symlink" : "symlink to an empty file";
    ASSERT_TRUE(t.exited) << what << ": " << t.failure;
    EXPECT_EQ(t.status, kRefused) << what;
    if (dangling) {
      EXPECT_NE(t.local_text().find("Unable to Create Access File!"), std::string::npos) << t.local_text();
      EXPECT_FALSE(fs::exists(outside)) << "the door created " << outside;
    } else {
      // There is a list (the file the link names): read, and the name is not on it.
      EXPECT_EQ(fs::file_size(outside), 0u);
    }
    EXPECT_NE(t.local_text().find("Username Not in Access List"), std::string::npos) << t.local_text();
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
