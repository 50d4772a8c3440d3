#include "door/dropfile.h"

#include <cstdio>
#include <cstring>

#include "door/outcome.h"
#include "pc/pc.h"
#include "pc/run_log.h"

namespace {

// A line is read in pieces of at most this many characters, line end included.
constexpr int kLinePiece = 98;
// Longest word kept for looking at (port name, flags, numbers); the rest of a
// longer word is passed over.
constexpr std::size_t kWordMax = 40;

using Piece = char[kLinePiece + 1];

bool is_line_end(int c) { return c == '\n' || c == '\r'; }
bool is_blank(int c) { return c == ' ' || c == '\t' || is_line_end(c); }

// Skip spaces, tabs and line ends, then take the word up to the next one,
// which stays unread. At most cap - 1 characters are kept, and at most
// kDropReadMax bytes read: blanks that go on further give no word (an empty
// one), and the rest of a longer word is left for the next read. False when
// the file ended, or failed, before a word began.
bool read_word(pc::DosFile* f, char* out, std::size_t cap) {
  out[0] = 0;
  long left = kDropReadMax;
  int c = -1;
  while (left > 0) {
    --left;
    c = pc::dos_fgetc(f);
    if (c < 0 || !is_blank(c)) break;
  }
  if (c < 0) return false;
  if (is_blank(c)) return true;
  std::size_t n = 0;
  for (;;) {
    if (n + 1 < cap) out[n++] = static_cast<char>(c);
    if (left <= 0) break;
    --left;
    c = pc::dos_fgetc(f);
    if (c < 0) break;
    if (is_blank(c)) {
      pc::dos_ungetc(c, f);
      break;
    }
  }
  out[n] = 0;
  return true;
}

template <std::size_t N>
bool read_word(pc::DosFile* f, FixedText<N>& out) {
  char w[N + 1];
  const bool got = read_word(f, w, sizeof w);
  if (got) out.assign(w);
  return got;
}

// The decimal number at the start of s: an optional sign and digits, wrapped
// to 32 bits as the door's integers are. False when there are no digits.
bool parse_decimal(const char* s, std::int32_t& value) {
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return false;
  std::uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10u + static_cast<std::uint32_t>(*s - '0');
  if (negative) v = 0u - v;
  value = static_cast<std::int32_t>(v);
  return true;
}

// A word read as a decimal number. A word that is no number leaves the field
// as it was. False only when the file has ended.
template <typename T>
bool read_number(pc::DosFile* f, T& field) {
  char w[kWordMax];
  if (!read_word(f, w, sizeof w)) return false;
  std::int32_t v;
  if (parse_decimal(w, v)) field = static_cast<T>(v);
  return true;
}

// One piece of a line: up to and including its line end, at most 98
// characters. False when there was no line left.
bool read_piece(pc::DosFile* f, Piece& buf) { return pc::dos_fgets(buf, sizeof buf, f) != nullptr; }

void skip_rest_of_line(pc::DosFile* f) {
  Piece buf;
  read_piece(f, buf);
}

char* strip_line_end(char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0 && is_line_end(s[n - 1])) s[--n] = 0;
  return s;
}

// A line's text without its line end, cut to the field.
template <std::size_t N>
bool read_text_line(pc::DosFile* f, FixedText<N>& out, std::size_t keep = N) {
  Piece buf;
  if (!read_piece(f, buf)) return false;
  out.assign(strip_line_end(buf), keep);
  return true;
}

// A long line, passed over piece by piece, as far as kDropReadMax.
void skip_long_line(pc::DosFile* f) {
  Piece buf;
  for (long taken = 0; taken < kDropReadMax && read_piece(f, buf); taken += kLinePiece) {
    const std::size_t n = std::strlen(buf);
    if (n < kLinePiece || buf[n - 1] == '\n') break;
  }
}

bool flag_word(pc::DosFile* f) {
  char w[kWordMax];
  read_word(f, w, sizeof w);
  return w[0] == 'Y';
}

// The first and second word of a name, each in lower case but its first letter.
template <std::size_t N>
void take_name_word(const char*& p, FixedText<N>& out) {
  out.clear();
  while (*p == ' ' || *p == '\t') ++p;
  std::size_t n = 0;
  for (; *p && *p != ' ' && *p != '\t'; ++p) {
    if (n >= N) continue;
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (n == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    out[n++] = c;
  }
}

}  // namespace

void split_user_name() {
  const char* p = caller_info.user_name.c_str();
  take_name_word(p, caller_info.first_name);
  take_name_word(p, caller_info.last_name);
}

namespace {

void read_port_line(pc::DosFile* f) {
  char w[kWordMax];
  read_word(f, w, sizeof w);
  // The number after the port name: COM2: is port 2, COM0 no port at all.
  char digits[4] = {};
  if (std::strlen(w) > 3) std::memcpy(digits, w + 3, 3);
  std::int32_t n = 0;
  parse_decimal(digits, n);
  if (n == 0) {
    caller_info.local_mode = 1;
    caller_info.port_index = 0;
  } else {
    caller_info.local_mode = 0;
    caller_info.port_index = static_cast<std::int16_t>(n - 1);
  }
}

void read_port_rate(pc::DosFile* f) {
  char w[kWordMax];
  read_word(f, w, sizeof w);
  if (w[0] == 'N') {
    caller_info.port_rate = caller_info.baud_rate;
  } else if (w[0] == 'Y') {
    caller_info.port_rate = 19200;
  } else {
    std::int32_t v = 0;
    parse_decimal(w, v);
    caller_info.port_rate = static_cast<std::uint16_t>(v);
  }
}

// Lines 1 to 35, which every drop file has; a short file leaves the fields
// it lacks as they were.
void read_required_lines(pc::DosFile* f) {
  CallerInfo& ci = caller_info;
  read_port_line(f);
  read_number(f, ci.baud_rate);
  read_number(f, ci.parity);
  read_number(f, ci.node);
  read_port_rate(f);
  ci.screen_on = flag_word(f);
  ci.printer_on = flag_word(f);
  ci.page_bell = flag_word(f);
  ci.caller_alarm = flag_word(f);
  skip_rest_of_line(f);

  read_text_line(f, ci.user_name, 32);
  split_user_name();
  read_text_line(f, ci.location, 30);
  read_text_line(f, ci.home_phone);
  read_text_line(f, ci.work_phone);
  read_text_line(f, ci.password, 20);

  read_number(f, ci.security_level);
  read_number(f, ci.times_on);
  read_word(f, ci.last_call_date);
  char unused[kWordMax];
  read_word(f, unused, sizeof unused);
  read_number(f, ci.minutes_left);
  read_word(f, unused, sizeof unused);
  ci.ansi_enabled = std::strcmp(unused, "GR") == 0;
  read_number(f, ci.page_length);
  ci.expert_mode = flag_word(f);
  skip_rest_of_line(f);

  skip_long_line(f);  // the conference line, which may be of any length
  read_word(f, unused, sizeof unused);
  read_word(f, ci.expiration_date);
  read_number(f, ci.record_number);
  read_word(f, unused, sizeof unused);
  read_number(f, ci.uploads);
  read_number(f, ci.downloads);
  read_number(f, ci.daily_k_total);
  read_number(f, ci.daily_k_limit);
  skip_rest_of_line(f);

  read_text_line(f, ci.birth_date, 8);
  read_word(f, ci.main_dir);
  read_word(f, ci.gen_dir);
  read_word(f, ci.sysop_name);
  skip_rest_of_line(f);
}

// Lines 36 to 52, which older BBSes leave out. Reading stops at the end of
// the file. True when the record-locking line (40) was there.
bool read_optional_lines(pc::DosFile* f) {
  CallerInfo& ci = caller_info;
  Piece buf;
  if (pc::dos_feof(f)) return false;
  if (!read_text_line(f, ci.alias, 32)) return false;
  if (!read_piece(f, buf)) return false;
  ci.event_time.assign(buf);
  if (!read_piece(f, buf) || !read_piece(f, buf)) return false;

  if (!read_piece(f, buf)) return false;
  if (buf[0] == 'N') ci.node = 0;  // the BBS does no record locking

  if (!read_number(f, ci.default_color) || !read_number(f, ci.time_credit)) return true;
  skip_rest_of_line(f);
  if (!read_piece(f, buf)) return true;
  ci.new_files_date.assign(buf);
  if (!read_piece(f, buf) || !read_piece(f, buf)) return true;
  if (!read_number(f, ci.max_daily_files) || !read_number(f, ci.files_today) ||
      !read_number(f, ci.k_uploaded) || !read_number(f, ci.k_downloaded))
    return true;
  skip_rest_of_line(f);
  if (!read_piece(f, buf)) return true;
  if (read_number(f, ci.doors_opened)) read_number(f, ci.messages_left);
  return true;
}

}  // namespace

std::uint8_t drop_file_read;

int read_drop_file() {
  caller_info.user_name.clear();
  caller_info.location.clear();
  caller_info.password.clear();
  caller_info.alias.clear();

  char path[port_settings.drop_dir.capacity + 16];
  std::snprintf(path, sizeof path, "%s\\DOOR.SYS", port_settings.drop_dir.c_str());
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  if (!f) {
    log_file_outcome(Outcome::error, "cannot read the drop file", path);
    return 1;
  }
  read_required_lines(f);
  bool long_form = false;
  if (!pc::dos_ferror(f)) {
    pc::log_node(caller_info.node);  // the BBS's node, before the locking rule may clear it
    long_form = read_optional_lines(f);
  }
  // A read that failed looked like the end of the file to the reads: the
  // record does not hold the caller the BBS wrote.
  if (pc::dos_ferror(f)) {
    log_file_outcome(Outcome::error, "cannot read the drop file", path);
    pc::dos_fclose(f);
    return 1;
  }
  pc::dos_fclose(f);

  // Without line 40 the node counts only when the BBS's lock marker is there.
  if (!long_form && !port_settings.pcboard_mode) {
    char lock[caller_info.main_dir.capacity + 16];
    std::snprintf(lock, sizeof lock, "%s\\DUMMYLOK.DAT", caller_info.main_dir.c_str());
    if (file_missing(lock)) caller_info.node = 0;
  }
  drop_file_read = 1;
  return 0;
}
