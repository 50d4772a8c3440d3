// `ringbak --check`: the real program over small BBS folders, each broken in
// one way; the modem talk against the simulated modem in its moods; and a
// modem on a pty.
#include "cli/check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/door_handlers.h"
#include "door/dropfile.h"
#include "fakes/scripted_modem.h"
#include "harness/harness.h"
#include "harness/lock_fixtures.h"
#include "harness/program.h"
#include "host/host_poll.h"
#include "host/uucp_lock.h"
#include "policy/record.h"
#include "sim/gsm_modem.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "SECRETPW";

// A 35-line DOOR.SYS for an ANSI caller on COM2 at 2400 bit/s.
std::string drop_file(const std::string& port = "COM2:", const std::string& ansi = "GR") {
  const std::vector<std::string> lines = {
      port, "2400", "8", "1", "N", "Y", "N", "Y", "Y", "JOHN Q PUBLIC", "SPRINGFIELD", "217 555-1212",
      "217 555-1213", "BBSPASS", "100", "12", "03/14/88", "3600", "60", ansi, "24", "N", "1,2,3", "1",
      "12/31/99", "7", "Y", "0", "0", "0", "999999", "01/01/60", "C:\\BBS", "C:\\BBS\\GEN", "SYSOP NAME"};
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// The fourteen lines of a good configuration; a case changes some of them.
std::vector<std::string> good_config() {
  // Items are known by position alone. The cases lean on these: 1 drop-file folder, 4 IRQ, 6
  // access mode, 7 passkey, 8 door password, 10 access list, 11 dial prefix, 12 connect delay, 13
  // local area code, 14 dial count.
  return {"NODE1", "Test BBS", "0", "5", "2E8", "0", "0", kPassword, "10", "ACCESS.LST", "ATDT", "2", "212",
          "3"};
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// A temporary BBS folder that goes away with the object, so that one case does not see what
// another left.
class BbsFolder {
 public:
  BbsFolder() {
    // mkdtemp writes the unique name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ringbak-check-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~BbsFolder() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& path() const { return dir_; }
  void write(const std::string& rel, const std::string& content) {
    const fs::path p = fs::path(dir_) / rel;
    // Makes the folders on the way first, so "NODE1/DOOR.SYS" can be written into an empty BBS
    // folder.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void remove(const std::string& rel) { fs::remove_all(fs::path(dir_) / rel); }
  // Every file and folder under the BBS folder with its bytes.
  std::map<std::string, std::string> snapshot() const {
    // Comparing two of these maps shows files changed, added or removed, and folders too, since a
    // folder has an entry even when it is empty.
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      std::ostringstream b;
      // Contents are read from regular files alone; opening a FIFO here could wait for a writer.
      if (e.is_regular_file()) b << std::ifstream(e.path(), std::ios::binary).rdbuf();
      m[e.path().string()] = e.is_directory() ? "<dir>" : b.str();
    }
    return m;
  }

 private:
  std::string dir_;
};

// The status stays -1 when the program did not end by exiting, for instance when a signal killed
// it.
struct Result {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// The program started in a folder, not yet seen to end.
struct Started {
  pid_t pid = -1;
  int out = -1;  // its standard output and standard error
};

// Starts the program in `dir`; the runs of a table of cases go on at once.
Started start_ringbak(const std::string& dir, const std::vector<std::string>& args) {
  Started s;
  int p[2];
  // Close-on-exec: a program started after this one must not hold its pipe.
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(p[1], 1);
    ::dup2(p[1], 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(RINGBAK_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(RINGBAK_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(p[1]);
  s.out = p[0];
  return s;
}

// Gathers what a started program prints, until it ends.
Result collect(Started& s) {
  Result r;
  char buf[4096];
  for (ssize_t n; (n = ::read(s.out, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(s.out);
  int st = 0;
  ::waitpid(s.pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  s = Started{};
  return r;
}

// Runs the program in `dir` and gathers what it prints.
Result run_ringbak(const std::string& dir, const std::vector<std::string>& args) {
  Started s = start_ringbak(dir, args);
  return collect(s);
}

// What stands where the run log goes (RINGBAK.LOG in the BBS folder).
enum class LogPlace { nothing, symlink, folder, fifo };

struct BbsCase {
  const char* what;
  std::map<int, std::string> config;  // line number -> text (an empty map: the good file)
  int keep_lines = 14;
  std::vector<std::string> remove;    // files taken out of the good folder
  std::vector<std::string> folders;   // folders made in their place
  std::map<std::string, std::string> add;  // files put in it
  std::string access_list = "JOHN Q PUBLIC\r\n";
  std::string drop_port = "COM2:";
  int drop_lines = 35;                // DOOR.SYS cut after this many lines
  LogPlace log = LogPlace::nothing;
  // The command line after --check; "@/" at the start of one stands for the
  // BBS folder.
  std::vector<std::string> args = {"--com2=sim"};
  int status = 0;
  std::vector<std::string> says;      // each must be in the output
  std::vector<std::string> never;     // none may be
  int causes = -1;                    // problems told on their own (-1: not counted)
};

void make_folder(BbsFolder& bbs, const BbsCase& c) {
  std::vector<std::string> cfg = good_config();
  for (const auto& [line, text] : c.config) cfg[static_cast<std::size_t>(line - 1)] = text;
  cfg.resize(static_cast<std::size_t>(c.keep_lines));
  bbs.write("RINGBAK.CNF", join(cfg));
  std::string drop = drop_file(c.drop_port);
  std::size_t cut = 0;
  for (int i = 0; i < c.drop_lines && cut != std::string::npos; ++i) cut = drop.find("\r\n", cut) + 2;
  bbs.write("NODE1/DOOR.SYS", drop.substr(0, cut));
  bbs.write("ACCESS.LST", c.access_list);
  for (const char* f : {"WELCOME", "WELCOMEG", "precal", "precalG"}) bbs.write(f, std::string("text of ") + f + "\r\n");
  for (const std::string& f : c.remove) bbs.remove(f);
  for (const std::string& f : c.folders) fs::create_directories(fs::path(bbs.path()) / f);
  for (const auto& [name, content] : c.add) bbs.write(name, content);
  const std::string log = bbs.path() + "/RINGBAK.LOG";
  if (c.log == LogPlace::symlink) {
    EXPECT_EQ(::symlink("ELSEWHERE.LOG", log.c_str()), 0);
  } else if (c.log == LogPlace::folder) {
    fs::create_directory(log);
  } else if (c.log == LogPlace::fifo) {
    EXPECT_EQ(::mkfifo(log.c_str(), 0644), 0);
  }
}

// The problems a report tells on their own: those of its Problems section,
// without what it says follows from them.
int causes_in(const std::string& out) {
  const std::size_t at = out.find("\nProblems\n");
  if (at == std::string::npos) return 0;
  std::istringstream in(out.substr(at + 10));
  int n = 0;
  for (std::string line; std::getline(in, line) && !line.empty();) n += line.rfind("  ", 0) == 0 && line[2] != ' ';
  return n;
}

TEST(Check, EachBrokenSetUpNamesItsLine) {
  const BbsCase cases[] = {
      {.what = "a good set-up",
       .status = 0,
       .says = {"line 14   dial count", "Callback policy: no ", "/RINGBAK.INI, so the defaults",
                "default   per_number        3",
                "calls back        valid numbers in US, of the kinds fixed-line, mobile, fixed-line-or-mobile",
                "the door's own country is US (from the local area code \"212\", RINGBAK.CNF line 13); other "
                "countries of the plan, Canada among them, are refused until [numbers] countries allows them",
                "record            none yet: the door makes it at the first callback", "The set-up would work."}},
      {.what = "a policy that calls Canada too, with quiet hours",
       .add = {{"RINGBAK.INI", "[numbers]\ncountries = home CA\n\n[calls]\nquiet_hours = 21:00-08:00\n"}},
       .status = 0,
       .says = {"/RINGBAK.INI\n", "line 2    countries         home (US) CA", "line 5    quiet_hours       21:00-08:00",
                "default   per_caller        3", "valid numbers in US CA, of the kinds",
                "other countries of the plan are refused until"}},
      {.what = "an unknown key in the policy file",
       .add = {{"RINGBAK.INI", "[calls]\nper_number = 2\nper_nmber = 2\n"}},
       .status = 1,
       .says = {"/RINGBAK.INI line 3: unknown key 'per_nmber' in [calls] (the door would end with 1 before it starts)"}},
      {.what = "a policy file's list that is not there",
       .add = {{"RINGBAK.INI", "[numbers]\ndeny_list = BLOCKED.LST\n"}},
       .status = 1,
       .says = {"/RINGBAK.INI line 2: ", "BLOCKED.LST"}},
      {.what = "a damaged record",
       .add = {{"RINGBAK.DB", std::string(4096, 'x')}},
       .status = 1,
       .says = {"/RINGBAK.DB is damaged", "the door would call back without the record's limits and blocks"}},
      {.what = "a comment after the access mode",
       .config = {{6, "1    ; access list"}},
       .status = 1,
       .says = {"RINGBAK.CNF line 6: line 6 must hold the access mode alone but carries more: \"; access list\"",
                "passkey: nothing (met line 6)", "door password: line 7", "dial count: line 12",
                "The set-up would not work.",
                // What the moved values cause is told beneath the one cause.
                "    Following from it, and gone once it is mended:\n",
                "    - RINGBAK.CNF line 9: access mode 1, but there is no access list",
                "    - RINGBAK.CNF line 11: the local area code \"ATDT\" is not three digits"},
       .causes = 1},
      {.what = "an empty configuration",
       .keep_lines = 0,
       .status = 1,
       .says = {"RINGBAK.CNF line 1: the file is empty: none of the 14 values is there, so each keeps 0 or empty",
                "    - RINGBAK.CNF line 1: no drop-file folder", "    - RINGBAK.CNF line 14: dial count 0"},
       .never = {"Values now read from other lines"},
       .causes = 1},
      {.what = "mode and passkey sharing line 6, one line up after it",
       .config = {{6, "2 65"}, {7, kPassword}, {8, "10"}, {9, "ACCESS.LST"}, {10, "ATDT"}, {11, "2"}, {12, "212"},
                  {13, "3"}},
       .keep_lines = 13,
       .status = 0,
       .says = {"RINGBAK.CNF line 6: the access mode and the passkey share line 6",
                "line 6    passkey           65 ('A')", "The set-up would work."}},
      {.what = "a word on line 12 that is no number",
       .config = {{12, "two"}},
       .status = 1,
       .says = {"RINGBAK.CNF line 12: the connect delay on line 12 is not a number: \"two\"",
                "local area code: line 12"}},
      {.what = "an empty passkey line",
       .config = {{7, ""}},
       .status = 1,
       .says = {"RINGBAK.CNF line 7: line 7 is empty: blank lines are passed over, so the passkey read goes on to line 8",
                "door password: line 9", "dial count: not there"}},
      {.what = "a file that ends early",
       .keep_lines = 9,
       .status = 1,
       .says = {"RINGBAK.CNF line 10: the file ends after line 9", "dial count: not there"}},
      {.what = "a dial prefix too long for an out-of-area number",
       .config = {{11, "ATX4DT9,,,,,,,W"}},
       .status = 1,
       .says = {"RINGBAK.CNF line 11: the dial prefix is 15 characters: an out-of-area number",
                "makes a dial string of 26"}},
      {.what = "connect delay 0",
       .config = {{12, "0"}},
       .status = 0,
       .says = {"Notes", "RINGBAK.CNF line 12: connect delay 0"}},
      {.what = "a local area code of two digits",
       .config = {{13, "21"}},
       .status = 0,
       .says = {"RINGBAK.CNF line 13: the local area code \"21\" is not three digits"}},
      {.what = "dial count 0",
       .config = {{14, "0"}},
       .status = 1,
       .says = {"RINGBAK.CNF line 14: dial count 0: the door hangs up and never dials"}},
      {.what = "a small letter in the door password",
       .config = {{8, "Secretpw"}},
       .status = 1,
       .says = {"RINGBAK.CNF line 8: the door password has small letters"}},
      {.what = "a drop-file folder that is not there",
       .config = {{1, "NODE9"}},
       .status = 1,
       .says = {"RINGBAK.CNF line 1: the drop-file folder ", "/NODE9 is not there"}},
      {.what = "no DOOR.SYS in the folder",
       .remove = {"NODE1/DOOR.SYS"},
       .status = 1,
       .says = {"RINGBAK.CNF line 1: no drop file ", "/NODE1/DOOR.SYS: No such file or directory"}},
      {.what = "a folder named DOOR.SYS",
       .remove = {"NODE1/DOOR.SYS"},
       .folders = {"NODE1/DOOR.SYS"},
       .status = 1,
       .says = {"RINGBAK.CNF line 1: no drop file ", "/NODE1/DOOR.SYS: Is a directory"}},
      {.what = "no display files but precal",
       .remove = {"WELCOME", "WELCOMEG", "precalG"},
       .status = 0,
       .says = {"WELCOME: no WELCOME and no WELCOMEG", "this ANSI caller sees precal ->"}},
      {.what = "no access list in mode 1",
       .config = {{6, "1"}},
       .remove = {"ACCESS.LST"},
       .status = 1,
       .says = {"RINGBAK.CNF line 10: access mode 1, but there is no access list", "every caller would be refused"}},
      {.what = "a caller not on the access list",
       .config = {{6, "1"}},
       .access_list = "MARY\r\n\tJOHN Q PUBLIC\r\n",
       .status = 0,
       .says = {"RINGBAK.CNF line 10: \"JOHN Q PUBLIC\" is not on the access list"}},
      {.what = "COM3 with nothing behind it",
       .drop_port = "COM3:",
       .args = {},
       .status = 1,
       .says = {"COM3: nothing stands behind COM3: give --com3=LINE"}},
      {.what = "COM3 at an IRQ the door does not take",
       .config = {{4, "9"}},
       .drop_port = "COM3:",
       .args = {"--com3=sim"},
       .status = 1,
       .says = {"RINGBAK.CNF line 4: IRQ 9 for COM3"}},
      {.what = "COM5", .drop_port = "COM5:", .status = 1, .says = {"DOOR.SYS line 1: the drop file names COM5"}},
      {.what = "a device that is not there",
       .args = {"--com2=/dev/ringbak-no-such-tty"},
       .status = 1,
       .says = {"COM2: cannot open /dev/ringbak-no-such-tty: No such file or directory"}},
      {.what = "no configuration file",
       .remove = {"RINGBAK.CNF"},
       .status = 1,
       .says = {"RINGBAK.CNF: cannot read the configuration ", "/RINGBAK.CNF: No such file or directory"}},
      {.what = "a line that is /dev/null",
       .args = {"--com2=/dev/null"},
       .status = 1,
       .says = {"COM2: /dev/null is a device of another kind, not a terminal: the door would end with \"Cannot Open "
                "Communications Port!\" and 1"},
       .causes = 1},
      {.what = "a line that is a regular file",
       .args = {"--com2=@/ACCESS.LST"},
       .status = 1,
       .says = {"/ACCESS.LST is a regular file, not a terminal"}},
      {.what = "a line that is a folder",
       .args = {"--com2=@/NODE1"},
       .status = 1,
       .says = {"/NODE1 is a folder, not a terminal"}},
      {.what = "a DOOR.SYS cut short",
       .drop_lines = 12,
       .status = 1,
       .says = {"DOOR.SYS line 13: the drop file ends after line 12; a BBS writes at least 35 lines. The door reads "
                "lines 1 to 12 as they are",
                "minutes left 0 (line 19: the door ends at once)", "security level 0 (line 15)"},
       .never = {"the caller has 0 minutes left"},
       .causes = 1},
      {.what = "an empty DOOR.SYS",
       .drop_lines = 0,
       .status = 1,
       .says = {"DOOR.SYS line 1: the drop file is empty", "no port (line 1: local mode, no modem)"}},
      {.what = "a symlink where the run log goes",
       .log = LogPlace::symlink,
       .status = 1,
       .says = {"run log: ", "/RINGBAK.LOG is a symbolic link: the door never writes its log through one",
                "every run would warn once and go on without a log"},
       .causes = 1},
      {.what = "a folder where the run log goes",
       .log = LogPlace::folder,
       .status = 1,
       .says = {"/RINGBAK.LOG is a folder, where no log can be written"}},
      {.what = "a FIFO where the run log goes",
       .log = LogPlace::fifo,
       .status = 0,
       .says = {"/RINGBAK.LOG is a FIFO: the door's lines go to whatever reads it"}},
      {.what = "a run log in a folder that is not there",
       .args = {"--com2=sim", "--log=NOLOGS/RINGBAK.LOG"},
       .status = 1,
       .says = {"--log: the folder ", "/NOLOGS is not there"}},
      {.what = "arguments after the configuration file",
       .args = {"--com2=sim", "RINGBAK.CNF", "1", "C:\\BBS"},
       .status = 0,
       .says = {"command line: what follows the configuration file would be ignored: \"1\" \"C:\\\\BBS\"",
                "the run log names the rest"}},
  };
  // Every case's check at once, each in a folder of its own.
  struct Run {
    BbsFolder bbs;
    std::map<std::string, std::string> before;
    Started started;
  };
  Run runs[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const BbsCase& c = cases[i];
    BbsFolder& bbs = runs[i].bbs;
    make_folder(bbs, c);
    runs[i].before = bbs.snapshot();
    std::vector<std::string> args = {"--check"};
    for (const std::string& a : c.args) {
      const std::size_t at = a.find("@/");
      args.push_back(at == std::string::npos ? a : a.substr(0, at) + bbs.path() + a.substr(at + 1));
    }
    runs[i].started = start_ringbak(bbs.path(), args);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const BbsCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const BbsFolder& bbs = runs[i].bbs;
    const auto& before = runs[i].before;
    const Result r = collect(runs[i].started);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& s : c.says) {
      EXPECT_NE(r.out.find(s), std::string::npos) << "missing: " << s << "\n" << r.out;
    }
    for (const std::string& s : c.never) {
      EXPECT_EQ(r.out.find(s), std::string::npos) << "said: " << s << "\n" << r.out;
    }
    if (c.causes >= 0) {
      EXPECT_EQ(causes_in(r.out), c.causes) << r.out;
    }
    if (c.status == 0) {
      EXPECT_EQ(r.out.find("Problems"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << "the password shown:\n" << r.out;
    EXPECT_EQ(r.out.find("BBSPASS"), std::string::npos) << "the caller's password shown:\n" << r.out;
    EXPECT_EQ(bbs.snapshot(), before) << "the check changed the folder";
  }
}

// The record is read as it stands: nothing made beside it, nothing changed.
TEST(Check, TheRecordOfCallbacksIsCountedAndLeftAsItWas) {
  BbsFolder bbs;
  make_folder(bbs, BbsCase{.what = "good"});
  {
    policy::Record r =
        policy::Record::open(bbs.path() + "/RINGBAK.DB", policy::Record::Mode::write, nullptr);
    const policy::Moment then = policy::local_moment(2026, 12, 24, 12, 0, 0);
    const policy::Claim done = policy::claim_callback(r, {}, {"JOHN Q PUBLIC", 1, 100}, "+12125550123", then);
    policy::finish_callback(r, done.row, "verified", 1, then.unix_seconds);
    policy::claim_callback(r, {}, {"MARY JONES", 2, 100}, "+12125550199", then);
    bool added = false;
    policy::block_number(r, "+19005550199", then.unix_seconds, &added);
    ASSERT_TRUE(r.is_open()) << r.warning();
  }
  const auto before = bbs.snapshot();
  const Result r = run_ringbak(bbs.path(), {"--check", "--com2=sim"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& s : {"Callback record " + bbs.path() + "/RINGBAK.DB\n",
                               std::string("record            version 2: 2 callbacks, 1 still open, 1 blocked number"),
                               std::string("the door          can write it")}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << "missing: " << s << "\n" << r.out;
  }
  EXPECT_EQ(bbs.snapshot(), before) << "the check changed the folder";
}

TEST(Check, ValuesComeWithWhatTheyMeanAndTheirHostPaths) {
  BbsFolder bbs;
  const BbsCase good{.what = "good"};
  make_folder(bbs, good);
  const Result r = run_ringbak(bbs.path(), {"--check", "--com2=sim"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string& p = bbs.path();
  // The dial string lengths follow from the prefix: 4 + 7 = 11 in the local area, 4 + 1 + 3 + 7 =
  // 15 outside it. File names from the configuration are shown with the host path they lead to,
  // and WELCOMEG is chosen over WELCOME because the drop file says GR.
  for (const std::string& s : std::vector<std::string>{
           "Configuration " + p + "/RINGBAK.CNF",
           "line 1    drop-file folder  \"NODE1\" -> " + p + "/NODE1",
           "line 8    door password     set, 8 characters",
           "line 10   access list       \"ACCESS.LST\" -> " + p + "/ACCESS.LST",
           "line 11   dial prefix       \"ATDT\": dial strings of 11 (local) and 15 (out of area)",
           "Drop file " + p + "/NODE1/DOOR.SYS",
           "line 1    port              COM2",
           "this ANSI caller sees WELCOMEG -> " + p + "/WELCOMEG",
       }) {
    EXPECT_NE(r.out.find(s), std::string::npos) << "missing: " << s << "\n" << r.out;
  }
}

TEST(Check, ModemRepliesJudged) {
  struct Case {
    const char* reply;
    bool echo, ok, numeric, silent, works;
  };
  // A reply works if it holds OK in words, in either case, with no echo before it. An echo is set
  // aside before the rest is judged: "AT\r" alone is both an echo and silence, and
  // "AT\r\r\nOK\r\n" is ok but does not work.
  const Case cases[] = {
      {"\r\nOK\r\n", false, true, false, false, true},
      {"AT\r\r\nOK\r\n", true, true, false, false, false},
      {"0\r", false, false, true, false, false},
      {"AT\r0\r", true, false, true, false, false},
      {"", false, false, false, true, false},
      {"AT\r", true, false, false, true, false},
      {"\r\nok\r\n", false, true, false, false, true},
      {"\r\nERROR\r\n", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cli::escaped(c.reply));
    const cli::ModemVerdict v = cli::judge_modem_reply(c.reply);
    EXPECT_EQ(v.echo, c.echo);
    EXPECT_EQ(v.ok, c.ok);
    EXPECT_EQ(v.numeric, c.numeric);
    EXPECT_EQ(v.silent, c.silent);
    EXPECT_EQ(v.works(), c.works);
  }
  // A reply that is none of the known kinds is kept whole, control characters included.
  EXPECT_EQ(cli::judge_modem_reply("\r\nERROR\r\n").other, "\r\nERROR\r\n");
}

TEST(Check, ModemTalkAgainstTheSimulatedModem) {
  struct Case {
    const char* what;
    sim::ModemQuirks quirks;
    const char* reply;
    bool problem;
    const char* says;
  };
  // A deaf and a quiet modem both leave an empty reply; for the quiet one the text must name
  // switched-off results as a cause.
  const Case cases[] = {
      {"answers OK", {}, "\r\nOK\r\n", false, "OK, words and no echo"},
      {"echoes", {.echo = true}, "AT\r\r\nOK\r\n", true, "It echoes commands (E1)"},
      {"numeric results", {.numeric = true}, "0\r", true, "Its results are numeric (V0)"},
      {"says nothing", {.deaf = true}, "", true, "answered nothing at all"},
      {"quiet", {.quiet = true}, "", true, "results are off (Q1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::Options opt;
    opt.com = 1;
    opt.caller_online = false;
    opt.quirks = c.quirks;
    const harness::Transcript t = harness::run(opt, [](harness::World&) {}, [](harness::World&) {
      caller_info.local_mode = 0;
      caller_info.port_index = 0;
      caller_info.port_rate = 2400;
      const cli::ModemProbe p = cli::probe_modem();
      harness::record("opened", p.opened);
      // Escaped here and in the expectation, so that carriage returns and line feeds can be read
      // in a failure message.
      harness::record("reply", cli::escaped(p.reply));
      // The finding about the reply comes first in the list. at(0) throws if the list is empty,
      // where an index would be undefined.
      const auto f = cli::modem_findings(p, true, "COM1");
      harness::record("problem", f.at(0).problem);
      harness::record("text", f.at(0).text);
      // In the Hayes command set this turns echo off, results on, and results into words. It is
      // expected exactly where the reply is a problem.
      harness::record("advice", f.at(0).text.find("ATE0Q0V1") != std::string::npos);
    });
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("opened"), 1);
    EXPECT_EQ(t.values.at("reply"), cli::escaped(c.reply));
    EXPECT_EQ(t.value("problem"), c.problem);
    EXPECT_NE(t.values.at("text").find(c.says), std::string::npos) << t.values.at("text");
    EXPECT_EQ(t.value("advice"), c.problem);
    // Where the commands are compared, a single AT must be all the probe sends, so that it does
    // not alter the modem's settings. The deaf modem is left out of the comparison.
    if (!c.quirks.deaf) {
      EXPECT_EQ(t.modem_commands, std::vector<std::string>{"AT"});
    }
  }
}

TEST(Check, DcdForcedOnIsAProblem) {
  harness::Options opt;
  opt.com = 1;
  opt.caller_online = false;
  // Carrier detect stays up although no caller is on line, so DCD can no longer tell a connection
  // from an idle line.
  opt.quirks.dcd_always = true;
  const harness::Transcript t = harness::run(opt, [](harness::World&) {}, [](harness::World&) {
    caller_info.port_index = 0;
    caller_info.port_rate = 2400;
    const auto f = cli::modem_findings(cli::probe_modem(), true, "COM1");
    harness::record("count", static_cast<long long>(f.size()));
    harness::record("last", f.back().text);
    harness::record("problem", f.back().problem);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  // Two findings: the reply, which is good here, and after it the carrier. AT&C1, the advice
  // looked for, makes DCD follow the real carrier.
  EXPECT_EQ(t.value("count"), 2);
  EXPECT_EQ(t.value("problem"), 1);
  EXPECT_NE(t.values.at("last").find("AT&C1"), std::string::npos);
}

// A modem at the other end of a pty answers what the test says; the
// program talks to it and leaves no lock behind. In-process on the virtual
// clock, so the one that answers nothing waits out the check's full timeout
// at once.
TEST(Check, ModemOnAPty) {
  struct Case {
    const char* answer;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"\r\nOK\r\n", 0, "the modem answered \"\\r\\nOK\\r\\n\": OK"},
      {"AT\r\r\nOK\r\n", 1, "It echoes commands (E1)"},
      {"0\r", 1, "Its results are numeric (V0)"},
      {"", 1, "answered nothing at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cli::escaped(c.answer));
    BbsFolder bbs;
    make_folder(bbs, BbsCase{.what = "good"});
    const auto before = bbs.snapshot();
    // The pty stays open here until the lock has been looked for, so that
    // no other test's line takes its name meanwhile.
    int master = -1, slave = -1;
    char path[128];
    ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    // In raw mode the terminal layer neither echoes nor translates. With the usual settings the
    // carriage return of "0\r" would reach the program as a line feed, and the modem's answers
    // would be echoed back to it.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);  // the program opens the device itself
    const std::string line = std::string("--com2=") + path;
    const harness::Transcript t = harness::run(harness::Options{}, [&](harness::World& w) {
      // Keeps what the program writes to standard error; it is read back below as the value
      // "stderr".
      harness::keep_stderr(w, true);
      // The program runs inside the test process here, so that process itself has to move to the
      // BBS folder.
      if (::chdir(bbs.path().c_str()) != 0) return;
      ::fcntl(master, F_SETFL, O_NONBLOCK);
      // The modem: whatever the program sends is kept; "AT\r" is answered.
      auto* got = new std::string;
      // The handler outlives this set-up function. It therefore owns a copy of the answer, and the
      // text received lives on the heap. The master was made non-blocking so that the read loop
      // ends when no bytes are left.
      host::host_poll(w.machine).add(master, POLLIN, [master, got, answer = std::string(c.answer)](short) {
        char buf[512];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) {
          // Looked up before the new bytes are added, so the answer goes out once, at the read
          // that completes "AT\r". That also works when the command arrives in pieces, such as "A"
          // and then "T\r".
          const bool answered = got->find("AT\r") != std::string::npos;
          got->append(buf, static_cast<std::size_t>(n));
          if (!answered && got->find("AT\r") != std::string::npos && !answer.empty() &&
              ::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
            harness::record("write_failed", 1);
        }
      });
      w.at_end.push_back([got] { harness::record("got", *got); });
    }, [&line](harness::World& w) { harness::run_program(w, {"--check", "--modem", line}); });
    // A value that was not recorded reads as empty, so the expectations fail with a message
    // instead of an exception from at().
    const auto value = [&t](const char* key) { return t.values.count(key) ? t.values.at(key) : ""; };
    const std::string out = value("stderr");
    EXPECT_EQ(value("got"), "AT\r");
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(t.status, c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_NE(out.find("(a pty: no modem lines)"), std::string::npos) << out;
    // The lock's name is derived from the device path, so the same two functions find it here and
    // in the program.
    EXPECT_FALSE(fs::exists(host::uucp_lock_dir() + "/" + host::uucp_lock_name(path))) << "a lock was left";
    ::close(master);
    EXPECT_EQ(bbs.snapshot(), before);
  }
}

// --check --modem on a line in each state DCD can be in, run as the program
// runs it: the check installs none of the door's handlers, so a probe whose
// carrier test reached one would crash here (nothing printed, signal 11).
// The modem: the simulated one as it powers up (&C1, no call), one with DCD
// forced on, a line under the test's hand whose DCD comes and goes, a pty.
TEST(Check, ModemTalkOnEveryLineState) {
  enum class Line { sim, forced_dcd, scripted, pty };
  constexpr std::uint8_t kReady = pc::kLineCts | pc::kLineDsr;
  struct Case {
    const char* what;
    Line line;
    std::uint8_t status = kReady;                       // scripted: the lines at the start
    std::vector<std::pair<int, std::uint8_t>> changes;  // scripted: ms after the port opens -> lines
    bool hang_up = false;                               // pty: the far side goes once it has answered
    int exit = 0;
    std::vector<std::string> says;
  };
  const std::uint8_t on = kReady | pc::kLineDcd;
  const Case cases[] = {
      {.what = "a modem set to &C1 with no call",
       .line = Line::sim,
       .says = {"DCD               off throughout (no carrier, as &C1 gives with no call)",
                "OK, words and no echo, as the door expects", "The set-up would work."}},
      {.what = "DCD forced on (&C0)",
       .line = Line::forced_dcd,
       .exit = 1,
       .says = {"DCD               on throughout", "Send AT&C1"}},
      {.what = "DCD on, then off once: a call that ends",
       .line = Line::scripted,
       .status = on,
       .changes = {{700, kReady}},
       .exit = 1,
       .says = {"DCD               changed 1 time (on at the start, off at the end)",
                "COM2: DCD changed 1 time (on at the start, off at the end) in the few seconds of the probe"}},
      {.what = "DCD flapping during the probe",
       .line = Line::scripted,
       .changes = {{600, on}, {700, kReady}, {800, on}, {900, kReady}},
       .exit = 1,
       .says = {"DCD               changed 4 times (off at the start, off at the end)", "\"Lost Carrier!\" (157)",
                "OK, words and no echo"}},
      {.what = "a DCD pulse shorter than the probe's looks",
       .line = Line::scripted,
       .changes = {{650, on}, {660, kReady}},
       .exit = 1,
       .says = {"DCD               changed 2 times (off at the start, off at the end)"}},
      {.what = "neither CTS nor DCD: a modem switched off",
       .line = Line::scripted,
       .status = 0,
       .exit = 1,
       .says = {"AT                not sent", "CTS never came on"}},
      {.what = "a pty", .line = Line::pty, .says = {"DCD               on throughout (a pty: on while its other side is open)"}},
      {.what = "a pty whose far side goes during the probe",
       .line = Line::pty,
       .hang_up = true,
       .exit = 1,
       .says = {"changed 1 time (on at the start, off at the end)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    make_folder(bbs, BbsCase{.what = "good"});
    int master = -1, slave = -1;
    char path[128] = "sim";
    if (c.line == Line::pty) {
      ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
      termios tio{};
      ::tcgetattr(slave, &tio);
      ::cfmakeraw(&tio);
      ::tcsetattr(slave, TCSANOW, &tio);
      ::close(slave);
    }
    cli::SimLine sim_line;
    if (c.line == Line::forced_dcd) {
      sim_line = [](pc::Machine& m) {
        sim::ModemQuirks q;
        q.dcd_always = true;
        return std::make_unique<sim::HayesModem>(m, q);
      };
    } else if (c.line == Line::scripted) {
      sim_line = [&c](pc::Machine& m) {
        auto modem = std::make_unique<fakes::ScriptedModem>(m);
        modem->status = c.status;
        modem->on_command = [](fakes::ScriptedModem& self, const std::string& cmd) {
          if (cmd == "AT") self.reply_after(50 * pc::kMillisecond, "\r\nOK\r\n");
        };
        for (const auto& [ms, lines] : c.changes) modem->set_status_after(ms * pc::kMillisecond, lines);
        return modem;
      };
    }
    const std::string line = std::string("--com2=") + path;
    harness::Started started = harness::start(
        harness::Options{},
        [&](harness::World& w) {
          harness::keep_stderr(w, true);
          if (::chdir(bbs.path().c_str()) != 0) return;
          if (master < 0) return;
          // The modem on the pty's far side answers "AT\r", and may then hang up.
          ::fcntl(master, F_SETFL, O_NONBLOCK);
          auto* got = new std::string;
          auto* id = new int;
          *id = host::host_poll(w.machine).add(master, POLLIN, [&w, &master, got, id, &c](short) {
            char buf[512];
            for (ssize_t n; master >= 0 && (n = ::read(master, buf, sizeof buf)) > 0;) {
              got->append(buf, static_cast<std::size_t>(n));
              if (got->find("AT\r") == std::string::npos) continue;
              if (::write(master, "\r\nOK\r\n", 6) != 6) harness::record("write_failed", 1);
              got->clear();
              if (c.hang_up) {
                host::host_poll(w.machine).set_events(*id, 0);
                ::close(master);
                master = -1;
              }
            }
          });
        },
        [&](harness::World& w) {
          door_handlers = DoorHandlers{};
          std::vector<std::string> words = {"ringbak", "--check", "--modem", line};
          std::vector<char*> argv;
          for (std::string& a : words) argv.push_back(a.data());
          cli::Options opt;
          std::string error;
          if (!cli::parse_options(static_cast<int>(argv.size()), argv.data(), &opt, &error)) harness::end_program(2);
          harness::end_program(cli::run_check_on(w.machine, opt, sim_line));
        });
    // The far side of a pty that hangs up is the child's alone.
    if (c.hang_up) {
      ::close(master);
      master = -1;
    }
    const pid_t checker = started.pid;
    const harness::Transcript t = harness::collect(started);
    const std::string out = t.values.count("stderr") ? t.values.at("stderr") : "";
    ASSERT_TRUE(t.exited) << t.failure << "\n" << out;
    EXPECT_EQ(t.status, c.exit) << out;
    for (const std::string& s : c.says) EXPECT_NE(out.find(s), std::string::npos) << "missing: " << s << "\n" << out;
    if (c.line == Line::pty) {
      // Once both its sides are closed, the pty's number may be another
      // test's, with that test's lock: only the check's own would be left.
      const std::string lock = host::uucp_lock_dir() + "/" + host::uucp_lock_name(path);
      EXPECT_FALSE(fs::exists(lock) && host::parse_uucp_lock_pid(harness::slurp(lock)) == checker)
          << "a lock was left";
      if (master >= 0) ::close(master);
    }
  }
}

}  // namespace

namespace {

// A line another live process holds: the check names the holder, with and
// without --modem, and leaves the holder's lock as it was.
TEST(Check, NamesWhoHoldsTheLock) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string lock = host::uucp_lock_dir() + "/" + host::uucp_lock_name(name);
  char text[16];
  // A UUCP lock holds the process number as text, right-aligned in ten places and followed by a
  // line feed. The test's own number is used because this process is sure to be alive while the
  // child checks the line; a dead holder's lock could count as stale.
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  {
    // The block ends before the program starts, which closes the stream and puts the text on disk.
    // Where the lock folder cannot be written, the test is skipped rather than failed.
    std::ofstream out(lock);
    if (!out) GTEST_SKIP() << "cannot write " << lock;
    out << text;
  }
  BbsFolder bbs;
  make_folder(bbs, BbsCase{.what = "good"});
  // The empty string stands for a plain --check and is not passed on as an argument.
  for (const char* modem : {"", "--modem"}) {
    SCOPED_TRACE(modem);
    std::vector<std::string> args = {"--check", std::string("--com2=") + name};
    if (*modem) args.push_back(modem);
    const Result r = run_ringbak(bbs.path(), args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::to_string(::getpid())), std::string::npos) << r.out;
    std::ostringstream now;
    now << std::ifstream(lock).rdbuf();
    // Compared byte for byte in each round, so a lock that was taken over and written again would
    // be noticed.
    EXPECT_EQ(now.str(), text);
  }
  // The test made this lock itself, so it has to remove it; the program is expected to leave it
  // alone.
  fs::remove(lock);
  ::close(master);
  ::close(slave);
}

}  // namespace

namespace {

// A display file that is no file is named, and the screen the door shows in
// its place is the one the check reports.
TEST(Check, ADisplayFileThatIsNoFileCountsAsAbsent) {
  BbsFolder bbs;
  make_folder(bbs, BbsCase{.what = "WELCOMEG a FIFO"});
  // The regular file must go first, since mkfifo fails on a name that exists.
  bbs.remove("WELCOMEG");
  ASSERT_EQ(::mkfifo((bbs.path() + "/WELCOMEG").c_str(), 0644), 0);
  // Nothing ever writes to the FIFO, so a plain blocking open for reading would not return. The
  // check has to look at the file's type first, and then fall back to WELCOME as for a missing
  // file, which is a remark and not a problem.
  const Result r = run_ringbak(bbs.path(), {"--check", "--com2=sim"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("this ANSI caller sees WELCOME -> "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WELCOMEG is not a regular file"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// DOOR32.SYS as a telnet BBS writes it, with its comm type and handle.
std::string door32_file(const std::string& type, const std::string& handle, const std::string& left = "60") {
  return type + "\r\n" + handle + "\r\n38400\r\nTest BBS 2.0\r\n42\r\nJohn Q Public\r\nJohnny\r\n100\r\n" + left +
         "\r\n1\r\n3\r\n";
}

// The check reads DOOR32.SYS as door start does, tells its eleven lines,
// what the door makes of the connection it names, and how the caller would
// be verified there.
TEST(Check, Door32AndWhatTheDoorMakesOfIt) {
  struct Case {
    const char* what;
    std::string drop;          // DOOR32.SYS
    std::string policy;        // RINGBAK.INI, empty for none
    std::vector<std::string> args;
    bool keep_door_sys = false;  // the old DOOR.SYS stays beside it
    int status;
    std::vector<std::string> says;
  } cases[] = {
      {"a telnet node without a GSM modem", door32_file("2", "5"), "", {}, false, 1,
       {"Drop file @/NODE1/DOOR32.SYS", "line 1    comm type         2: telnet (the caller's own connection)",
        "line 2    handle            5\n", "line 6    caller            \"John Q Public\" (the real name)",
        "line 7    alias             \"Johnny\"", "line 10   emulation         1: ANSI",
        "the door          COM1 is fd:5, its bytes passed as they are",
        "verifies by       nothing: no modem stands behind the line and no GSM modem is set",
        "COM1              fd:5 (the caller's connection, as DOOR32.SYS names it)",
        "COM1: fd:5 is the connection the BBS hands over when it starts the door: not looked at here",
        "DOOR32.SYS line 1: no modem stands behind the caller's line and no GSM modem is set ([gsm] line)"}},
      {"telnet on standard input, telnet spoken, codes by text", door32_file("2", "-1"),
       "[gsm]\nline = sim\n[telnet]\nspeak_telnet = yes\n", {}, false, 0,
       {"line 2    handle            -1 (standard input)",
        "the door          COM1 is telnet-fd:0 (standard input), telnet spoken on it ([telnet] speak_telnet)",
        "verifies by       a code by text message through the GSM modem sim (no modem stands behind the line)",
        "Text messages\n            GSM modem         sim\n",
        "the text          \"Test BBS: your code is 123456. It is valid for 10 minutes.\" (58 characters; the code "
        "in place of 123456)",
        "The set-up would work."}},
      {"--com1 names the line", door32_file("2", "5"), "[gsm]\nline = sim\n", {"--com1=sim"}, false, 0,
       {"the door          COM1 is sim, as --com1 names it (the handle 5 is not used)"}},
      {"local mode while standard input is no terminal", door32_file("0", "0"), "[gsm]\nline = sim\n", {}, false, 0,
       {"the door          local mode: the sysop at the console, no line opened",
        "DOOR32.SYS line 1: comm type 0 (local mode) while standard input is no terminal: if the BBS passes the "
        "caller on standard input, the door must not take it for the console: give --com1=fd:0 (or telnet-fd:0), "
        "or set [telnet] caller_on_stdin = yes"}},
      {"local mode taken as the caller on standard input", door32_file("0", "0"),
       "[gsm]\nline = sim\n[telnet]\ncaller_on_stdin = yes\n", {}, false, 0,
       {"the door          not local mode ([telnet] caller_on_stdin): COM1 is fd:0 (standard input), its bytes "
        "passed as they are",
        "DOOR32.SYS line 1: comm type 0 with handle 0 is taken as the caller on standard input, not local mode"}},
      {"a serial line behind DOOR32.SYS, codes by text there too", door32_file("1", "3"),
       "[gsm]\nline = sim\nmodem_lines = text\n", {"--com1=sim"}, false, 0,
       {"line 1    comm type         1: serial (a modem line)",
        "the door          the caller on a serial line: COM1 is sim, as --com1 names it",
        "verifies by       a code by text message through the GSM modem sim, then the door password"}},
      {"time left in seconds", door32_file("2", "5", "5400"), "[gsm]\nline = sim\n[telnet]\ntime_left = seconds\n", {},
       false, 0, {"line 9    minutes left      90 ([telnet] time_left seconds)"}},
      {"an old DOOR.SYS beside it", door32_file("2", "5"), "[gsm]\nline = sim\n", {}, true, 0,
       {"DOOR32.SYS: DOOR.SYS is there too, in @/NODE1: the door reads DOOR32.SYS, the one written last"}},
      {"a file that is no DOOR32.SYS", "telnet\r\n", "", {}, false, 1,
       {"DOOR32.SYS: line 1 is no comm type (0 local, 1 serial, 2 telnet): 'telnet' (the door shows \"Could Not Read "
        "DOOR32.SYS\" and ends with 1)"}},
      {"a short file", "2\r\n5\r\n", "[gsm]\nline = sim\n", {}, false, 0,
       {"DOOR32.SYS line 3: the drop file ends after line 2 of 11: the door takes the values it lacks as 0 or empty"}},
  };
  // Every case's check at once, each in a folder of its own.
  struct Run {
    BbsFolder bbs;
    Started started;
  };
  Run runs[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    BbsFolder& bbs = runs[i].bbs;
    make_folder(bbs, BbsCase{.what = "good"});
    if (!c.keep_door_sys) bbs.remove("NODE1/DOOR.SYS");
    bbs.write("NODE1/DOOR32.SYS", c.drop);
    if (c.keep_door_sys) {
      const std::string old = bbs.path() + "/NODE1/DOOR.SYS";
      timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86400, 0}};
      ::utimensat(AT_FDCWD, old.c_str(), times, 0);
    }
    if (!c.policy.empty()) bbs.write("RINGBAK.INI", c.policy);
    // Without --com1, COM1's line is the drop file's.
    std::vector<std::string> args = {"--check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    runs[i].started = start_ringbak(bbs.path(), args);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const BbsFolder& bbs = runs[i].bbs;
    const Result r = collect(runs[i].started);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (std::string s : c.says) {
      for (std::size_t at; (at = s.find("@/")) != std::string::npos;) s.replace(at, 1, bbs.path());
      EXPECT_NE(r.out.find(s), std::string::npos) << "missing: " << s << "\n" << r.out;
    }
  }
}

// --check --modem asks the GSM modem how it stands: its SIM, its network
// and its SMS centre, each a problem when no code could go.
TEST(Check, TheGsmModemsSimNetworkAndCentre) {
  using Gsm = sim::GsmSetup;
  struct Case {
    const char* what;
    Gsm setup;
    int status;
    std::vector<std::string> says;
  };
  const auto with = [](auto change) {
    Gsm g;
    change(g);
    return g;
  };
  const Case cases[] = {
      {"ready", {}, 0,
       {"GSM modem\n  AT+CPIN?  SIM               SIM ready\n  AT+CREG?  network           registered on its home "
        "network\n  AT+CSCA?  SMS centre        SMS centre +12125550100\n",
        "The set-up would work."}},
      {"roaming", with([](Gsm& g) { g.network = Gsm::Network::roaming; }), 0, {"registered, roaming"}},
      {"the SIM wants its PIN", with([](Gsm& g) { g.sim = Gsm::Sim::wants_pin; }), 1,
       {"[gsm] line: the SIM wants its PIN: no code can be sent (enter the PIN once with AT+CPIN",
        "[gsm] line: not registered on a network, not searching: no code can be sent"}},
      {"no SIM", with([](Gsm& g) { g.sim = Gsm::Sim::absent; }), 1, {"SIM not inserted (+CME ERROR: 10)"}},
      {"searching for a network", with([](Gsm& g) { g.network = Gsm::Network::searching; }), 1,
       {"[gsm] line: not registered, searching for a network: no code can be sent"}},
      {"no SMS centre", with([](Gsm& g) { g.centre.clear(); }), 1,
       {"[gsm] line: no SMS centre set: no code can be sent (set it with AT+CSCA and keep it with AT&W)"}},
      {"a modem that says nothing", with([](Gsm& g) { g.deaf = true; }), 1,
       {"modem             no answer", "[gsm] line: the GSM modem did not answer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    make_folder(bbs, BbsCase{.what = "good"});
    bbs.remove("NODE1/DOOR.SYS");
    bbs.write("NODE1/DOOR32.SYS", door32_file("2", "5"));
    bbs.write("RINGBAK.INI", "[gsm]\nline = sim\n");
    harness::Started started = harness::start(
        harness::Options{},
        [&](harness::World& w) {
          harness::keep_stderr(w, true);
          if (::chdir(bbs.path().c_str()) != 0) harness::record("chdir", 1);
        },
        [&c](harness::World& w) {
          door_handlers = DoorHandlers{};
          cli::RunHooks hooks;
          hooks.gsm_sim = [&c](pc::Machine& m) { return std::make_unique<sim::GsmModem>(m, c.setup); };
          harness::run_program(w, {"--check", "--modem"}, hooks);
        });
    const harness::Transcript t = harness::collect(started);
    const std::string out = t.values.count("stderr") ? t.values.at("stderr") : "";
    ASSERT_TRUE(t.exited) << t.failure << "\n" << out;
    EXPECT_EQ(t.status, c.status) << out;
    for (const std::string& s : c.says) EXPECT_NE(out.find(s), std::string::npos) << "missing: " << s << "\n" << out;
    // A telnet connection has no modem of its own to talk to.
    EXPECT_NE(out.find("COM1: the caller's own connection: no modem stands behind it"), std::string::npos) << out;
  }
}

}  // namespace
