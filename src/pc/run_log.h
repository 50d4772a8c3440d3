// The run log: the PC's record device. The door writes to it as a DOS
// program writes to a printer, through the service functions below; the
// machine holds the record and hands each finished line to a sink that a
// bridge plugs in (a file, syslog, a test's memory) or to none.
//
// What it keeps: first the start line the program composes, then the text
// the sysop alone was told (colour and cursor sequences dropped, one line per
// line end), notes (the sysop's keys, the host's line errors, the door's
// lines with outside text quoted), and at program end one closing line of
// fields, which the program's own account of its run gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class Machine;

// How a run ended, as the record tells the program's account at program end.
struct RunEnd {
  int code = 0;              // the exit code the program ended with
  int verified_exit = 0;     // the status asked for a verified callback, 0 for none
  std::string_view stopped;  // why the run was stopped from outside it, "" when it ended itself
};

// The program's account of its run: the closing line's fields ahead of
// "exit=", why the run ended in plain words (the operator's one line), and the
// exit status the run ends with.
struct Closing {
  std::string fields;
  std::string reason;
  int status = 0;
};

// Asked once, at program end.
using RunAccount = Closing (*)(const RunEnd& end);

// One finished line for a sink.
struct RecordLine {
  std::string_view stamp;  // local time of the machine, "YYYY-MM-DD hh:mm:ss.mmm"
  int node = -1;           // the BBS node, -1 until the drop file names it
  std::string_view text;   // printable, no line end
  bool closing = false;    // the run's closing line
};

// The program's start line, asked for when the run's first line is written
// (or sooner, when the program says so): the record's first line is always
// this one.
using RunOpening = std::string (*)();

// The file form of a line: "stamp ringbak[pid] node N: text" ("node -" while
// the node is not known).
std::string format_record_line(const RecordLine& line, long pid);

// Text for a line of the log: control characters dropped, tabs as blanks,
// blanks trimmed at both ends.
std::string printable_text(std::string_view text);

// Text from the PC's side (a drop-file field, a modem reply, a typed number)
// in the log's character set: code page 437 as UTF-8, as the screen draws
// it. Control characters stay, for escape_text or a quoted field to show.
std::string text_from_dos(std::string_view dos_text);

// Text that can be neither more than one line nor a terminal's command: CR,
// LF and tab as \r \n \t, any other control character (C0, DEL, C1) and a
// byte that is no part of UTF-8 as \xHH, a byte each. The operator's line on
// standard error is written so.
std::string escape_text(std::string_view text);

// Always in double quotes: escape_text's escapes, and '"' and '\' as \" and
// \\. For text from outside on a line of the door's own words.
std::string quote_text(std::string_view text);

// A field value for a line of fields: bare when it is printable ASCII without
// blanks, quotes, backslashes or '=' (and not "-", a field not known yet);
// else quote_text. An empty value is "".
std::string quote_field(std::string_view value);

// Where finished lines go. A sink must never stop the door nor keep it
// waiting long: it reports its own troubles once and drops what it cannot
// write.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void write(const RecordLine& line) = 0;
  // Lines it could not take so far (the closing line says how many).
  virtual std::size_t dropped() const { return 0; }
};

class RunRecord {
 public:
  explicit RunRecord(Machine& m);

  // Null: nothing is written (the account is still asked for the exit status).
  void set_sink(RecordSink* sink) { sink_ = sink; }
  RecordSink* sink() const { return sink_; }
  // The exit status of a verified callback instead of 0, handed to the
  // program's account; 0 keeps 0.
  void set_verified_exit(int code) { verified_exit_ = code; }
  // Null: the closing line has the exit status alone.
  void set_account(RunAccount account) { account_ = account; }
  // Null: no start line.
  void set_opening(RunOpening opening) { opening_ = opening; }
  // The start line now, unless it has been written: the first line written
  // brings it first.
  void open();

  // Bytes the local screen alone was shown.
  void screen_text(std::string_view bytes);
  // One line of its own (control characters dropped).
  void note(std::string_view line);
  void set_node(int node) { node_ = node; }
  // What stands behind the door's port (for the start line).
  void set_line_name(std::string name) { line_name_ = std::move(name); }
  const std::string& line_name() const { return line_name_; }
  // The host found the line in trouble: noted now, and kept for the program
  // to tell in its account.
  void line_trouble(std::string what);
  const std::string& trouble() const { return trouble_; }

  // The run is stopped from outside the program (a signal): the account
  // hears why at program end.
  void stop(std::string why);

  // Program end with `code`: asks the account, writes the closing line and
  // returns the exit status the account gave. The first call decides; later
  // ones return the same.
  int finish(int code);
  bool finished() const { return finished_; }
  // The closing line finish(code) would write now, for a handler that may
  // have to write it in the record's place (the account is asked, nothing
  // is written).
  std::string closing_line(int code);
  // The machine's local time as the lines are stamped.
  std::string stamp() const;
  // "reason (exit N)", the operator's one line.
  std::string summary() const;

 private:
  void emit(std::string_view text, bool closing = false);
  void flush_screen_line();
  Closing settle(int code);
  std::string closing_text(const Closing& c) const;

  Machine& m_;
  RecordSink* sink_ = nullptr;
  int verified_exit_ = 0;
  RunAccount account_ = nullptr;
  RunOpening opening_ = nullptr;
  bool opened_ = false;
  int node_ = -1;
  std::string line_name_;
  std::string trouble_;
  std::string stopped_;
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
// What the record asks at program end for the closing line.
void log_account(RunAccount account);
// What the record asks for the start line, and the start line now (unless
// it has been written).
void log_opening(RunOpening opening);
void log_start();
// What stands behind the door's port as the wiring named it ("" for none).
std::string log_line_name();
// What the host said about the line's trouble ("" for nothing).
std::string log_line_trouble();

}  // namespace pc
