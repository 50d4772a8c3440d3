#include "policy/record.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "policy/bounded_file.h"

namespace policy {

namespace {

// Marks the file as ours (PRAGMA application_id): "RBKD".
constexpr std::int32_t kApplicationId = 0x52424B44;
constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr const char kNotOurs[] = "is another program's database, not a callback record";

// Each entry takes the record from the version of its index to the next;
// a row made before a version keeps its values and takes the new column's
// default.
constexpr const char* kMigrations[] = {
    "CREATE TABLE callbacks ("
    " id INTEGER PRIMARY KEY,"
    " time INTEGER NOT NULL,"
    " node INTEGER NOT NULL,"
    " caller TEXT NOT NULL COLLATE NOCASE,"
    " number TEXT NOT NULL,"
    " outcome TEXT NOT NULL DEFAULT 'open',"
    " attempts INTEGER NOT NULL DEFAULT 0,"
    " finished INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX callbacks_by_number ON callbacks (number, time);"
    "CREATE INDEX callbacks_by_caller ON callbacks (caller, time);"
    "CREATE TABLE blocks ("
    " number TEXT PRIMARY KEY,"
    " time INTEGER NOT NULL);",
    // 2: how each number was verified.
    "ALTER TABLE callbacks ADD COLUMN method TEXT NOT NULL DEFAULT 'callback';",
};
static_assert(std::size(kMigrations) == kRecordVersion);

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int rc() const { return rc_; }
  Statement& bind(int i, std::string_view v) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, std::int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(s_);
    return rc_;
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
  std::string text(int col) const {
    const unsigned char* t = sqlite3_column_text(s_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

int done(int rc) { return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc; }

bool busy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

std::string uri_path(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '.' || c == '-' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

struct Record::Handle {
  sqlite3* db = nullptr;
  std::string path;
  std::string warning;
  BusyWait wait;
  int version = 0;
  int op_waits = 0;
  int total_waits = 0;
  bool gave_up = false;

  ~Handle() {
    if (db) sqlite3_close_v2(db);
  }

  void start_operation() {
    op_waits = 0;
    gave_up = false;
  }

  // One more wait for a lock; false once the caller's wait is spent.
  bool wait_more() {
    if (gave_up || !wait) return false;
    ++op_waits;
    ++total_waits;
    if (!wait(op_waits)) gave_up = true;
    return !gave_up;
  }

  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  // A statement that is not part of a transaction of ours: tried again
  // after a wait while another process holds what it needs.
  int exec_waiting(const char* sql) {
    for (;;) {
      const int rc = exec(sql);
      if (!busy(rc) || !wait_more()) return rc;
    }
  }

  // BEGIN IMMEDIATE, the body, COMMIT; a lock met anywhere on the way rolls
  // back, waits and starts again while the wait allows.
  template <class Body>
  int write_transaction(Body body) {
    for (;;) {
      int rc = exec("BEGIN IMMEDIATE");
      if (rc == SQLITE_OK) {
        rc = body();
        if (rc == SQLITE_OK) rc = exec("COMMIT");
        if (rc == SQLITE_OK) return rc;
        if (!sqlite3_get_autocommit(db)) exec("ROLLBACK");
      }
      if (!busy(rc) || !wait_more()) return rc;
    }
  }

  std::int64_t pragma(const char* sql, int* rc) {
    Statement s(db, sql);
    *rc = s.step();
    const std::int64_t v = *rc == SQLITE_ROW ? s.integer(0) : 0;
    *rc = done(*rc);
    return v;
  }

  // The warning for a failed operation, in the words a sysop acts on.
  void fail(int rc, const std::string& what = "") {
    std::string why;
    if (busy(rc))
      why = "is locked by another process for longer than the door waits";
    else if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB)
      why = std::string("is damaged (") + sqlite3_errstr(rc) + ")";
    else if ((rc & 0xFF) == SQLITE_READONLY)
      why = std::string("cannot be written (") + sqlite3_errstr(rc) + ")";
    else
      why = std::string("cannot be used (") + sqlite3_errstr(rc) + ")";
    warning = "the callback record " + path + " " + (what.empty() ? why : what);
  }
};

Record::Record() = default;
Record::~Record() = default;
Record::Record(Record&&) noexcept = default;
Record& Record::operator=(Record&&) noexcept = default;

namespace {
const std::string kNoRecord = "no callback record";
const std::string kNoPath;
}  // namespace

bool Record::is_open() const { return h_ && h_->db; }
const std::string& Record::path() const { return h_ ? h_->path : kNoPath; }
const std::string& Record::warning() const { return h_ ? h_->warning : kNoRecord; }
int Record::version() const { return h_ ? h_->version : 0; }
int Record::waits() const { return h_ ? h_->total_waits : 0; }

namespace {

// Checks the file is ours and brings its schema to this version, in one
// write transaction so that two nodes making the record at once make it once.
int set_up_schema(Record::Handle& h, std::string* not_ours) {
  // A record already set up needs no lock: another node may be holding one.
  int read_rc = SQLITE_OK;
  if (h.pragma("PRAGMA application_id", &read_rc) == kApplicationId && read_rc == SQLITE_OK &&
      h.pragma("PRAGMA user_version", &read_rc) == kRecordVersion && read_rc == SQLITE_OK) {
    h.version = kRecordVersion;
    return SQLITE_OK;
  }
  return h.write_transaction([&]() -> int {
    int rc = SQLITE_OK;
    const std::int64_t app = h.pragma("PRAGMA application_id", &rc);
    if (rc != SQLITE_OK) return rc;
    std::int64_t version = h.pragma("PRAGMA user_version", &rc);
    if (rc != SQLITE_OK) return rc;
    if (app == 0) {
      const std::int64_t tables = h.pragma("SELECT count(*) FROM sqlite_master", &rc);
      if (rc != SQLITE_OK) return rc;
      if (tables != 0 || version != 0) {
        *not_ours = kNotOurs;
        return SQLITE_ERROR;
      }
    } else if (app != kApplicationId) {
      *not_ours = kNotOurs;
      return SQLITE_ERROR;
    }
    if (version > kRecordVersion) {
      *not_ours = "was made by a newer Ringbak (schema " + std::to_string(version) + ", this one knows " +
                  std::to_string(kRecordVersion) + ")";
      return SQLITE_ERROR;
    }
    if (version == kRecordVersion) {
      h.version = kRecordVersion;
      return SQLITE_OK;
    }
    for (; version < kRecordVersion; ++version)
      if ((rc = h.exec(kMigrations[version])) != SQLITE_OK) return rc;
    const std::string mark = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kRecordVersion);
    if ((rc = h.exec(mark.c_str())) != SQLITE_OK) return rc;
    h.version = kRecordVersion;
    return SQLITE_OK;
  });
}

// WAL mode, kept in the file once set; a file system without the shared
// memory it needs keeps the old mode, and the record is not used there.
int enter_wal_mode(Record::Handle& h, std::string* problem) {
  for (;;) {
    Statement s(h.db, "PRAGMA journal_mode = WAL");
    const int rc = s.step();
    if (rc == SQLITE_ROW) {
      const std::string mode = s.text(0);
      if (mode != "wal") *problem = "cannot be put in WAL mode (it stays in " + printable(mode) + " mode)";
      return SQLITE_OK;
    }
    if (!busy(rc) || !h.wait_more()) return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
}

int on_busy(void* handle, int) { return static_cast<Record::Handle*>(handle)->wait_more() ? 1 : 0; }

}  // namespace

Record Record::open(const std::string& path, Mode mode, BusyWait wait) {
  Record r;
  r.h_ = std::make_unique<Handle>();
  Handle& h = *r.h_;
  h.path = path;
  h.wait = std::move(wait);
  h.start_operation();
  for (const char* suffix : {"", "-wal", "-shm"})
    if (is_symlink(path + suffix)) {
      h.warning = "the callback record " + path + suffix + " is a symlink: the record is not used";
      return r;
    }
  struct stat st {};
  const bool there = ::lstat(path.c_str(), &st) == 0;
  if (there && !S_ISREG(st.st_mode)) {
    h.warning = "the callback record " + path + " is not a regular file: the record is not used";
    return r;
  }
  if (!there && mode == Mode::read_only) {
    h.warning = "there is no callback record at " + path + " yet";
    return r;
  }
  if (!there) {
    // The door's own file, made as the run log is; SQLite gives its -wal
    // and -shm files the same mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0660);
    if (fd < 0 && errno != EEXIST) {
      h.warning = "the callback record " + path + " cannot be made: " + std::strerror(errno);
      return r;
    }
    if (fd >= 0) ::close(fd);
  }
  int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI;
  std::string name = uri_path(path);
  if (mode == Mode::write) {
    flags |= SQLITE_OPEN_READWRITE;
  } else {
    flags |= SQLITE_OPEN_READONLY;
    // Reading a WAL record needs its -wal and -shm files, which SQLite would
    // make. Without them every change is in the main file, which is then
    // read as it stands, with no lock and nothing made.
    name += exists(path + "-wal") && exists(path + "-shm") ? "?mode=ro" : "?mode=ro&immutable=1";
  }
  int rc = sqlite3_open_v2(name.c_str(), &h.db, flags, nullptr);
  if (rc != SQLITE_OK) {
    h.fail(rc);
    sqlite3_close_v2(h.db);
    h.db = nullptr;
    return r;
  }
  sqlite3_extended_result_codes(h.db, 1);
  // A file another user of the group could have written is read as data,
  // never trusted to run anything.
  sqlite3_db_config(h.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(h.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_handler(h.db, on_busy, &h);
  std::string not_ours;
  if (mode == Mode::write) {
    // SQLite opens a file it may not write read-only, without a word.
    if (sqlite3_db_readonly(h.db, "main") == 1)
      not_ours = "cannot be written (no permission, or a read-only file system)";
    if (not_ours.empty()) rc = enter_wal_mode(h, &not_ours);
    if (rc == SQLITE_OK && not_ours.empty()) rc = h.exec_waiting("PRAGMA synchronous = FULL");
    if (rc == SQLITE_OK && not_ours.empty()) rc = set_up_schema(h, &not_ours);
  } else {
    const std::int64_t app = h.pragma("PRAGMA application_id", &rc);
    if (rc == SQLITE_OK) h.version = static_cast<int>(h.pragma("PRAGMA user_version", &rc));
    const std::int64_t tables = rc == SQLITE_OK ? h.pragma("SELECT count(*) FROM sqlite_master", &rc) : 0;
    if (rc == SQLITE_OK && app != kApplicationId && !(app == 0 && h.version == 0 && tables == 0))
      not_ours = kNotOurs;
  }
  if (rc != SQLITE_OK || !not_ours.empty()) {
    h.fail(rc, not_ours);
    sqlite3_close_v2(h.db);
    h.db = nullptr;
  }
  return r;
}

Moment local_moment(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::tm copy = tm;
  std::time_t t = std::mktime(&copy);
  // A time the zone cannot place is taken as if it were UTC.
  if (t == static_cast<std::time_t>(-1)) t = ::timegm(&tm);
  return {static_cast<std::int64_t>(t), hour * 60 + minute};
}

BusyWait deadline_wait(std::function<std::int64_t()> now_ns, std::function<void(std::int64_t)> wait_until,
                       std::int64_t total_ns, std::int64_t step_ns) {
  auto deadline = std::make_shared<std::int64_t>(0);
  return [=](int wait) {
    const std::int64_t now = now_ns();
    if (wait == 1) *deadline = now + total_ns;
    if (now >= *deadline) return false;
    wait_until(std::min(now + step_ns, *deadline));
    return true;
  };
}

namespace {

// "3 callbacks", "2 callbacks and 1 code sent": a count of rows by method.
std::string uses(std::int64_t all, std::int64_t texts) {
  const std::int64_t calls = all - texts;
  const std::string called = std::to_string(calls) + (calls == 1 ? " callback" : " callbacks");
  const std::string sent = std::to_string(texts) + (texts == 1 ? " code sent" : " codes sent");
  if (texts == 0) return called;
  if (calls == 0) return sent;
  return called + " and " + sent;
}

bool is_exempt(const Policy& p, const Caller& caller) {
  return p.exempt_level && caller.security_level >= *p.exempt_level;
}

// Quiet hours need no record: they hold when it cannot be used too.
bool quiet_now(const Policy& p, const Caller& caller, Moment now, Method m, Verdict* v) {
  if (is_exempt(p, caller) || !p.quiet || !in_quiet_hours(*p.quiet, now.minute_of_day)) return false;
  *v = record_refusal(Reason::quiet_hours,
                      "quiet hours " + clock_text(p.quiet->start) + "-" + clock_text(p.quiet->end) + ", now " +
                          clock_text(now.minute_of_day),
                      p, m);
  return true;
}

}  // namespace

Claim claim_callback(Record& rec, const Policy& p, const Caller& caller, const std::string& e164, Moment now,
                     Method method) {
  Claim c;
  const bool exempt = is_exempt(p, caller);
  if (quiet_now(p, caller, now, method, &c.verdict)) return c;
  const std::string unused = "; this callback is neither checked against it nor recorded";
  if (!rec.is_open()) {
    c.warning = rec.warning() + unused;
    return c;
  }
  Record::Handle& h = *rec.handle();
  h.start_operation();
  const std::int64_t since = now.unix_seconds - kDay;
  Reason refused = Reason::none;
  std::string log;
  const int rc = h.write_transaction([&]() -> int {
    refused = Reason::none;
    if (!exempt && p.per_caller) {
      Statement s(h.db, "SELECT count(*), total(method = 'sms') FROM callbacks WHERE caller = ?1 AND time > ?2");
      if (s.bind(1, caller.name).bind(2, since).step() != SQLITE_ROW) return s.rc();
      if (s.integer(0) >= p.per_caller) {
        refused = Reason::caller_limit;
        log = caller.name + " had " + uses(s.integer(0), s.integer(1)) +
              " in 24 hours (limit " + std::to_string(p.per_caller) + ")";
        return SQLITE_OK;
      }
    }
    {
      Statement s(h.db, "SELECT 1 FROM blocks WHERE number = ?1");
      const int r = s.bind(1, e164).step();
      if (r == SQLITE_ROW) {
        refused = Reason::blocked;
        log = e164 + ": blocked by the sysop";
        return SQLITE_OK;
      }
      if (r != SQLITE_DONE) return r;
    }
    if (!exempt && !p.shared_numbers) {
      // Another caller's verified row, or one being called back for them
      // right now: either way the number is theirs.
      Statement s(h.db,
                  "SELECT caller, outcome, method FROM callbacks WHERE number = ?1 AND caller <> ?2 AND "
                  "(outcome = 'verified' OR (outcome = 'open' AND time > ?3)) ORDER BY time DESC LIMIT 1");
      const int r = s.bind(1, e164).bind(2, caller.name).bind(3, since).step();
      if (r == SQLITE_ROW) {
        refused = Reason::shared;
        const bool text = s.text(2) == "sms";
        log = e164 + ": " +
              (s.text(1) == "verified" ? (text ? "verified by text for " : "verified for ")
                                       : (text ? "being sent a code for " : "being called back for ")) +
              s.text(0);
        return SQLITE_OK;
      }
      if (r != SQLITE_DONE) return r;
    }
    if (!exempt && p.per_number) {
      Statement s(h.db, "SELECT count(*), total(method = 'sms') FROM callbacks WHERE number = ?1 AND time > ?2");
      if (s.bind(1, e164).bind(2, since).step() != SQLITE_ROW) return s.rc();
      if (s.integer(0) >= p.per_number) {
        refused = Reason::number_limit;
        const std::int64_t texts = s.integer(1), calls = s.integer(0) - texts;
        const std::string called = "called back " + std::to_string(calls) + (calls == 1 ? " time" : " times");
        const std::string sent = "sent " + std::to_string(texts) + (texts == 1 ? " code" : " codes");
        log = e164 + ": " + (texts == 0 ? called : calls == 0 ? sent : called + " and " + sent) +
              " in 24 hours (limit " + std::to_string(p.per_number) + ")";
        return SQLITE_OK;
      }
    }
    Statement s(h.db, "INSERT INTO callbacks (time, node, caller, number, method) VALUES (?1, ?2, ?3, ?4, ?5)");
    const int r = s.bind(1, now.unix_seconds)
                      .bind(2, std::int64_t{caller.node})
                      .bind(3, caller.name)
                      .bind(4, e164)
                      .bind(5, method_name(method))
                      .step();
    if (r != SQLITE_DONE) return r;
    c.row = sqlite3_last_insert_rowid(h.db);
    return SQLITE_OK;
  });
  if (rc != SQLITE_OK) {
    h.fail(rc);
    c.row = 0;
    c.warning = h.warning + unused;
    return c;
  }
  if (refused != Reason::none) {
    c.row = 0;
    c.verdict = record_refusal(refused, log, p, method);
  }
  return c;
}

Claim decide_callback(const Policy& p, Record& rec, std::string_view field, std::string_view home,
                      const Caller& caller, Moment now, Method method) {
  Claim c;
  if (quiet_now(p, caller, now, method, &c.verdict)) return c;
  const Verdict v = judge_number(p, field, home, method);
  if (!v.allowed) {
    c.verdict = v;
    return c;
  }
  c = claim_callback(rec, p, caller, v.kind.e164, now, method);
  const NumberKind kind = v.kind;
  if (c.verdict.allowed) c.verdict = v;
  c.verdict.kind = kind;
  return c;
}

bool finish_callback(Record& rec, std::int64_t row, std::string_view outcome, int attempts,
                     std::int64_t unix_seconds) {
  if (!rec.is_open()) return false;
  Record::Handle& h = *rec.handle();
  h.start_operation();
  const int rc = h.write_transaction([&]() -> int {
    Statement s(h.db,
                "UPDATE callbacks SET outcome = ?1, attempts = ?2, finished = ?3 WHERE id = ?4 AND outcome = 'open'");
    return done(s.bind(1, outcome).bind(2, std::int64_t{attempts}).bind(3, unix_seconds).bind(4, row).step());
  });
  if (rc != SQLITE_OK) h.fail(rc);
  return rc == SQLITE_OK;
}

bool list_calls(Record& rec, const CallFilter& filter, std::vector<CallRow>* rows) {
  if (!rec.is_open()) return false;
  Record::Handle& h = *rec.handle();
  h.start_operation();
  for (;;) {
    rows->clear();
    // A record of version 1, read as it stands, has callbacks alone.
    Statement s(h.db, h.version >= 2
                          ? "SELECT id, time, node, caller, number, outcome, attempts, finished, method FROM callbacks "
                            "WHERE (?1 = '' OR number = ?1) AND (?2 = '' OR caller = ?2) ORDER BY time DESC, id DESC"
                          : "SELECT id, time, node, caller, number, outcome, attempts, finished, 'callback' FROM "
                            "callbacks WHERE (?1 = '' OR number = ?1) AND (?2 = '' OR caller = ?2) "
                            "ORDER BY time DESC, id DESC");
    s.bind(1, filter.number).bind(2, filter.caller);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
      rows->push_back({s.integer(0), s.integer(1), static_cast<int>(s.integer(2)), s.text(3), s.text(4), s.text(5),
                       static_cast<int>(s.integer(6)), s.integer(7), s.text(8)});
    if (rc == SQLITE_DONE) return true;
    if (!busy(rc) || !h.wait_more()) {
      h.fail(rc);
      return false;
    }
  }
}

bool list_blocks(Record& rec, std::vector<BlockRow>* rows) {
  if (!rec.is_open()) return false;
  Record::Handle& h = *rec.handle();
  h.start_operation();
  for (;;) {
    rows->clear();
    Statement s(h.db, "SELECT number, time FROM blocks ORDER BY time DESC, number");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) rows->push_back({s.text(0), s.integer(1)});
    if (rc == SQLITE_DONE) return true;
    if (!busy(rc) || !h.wait_more()) {
      h.fail(rc);
      return false;
    }
  }
}

namespace {

// One changing statement in a write transaction; *changed is how many rows
// it changed.
template <class Bind>
bool change(Record& rec, const char* sql, Bind bind, int* changed) {
  if (!rec.is_open()) return false;
  Record::Handle& h = *rec.handle();
  h.start_operation();
  const int rc = h.write_transaction([&]() -> int {
    Statement s(h.db, sql);
    bind(s);
    const int r = done(s.step());
    *changed = sqlite3_changes(h.db);
    return r;
  });
  if (rc != SQLITE_OK) h.fail(rc);
  return rc == SQLITE_OK;
}

}  // namespace

bool forget_number(Record& rec, const std::string& e164, int* removed) {
  return change(rec, "DELETE FROM callbacks WHERE number = ?1", [&](Statement& s) { s.bind(1, e164); }, removed);
}

bool block_number(Record& rec, const std::string& e164, std::int64_t unix_seconds, bool* added) {
  int n = 0;
  const bool ok = change(rec, "INSERT OR IGNORE INTO blocks (number, time) VALUES (?1, ?2)",
                         [&](Statement& s) { s.bind(1, e164).bind(2, unix_seconds); }, &n);
  *added = n > 0;
  return ok;
}

bool unblock_number(Record& rec, const std::string& e164, bool* removed) {
  int n = 0;
  const bool ok = change(rec, "DELETE FROM blocks WHERE number = ?1", [&](Statement& s) { s.bind(1, e164); }, &n);
  *removed = n > 0;
  return ok;
}

RecordSummary inspect_record(const std::string& path, BusyWait wait) {
  RecordSummary s;
  struct stat st {};
  s.exists = ::lstat(path.c_str(), &st) == 0;
  const std::string folder = folder_of(path);
  const bool folder_writable = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (!s.exists) {
    s.writable = folder_writable;
    if (!s.writable) s.why_not_writable = "the folder " + folder + " is not writable: " + std::strerror(errno);
    return s;
  }
  Record r = Record::open(path, Record::Mode::read_only, std::move(wait));
  if (!r.is_open()) {
    s.problem = r.warning();
    return s;
  }
  Record::Handle& h = *r.handle();
  s.version = h.version;
  int rc = SQLITE_OK;
  if (s.version > 0) {
    std::string check;
    {
      Statement q(h.db, "PRAGMA quick_check(1)");
      rc = q.step();
      if (rc == SQLITE_ROW) check = q.text(0);
    }
    if (rc == SQLITE_ROW && check != "ok") {
      s.problem = "the callback record " + path + " is damaged (" + printable(check) + ")";
      return s;
    }
    s.rows = h.pragma("SELECT count(*) FROM callbacks", &rc);
    if (rc == SQLITE_OK && s.version >= 2) s.texts = h.pragma("SELECT count(*) FROM callbacks WHERE method = 'sms'", &rc);
    if (rc == SQLITE_OK) s.open_rows = h.pragma("SELECT count(*) FROM callbacks WHERE outcome = 'open'", &rc);
    if (rc == SQLITE_OK) s.blocks = h.pragma("SELECT count(*) FROM blocks", &rc);
  } else {
    // A file made but never given its schema (the door stopped at once):
    // the next callback sets it up. Reading its header proves it a database.
    h.pragma("PRAGMA schema_version", &rc);
  }
  if (rc != SQLITE_OK) {
    h.fail(rc);
    s.problem = h.warning;
    return s;
  }
  s.readable = true;
  if (s.version > kRecordVersion) {
    s.why_not_writable = "made by a newer Ringbak (schema " + std::to_string(s.version) + ")";
    return s;
  }
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    s.why_not_writable = path + ": " + std::strerror(errno);
    return s;
  }
  // The -wal and -shm files beside it are made when the door opens it.
  if (!folder_writable) {
    const bool side_files = ::faccessat(AT_FDCWD, (path + "-wal").c_str(), R_OK | W_OK, AT_EACCESS) == 0 &&
                            ::faccessat(AT_FDCWD, (path + "-shm").c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    if (!side_files) {
      s.why_not_writable = "the folder " + folder + " is not writable (SQLite makes the -wal and -shm files there)";
      return s;
    }
  }
  s.writable = true;
  return s;
}

}  // namespace policy
