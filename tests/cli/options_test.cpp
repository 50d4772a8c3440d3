#include "cli/options.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using cli::Options;

// Takes args by value so the program name can go in at index 0 without changing the caller's list;
// {"--check"} reaches the parser as a count of 2. No null pointer follows the last argument, so
// the parser has to go by the count.
bool parse(std::vector<const char*> args, Options* o, std::string* error) {
  args.insert(args.begin(), "ringbak");
  return cli::parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(Options, GoodCommandLines) {
  Options o;
  std::string e;
  ASSERT_TRUE(parse({"--com2=rfc2217://[::1]:3001", "--drive", "c=/srv/bbs", "--headless",
                     "--log=/tmp/x.log", "--verified-exit=7", "--trace", "com.trace", "NODE1.CNF"},
                    &o, &e))
      << e;
  EXPECT_EQ(o.action, Options::Action::run);
  EXPECT_EQ(o.com[1].line, "rfc2217://[::1]:3001");
  EXPECT_TRUE(o.com[1].given);
  EXPECT_FALSE(o.com[0].given);
  EXPECT_EQ(o.com[0].line, "/dev/ttyS0");
  ASSERT_EQ(o.drives.size(), 1u);
  EXPECT_EQ(o.drives[0].first, 'C');
  EXPECT_EQ(o.drives[0].second, "/srv/bbs");
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.log, "/tmp/x.log");
  EXPECT_EQ(o.verified_exit, 7);
  EXPECT_EQ(o.trace, "com.trace");
  EXPECT_EQ(o.config, "NODE1.CNF");

  ASSERT_TRUE(parse({"--check", "--modem", "--com1", "fd:0"}, &o, &e)) << e;
  EXPECT_EQ(o.action, Options::Action::check);
  EXPECT_TRUE(o.check_modem);
  EXPECT_EQ(o.com[0].line, "fd:0");
  EXPECT_EQ(o.config, "RINGBAK.CNF");
  EXPECT_FALSE(o.config_given);

  ASSERT_TRUE(parse({"--", "-odd.cnf"}, &o, &e)) << e;
  EXPECT_EQ(o.config, "-odd.cnf");
}

// A BBS's door line may put more after the configuration file: the first
// file name counts, the rest is kept to be noted, and options anywhere still
// count (an unknown one is still an error).
TEST(Options, ArgumentsAfterTheConfigurationFile) {
  struct Case {
    std::vector<const char*> args;
    const char* config;
    std::vector<std::string> ignored;
    bool headless;
  };
  const Case cases[] = {
      {{"RINGBAK.CNF"}, "RINGBAK.CNF", {}, false},
      {{"RINGBAK.CNF", "1"}, "RINGBAK.CNF", {"1"}, false},
      {{"A.CNF", "B.CNF"}, "A.CNF", {"B.CNF"}, false},
      {{"NODE1.CNF", "1", "C:\\BBS\\NODE1", ""}, "NODE1.CNF", {"1", "C:\\BBS\\NODE1", ""}, false},
      {{"A.CNF", "2", "--headless"}, "A.CNF", {"2"}, true},
      {{"--", "-a.cnf", "-b", "--headless"}, "-a.cnf", {"-b", "--headless"}, false},
  };
  for (const Case& c : cases) {
    Options o;
    std::string e;
    ASSERT_TRUE(parse(c.args, &o, &e)) << e;
    EXPECT_EQ(o.config, c.config);
    EXPECT_TRUE(o.config_given);
    EXPECT_EQ(o.ignored, c.ignored) << c.config;
    EXPECT_EQ(o.headless, c.headless) << c.config;
  }
}

TEST(Options, BadCommandLinesNameWhatIsWrong) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-x"}, "unknown option -x (see --help)"},
      {{"--frobnicate"}, "unknown option --frobnicate (see --help)"},
      {{"--com5=sim"}, "unknown option --com5=sim (see --help)"},
      {{"A.CNF", "1", "-x"}, "unknown option -x (see --help)"},
      {{"A.CNF", "--node=1"}, "unknown option --node=1 (see --help)"},
      {{"--com1=fd:x"}, "--com1: not a descriptor number (fd:N): 'fd:x'"},
      {{"--com2=rfc2217://host"}, "--com2: not a network serial port (rfc2217://HOST:PORT): "
                                  "'rfc2217://host'"},
      {{"--com3=rfc2217://host:70000"}, "--com3: not a network serial port "
                                        "(rfc2217://HOST:PORT): 'rfc2217://host:70000'"},
      {{"--com4="}, "--com4: an empty line (a device path, fd:N, telnet-fd:N, rfc2217://HOST:PORT, "
                    "sim or sim-telnet)"},
      {{"--com1=ttyS0"}, "--com1: not a line: 'ttyS0' (a device path, fd:N, telnet-fd:N, "
                         "rfc2217://HOST:PORT, sim or sim-telnet)"},
      {{"--com1"}, "--com1 wants a line (see --help)"},
      {{"--drive=C"}, "--drive wants X=DIR, not 'C'"},
      {{"--drive", "1=/x"}, "--drive wants X=DIR, not '1=/x'"},
      {{"--verified-exit=0"}, "--verified-exit wants a number from 1 to 255, not '0'"},
      {{"--verified-exit=256"}, "--verified-exit wants a number from 1 to 255, not '256'"},
      {{"--verified-exit=2x"}, "--verified-exit wants a number from 1 to 255, not '2x'"},
      {{"--log="}, "--log wants FILE, syslog or none"},
      {{"--modem"}, "--modem goes with --check"},
      {{"--trace="}, "--trace wants FILE"},
      {{"--trace"}, "--trace wants FILE"},
      {{"--check", "--trace=com.trace"}, "--trace is for a run, not for --check"},
      {{""}, "an empty configuration file name"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string e;
    EXPECT_FALSE(parse(c.args, &o, &e)) << c.message;
    EXPECT_EQ(e, c.message);
  }
}

// --help: one heading over the sysop keys, what Ctrl-F10 does here (it has no
// page to answer, whatever the status bar's key help says), and every line
// fits an 80-column terminal.
TEST(Options, HelpTellsTheKeysUnderOneHeading) {
  const std::string help = cli::usage_text();
  int headings = 0, ctrl_f10 = 0;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    const std::string line = help.substr(start, end - start);
    EXPECT_LT(line.size(), 80u) << line;
    // The find comes first: it fails on an empty line, for which back() would be undefined.
    if (line.find("keys") != std::string::npos && line.back() == ':') ++headings;
    if (line.find("Ctrl-F10") != std::string::npos) {
      ++ctrl_f10;
      EXPECT_NE(line.find("nothing"), std::string::npos) << line;
    }
    // Without a final newline end equals size(), so start becomes size() + 1 and the loop still
    // stops.
    start = end + 1;
  }
  EXPECT_EQ(headings, 1);
  EXPECT_EQ(ctrl_f10, 1);
}

// The real program: a bad command line is exit status 2 and one line on
// standard error, before anything is drawn or opened.
TEST(Options, TheProgramExitsWithTwoOnABadCommandLine) {
  const char* bad[] = {"-x", "--com1=fd:x", "A.CNF 1 -x", "--drive=C",
                       "--drive C=/nonexistent/ringbak-drive", "--trace=/nonexistent/ringbak-trace/com.trace"};
  for (const char* args : bad) {
    const std::string cmd = std::string(RINGBAK_BINARY) + " --headless " + args + " 2>&1 </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    EXPECT_EQ(out.rfind("ringbak: ", 0), 0u) << args << ": " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << args << ": " << out;
  }
}

}  // namespace

namespace {

TEST(Options, DriveFoldersThatCannotBeUsedSayWhy) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array.
  char tmpl[] = "/tmp/ringbak-drive-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string file = dir + "/plain";
  std::fclose(std::fopen(file.c_str(), "w"));
  struct Case {
    std::string value, message;
  };
  const Case cases[] = {
      {"D=" + dir + "/missing", "cannot map drive D: to " + dir + "/missing: No such file or directory"},
      {"e=" + file, "cannot map drive E: to " + file + ": not a folder"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string e;
    // Parsing must succeed here: the folder is looked at in map_drives, whose message is the one
    // compared.
    ASSERT_TRUE(parse({"--drive", c.value.c_str()}, &o, &e)) << e;
    sim::VirtualClock clock;
    pc::Machine machine(clock);
    EXPECT_FALSE(cli::map_drives(o, machine.files(), &e));
    EXPECT_EQ(e, c.message);
  }
  // rmdir removes only an empty folder, so the file goes first.
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
