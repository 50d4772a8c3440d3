// The run log: the PC's record device. The door writes to it as a DOS
// program writes to a printer, through the service functions below; the
// machine holds the record and hands each finished line to a sink that a
// bridge plugs in (a file, syslog, a test's memory) or to none.
//
// What it keeps: the text the sysop alone was told (colour and cursor
// sequences dropped, one line per line end), notes (the sysop's keys, the
// host's line errors, the start of the door) and the run's outcome, written
// as one closing line of fields at program end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class Machine;

// How a run ended, as the closing line names it.
enum class Outcome : std::uint8_t {
  none,
  verified,
  declined,
  recheck_failed,
  dial_failed,
  refused,
  lost_carrier,
  expired,
  no_response,
  sent_back,
  error,
};
const char* outcome_name(Outcome o);

// One finished line for a sink.
struct RecordLine {
  std::string_view stamp;  // local time of the machine, "YYYY-MM-DD hh:mm:ss.mmm"
  int node = -1;           // the BBS node, -1 until the drop file names it
  std::string_view text;   // printable, no line end
  bool closing = false;    // the run's closing line
};

// The file form of a line: "stamp ringbak[pid] node N: text" ("node -" while
// the node is not known).
std::string format_record_line(const RecordLine& line, long pid);

// A field value for a line of fields: bare when it is printable ASCII without
// blanks, quotes, backslashes or '='; else in double quotes, with '"' and '\'
// written as \" and \\. An empty value is "".
std::string quote_field(std::string_view value);

// Where finished lines go. A sink must never stop the door nor keep it
// waiting long: it reports its own troubles once and drops what it cannot
// write.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void write(const RecordLine& line) = 0;
};

class RunRecord {
 public:
  explicit RunRecord(Machine& m);

  // Null: nothing is written (the record still keeps the outcome).
  void set_sink(RecordSink* sink) { sink_ = sink; }
  RecordSink* sink() const { return sink_; }
  // The exit status of a verified callback instead of 0; 0 keeps 0.
  void set_verified_exit(int code) { verified_exit_ = code; }

  // Bytes the local screen alone was shown.
  void screen_text(std::string_view bytes);
  // One line of its own (control characters dropped).
  void note(std::string_view line);
  void set_node(int node) { node_ = node; }
  // What stands behind the door's port (for the start line).
  void set_line_name(std::string name) { line_name_ = std::move(name); }
  const std::string& line_name() const { return line_name_; }
  // The host found the line in trouble: noted now, and kept for an outcome
  // that asks for it.
  void line_trouble(std::string what);
  const std::string& trouble() const { return trouble_; }

  void set_number(std::string_view number) { number_ = number; }
  void set_attempts(int n) { attempts_ = n; }
  int attempts() const { return attempts_; }
  // The last outcome wins, with two exceptions that keep the story true: the
  // door runtime's own ends (expired, no response, sent back) do not replace
  // an outcome already recorded (they come during the goodbye, or after a
  // failed dial), and a second failed-dial record keeps the first one's words.
  void set_outcome(Outcome o, std::string reason);
  Outcome outcome() const { return outcome_; }
  const std::string& reason() const { return reason_; }

  // Program end with `code`: returns the exit status the run ends with (the
  // verified exit applied) after writing the closing line. The first call
  // decides; later ones return the same.
  int finish(int code);
  bool finished() const { return finished_; }
  // "reason (exit N)", the operator's one line.
  std::string summary() const;
  // The closing line's fields.
  std::string closing_fields(int status) const;

 private:
  void emit(std::string_view text, bool closing = false);
  void flush_screen_line();
  std::string stamp() const;

  Machine& m_;
  RecordSink* sink_ = nullptr;
  int verified_exit_ = 0;
  int node_ = -1;
  std::string line_name_;
  std::string trouble_;
  std::string number_;
  int attempts_ = 0;
  Outcome outcome_ = Outcome::none;
  std::string reason_;
  bool finished_ = false;
  int status_ = 0;

  enum class Esc : std::uint8_t { text, esc, csi };
  Esc esc_ = Esc::text;
  std::string pending_;  // the screen line being assembled
};

// --- the door's services

// Text for the local screen alone.
void log_text(const char* text);
void log_note(const char* text);
void log_node(int node);
// The door has started: who, where and how (the node is the drop file's).
// port 0 is local mode.
void log_start(const char* caller, int port, unsigned rate, int access_mode);
void log_number(const char* number);
void log_attempt(int attempt);
// The last attempt logged (0: none).
int logged_attempts();
void log_outcome(Outcome o, const char* reason);
// The outcome, followed by what the host said about the line, or by
// `otherwise` when it said nothing (and `otherwise` is given).
void log_line_outcome(Outcome o, const char* reason, const char* otherwise = nullptr);
// The outcome for a file that could not be read: `what`, then why, as the
// DOS files kept it (explain_unreadable).
void log_file_outcome(Outcome o, const char* what, const char* dos_path);

}  // namespace pc
