// The record of callbacks that every node of the BBS shares: one SQLite
// file (RINGBAK.DB in the folder the door runs in, unless the policy file
// names another), in WAL mode so that nodes at the same moment never fail
// or lose a row. A row for each callback about to be made, finished with
// its outcome; the numbers the sysop has blocked.
//
// Nothing here stops the caller of these functions: a record that cannot be
// opened, stays locked, is damaged or is not a record of ours is a warning
// and "no record", and the rules of the number's form and kind still hold.
// Waits for a lock go through the BusyWait the caller gives (the door's
// idles its machine), never through SQLite's own sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/policy_file.h"
#include "policy/verdict.h"

namespace policy {

// The schema's version (PRAGMA user_version). 2: each row says how the
// number was verified (callback or sms).
constexpr int kRecordVersion = 2;

// Asked when the record is locked by another process: waits a moment and
// says whether to try again. `wait` counts the waits of one operation from 1.
using BusyWait = std::function<bool(int wait)>;

// A BusyWait that gives one operation at most `total_ns` from its first
// wait, in steps of `step_ns`, on the clock of the two functions given.
constexpr std::int64_t kRecordWaitNs = 2'000'000'000;
constexpr std::int64_t kRecordWaitStepNs = 20'000'000;
BusyWait deadline_wait(std::function<std::int64_t()> now_ns,
                       std::function<void(std::int64_t deadline_ns)> wait_until,
                       std::int64_t total_ns = kRecordWaitNs, std::int64_t step_ns = kRecordWaitStepNs);

// When: the time of a row (seconds since 1970, UTC) and the BBS's local
// time of day for quiet hours.
struct Moment {
  std::int64_t unix_seconds = 0;
  int minute_of_day = 0;
};

// The moment of a local date and time as the BBS's clock gives it (month
// and day from 1), its seconds through the host's time zone.
Moment local_moment(int year, int month, int day, int hour, int minute, int second);

struct Caller {
  std::string name;
  int node = 0;
  int security_level = 0;
};

// What finishes a row that is still open.
constexpr const char kOpenOutcome[] = "open";

struct CallRow {
  std::int64_t id = 0;
  std::int64_t time = 0;
  int node = 0;
  std::string caller;
  std::string number;   // E.164
  std::string outcome;  // "open" until finished: verified, dial-failed, ...
  int attempts = 0;
  std::int64_t finished = 0;  // when the outcome was set; 0 while open
  std::string method = "callback";  // or "sms": a code sent by text message
};

struct BlockRow {
  std::string number;
  std::int64_t time = 0;
};

class Record {
 public:
  enum class Mode { write, read_only };
  struct Handle;

  Record();
  ~Record();
  Record(Record&&) noexcept;
  Record& operator=(Record&&) noexcept;

  // Opens the record at `path`. For writing, a missing file is made (mode
  // 0660 before the umask, as the run log, for nodes of one group), put in
  // WAL mode and given the current schema (older versions migrated).
  // Read-only creates and changes nothing. A symlink at the path (or at its
  // -wal or -shm file) is refused. Never fails the caller: is_open() tells.
  static Record open(const std::string& path, Mode mode, BusyWait wait);

  bool is_open() const;
  const std::string& path() const;
  // Why the record is not open, or what went wrong last; one line.
  const std::string& warning() const;
  int version() const;
  // Waits asked of the BusyWait, all operations together.
  int waits() const;

  Handle* handle() const { return h_.get(); }

 private:
  std::unique_ptr<Handle> h_;
};

struct Claim {
  Verdict verdict;        // allowed, or refused by a rule
  std::int64_t row = 0;   // the new row; 0 when none was made
  std::string warning;    // the record could not be used; empty when it was
};

// The record's rules for a callback to `e164` (or a code sent there by
// text, `method`), and its row, in one write transaction (BEGIN
// IMMEDIATE), so that two nodes never both pass: quiet hours (the BBS's
// local time), the caller's own limit, a block, a number verified for
// another caller or being verified for one, the number's limit. Rows of
// both methods count alike: a number verified by callback is another
// caller's for a text too. An open row counts toward the limits. Callers at
// or above the policy's exempt level skip every rule but the block; a row
// is made for them too. Without a usable record only quiet hours are
// judged, and the callback is allowed with a warning.
Claim claim_callback(Record& rec, const Policy& p, const Caller& caller, const std::string& e164,
                     Moment now, Method method = Method::callback);

// Everything for one number as the caller's field ended: quiet hours first
// (no number can cure them), then the form and kind (judge_number), then
// the record (claim_callback).
Claim decide_callback(const Policy& p, Record& rec, std::string_view field, std::string_view home,
                      const Caller& caller, Moment now, Method method = Method::callback);

// Finishes an open row with the run's outcome and the dial attempts. False
// (the warning in rec.warning()) when the record could not take it.
bool finish_callback(Record& rec, std::int64_t row, std::string_view outcome, int attempts,
                     std::int64_t unix_seconds);

// The sysop's commands. Each is false with rec.warning() when the record
// could not be read or written.
struct CallFilter {
  std::string number;  // E.164; empty for every number
  std::string caller;  // any case; empty for every caller
};
bool list_calls(Record& rec, const CallFilter& filter, std::vector<CallRow>* rows);  // newest first
bool list_blocks(Record& rec, std::vector<BlockRow>* rows);
bool forget_number(Record& rec, const std::string& e164, int* removed);
bool block_number(Record& rec, const std::string& e164, std::int64_t unix_seconds, bool* added);
bool unblock_number(Record& rec, const std::string& e164, bool* removed);

// What the set-up check tells of the record, read without creating or
// changing anything.
struct RecordSummary {
  bool exists = false;
  bool readable = false;  // opened and counted
  int version = 0;
  std::int64_t rows = 0;
  std::int64_t texts = 0;  // of the rows, codes sent by text message
  std::int64_t open_rows = 0;
  std::int64_t blocks = 0;
  bool writable = false;  // the door could write it (or make it)
  std::string problem;    // why it could not be read
  std::string why_not_writable;
};
RecordSummary inspect_record(const std::string& path, BusyWait wait);

}  // namespace policy
