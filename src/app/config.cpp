#include "app/config.h"

#include <cstdio>

#include "app/access.h"
#include "app/banner.h"
#include "door/door.h"

PortSettings port_settings;
CallbackSettings callback_settings;

namespace {

// The config is read with the reads of the C library's formatted input: words,
// decimal and hexadecimal numbers, whole lines of at most 98 characters.
constexpr int kLineRead = 98;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int skip_blanks(pc::DosFile* f) {
  int c;
  do c = pc::dos_fgetc(f);
  while (c >= 0 && is_blank(c));
  return c;
}

// A word, cut to the field; the rest of a longer word is passed over.
template <std::size_t N>
void read_word(pc::DosFile* f, FixedText<N>& out) {
  int c = skip_blanks(f);
  if (c < 0) return;
  std::size_t n = 0;
  while (c >= 0 && !is_blank(c)) {
    if (n < N) out[n++] = static_cast<char>(c);
    c = pc::dos_fgetc(f);
  }
  out[n] = 0;
  if (c >= 0) pc::dos_ungetc(c, f);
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
bool read_number(pc::DosFile* f, int base, long& value) {
  int c = skip_blanks(f);
  if (c < 0) return false;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = pc::dos_fgetc(f);
  }
  if (base == 16 && c == '0') {
    const int x = pc::dos_fgetc(f);
    if (x == 'x' || x == 'X') {
      c = pc::dos_fgetc(f);
      if (digit_value(c, 16) < 0) {  // "0x" alone is the number 0
        if (c >= 0) pc::dos_ungetc(c, f);
        value = 0;
        return true;
      }
    } else {
      if (x >= 0) pc::dos_ungetc(x, f);
    }
  }
  if (digit_value(c, base) < 0) {
    if (c >= 0) pc::dos_ungetc(c, f);
    return false;
  }
  unsigned long v = 0;
  for (; digit_value(c, base) >= 0; c = pc::dos_fgetc(f))
    v = (v * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(c, base))) & 0xFFFFFFFFul;
  if (c >= 0) pc::dos_ungetc(c, f);
  value = negative ? -static_cast<long>(v & 0xFFFF) : static_cast<long>(v & 0xFFFF);
  return true;
}

void read_int16(pc::DosFile* f, std::int16_t& field, int base = 10) {
  long v;
  if (read_number(f, base, v)) field = static_cast<std::int16_t>(v);
}

// A whole line without its line end. A last line with no line end keeps all
// its characters.
template <std::size_t N>
void read_line(pc::DosFile* f, FixedText<N>& out) {
  char buf[kLineRead + 1];
  if (!pc::dos_fgets(buf, sizeof buf, f)) return;
  std::size_t n = 0;
  while (buf[n]) ++n;
  if (n > 0 && buf[n - 1] == '\n') buf[--n] = 0;
  out.assign(buf);
}

void skip_line(pc::DosFile* f) {
  char buf[kLineRead + 1];
  pc::dos_fgets(buf, sizeof buf, f);
}

}  // namespace

pc::DosFile* read_port_settings(const char* path) {
  pc::DosFile* f = pc::dos_fopen(path, "rt");
  if (!f) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "\n\nCould Not Read %s\n", path);
    pc::dos_stdout(msg);
    pc::dos_exit(1);
  }
  read_word(f, port_settings.drop_dir);
  skip_line(f);
  read_line(f, port_settings.bbs_name);
  std::int16_t pcboard = 0;
  read_int16(f, pcboard);
  port_settings.pcboard_mode = pcboard != 0;
  skip_line(f);
  read_int16(f, port_settings.irq);
  skip_line(f);
  std::int16_t base = static_cast<std::int16_t>(port_settings.base);
  read_int16(f, base, 16);
  port_settings.base = static_cast<std::uint16_t>(base);
  skip_line(f);
  return f;
}

void read_callback_settings(pc::DosFile* f) {
  CallbackSettings& c = callback_settings;
  read_int16(f, c.access_mode);
  read_int16(f, c.passkey);
  skip_line(f);
  read_line(f, c.door_password);
  read_int16(f, c.min_level);
  skip_line(f);
  read_word(f, c.access_list);
  read_word(f, c.dial_prefix);
  read_int16(f, c.connect_delay);
  read_word(f, c.local_area);
  read_int16(f, c.dial_attempts);
}

void ringbak_main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "RINGBAK.CNF";
  pc::DosFile* f = read_port_settings(path);
  door_start();
  read_callback_settings(f);
  pc::dos_fclose(f);
  access_check();
  program_exit(0);
}
