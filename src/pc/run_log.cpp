#include "pc/run_log.h"

#include <cstdio>
#include <ctime>

#include "pc/cp437.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/door_machine.h"

namespace pc {
namespace {

// A screen line longer than this is written in pieces: the log stays bounded
// whatever a modem sends.
constexpr std::size_t kLineMax = 400;

constexpr char kEsc = 0x1B;

bool is_weak(Outcome o) {
  return o == Outcome::expired || o == Outcome::no_response || o == Outcome::sent_back;
}

// Control characters dropped, tabs as blanks.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\t') out += ' ';
    else if (b >= 0x20 && b != 0x7F) out += c;
  }
  return out;
}

void trim_blanks(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  s.erase(0, i);
}

RunRecord& record() { return door_machine().record(); }

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::verified: return "verified";
    case Outcome::declined: return "declined";
    case Outcome::recheck_failed: return "recheck-failed";
    case Outcome::dial_failed: return "dial-failed";
    case Outcome::refused: return "refused";
    case Outcome::lost_carrier: return "lost-carrier";
    case Outcome::expired: return "expired";
    case Outcome::no_response: return "no-response";
    case Outcome::sent_back: return "sent-back";
    case Outcome::none:
    case Outcome::error: break;
  }
  return "error";
}

std::string format_record_line(const RecordLine& line, long pid) {
  std::string s(line.stamp);
  s += " ringbak[" + std::to_string(pid) + "] node ";
  s += line.node >= 0 ? std::to_string(line.node) : std::string("-");
  s += ": ";
  s += line.text;
  return s;
}

std::string quote_field(std::string_view value) {
  bool bare = !value.empty();
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '"' || c == '\\' || c == '=') bare = false;
  }
  if (bare) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

RunRecord::RunRecord(Machine& m) : m_(m) {}

std::string RunRecord::stamp() const {
  const Nanos wall = m_.wall_now();
  Nanos secs = wall / kSecond;
  if (wall % kSecond < 0) --secs;
  const Nanos ms = (wall - secs * kSecond) / kMillisecond;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);  // the machine's wall time is local time already
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void RunRecord::emit(std::string_view text, bool closing) {
  if (!sink_) return;
  const std::string st = stamp();
  RecordLine line;
  line.stamp = st;
  line.node = node_;
  line.text = text;
  line.closing = closing;
  sink_->write(line);
}

void RunRecord::flush_screen_line() {
  std::string line = std::move(pending_);
  pending_.clear();
  trim_blanks(line);
  if (!line.empty()) emit(line);
}

void RunRecord::screen_text(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (esc_) {
      case Esc::esc:
        esc_ = c == '[' ? Esc::csi : Esc::text;
        continue;
      case Esc::csi:
        // Parameters and intermediates go on; a final byte (or anything
        // else) ends the sequence.
        if (b < 0x20 || b > 0x3F) esc_ = Esc::text;
        continue;
      case Esc::text:
        break;
    }
    if (c == kEsc) {
      esc_ = Esc::esc;
    } else if (c == '\r' || c == '\n') {
      flush_screen_line();
    } else if (c == '\b') {
      while (!pending_.empty() && (static_cast<unsigned char>(pending_.back()) & 0xC0) == 0x80)
        pending_.pop_back();
      if (!pending_.empty()) pending_.pop_back();
    } else if (c == '\t') {
      pending_ += ' ';
    } else if (b >= 0x80) {
      pending_ += cp437_to_utf8(b);
    } else if (b >= 0x20 && b != 0x7F) {
      pending_ += c;
    }
    if (pending_.size() >= kLineMax) flush_screen_line();
  }
}

void RunRecord::note(std::string_view line) {
  flush_screen_line();
  std::string text = printable(line);
  trim_blanks(text);
  if (!text.empty()) emit(text);
}

void RunRecord::line_trouble(std::string what) {
  trouble_ = printable(what);
  note(trouble_);
}

void RunRecord::set_outcome(Outcome o, std::string reason) {
  if (finished_) return;
  if (outcome_ != Outcome::none && is_weak(o)) return;
  if (outcome_ == Outcome::dial_failed && o == Outcome::dial_failed) return;
  outcome_ = o;
  reason_ = printable(reason);
  trim_blanks(reason_);
}

int RunRecord::finish(int code) {
  if (finished_) return status_;
  finished_ = true;
  status_ = code;
  if (outcome_ == Outcome::verified && verified_exit_ != 0 && (code & 0xFF) == 0) status_ = verified_exit_;
  if (outcome_ == Outcome::none) {
    outcome_ = Outcome::error;
    reason_ = "the door ended without saying why";
  }
  flush_screen_line();
  emit("end " + closing_fields(status_), true);
  return status_;
}

std::string RunRecord::closing_fields(int status) const {
  return "outcome=" + std::string(outcome_name(outcome_)) + " reason=" + quote_field(reason_) +
         " number=" + quote_field(number_) + " attempts=" + std::to_string(attempts_) +
         " exit=" + std::to_string(status & 0xFF);
}

std::string RunRecord::summary() const {
  const std::string why = reason_.empty() ? std::string("the door ended") : reason_;
  return why + " (exit " + std::to_string(status_ & 0xFF) + ")";
}

// --- services

void log_text(const char* text) { record().screen_text(text); }

void log_note(const char* text) { record().note(text); }

void log_node(int node) { record().set_node(node); }

void log_start(const char* caller, int port, unsigned rate, int access_mode) {
  RunRecord& r = record();
  std::string s = "start caller=" + quote_field(caller);
  if (port == 0) {
    s += " port=local";
  } else {
    s += " port=COM" + std::to_string(port) +
         " line=" + quote_field(r.line_name().empty() ? "-" : r.line_name()) +
         " rate=" + std::to_string(rate);
  }
  s += " access=" + std::to_string(access_mode);
  r.note(s);
}

void log_number(const char* number) { record().set_number(number); }

void log_attempt(int attempt) { record().set_attempts(attempt); }

int logged_attempts() { return record().attempts(); }

void log_outcome(Outcome o, const char* reason) { record().set_outcome(o, reason); }

void log_line_outcome(Outcome o, const char* reason, const char* otherwise) {
  RunRecord& r = record();
  std::string s = reason;
  if (!r.trouble().empty()) s += ": " + r.trouble();
  else if (otherwise) s += std::string(": ") + otherwise;
  r.set_outcome(o, s);
}

void log_file_outcome(Outcome o, const char* what, const char* dos_path) {
  record().set_outcome(o, std::string(what) + " " + explain_unreadable(dos_path));
}

}  // namespace pc
