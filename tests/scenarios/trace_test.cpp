// --trace over the whole program on the virtual clock: the COM port's
// register traffic and the line's modem state in a file, nothing at all
// without it, and a FILE that cannot be had is a bad command line.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/program.h"
#include "scenarios/remote_bbs.h"

namespace {

// The BBS folder of a remote run whose COM2 is the demo line.
harness::Options demo_bbs() {
  harness::Options opt;
  opt.files["RINGBAK.CNF"] = remote_bbs::config();
  opt.files["DOOR.SYS"] = remote_bbs::door_sys("COM2:");
  opt.files["WELCOME"] = "Welcome.\r\n";
  return opt;
}

std::string folder_names() {
  std::string names;
  std::set<std::string> sorted;
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d)) sorted.insert(e->d_name);
    ::closedir(d);
  }
  for (const std::string& n : sorted) names += n + " ";
  return names;
}

struct Traced {
  harness::Transcript t;
  std::string before, after;  // the folder's names
  std::string dir;
  std::string err;
  std::string trace;  // the file's text, when there is one
  std::string target;  // what TARGET holds at the end
  int mode = -1;      // its permission bits
};

// The program headless with `args` (each % the run's folder) after it.
Traced run(std::vector<std::string> args, const std::function<void()>& prepare = nullptr) {
  harness::Options opt = demo_bbs();
  Traced r;
  r.t = harness::run(opt, [&](harness::World& w) {
    char cwd[4096];
    const std::string dir = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    harness::record("dir", dir);
    if (prepare) prepare();
    harness::record("before", folder_names());
    harness::keep_stderr(w);
    for (std::string& a : args)
      for (auto p = a.find('%'); p != std::string::npos; p = a.find('%')) a.replace(p, 1, dir);
    args.insert(args.begin(), {"--headless", "--com2=sim", "--log=none"});
    w.at_end.push_back([] {
      harness::record("after", folder_names());
      struct stat st {};
      const bool made = ::lstat("COM.TRACE", &st) == 0 && S_ISREG(st.st_mode);
      harness::record("mode", made ? static_cast<long long>(st.st_mode & 07777) : -1);
      // Read only when it is a file: a FIFO would keep the reader waiting.
      if (made) {
        std::ifstream f("COM.TRACE", std::ios::binary);
        std::ostringstream text;
        text << f.rdbuf();
        harness::record("trace", text.str());
      }
      std::ifstream target("TARGET", std::ios::binary);
      std::ostringstream text;
      text << target.rdbuf();
      harness::record("target", text.str());
    });
  }, [&args](harness::World& w) { harness::run_program(w, args); });
  const auto value = [&r](const char* key) {
    return r.t.values.count(key) ? r.t.values.at(key) : "";
  };
  r.before = value("before");
  r.after = value("after");
  r.err = value("stderr");
  r.dir = value("dir");
  if (r.t.values.count("mode")) r.mode = static_cast<int>(r.t.value("mode"));
  r.trace = value("trace");
  r.target = value("target");
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The index of the first line from `from` on whose text after the stamp
// (date, time) is `what`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& what, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    const std::string& l = lines[static_cast<std::size_t>(i)];
    const auto body = l.find(' ', l.find(' ') + 1);
    if (body != std::string::npos && l.compare(body + 1, std::string::npos, what) == 0) return i;
  }
  return -1;
}

TEST(Trace, TheRunsPortTrafficAndLineStateWithTheMachinesTime) {
  const Traced r = run({"--trace=COM.TRACE"});
  ASSERT_TRUE(r.t.exited) << r.t.failure << r.err;
  EXPECT_EQ(r.t.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.trace);
  ASSERT_GT(lines.size(), 10u) << r.trace;
  // The virtual clock starts on 24 December 2026 at 14:00.
  EXPECT_EQ(lines[0], "2026-12-24 14:00:00.000000 trace begins");
  // The port opening in the driver's order, the line's settings and control
  // lines as the writes reach it.
  const std::vector<std::string> opening = {
      "2F8 line in DCD on CTS on DSR on RI off",
      "2FA out FCR C1",
      "2FC out MCR 0B",
      "2F8 line out DTR on RTS on",
      "2F9 out IER 01",
      "2FB out LCR 80",
      "2F8 out DLL 30",
      "2F9 out DLM 00",
      "2FB out LCR 03",
      "2F8 line out 2400 8N1",
  };
  int at = 0;
  for (const std::string& want : opening) {
    const int found = find_line(lines, want, at);
    EXPECT_GE(found, 0) << "not after line " << at << ": " << want << "\n" << r.trace;
    if (found >= 0) at = found + 1;
  }
  // The dialer hangs up (DTR off: the carrier goes), then the call back
  // brings the carrier again, ten seconds and more later.
  const int dtr_off = find_line(lines, "2F8 line out DTR off", at);
  ASSERT_GE(dtr_off, 0) << r.trace;
  const int dcd_off = find_line(lines, "2F8 line in DCD off", dtr_off);
  ASSERT_GE(dcd_off, 0) << r.trace;
  const int dcd_on = find_line(lines, "2F8 line in DCD on", dcd_off);
  ASSERT_GE(dcd_on, 0) << r.trace;
  EXPECT_GE(lines[static_cast<std::size_t>(dcd_on)].substr(11, 8), "14:00:10") << r.trace;
  // The caller's bytes are read (the password among them) but never kept;
  // what the door sends is.
  bool read_any = false;
  for (const std::string& l : lines)
    if (l.find(" in RBR ") != std::string::npos) {
      read_any = true;
      EXPECT_NE(l.find(" in RBR **"), std::string::npos) << l;
    }
  EXPECT_TRUE(read_any) << r.trace;
  EXPECT_NE(r.trace.find(" out THR "), std::string::npos) << r.trace;
  // Repeated reads are counted, not written again and again.
  EXPECT_NE(r.trace.find(" more)\n"), std::string::npos);
  EXPECT_EQ(r.mode, 0600);
}

TEST(Trace, OffWritesNothingAndMakesNoFile) {
  const Traced r = run({});
  ASSERT_TRUE(r.t.exited) << r.t.failure << r.err;
  EXPECT_EQ(r.t.status, 0) << r.err;
  // The run leaves the callback record it keeps in any case, and nothing else.
  EXPECT_EQ(r.after, r.before.substr(0, r.before.find("RINGBAK.CNF ") + 12) + "RINGBAK.DB WELCOME ");
  EXPECT_EQ(r.mode, -1);
}

TEST(Trace, AFileThatCannotBeHadIsABadCommandLine) {
  struct Case {
    const char* what;
    std::function<void()> prepare;  // in the run's folder
    std::string arg;
    std::string said;  // % the folder
    std::string target;  // what TARGET holds afterwards
  };
  const Case cases[] = {
      {"no such folder", nullptr, "--trace=%/NONE/COM.TRACE",
       "ringbak: cannot open the trace file %/NONE/COM.TRACE: No such file or directory\n"},
      {"a folder", nullptr, "--trace=%", "ringbak: cannot open the trace file %: Is a directory\n"},
      {"a planted symbolic link",
       [] {
         ::symlink("TARGET", "COM.TRACE");
         std::FILE* f = std::fopen("TARGET", "w");
         std::fputs("keep\n", f);
         std::fclose(f);
       },
       "--trace=COM.TRACE",
       "ringbak: cannot open the trace file COM.TRACE: a symbolic link, which is not followed\n",
       "keep\n"},
      {"a dangling symbolic link", [] { ::symlink("MADE", "COM.TRACE"); }, "--trace=COM.TRACE",
       "ringbak: cannot open the trace file COM.TRACE: a symbolic link, which is not followed\n"},
      {"a FIFO", [] { ::mkfifo("COM.TRACE", 0600); }, "--trace=COM.TRACE",
       "ringbak: cannot open the trace file COM.TRACE: not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Traced r = run({c.arg}, c.prepare);
    ASSERT_TRUE(r.t.exited) << r.t.failure;
    EXPECT_EQ(r.t.status, 2);
    std::string said = c.said;
    for (auto p = said.find('%'); p != std::string::npos; p = said.find('%'))
      said.replace(p, 1, r.dir);
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(r.after, r.before) << "nothing made, nothing touched";
    EXPECT_EQ(r.target, c.target) << "written through the link";
  }
}

}  // namespace
