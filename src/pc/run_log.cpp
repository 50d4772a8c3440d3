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

// Control characters dropped, tabs as blanks.
std::string printable(std::string_view s) {
  // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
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

void append_hex(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

// escape_text, and with `quoting` the quote and the backslash as well.
std::string escaped(std::string_view text, bool quoting) {
  std::string out;
  out.reserve(text.size() + 2);
  Utf8Decoder utf8;
  std::size_t start = 0;  // of the character being decoded
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (utf8.feed(static_cast<std::uint8_t>(c))) {
      case Utf8Decoder::Result::kNeedMore:
        if (i + 1 == text.size()) append_hex(out, text.substr(start));  // cut short
        continue;
      case Utf8Decoder::Result::kInvalid:
        append_hex(out, text.substr(start, i + 1 - start));
        break;
      case Utf8Decoder::Result::kRetry:
        append_hex(out, text.substr(start, i - start));
        start = i;
        --i;  // this byte begins a character of its own
        continue;
      case Utf8Decoder::Result::kDone: {
        const char32_t cp = utf8.code_point();
        if (quoting && (c == '"' || c == '\\')) {
          out += '\\';
          out += c;
        } else if (c == '\r') {
          out += "\\r";
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\t') {
          out += "\\t";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          append_hex(out, text.substr(start, i + 1 - start));
        } else {
          out.append(text, start, i + 1 - start);
        }
        break;
      }
    }
    start = i + 1;
  }
  return out;
}

}  // namespace

std::string printable_text(std::string_view text) {
  std::string s = printable(text);
  trim_blanks(s);
  return s;
}

std::string format_record_line(const RecordLine& line, long pid) {
  std::string s(line.stamp);
  s += " ringbak[" + std::to_string(pid) + "] node ";
  s += line.node >= 0 ? std::to_string(line.node) : std::string("-");
  s += ": ";
  s += line.text;
  return s;
}

std::string text_from_dos(std::string_view dos_text) {
  std::string out;
  out.reserve(dos_text.size());
  for (char c : dos_text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) out += cp437_to_utf8(b);
    else out += c;
  }
  return out;
}

std::string escape_text(std::string_view text) { return escaped(text, false); }

std::string quote_text(std::string_view text) { return "\"" + escaped(text, true) + "\""; }

std::string quote_field(std::string_view value) {
  bool bare = !value.empty() && value != "-";
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '"' || c == '\\' || c == '=') bare = false;
  }
  return bare ? std::string(value) : quote_text(value);
}

RunRecord::RunRecord(Machine& m) : m_(m) {}

std::string RunRecord::stamp() const { return wall_time_text(m_.wall_now(), 3); }

void RunRecord::open() {
  if (opened_ || !opening_) return;
  opened_ = true;
  emit(printable_text(opening_()));
}

void RunRecord::emit(std::string_view text, bool closing) {
  open();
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
  // A moved-from string has unspecified content, so it is cleared before new text is added.
  pending_.clear();
  trim_blanks(line);
  if (!line.empty()) emit(line);
}

void RunRecord::screen_text(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The escape state outlives the call, so a sequence split between two calls is still skipped
    // whole. In ESC [ 3 1 m the digits keep the state at csi and the m ends it.
    switch (esc_) {
      case Esc::esc:
        // After an ESC, a character other than [ is swallowed as the whole sequence.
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
      // One backspace removes one character, not one byte: for E2 96 88 the loop drops the
      // continuation bytes 88 and 96, then the line below drops E2.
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
    // Checked after a whole character is added, so a long line is not cut inside a UTF-8 sequence,
    // though a piece can run slightly past the limit.
    if (pending_.size() >= kLineMax) flush_screen_line();
  }
}

void RunRecord::note(std::string_view line) {
  flush_screen_line();
  const std::string text = printable_text(line);
  if (!text.empty()) emit(text);
}

void RunRecord::line_trouble(std::string what) {
  // Kept as well as logged, because log_line_outcome adds it to the reason.
  trouble_ = printable(what);
  note(trouble_);
}

void RunRecord::stop(std::string why) {
  if (finished_) return;
  stopped_ = printable_text(why);
}

Closing RunRecord::settle(int code) {
  if (account_) return account_(RunEnd{code, verified_exit_, stopped_});
  Closing closing;
  closing.reason = stopped_;
  closing.status = code;
  return closing;
}

// What the sink lost is said last but one: a line that never arrived is
// still counted where the run's story ends.
std::string RunRecord::closing_text(const Closing& c) const {
  std::string line = "end ";
  if (!c.fields.empty()) line += c.fields + " ";
  if (const std::size_t lost = sink_ ? sink_->dropped() : 0) line += "dropped=" + std::to_string(lost) + " ";
  return line + "exit=" + std::to_string(c.status & 0xFF);
}

std::string RunRecord::closing_line(int code) { return closing_text(settle(code)); }

int RunRecord::finish(int code) {
  if (finished_) return status_;
  finished_ = true;
  Closing closing = settle(code);
  status_ = closing.status;
  flush_screen_line();
  emit(closing_text(closing), true);
  reason_ = std::move(closing.reason);
  return status_;
}

std::string RunRecord::summary() const {
  const std::string why = reason_.empty() ? std::string("the door ended") : escape_text(reason_);
  return why + " (exit " + std::to_string(status_ & 0xFF) + ")";
}

// --- services

void log_text(const char* text) { record().screen_text(text); }

void log_note(const char* text) { record().note(text); }

void log_node(int node) { record().set_node(node); }

void log_account(RunAccount account) { record().set_account(account); }

void log_opening(RunOpening opening) { record().set_opening(opening); }

void log_start() { record().open(); }

std::string log_line_name() { return record().line_name(); }

std::string log_line_trouble() { return record().trouble(); }

}  // namespace pc
