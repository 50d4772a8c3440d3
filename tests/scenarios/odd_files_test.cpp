// Whole local runs with something other than a file where the door reads one
// (a FIFO whose writer never writes, an endless device, a folder, a sparse
// file of gigabytes, a file whose reads fail), and with a symlink planted
// where the door creates its access list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/flow.h"
#include "harness/harness.h"
#include "harness/program.h"
#include "pc/dos_files.h"
#include "pc/uart.h"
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

// Where the door and the check read a file: the door as the BBS starts it,
// or `ringbak --check` (its report kept as "stderr").
void door_or_check(harness::World& w, bool check) {
  if (check)
    harness::run_program(w, {"--check"});
  else
    entry(w);
}

// The bytes every stream of the run read from host files, at its end.
void count_bytes_read(harness::World& w) {
  w.at_end.push_back([&w] { harness::record("bytes_read", static_cast<long long>(w.machine.files().bytes_read())); });
}

// In the child, in the BBS folder: `name` becomes `head`, a hole of `hole`
// bytes (reading as NULs, taking no room) and `tail`.
void make_sparse(const std::string& name, const std::string& head, off_t hole, const std::string& tail) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  const auto at = static_cast<off_t>(head.size()) + hole;
  if (::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
      ::pwrite(fd, tail.data(), tail.size(), at) != static_cast<ssize_t>(tail.size()) ||
      ::ftruncate(fd, at + static_cast<off_t>(tail.size())) != 0)
    std::abort();
  ::close(fd);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    out.push_back(text.substr(at, end - at + 2));
    at = end + 2;
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& l, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to && i < l.size(); ++i) s += l[i];
  return s;
}

// A drop file or configuration of gigabytes, mostly a hole (NULs): the door
// and the check each read a bounded part of it (a word, a number or a line
// at most a read's bound, however long it goes on) and go on with what they
// found, as with any damaged file; the size itself is no error.
TEST(OddFiles, AHugeSparseFileIsReadOnlyAsFarAsTheReadsGo) {
  constexpr off_t kHole = off_t{6} << 30;
  // Far beyond what the bounded reads take (about 4 MiB at most), far below
  // the file.
  constexpr long long kMostRead = 16LL << 20;
  const std::vector<std::string> drop = lines_of(door_sys());
  const std::vector<std::string> cfg = lines_of(config(0));
  struct Case {
    const char* what;
    const char* file;
    std::string head, tail;
    int door_status;
    const char* door_shows;  // on the local screen
    const char* check_says;  // in the check's report
  };
  const Case cases[] = {
      {"DOOR.SYS all hole", "DOOR.SYS", "", "", 0, nullptr, "DOOR.SYS line 1: line 1 of the drop file goes on past"},
      {"DOOR.SYS with a hole for its conference line", "DOOR.SYS", join_lines(drop, 0, 22), join_lines(drop, 23, 35),
       0, "(Y/n)", "DOOR.SYS line 23: line 23 of the drop file goes on past"},
      {"RINGBAK.CNF all hole", "RINGBAK.CNF", "", "", 1, "Could Not Read DOOR.SYS", "The set-up would not work."},
      {"RINGBAK.CNF with a hole after its first word", "RINGBAK.CNF", ".", join_lines(cfg, 1, 14), 0, "(Y/n)",
       "RINGBAK.CNF line 1: line 1 is longer than the 98 characters a read takes"},
  };
  for (const Case& c : cases) {
    for (const bool check : {false, true}) {
      const std::string what = std::string(c.what) + (check ? ", --check" : ", the door");
      SCOPED_TRACE(what);
      harness::Options opt;
      opt.watch_local = true;
      opt.files["RINGBAK.CNF"] = config(0);
      opt.files["DOOR.SYS"] = door_sys();
      opt.files["WELCOME"] = "Welcome.\r\n";
      auto t = harness::run(
          opt,
          [&c, check](harness::World& w) {
            make_sparse(c.file, c.head, kHole, c.tail);
            count_bytes_read(w);
            if (check) harness::keep_stderr(w, true);
            w.on_local_screen("(Y/n)", "N\r");
          },
          [check](harness::World& w) { door_or_check(w, check); });
      ASSERT_TRUE(t.exited) << t.failure;
      EXPECT_LT(t.value("bytes_read"), kMostRead);
      EXPECT_GT(t.value("bytes_read"), 0);
      if (check) {
        const std::string out = t.values.count("stderr") ? t.values.at("stderr") : "";
        EXPECT_EQ(t.status, 1) << out;
        EXPECT_NE(out.find(c.check_says), std::string::npos) << out;
      } else {
        EXPECT_EQ(t.status, c.door_status) << t.local_text();
        if (c.door_shows) {
          EXPECT_TRUE(t.local_saw(c.door_shows) || t.local_text().find(c.door_shows) != std::string::npos)
              << t.local_text();
        }
      }
    }
  }
}

// From now on, the open file `name`'s reads fail with EIO: its descriptor
// becomes /proc/self/mem, whose reads at offset 0 fail so.
void fail_reads_of(const std::string& name) {
  const fs::path want = fs::canonical(name);
  std::vector<int> fds;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == want && !ec) fds.push_back(std::stoi(e.path().filename().string()));
  }
  for (int fd : fds) {
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0 || ::dup2(mem, fd) < 0) std::abort();
    ::close(mem);
  }
}

// A read that fails (EIO) is no end of the file: before the door starts it
// is "Could Not Read" and 1, as for a file that cannot be opened; the
// configuration's later lines, read once the door has started, end the run
// through the door's exit with 1; the check names the failure. /proc/self/mem
// stands where the file is: a regular file whose first read fails.
TEST(OddFiles, AFileWhoseReadsFailIsAnError) {
  struct Case {
    const char* what;
    const char* file;
    bool after_start;  // the reads fail once the door has opened its port
    const char* shown;
    const char* reason;      // the run log's closing reason begins so
    const char* check_says;  // nullptr: the check reads the file before it fails
  };
  const Case cases[] = {
      {"DOOR.SYS", "DOOR.SYS", false, "Could Not Read DOOR.SYS", "cannot read the drop file ",
       "DOOR.SYS: a read of the drop file failed: "},
      {"RINGBAK.CNF", "RINGBAK.CNF", false, "Could Not Read RINGBAK.CNF", "cannot read the configuration file ",
       "RINGBAK.CNF: a read of the configuration failed at its start: "},
      {"RINGBAK.CNF's lines after the door started", "RINGBAK.CNF", true, "Could Not Read RINGBAK.CNF",
       "cannot read the configuration file ", nullptr},
  };
  for (const Case& c : cases) {
    for (const bool check : {false, true}) {
      if (check && !c.check_says) continue;
      const std::string what = std::string(c.what) + (check ? ", --check" : ", the door");
      SCOPED_TRACE(what);
      harness::Options opt = remote_bbs::remote();
      opt.watch_local = true;
      // Blank lines before the access mode, more than a stream ever holds
      // ahead, so its read comes to the file after the port is open.
      std::string cfg = config(0);
      if (c.after_start) {
        const std::size_t line6 = cfg.find("\r\n0\r\n0\r\nCALLBACK") + 2;
        std::string blank;
        for (int i = 0; i < 20000; ++i) blank += "\r\n";
        cfg.insert(line6, blank);
      }
      opt.files["RINGBAK.CNF"] = cfg;
      const std::string file = c.file;
      auto t = harness::run(
          opt,
          [&c, check, file](harness::World& w) {
            if (check) harness::keep_stderr(w, true);
            if (!c.after_start) {
              ::unlink(file.c_str());
              if (::symlink("/proc/self/mem", file.c_str()) != 0) std::abort();
              return;
            }
            pc::SerialLine* modem = w.modem;
            w.port->set_open_hook([file, modem]() -> pc::SerialLine* {
              fail_reads_of(file);
              return modem;
            });
          },
          [check](harness::World& w) { door_or_check(w, check); });
      ASSERT_TRUE(t.exited) << t.failure;
      EXPECT_EQ(t.status, 1);
      if (check) {
        const std::string out = t.values.count("stderr") ? t.values.at("stderr") : "";
        EXPECT_NE(out.find(c.check_says), std::string::npos) << out;
        EXPECT_NE(out.find(": Input/output error (the door shows \"Could Not Read"), std::string::npos) << out;
        continue;
      }
      EXPECT_TRUE(t.local_saw(c.shown) || t.local_text().find(c.shown) != std::string::npos) << t.local_text();
      const auto end = t.closing();
      ASSERT_TRUE(end.count("reason")) << t.log_text();
      EXPECT_EQ(end.at("reason").rfind(c.reason, 0), 0u) << end.at("reason");
      EXPECT_NE(end.at("reason").find(": Input/output error"), std::string::npos) << end.at("reason");
      EXPECT_EQ(end.at("exit"), "1");
      if (c.after_start) {
        EXPECT_NE(t.caller_text().find("Returning to Example BBS."), std::string::npos) << t.caller_text();
      }
    }
  }
}

}  // namespace
