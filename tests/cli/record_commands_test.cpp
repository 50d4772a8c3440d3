// The options of the callback policy and the sysop's commands on the record
// of callbacks, parsed and run as the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"
#include "policy/record.h"

namespace {

using cli::Options;
using Kind = cli::RecordCommand::Kind;

bool parse(std::vector<const char*> args, Options* o, std::string* error) {
  args.insert(args.begin(), "ringbak");
  return cli::parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(RecordOptions, GoodCommandLines) {
  const struct {
    std::vector<const char*> args;
    Options::Action action;
    Kind kind;
    const char* number;
    const char* caller;
  } cases[] = {
      {{"--calls"}, Options::Action::record, Kind::list, "", ""},
      {{"--calls-to=(217)555-0123"}, Options::Action::record, Kind::list, "+12175550123", ""},
      {{"--calls-to", "2175550123", "NODE2.CNF"}, Options::Action::record, Kind::list, "+12175550123", ""},
      {{"--calls-by=John Q Public"}, Options::Action::record, Kind::list, "", "John Q Public"},
      {{"--forget=+1 217 555 0123"}, Options::Action::record, Kind::forget, "+12175550123", ""},
      {{"--block", "217-555-0123"}, Options::Action::record, Kind::block, "+12175550123", ""},
      {{"--unblock=12175550123"}, Options::Action::record, Kind::unblock, "+12175550123", ""},
      {{"--blocked", "--policy", "/etc/ringbak.ini"}, Options::Action::record, Kind::blocked, "", ""},
      {{"--policy=MINE.INI", "--verified-level=50"}, Options::Action::run, Kind::none, "", ""},
      {{"--help", "--forget=2175550123"}, Options::Action::help, Kind::forget, "+12175550123", ""},
  };
  for (const auto& c : cases) {
    Options o;
    std::string e;
    ASSERT_TRUE(parse(c.args, &o, &e)) << c.args[0] << ": " << e;
    EXPECT_EQ(o.action, c.action) << c.args[0];
    EXPECT_EQ(o.record.kind, c.kind) << c.args[0];
    EXPECT_EQ(o.record.number, c.number) << c.args[0];
    EXPECT_EQ(o.record.caller, c.caller) << c.args[0];
  }
  Options o;
  std::string e;
  ASSERT_TRUE(parse({"--policy", "RB.INI", "--verified-level", "32767"}, &o, &e)) << e;
  EXPECT_EQ(o.policy, "RB.INI");
  EXPECT_EQ(o.verified_level, 32767);
  ASSERT_TRUE(parse({}, &o, &e));
  EXPECT_EQ(o.verified_level, 0);
  EXPECT_TRUE(o.policy.empty());
}

TEST(RecordOptions, BadValuesNameTheOption) {
  const struct {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"--policy="}, "--policy wants a file"},
      {{"--policy"}, "--policy wants a file"},
      {{"--verified-level=0"}, "--verified-level wants a security level from 1 to 32767, not '0'"},
      {{"--verified-level=32768"}, "--verified-level wants a security level from 1 to 32767, not '32768'"},
      {{"--verified-level=-5"}, "--verified-level wants a security level from 1 to 32767, not '-5'"},
      {{"--verified-level=ten"}, "--verified-level wants a security level from 1 to 32767, not 'ten'"},
      {{"--verified-level"}, "--verified-level wants a security level from 1 to 32767, not ''"},
      {{"--forget=555-0123"},
       "--forget wants a telephone number of ten digits (2175550123 or (217)555-0123), not '555-0123'"},
      {{"--block=+442075550123"},
       "--block wants a telephone number of ten digits (2175550123 or (217)555-0123), not '+442075550123'"},
      {{"--unblock"}, "--unblock wants a telephone number of ten digits (2175550123 or (217)555-0123), not ''"},
      {{"--calls-to=21755501234"},
       "--calls-to wants a telephone number of ten digits (2175550123 or (217)555-0123), not '21755501234'"},
      {{"--calls-by="}, "--calls-by wants a caller's name"},
      {{"--calls=2175550123"}, "--calls takes no value"},
      {{"--blocked=yes"}, "--blocked takes no value"},
      {{"--block=2175550123", "--unblock=2175550123"}, "--block and --unblock are two commands: give one at a time"},
      {{"--check", "--forget=2175550123"}, "--check and --forget are two commands: give one at a time"},
      {{"--forget=\x1b[2J"}, "--forget wants a telephone number of ten digits (2175550123 or (217)555-0123), not "
                             "'\\x1B[2J'"},
      {{"--callsx"}, "unknown option --callsx (see --help)"},
  };
  for (const auto& c : cases) {
    Options o;
    std::string e;
    EXPECT_FALSE(parse(c.args, &o, &e)) << c.message;
    EXPECT_EQ(e, c.message);
  }
}

class RecordCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ringbak-record-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  struct Result {
    int status = -1;
    std::string out;  // standard output and error together
  };
  Result run(const std::string& args) {
    const std::string cmd = "cd '" + dir_ + "' && " + RINGBAK_BINARY + " " + args + " 2>&1 </dev/null";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (std::fgets(buf.data(), buf.size(), p)) r.out += buf.data();
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  void write(const std::string& name, const std::string& text) {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  bool has(const std::string& name) { return std::filesystem::exists(dir_ + "/" + name); }

  std::string dir_;
};

TEST_F(RecordCommands, ListBlockAndForget) {
  // No record yet: nothing to list, and nothing made by looking.
  Result r = run("--calls");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "There is no callback record at RINGBAK.DB yet: no callback has been made.\n");
  EXPECT_FALSE(has("RINGBAK.DB"));

  // Rows as a node would make them.
  {
    policy::Record rec =
        policy::Record::open(dir_ + "/RINGBAK.DB", policy::Record::Mode::write, nullptr);
    policy::Policy p;
    p.shared_numbers = true;
    const auto a = policy::claim_callback(rec, p, {"JOHN SMITH", 2, 10}, "+12175550123", {1'700'000'000, 0});
    policy::finish_callback(rec, a.row, "verified", 1, 1'700'000'100);
    policy::claim_callback(rec, p, {"MARY \x1b[31mJONES", 1, 10}, "+12175550123", {1'700'000'500, 0});
    policy::claim_callback(rec, p, {"JOHN SMITH", 2, 10}, "+13125550100", {1'700'000'900, 0});
    const auto t = policy::claim_callback(rec, p, {"ANN LEE", 3, 10}, "+16185550100", {1'700'000'950, 0},
                                          policy::Method::sms);
    policy::finish_callback(rec, t.row, "verified", 0, 1'700'001'000);
  }
  r = run("--calls-to='(217)555-0123'");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::size_t mary = r.out.find("MARY \\x1B[31mJONES"), john = r.out.find("JOHN SMITH");
  ASSERT_NE(mary, std::string::npos) << r.out;  // the name's control bytes shown, not sent
  ASSERT_NE(john, std::string::npos) << r.out;
  EXPECT_LT(mary, john) << "newest first: " << r.out;
  EXPECT_NE(r.out.find("verified, 1 attempt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("open, 0 attempts\n"), std::string::npos) << r.out;
  // A code sent by text, among the callbacks.
  EXPECT_NE(run("--calls").out.find("+16185550100  ANN LEE                  verified, by text\n"), std::string::npos);
  EXPECT_EQ(r.out.find("+13125550100"), std::string::npos) << r.out;

  r = run("--calls-by='john smith'");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("+13125550100"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("MARY"), std::string::npos) << r.out;

  r = run("--block=2175550123");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Blocked +12175550123 in RINGBAK.DB.\n");
  r = run("--blocked");
  EXPECT_NE(r.out.find("+12175550123  blocked since "), std::string::npos) << r.out;
  EXPECT_NE(run("--calls-to=2175550123").out.find("+12175550123 is blocked (since "), std::string::npos);
  EXPECT_EQ(run("--unblock=2175550123").out, "Unblocked +12175550123 in RINGBAK.DB.\n");
  EXPECT_EQ(run("--unblock=2175550123").out, "+12175550123 was not blocked in RINGBAK.DB.\n");

  r = run("--forget=2175550123");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Forgot +12175550123: 2 callbacks taken out of RINGBAK.DB.\n");
  EXPECT_EQ(run("--forget=2175550123").out, "RINGBAK.DB holds no callbacks to +12175550123.\n");
  r = run("--calls");
  EXPECT_NE(r.out.find("+13125550100"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("+12175550123"), std::string::npos) << r.out;
}

TEST_F(RecordCommands, ThePolicyNamesTheRecordAndItsFaultsStopTheCommand) {
  std::filesystem::create_directory(dir_ + "/data");
  std::filesystem::create_directory(dir_ + "/cfg");
  write("cfg/RINGBAK.INI", "[record]\npath = ../data/CALLS.DB\n");
  // The policy beside the configuration named on the command line.
  Result r = run("--block=2175550123 cfg/NODE1.CNF");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has("data/CALLS.DB"));
  EXPECT_FALSE(has("RINGBAK.DB"));
  // And one named with --policy.
  write("OTHER.INI", "[record]\npath = OTHER.DB\n");
  EXPECT_EQ(run("--policy=OTHER.INI --block=2175550123").status, 0);
  EXPECT_TRUE(has("OTHER.DB"));

  write("cfg/RINGBAK.INI", "[record]\npath = ../data/CALLS.DB\n[calls]\nquiet_hours = late\n");
  r = run("--calls cfg/NODE1.CNF");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ringbak: " + dir_ + "/cfg/RINGBAK.INI line 4: quiet_hours wants HH:MM-HH:MM (21:00-08:00) or "
                   "none, not 'late'\n");
  r = run("--policy=MISSING.INI --calls");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ringbak: cannot read MISSING.INI: No such file or directory\n");

  // A record that cannot be used is a fault of the command, said in words.
  write("BAD.INI", "[record]\npath = JUNK.DB\n");
  write("JUNK.DB", std::string(4096, 'x'));
  r = run("--policy=BAD.INI --forget=2175550123");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("ringbak: the callback record JUNK.DB is damaged (", 0), 0u) << r.out;
}

}  // namespace
