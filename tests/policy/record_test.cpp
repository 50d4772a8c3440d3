// The shared record of callbacks: its rules across callers and nodes, the
// sysop's commands, several processes writing at once, and every way the
// record can fail without stopping the caller of it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "policy/record.h"
#include "policy_rig.h"

namespace {

using policy::Caller;
using policy::Claim;
using policy::Moment;
using policy::Reason;
using policy::Record;
using policy_test::Folder;

// Any moment will do: the BBS's clock reads noon then.
constexpr std::int64_t kNoon = 1'798'120'800;
constexpr int kNoonMinute = 12 * 60;

Moment at(std::int64_t seconds_after_noon) {
  return {kNoon + seconds_after_noon, static_cast<int>((kNoonMinute + seconds_after_noon / 60) % (24 * 60))};
}

// Waits that cost nothing and are counted; `allowed` of them per operation.
struct CountedWait {
  int calls = 0;
  int allowed = 1000;
  policy::BusyWait fn() {
    return [this](int n) {
      ++calls;
      return n <= allowed;
    };
  }
};

// For processes that really contend: a short real sleep, bounded by count.
policy::BusyWait sleeping_wait() {
  return [](int n) {
    ::usleep(500);
    return n < 40000;
  };
}

std::string reason(const Claim& c) { return policy::reason_name(c.verdict.reason); }

class RecordTest : public ::testing::Test {
 protected:
  Record open() { return Record::open(path(), Record::Mode::write, wait_.fn()); }
  std::string path() const { return folder_ / "RINGBAK.DB"; }
  Claim claim(Record& r, const std::string& who, const std::string& number, Moment when, int level = 10) {
    return policy::claim_callback(r, policy_, Caller{who, 1, level}, number, when);
  }

  Folder folder_;
  CountedWait wait_;
  policy::Policy policy_;
};

TEST_F(RecordTest, ANumberVerifiedForOneCallerIsRefusedForAnother) {
  Record r = open();
  ASSERT_TRUE(r.is_open()) << r.warning();
  EXPECT_EQ(r.version(), policy::kRecordVersion);
  const Claim a = claim(r, "JOHN SMITH", "+12175550123", at(0));
  ASSERT_TRUE(a.verdict.allowed) << a.verdict.log_text;
  ASSERT_GT(a.row, 0);
  EXPECT_TRUE(a.warning.empty()) << a.warning;

  // While John's callback is under way the number is his already.
  const Claim during = claim(r, "MARY JONES", "+12175550123", at(60));
  EXPECT_FALSE(during.verdict.allowed);
  EXPECT_EQ(reason(during), "shared");
  EXPECT_NE(during.verdict.log_text.find("being called back for JOHN SMITH"), std::string::npos)
      << during.verdict.log_text;

  ASSERT_TRUE(policy::finish_callback(r, a.row, "verified", 1, kNoon + 90)) << r.warning();
  const Claim b = claim(r, "MARY JONES", "+12175550123", at(2 * 86400));
  EXPECT_FALSE(b.verdict.allowed);
  EXPECT_EQ(b.verdict.caller_text, "That number is in use by another account");
  EXPECT_TRUE(b.verdict.other_number_may_cure);
  EXPECT_NE(b.verdict.log_text.find("verified for JOHN SMITH"), std::string::npos) << b.verdict.log_text;
  EXPECT_EQ(b.row, 0);

  // The same caller, in any case, is no other caller; another number is free.
  EXPECT_TRUE(claim(r, "john smith", "+12175550123", at(2 * 86400)).verdict.allowed);
  EXPECT_TRUE(claim(r, "MARY JONES", "+12175550124", at(2 * 86400)).verdict.allowed);

  // A sysop who allows shared numbers lets Mary have it.
  policy_.shared_numbers = true;
  EXPECT_TRUE(claim(r, "MARY JONES", "+12175550123", at(3 * 86400)).verdict.allowed);

  // A failed callback does not make the number anybody's.
  policy_.shared_numbers = false;
  const Claim c = claim(r, "ANN LEE", "+13125550100", at(0));
  ASSERT_TRUE(policy::finish_callback(r, c.row, "dial-failed", 3, kNoon + 200));
  EXPECT_TRUE(claim(r, "BOB KAY", "+13125550100", at(4 * 86400)).verdict.allowed);
}

TEST_F(RecordTest, TheFourthCallbackInADayIsRefused) {
  policy_.shared_numbers = true;
  Record r = open();
  ASSERT_TRUE(r.is_open()) << r.warning();
  // To one number, from several callers: open and finished rows alike count.
  for (int i = 0; i < 3; ++i) {
    const Claim c = claim(r, "CALLER " + std::to_string(i), "+12175550123", at(i * 600));
    ASSERT_TRUE(c.verdict.allowed) << i << ": " << c.verdict.log_text;
    if (i == 0) policy::finish_callback(r, c.row, "dial-failed", 3, kNoon + 100);
  }
  const Claim fourth = claim(r, "CALLER 3", "+12175550123", at(3600));
  EXPECT_FALSE(fourth.verdict.allowed);
  EXPECT_EQ(reason(fourth), "number-limit");
  EXPECT_TRUE(fourth.verdict.other_number_may_cure);
  // A day after the first, one of the three has aged out.
  EXPECT_TRUE(claim(r, "CALLER 3", "+12175550123", at(86400 + 1)).verdict.allowed);

  // For one caller, to several numbers: no other number helps.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(claim(r, "EVE", "+1312555010" + std::to_string(i), at(i)).verdict.allowed) << i;
  const Claim own = claim(r, "Eve", "+13125550109", at(10));
  EXPECT_FALSE(own.verdict.allowed);
  EXPECT_EQ(reason(own), "caller-limit");
  EXPECT_FALSE(own.verdict.other_number_may_cure);

  // The limits are the policy's: none lifts them.
  policy_.per_caller = 0;
  EXPECT_TRUE(claim(r, "EVE", "+13125550109", at(20)).verdict.allowed);

  // A caller at the exempt level passes both, and still gets a row.
  policy_.per_caller = 3;
  policy_.exempt_level = 100;
  const Claim sysop = claim(r, "EVE", "+12175550123", at(30), 100);
  EXPECT_TRUE(sysop.verdict.allowed) << sysop.verdict.log_text;
  EXPECT_GT(sysop.row, 0);
  EXPECT_FALSE(claim(r, "EVE", "+12175550123", at(40), 99).verdict.allowed);
}

TEST_F(RecordTest, QuietHoursOnTheBbsClock) {
  policy_.quiet = policy::QuietHours{21 * 60, 8 * 60};
  policy_.exempt_level = 200;
  Record r = open();
  const struct {
    int hour, minute;
    bool allowed;
  } cases[] = {{20, 59, true}, {21, 0, false}, {23, 30, false}, {0, 0, false}, {7, 59, false}, {8, 0, true}};
  int n = 0;
  for (const auto& c : cases) {
    const Moment m{kNoon + n * 7200, c.hour * 60 + c.minute};
    const Claim cl = claim(r, "CALLER " + std::to_string(n), "+1217555010" + std::to_string(n), m);
    ++n;
    EXPECT_EQ(cl.verdict.allowed, c.allowed) << c.hour << ":" << c.minute;
    if (!c.allowed) {
      EXPECT_EQ(cl.verdict.caller_text, "Calls are not made between 21:00 and 08:00");
      EXPECT_FALSE(cl.verdict.other_number_may_cure);
      EXPECT_EQ(cl.row, 0);
    }
  }
  // The sysop's own callers may call at night.
  EXPECT_TRUE(claim(r, "SYSOP", "+12175550199", Moment{kNoon, 23 * 60}, 200).verdict.allowed);
  // Quiet hours hold without a record as well.
  Record none = Record::open(folder_ / "no/such/folder/RINGBAK.DB", Record::Mode::write, wait_.fn());
  ASSERT_FALSE(none.is_open());
  const Claim night = claim(none, "LATE", "+12175550123", Moment{kNoon, 22 * 60});
  EXPECT_EQ(reason(night), "quiet-hours");
}

TEST_F(RecordTest, BlocksHoldForEveryCaller) {
  policy_.exempt_level = 100;
  Record r = open();
  bool changed = false;
  ASSERT_TRUE(policy::block_number(r, "+12175550123", kNoon, &changed)) << r.warning();
  EXPECT_TRUE(changed);
  ASSERT_TRUE(policy::block_number(r, "+12175550123", kNoon + 5, &changed));
  EXPECT_FALSE(changed);
  const Claim c = claim(r, "ANYBODY", "+12175550123", at(10));
  EXPECT_EQ(reason(c), "blocked");
  EXPECT_EQ(c.verdict.caller_text, "That number may not be called from this BBS");
  EXPECT_EQ(reason(claim(r, "SYSOP", "+12175550123", at(10), 500)), "blocked");

  // Another process (a node, the sysop's command) sees the block.
  EXPECT_EQ(policy_test::in_child([&] {
              Record other = Record::open(path(), Record::Mode::read_only, nullptr);
              std::vector<policy::BlockRow> rows;
              return policy::list_blocks(other, &rows) && rows.size() == 1 && rows[0].number == "+12175550123" &&
                             rows[0].time == kNoon
                         ? 0
                         : 1;
            }),
            0);
  ASSERT_TRUE(policy::unblock_number(r, "+12175550123", &changed));
  EXPECT_TRUE(changed);
  ASSERT_TRUE(policy::unblock_number(r, "+12175550123", &changed));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(claim(r, "ANYBODY", "+12175550123", at(20)).verdict.allowed);
}

TEST_F(RecordTest, TheSysopListsForgetsAndRowsAreFinished) {
  policy_.shared_numbers = true;
  policy_.per_number = policy_.per_caller = 0;
  Record r = open();
  const Claim first = claim(r, "JOHN", "+12175550123", at(0));
  const Claim second = claim(r, "MARY", "+12175550123", at(100));
  const Claim third = claim(r, "JOHN", "+13125550100", at(200));
  ASSERT_TRUE(policy::finish_callback(r, first.row, "verified", 2, kNoon + 50));
  // A row is finished once; a second outcome does not overwrite it.
  ASSERT_TRUE(policy::finish_callback(r, first.row, "lost-carrier", 1, kNoon + 60));

  std::vector<policy::CallRow> rows;
  ASSERT_TRUE(policy::list_calls(r, {"+12175550123", ""}, &rows)) << r.warning();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, second.row);  // newest first
  EXPECT_EQ(rows[0].outcome, "open");
  EXPECT_EQ(rows[1].id, first.row);
  EXPECT_EQ(rows[1].outcome, "verified");
  EXPECT_EQ(rows[1].attempts, 2);
  EXPECT_EQ(rows[1].finished, kNoon + 50);
  EXPECT_EQ(rows[1].node, 1);
  EXPECT_EQ(rows[1].time, kNoon);

  ASSERT_TRUE(policy::list_calls(r, {"", "john"}, &rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, third.row);
  EXPECT_EQ(rows[0].caller, "JOHN");
  ASSERT_TRUE(policy::list_calls(r, {}, &rows));
  EXPECT_EQ(rows.size(), 3u);

  int removed = 0;
  ASSERT_TRUE(policy::forget_number(r, "+12175550123", &removed));
  EXPECT_EQ(removed, 2);
  ASSERT_TRUE(policy::list_calls(r, {}, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, "+13125550100");
  ASSERT_TRUE(policy::forget_number(r, "+19995550000", &removed));
  EXPECT_EQ(removed, 0);
}

// Nodes at the same moment: every row kept, and never more callbacks to one
// number than the limit, however the processes interleave.
TEST_F(RecordTest, SeveralProcessesAtOnce) {
  constexpr int kProcesses = 8, kEach = 12;
  { Record made = open(); }
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  auto race = [&](const std::function<int(int)>& body) {
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(body(i));
      }
      pids.push_back(pid);
    }
    return pids;
  };
  auto results = [&](std::vector<pid_t> pids) {
    ::close(gate[0]);
    ::close(gate[1]);  // all start together
    std::vector<int> codes;
    for (pid_t p : pids) {
      int st = 0;
      ::waitpid(p, &st, 0);
      codes.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    }
    return codes;
  };

  // Every process its own numbers: all rows kept.
  auto codes = results(race([&](int i) {
    policy::Policy p;
    p.per_number = p.per_caller = 0;
    Record r = Record::open(path(), Record::Mode::write, sleeping_wait());
    if (!r.is_open()) return 100;
    for (int k = 0; k < kEach; ++k) {
      const std::string number = "+1217" + std::to_string(1000000 + i * 100 + k);
      const Claim c = policy::claim_callback(r, p, Caller{"NODE " + std::to_string(i), i, 10}, number,
                                             Moment{kNoon + k, kNoonMinute});
      if (!c.verdict.allowed || c.row == 0 || !c.warning.empty()) return 101;
      if (!policy::finish_callback(r, c.row, "verified", 1, kNoon + k)) return 102;
    }
    return 0;
  }));
  for (int c : codes) EXPECT_EQ(c, 0);
  Record r = open();
  std::vector<policy::CallRow> rows;
  ASSERT_TRUE(policy::list_calls(r, {}, &rows));
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kProcesses * kEach));
  std::set<std::string> numbers;
  for (const auto& row : rows) {
    numbers.insert(row.number);
    EXPECT_EQ(row.outcome, "verified");
  }
  EXPECT_EQ(numbers.size(), rows.size());

  // Every process the same number at once: three pass, the rest are refused.
  ASSERT_EQ(::pipe(gate), 0);
  codes = results(race([&](int i) {
    policy::Policy p;
    p.shared_numbers = true;
    Record own = Record::open(path(), Record::Mode::write, sleeping_wait());
    const Claim c = policy::claim_callback(own, p, Caller{"RACER " + std::to_string(i), i, 10}, "+19995550123",
                                           Moment{kNoon, kNoonMinute});
    if (!c.warning.empty()) return 100;
    return c.verdict.allowed ? 0 : c.verdict.reason == Reason::number_limit ? 1 : 102;
  }));
  for (int c : codes) EXPECT_TRUE(c == 0 || c == 1) << c;
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), 3);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1), kProcesses - 3);
  ASSERT_TRUE(policy::list_calls(r, {"+19995550123", ""}, &rows));
  EXPECT_EQ(rows.size(), 3u);
}

// However the record fails, the caller of it goes on: a warning, no row,
// and the rules of the number's form and kind as always.
struct Broken {
  const char* what;
  std::function<void(const Folder&, const std::string& path)> make;
  const char* warning;
  bool ordinary = false;  // judged as an ordinary user
  const char* name = "RINGBAK.DB";
};

void fill_with(const std::string& path, std::size_t from, char byte) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, static_cast<long>(from), SEEK_SET);
  const std::string junk(static_cast<std::size_t>(size) - from, byte);
  std::fwrite(junk.data(), 1, junk.size(), f);
  std::fclose(f);
}

// A record of 200 callbacks at `path`. Each claim is a transaction of its
// own: the record is made once and copied for every case that wants it.
void with_rows(const std::string& path) {
  static const Folder made;
  static const std::string rows = [] {
    const std::string p = made / "ROWS.DB";
    Record r = Record::open(p, Record::Mode::write, nullptr);
    policy::Policy pol;
    pol.per_number = pol.per_caller = 0;
    for (int i = 0; i < 200; ++i)
      policy::claim_callback(r, pol, Caller{"C" + std::to_string(i), 1, 1}, "+1217555" + std::to_string(1000 + i),
                             Moment{kNoon, 0});
    return p;
  }();
  std::filesystem::copy_file(rows, path);
}

void run_sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

const Broken kBroken[] = {
    {"a folder that is not there", [](const Folder&, const std::string&) {}, "cannot be made: No such file", false,
     "gone/RINGBAK.DB"},
    {"a file that is no database",
     [](const Folder& f, const std::string& p) { f.write(p.substr(f.path().size() + 1), std::string(8192, 'x')); },
     "is damaged"},
    {"a record with damaged pages",
     [](const Folder&, const std::string& p) {
       with_rows(p);
       fill_with(p, 4096, '\xFF');
     },
     "is damaged"},
    {"another program's database",
     [](const Folder&, const std::string& p) { run_sql(p, "CREATE TABLE songs (title TEXT)"); },
     "is another program's database"},
    {"a record of a newer version",
     [](const Folder&, const std::string& p) {
       with_rows(p);
       run_sql(p, "PRAGMA user_version = 7");
     },
     "was made by a newer Ringbak (schema 7"},
    {"a symlink at the record's path",
     [](const Folder& f, const std::string& p) {
       with_rows(f / "REAL.DB");
       ::symlink("REAL.DB", p.c_str());
     },
     "is a symlink"},
    {"a symlink at its -wal file",
     [](const Folder& f, const std::string& p) {
       with_rows(p);
       ::symlink((f / "ELSEWHERE").c_str(), (p + "-wal").c_str());
     },
     "RINGBAK.DB-wal is a symlink"},
    {"a folder at the record's path",
     [](const Folder&, const std::string& p) { std::filesystem::create_directory(p); }, "not a regular file"},
    {"a record this user may not write",
     [](const Folder& f, const std::string& p) {
       with_rows(p);
       // Root's child becomes an ordinary user, who may read the file but
       // not write it or make its -wal file beside it.
       ::chmod(p.c_str(), ::geteuid() == 0 ? 0644 : 0444);
       if (::geteuid() != 0) ::chmod(f.path().c_str(), 0555);
     },
     "cannot be written", true},
};

TEST(RecordFailures, EachIsAWarningAndTheNumberRulesStillHold) {
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.what);
    Folder f;
    const std::string path = f / b.name;
    b.make(f, path);
    const int code = policy_test::in_child(
        [&] {
          policy::Policy p;
          // Damaged pages are found when they are read, not at the open.
          Record r = Record::open(path, Record::Mode::write, nullptr);
          if (!r.is_open() && r.warning().find(b.warning) == std::string::npos) {
            std::fprintf(stderr, "warning: %s\n", r.warning().c_str());
            return 11;
          }
          const Caller who{"JOHN", 1, 10};
          const Claim good = policy::decide_callback(p, r, "(217)555-0123", "US", who, Moment{kNoon, 0});
          if (!good.verdict.allowed || good.row != 0) return 12;
          if (good.warning.find(b.warning) == std::string::npos ||
              good.warning.find("neither checked against it nor recorded") == std::string::npos) {
            std::fprintf(stderr, "warning: %s\n", good.warning.c_str());
            return 13;
          }
          if (good.verdict.kind.e164 != "+12175550123") return 14;
          const Claim bad = policy::decide_callback(p, r, "(217)911-1234", "US", who, Moment{kNoon, 0});
          if (bad.verdict.allowed || bad.verdict.reason != Reason::exchange_service_code) return 15;
          const Claim far = policy::decide_callback(p, r, "(876)555-0199", "US", who, Moment{kNoon, 0});
          if (far.verdict.reason != Reason::country) return 16;
          return 0;
        },
        b.ordinary);
    ::chmod(f.path().c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    if (code == 77) GTEST_SKIP() << "no ordinary user to run as";
    EXPECT_EQ(code, 0);
  }
}

// A record held by another process past the wait: the waits are the
// caller's own, counted, and the callback goes on unrecorded.
TEST(RecordFailures, LockedByAnotherProcessPastTheWait) {
  Folder f;
  const std::string path = f / "RINGBAK.DB";
  { Record made = Record::open(path, Record::Mode::write, nullptr); }
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  std::fflush(nullptr);
  const pid_t holder = ::fork();
  if (holder == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const char ok = rc == SQLITE_OK ? 'y' : 'n';
    (void)!::write(held[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(held[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  CountedWait wait;
  wait.allowed = 4;
  Record r = Record::open(path, Record::Mode::write, wait.fn());
  // Opening a record that is set up takes no lock.
  ASSERT_TRUE(r.is_open()) << r.warning();
  EXPECT_EQ(wait.calls, 0);
  policy::Policy p;
  const Claim c = policy::decide_callback(p, r, "(217)555-0123", "US", Caller{"JOHN", 1, 10}, Moment{kNoon, 0});
  EXPECT_TRUE(c.verdict.allowed);
  EXPECT_EQ(c.row, 0);
  EXPECT_NE(c.warning.find("is locked by another process"), std::string::npos) << c.warning;
  // Four waits allowed, the fifth refused, and no more asked for.
  EXPECT_EQ(wait.calls, 5);
  EXPECT_EQ(r.waits(), 5);
  EXPECT_EQ(policy::decide_callback(p, r, "(217)911-1234", "US", Caller{"JOHN", 1, 10}, Moment{kNoon, 0})
                .verdict.reason,
            Reason::exchange_service_code);

  (void)!::write(release[1], "x", 1);
  int st = 0;
  ::waitpid(holder, &st, 0);
  // Let go, the record takes the next callback at once.
  const int before = wait.calls;
  const Claim later = policy::decide_callback(p, r, "(217)555-0123", "US", Caller{"JOHN", 1, 10}, Moment{kNoon, 0});
  EXPECT_GT(later.row, 0) << later.warning;
  EXPECT_EQ(wait.calls, before);
}

TEST(RecordWait, ADeadlineOnTheCallersClock) {
  std::int64_t now = 0;
  std::vector<std::int64_t> until;
  policy::BusyWait w = policy::deadline_wait([&] { return now; },
                                             [&](std::int64_t t) {
                                               until.push_back(t);
                                               now = t;
                                             });
  int waits = 0;
  while (w(++waits)) {
  }
  // 2 s in steps of 20 ms: a hundred waits, then no more.
  EXPECT_EQ(waits, 101);
  ASSERT_EQ(until.size(), 100u);
  EXPECT_EQ(until.front(), 20'000'000);
  EXPECT_EQ(until.back(), 2'000'000'000);
  // The next operation's first wait starts its own deadline.
  until.clear();
  EXPECT_TRUE(w(1));
  EXPECT_EQ(until.front(), now);
}

TEST(RecordFiles, TheDoorsOwnFilesAndAReadThatMakesNothing) {
  Folder f;
  const std::string path = f / "RINGBAK.DB";
  const mode_t old = ::umask(027);
  {
    Record r = Record::open(path, Record::Mode::write, nullptr);
    ASSERT_TRUE(r.is_open()) << r.warning();
    policy::Policy p;
    ASSERT_GT(policy::claim_callback(r, p, Caller{"JOHN", 1, 10}, "+12175550123", Moment{kNoon, 0}).row, 0);
    // While it is open its -wal and -shm files are there, of its mode.
    for (const char* s : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((path + s).c_str(), &st), 0) << s;
      EXPECT_EQ(st.st_mode & 0777, 0640u) << s;
    }
  }
  ::umask(0);
  {
    Record r = Record::open(f / "OTHER.DB", Record::Mode::write, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat((f / "OTHER.DB").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
  ::umask(old);

  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(f.path()))
      names.insert(e.path().filename().string() + ":" + std::to_string(e.is_regular_file() ? e.file_size() : 0));
    return names;
  };
  const auto before = listing();
  const std::string bytes = f.read("RINGBAK.DB");
  // Closed: read as it stands.
  policy::RecordSummary s = policy::inspect_record(path, nullptr);
  EXPECT_TRUE(s.exists);
  EXPECT_TRUE(s.readable) << s.problem;
  EXPECT_EQ(s.version, policy::kRecordVersion);
  EXPECT_EQ(s.rows, 1);
  EXPECT_EQ(s.open_rows, 1);
  EXPECT_EQ(s.blocks, 0);
  EXPECT_TRUE(s.writable) << s.why_not_writable;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(f.read("RINGBAK.DB"), bytes);

  // Open in another node: read through its -wal, still making nothing.
  Record node = Record::open(path, Record::Mode::write, nullptr);
  bool added = false;
  ASSERT_TRUE(policy::block_number(node, "+19005550199", kNoon, &added));
  const auto during = listing();
  s = policy::inspect_record(path, nullptr);
  EXPECT_TRUE(s.readable) << s.problem;
  EXPECT_EQ(s.blocks, 1);
  EXPECT_EQ(listing(), during);

  // No record yet: nothing made, and the door could make one.
  s = policy::inspect_record(f / "NEW.DB", nullptr);
  EXPECT_FALSE(s.exists);
  EXPECT_TRUE(s.writable);
  EXPECT_FALSE(std::filesystem::exists(f / "NEW.DB"));
  EXPECT_FALSE(Record::open(f / "NEW.DB", Record::Mode::read_only, nullptr).is_open());
  EXPECT_FALSE(std::filesystem::exists(f / "NEW.DB"));

  // A damaged one is told as damaged.
  f.write("BAD.DB", std::string(4096, 'x'));
  s = policy::inspect_record(f / "BAD.DB", nullptr);
  EXPECT_FALSE(s.readable);
  EXPECT_NE(s.problem.find("is damaged"), std::string::npos) << s.problem;
}

}  // namespace

namespace {

// A record as the door of schema 1 left it: its tables, WAL mode, its rows.
void version_one_record(const std::string& path) {
  run_sql(path,
          "PRAGMA journal_mode = WAL;"
          "CREATE TABLE callbacks (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, node INTEGER NOT NULL,"
          " caller TEXT NOT NULL COLLATE NOCASE, number TEXT NOT NULL, outcome TEXT NOT NULL DEFAULT 'open',"
          " attempts INTEGER NOT NULL DEFAULT 0, finished INTEGER NOT NULL DEFAULT 0);"
          "CREATE INDEX callbacks_by_number ON callbacks (number, time);"
          "CREATE INDEX callbacks_by_caller ON callbacks (caller, time);"
          "CREATE TABLE blocks (number TEXT PRIMARY KEY, time INTEGER NOT NULL);"
          "INSERT INTO callbacks VALUES (1, 1798120000, 1, 'JOHN Q PUBLIC', '+12125551234', 'verified', 1, 1798120090);"
          "INSERT INTO callbacks VALUES (2, 1798120500, 2, 'MARY JONES', '+12125550142', 'dial-failed', 3, 1798120700);"
          "INSERT INTO callbacks VALUES (3, 1798120800, 3, 'ANN LEE', '+12125550199', 'open', 0, 0);"
          "INSERT INTO blocks VALUES ('+19005550199', 1798110000);"
          "PRAGMA application_id = 1380076356; PRAGMA user_version = 1;");
}

std::string rows_of(Record& r) {
  std::vector<policy::CallRow> rows;
  if (!policy::list_calls(r, {}, &rows)) return "no rows: " + r.warning();
  std::string s;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    s += std::to_string(it->id) + " " + std::to_string(it->time) + " " + std::to_string(it->node) + " " + it->caller +
         " " + it->number + " " + it->outcome + " " + std::to_string(it->attempts) + " " +
         std::to_string(it->finished) + " " + it->method + "\n";
  return s;
}

}  // namespace

// A record of schema 1 is read as it stands, and brought to schema 2 when
// the door first writes it: every row and block kept, each row a callback,
// and its callbacks counting for texts from then on.
TEST(RecordMigration, FromVersionOneEveryRowKept) {
  Folder f;
  const std::string path = f / "RINGBAK.DB";
  version_one_record(path);
  const std::string rows =
      "1 1798120000 1 JOHN Q PUBLIC +12125551234 verified 1 1798120090 callback\n"
      "2 1798120500 2 MARY JONES +12125550142 dial-failed 3 1798120700 callback\n"
      "3 1798120800 3 ANN LEE +12125550199 open 0 0 callback\n";
  {
    Record r = Record::open(path, Record::Mode::read_only, nullptr);
    ASSERT_TRUE(r.is_open()) << r.warning();
    EXPECT_EQ(r.version(), 1);
    EXPECT_EQ(rows_of(r), rows);
    const policy::RecordSummary s = policy::inspect_record(path, nullptr);
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.texts, 0);
    EXPECT_TRUE(s.writable) << s.why_not_writable;
  }
  Record r = Record::open(path, Record::Mode::write, nullptr);
  ASSERT_TRUE(r.is_open()) << r.warning();
  EXPECT_EQ(r.version(), 2);
  EXPECT_EQ(rows_of(r), rows);
  std::vector<policy::BlockRow> blocks;
  ASSERT_TRUE(policy::list_blocks(r, &blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].number, "+19005550199");
  // John's number, verified by callback before, is his for a text too.
  const policy::Policy p;
  const Claim shared = policy::claim_callback(r, p, Caller{"SUE", 4, 10}, "+12125551234", at(0), policy::Method::sms);
  EXPECT_EQ(reason(shared), "shared");
  EXPECT_EQ(shared.verdict.caller_text, "That number is in use by another account");
  const Claim fresh = policy::claim_callback(r, p, Caller{"SUE", 4, 10}, "+12125550111", at(0), policy::Method::sms);
  ASSERT_TRUE(fresh.verdict.allowed) << fresh.warning;
  ASSERT_TRUE(policy::finish_callback(r, fresh.row, "verified", 0, kNoon));
  EXPECT_EQ(rows_of(r), rows + "4 " + std::to_string(kNoon) + " 4 SUE +12125550111 verified 0 " +
                            std::to_string(kNoon) + " sms\n");
  const policy::RecordSummary s = policy::inspect_record(path, nullptr);
  EXPECT_EQ(s.version, 2);
  EXPECT_EQ(s.rows, 4);
  EXPECT_EQ(s.texts, 1);
  // And the file says so to the next door that opens it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 2);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// The words a caller reads, and the log's, follow the way the number is
// used; the rules are the same.
TEST(RecordMigration, RefusalsWordedForTexts) {
  Folder f;
  Record r = Record::open(f / "RINGBAK.DB", Record::Mode::write, nullptr);
  policy::Policy p;
  p.per_number = 1;
  p.per_caller = 0;
  p.shared_numbers = true;
  ASSERT_TRUE(policy::claim_callback(r, p, Caller{"A", 1, 10}, "+12125551234", at(0)).verdict.allowed);
  const Claim twice = policy::claim_callback(r, p, Caller{"B", 1, 10}, "+12125551234", at(60), policy::Method::sms);
  EXPECT_EQ(reason(twice), "number-limit");
  EXPECT_EQ(twice.verdict.caller_text, "That number has been used too often today");
  EXPECT_EQ(twice.verdict.log_text, "+12125551234: called back 1 time in 24 hours (limit 1)");
  p.quiet = policy::QuietHours{11 * 60, 13 * 60};
  const Claim quiet = policy::claim_callback(r, p, Caller{"B", 1, 10}, "+12125559999", at(0), policy::Method::sms);
  EXPECT_EQ(reason(quiet), "quiet-hours");
  EXPECT_EQ(quiet.verdict.caller_text, "Codes are not sent between 11:00 and 13:00");
  EXPECT_FALSE(quiet.verdict.other_number_may_cure);
}
