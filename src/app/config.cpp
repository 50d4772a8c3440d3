#include "app/config.h"

#include <cstdio>

#include "door/dropfile.h"
#include "door/outcome.h"
#include "pc/run_log.h"

CallbackSettings callback_settings;

namespace {

// The config is read with the reads of the C library's formatted input: words,
// decimal and hexadecimal numbers, whole lines of at most 98 characters.
constexpr int kLineRead = 98;

// Line ends taken so far, and where the reads found their values, for the
// set-up check; the door itself never looks at them.
int lines_taken;
ConfigTrace* trace;

int next_char(pc::DosFile* f) {
  const int c = pc::dos_fgetc(f);
  if (c == '\n') ++lines_taken;
  return c;
}

void put_back(int c, pc::DosFile* f) {
  if (c == '\n') --lines_taken;
  pc::dos_ungetc(c, f);
}

char* next_line(char* buf, int size, pc::DosFile* f) {
  char* got = pc::dos_fgets(buf, size, f);
  if (got)
    for (const char* p = got; *p; ++p)
      if (*p == '\n') ++lines_taken;
  return got;
}

// Read `read` (1 to 14) met `c` on the current line (c < 0: the file ended).
void note_read(int read, int c) {
  if (!trace) return;
  trace->line[read] = c < 0 ? 0 : lines_taken + 1;
  trace->took[read] = c >= 0;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int skip_blanks(pc::DosFile* f) {
  int c;
  do c = next_char(f);
  while (c >= 0 && is_blank(c));
  return c;
}

// A word, cut to the field; the rest of a longer word is passed over.
template <std::size_t N>
void read_word(pc::DosFile* f, FixedText<N>& out, int read) {
  int c = skip_blanks(f);
  note_read(read, c);
  if (c < 0) return;
  std::size_t n = 0;
  while (c >= 0 && !is_blank(c)) {
    if (n < N) out[n++] = static_cast<char>(c);
    c = next_char(f);
  }
  out[n] = 0;
  if (c >= 0) put_back(c, f);
}

int digit_value(int c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An optionally signed number. A word that does not begin like one takes
// nothing and is left for the next read. The value wraps to 16 bits as the
// door's 16-bit integers do.
bool read_number(pc::DosFile* f, int base, long& value, int read) {
  int c = skip_blanks(f);
  note_read(read, c);
  if (c < 0) return false;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = next_char(f);
  }
  if (base == 16 && c == '0') {
    const int x = next_char(f);
    if (x == 'x' || x == 'X') {
      c = next_char(f);
      if (digit_value(c, 16) < 0) {  // "0x" alone is the number 0
        if (c >= 0) put_back(c, f);
        value = 0;
        return true;
      }
    } else {
      if (x >= 0) put_back(x, f);
    }
  }
  if (digit_value(c, base) < 0) {
    if (c >= 0) put_back(c, f);
    if (trace) trace->took[read] = false;
    return false;
  }
  unsigned long v = 0;
  for (; digit_value(c, base) >= 0; c = next_char(f))
    v = (v * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(c, base))) & 0xFFFFFFFFul;
  if (c >= 0) put_back(c, f);
  value = negative ? -static_cast<long>(v & 0xFFFF) : static_cast<long>(v & 0xFFFF);
  return true;
}

void read_int16(pc::DosFile* f, std::int16_t& field, int read, int base = 10) {
  long v;
  if (read_number(f, base, v, read)) field = static_cast<std::int16_t>(v);
}

// A whole line without its line end. A last line with no line end keeps all
// its characters.
template <std::size_t N>
void read_line(pc::DosFile* f, FixedText<N>& out, int read) {
  char buf[kLineRead + 1];
  const int at = lines_taken + 1;
  const bool got = next_line(buf, sizeof buf, f) != nullptr;
  if (trace) {
    trace->line[read] = got ? at : 0;
    trace->took[read] = got;
  }
  if (!got) return;
  std::size_t n = 0;
  while (buf[n]) ++n;
  if (n > 0 && buf[n - 1] == '\n') buf[--n] = 0;
  out.assign(buf);
}

void skip_line(pc::DosFile* f) {
  char buf[kLineRead + 1];
  next_line(buf, sizeof buf, f);
}

}  // namespace

void trace_config_reads(ConfigTrace* t) { trace = t; }

pc::DosFile* read_port_settings(const char* path) {
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  if (!f) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "\n\nCould Not Read %s\n", path);
    pc::dos_stdout(msg);
    pc::log_text(msg);
    log_file_outcome(Outcome::error, "cannot read the configuration file", path);
    pc::dos_exit(1);
  }
  lines_taken = 0;
  read_word(f, port_settings.drop_dir, 1);
  skip_line(f);
  read_line(f, port_settings.bbs_name, 2);
  std::int16_t pcboard = 0;
  read_int16(f, pcboard, 3);
  port_settings.pcboard_mode = pcboard != 0;
  skip_line(f);
  read_int16(f, port_settings.irq, 4);
  skip_line(f);
  std::int16_t base = static_cast<std::int16_t>(port_settings.base);
  read_int16(f, base, 5, 16);
  port_settings.base = static_cast<std::uint16_t>(base);
  skip_line(f);
  return f;
}

void read_callback_settings(pc::DosFile* f) {
  CallbackSettings& c = callback_settings;
  read_int16(f, c.access_mode, 6);
  read_int16(f, c.passkey, 7);
  skip_line(f);
  read_line(f, c.door_password, 8);
  read_int16(f, c.min_level, 9);
  skip_line(f);
  read_word(f, c.access_list, 10);
  read_word(f, c.dial_prefix, 11);
  read_int16(f, c.connect_delay, 12);
  read_word(f, c.local_area, 13);
  read_int16(f, c.dial_attempts, 14);
}
