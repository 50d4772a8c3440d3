#include "app/config.h"

#include <cstdio>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "pc/run_log.h"
#include "term/output.h"

CallbackSettings callback_settings;

namespace {

// Every read goes through the primitives below, which read as the C
// library's formatted input reads: words, decimal and hexadecimal numbers,
// whole lines of at most kConfigLineRead characters.

// Line ends taken so far, and where the reads found their values, for the
// set-up check; the door itself never looks at them.
int lines_taken;
ConfigTrace* trace;

// The file's path as it was opened, for a read error's message.
FixedText<160> config_path;

// What the current read may still take (kConfigReadMax), and what a read
// gets once that has run out: not the end of the file, but no more of it.
long read_left;
constexpr int kReadUsedUp = -2;

int next_char(pc::DosFile* f) {
  if (read_left <= 0) return kReadUsedUp;
  --read_left;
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

// Read `read` (1 to 14) met `c` on the current line (-1: the file ended;
// kReadUsedUp: it met nothing but blanks as far as it may read).
void note_read(int read, int c) {
  if (!trace) return;
  trace->line[read] = c == -1 ? 0 : lines_taken + 1;
  trace->took[read] = c >= 0;
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int skip_blanks(pc::DosFile* f) {
  int c;
  do c = next_char(f);
  while (c >= 0 && is_blank(c));
  return c;
}

// A word, cut to the field; the rest of a longer word is passed over, as far
// as the read may go.
void read_word(pc::DosFile* f, const ConfigField& out, int read) {
  int c = skip_blanks(f);
  note_read(read, c);
  if (c < 0) return;
  std::size_t n = 0;
  while (c >= 0 && !is_blank(c)) {
    if (n < out.capacity) out.text[n++] = static_cast<char>(c);
    c = next_char(f);
  }
  out.text[n] = 0;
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

// A number into its field; a field that takes nothing keeps its value, but a
// flag is 0 unless a number other than 0 was read.
void read_number_into(pc::DosFile* f, int base, const ConfigField& out, int read) {
  long v = 0;
  const bool got = read_number(f, base, v, read);
  const auto n = static_cast<std::int16_t>(v);
  if (out.flag) *out.flag = got && n != 0;
  if (!got) return;
  if (out.number) *out.number = n;
  if (out.unsigned_number) *out.unsigned_number = static_cast<std::uint16_t>(n);
}

// A whole line without its line end, cut to the field. A last line with no
// line end keeps all its characters.
void read_line(pc::DosFile* f, const ConfigField& out, int read) {
  char buf[kConfigLineRead + 1];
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
  std::size_t i = 0;
  for (; i < out.capacity && buf[i]; ++i) out.text[i] = buf[i];
  out.text[i] = 0;
}

void skip_line(pc::DosFile* f) {
  char buf[kConfigLineRead + 1];
  next_line(buf, sizeof buf, f);
}

// Read `read` as the layout says, and the skip after it.
void perform_read(pc::DosFile* f, int read) {
  const ConfigRead& r = config_read(read);
  read_left = kConfigReadMax;
  switch (r.kind) {
    case ConfigKind::word:
      read_word(f, r.into, read);
      break;
    case ConfigKind::decimal:
      read_number_into(f, 10, r.into, read);
      break;
    case ConfigKind::hexadecimal:
      read_number_into(f, 16, r.into, read);
      break;
    case ConfigKind::whole_line:
      read_line(f, r.into, read);
      break;
  }
  if (r.skips_rest) skip_line(f);
}

// Reads `from` to `to`; false at a read error (the reads after it are not made).
bool perform_reads(pc::DosFile* f, int from, int to) {
  for (int read = from; read <= to; ++read) {
    perform_read(f, read);
    if (pc::dos_ferror(f)) return false;
  }
  return true;
}

// Each read fills one field of the kind it reads.
constexpr bool layout_fits() {
  for (const ConfigRead& r : kConfigLayout) {
    const ConfigField& t = r.into;
    const int targets = (t.text != nullptr) + (t.number != nullptr) + (t.unsigned_number != nullptr) + (t.flag != nullptr);
    const bool text = r.kind == ConfigKind::word || r.kind == ConfigKind::whole_line;
    if (targets != 1 || (t.text != nullptr) != text || (text && t.capacity == 0)) return false;
  }
  return true;
}
static_assert(layout_fits());
static_assert(config_read(kReadDropDir).into.text == port_settings.drop_dir.buf.data());
static_assert(config_read(kReadBbsName).into.text == port_settings.bbs_name.buf.data());
static_assert(config_read(kReadPcboardMode).into.flag == &port_settings.pcboard_mode);
static_assert(config_read(kReadIrq).into.number == &port_settings.irq);
static_assert(config_read(kReadBase).into.unsigned_number == &port_settings.base);
static_assert(config_read(kReadAccessMode).into.number == &callback_settings.access_mode);
static_assert(config_read(kReadPasskey).into.number == &callback_settings.passkey);
static_assert(config_read(kReadDoorPassword).into.text == callback_settings.door_password.buf.data());
static_assert(config_read(kReadMinLevel).into.number == &callback_settings.min_level);
static_assert(config_read(kReadAccessList).into.text == callback_settings.access_list.buf.data());
static_assert(config_read(kReadDialPrefix).into.text == callback_settings.dial_prefix.buf.data());
static_assert(config_read(kReadConnectDelay).into.number == &callback_settings.connect_delay);
static_assert(config_read(kReadLocalArea).into.text == callback_settings.local_area.buf.data());
static_assert(config_read(kReadDialAttempts).into.number == &callback_settings.dial_attempts);

}  // namespace

void trace_config_reads(ConfigTrace* t) { trace = t; }

pc::DosFile* read_port_settings(const char* path) {
  config_path.assign(path);
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  lines_taken = 0;
  if (!f || !perform_reads(f, 1, kPortReads)) {
    // Kept before the close, which may fail in its own way.
    log_file_outcome(Outcome::error, "cannot read the configuration file", path);
    if (f) pc::dos_fclose(f);
    char msg[160];
    std::snprintf(msg, sizeof msg, "\n\nCould Not Read %s\n", path);
    pc::dos_stdout(msg);
    pc::log_text(msg);
    pc::dos_exit(1);
  }
  return f;
}

bool peek_port_settings(const char* path) {
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  if (!f) return false;
  lines_taken = 0;
  const bool read = perform_reads(f, 1, kPortReads);
  pc::dos_fclose(f);
  return read;
}

void read_callback_settings(pc::DosFile* f) {
  if (perform_reads(f, kPortReads + 1, kConfigReads)) return;
  log_file_outcome(Outcome::error, "cannot read the configuration file", config_path.c_str());
  pc::dos_fclose(f);
  char msg[192];
  std::snprintf(msg, sizeof msg, "\r\n\r\nCould Not Read %s\r\n", config_path.c_str());
  local_puts(color_bright_red);
  local_puts(msg);
  door_exit(1);
}
