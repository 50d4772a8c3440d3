#include "term/field.h"

#include <cstring>

#include "core/door_handlers.h"
#include "core/flags.h"
#include "core/records.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "term/more.h"
#include "term/output.h"
#include "term/screen.h"

namespace {

// The work area for a blind field's template and a stripped entry.
char field_scratch[250];

constexpr KeyCode kEnter = 13;
constexpr KeyCode kBackspace = 8;
constexpr int kMaxRefusals = 5;
// Compacted text handed back by `strip`: a field is at most 99 wide.
constexpr std::size_t kStripArea = 100;

// The editor's positions, worked out again at the start of every pass.
std::int16_t field_first;
std::int16_t field_last;
std::int16_t field_current;

bool is_literal(char m) { return is_mask_char(static_cast<unsigned char>(m)) == 0; }

void show(char c) {
  local_putc(c);
  if (!caller_info.local_mode) com_putc(static_cast<unsigned char>(c));
}

// Positions that both the buffer's text and the mask reach.
std::int16_t field_width(const char* buffer, FieldMask mask) {
  std::int16_t w = 0;
  while (w < 0x7FFF && buffer[w] && mask[w]) ++w;
  return w;
}

std::int16_t clamp(std::int16_t v, std::int16_t lo, std::int16_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

int is_mask_char(int c) {
  switch (c) {
    case '#':
    case '9':
    case 'A':
    case 'a':
    case 'X':
    case 'x':
      return c;
    default:
      return 0;
  }
}

int mask_accepts(int ch, int m) {
  if (ch < 0 || ch > 0x7F) return 0;
  const bool digit = ch >= '0' && ch <= '9';
  switch (m) {
    case '9':
      return digit ? 1 : 0;
    case 'A':
    case 'a':
      return ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == ' ' || ch == '\'' ||
              ch == '.' || ch == ':' || ch == ';')
                 ? 1
                 : 0;
    case 'X':
    case 'x':
      return (ch >= 32 && ch <= 126) ? 1 : 0;
    case '#':
      // A number position: digits, a sign, a blank.
      return (digit || ch == ' ' || ch == '+' || ch == '-') ? 1 : 0;
    default:
      return 0;
  }
}

std::int16_t edit_field(char* buffer, FieldMask mask, std::int16_t start_pos) {
  const std::int16_t width = field_width(buffer, mask);
  field_first = -1;
  field_last = -1;
  for (std::int16_t i = 0; i < width; ++i) {
    if (is_literal(mask[i])) continue;
    if (field_first < 0) field_first = i;
    field_last = i;
  }
  // With nothing to edit the cursor stands after the field's literals.
  field_current = field_first >= 0 ? field_first : width;
  if (start_pos != -1) field_current = clamp(start_pos, 0, width);

  for (;;) {
    last_input_time = pc::dos_calendar_seconds();
    KeyCode key = door_handlers.get_key();
    while (key == 0) {
      door_handlers.check_inactivity();
      key = door_handlers.get_key();
    }
    if (key == kKeyStatusPage) {
      set_color(color_bright_white);
    } else if (key == kEnter) {
      return field_current;
    } else if (key == kBackspace) {
      if (field_first < 0 || field_current <= field_first) continue;
      --field_current;
      while (is_literal(mask[field_current])) {
        cursor_back(1, 1);
        --field_current;
      }
      cursor_back(0, 1);
      buffer[field_current] = ' ';
    } else if (field_current <= field_last && key >= 32 && key <= 126 &&
               mask_accepts(key, static_cast<unsigned char>(mask[field_current]))) {
      buffer[field_current] = static_cast<char>(key);
      show(hide_input ? '.' : static_cast<char>(key));
      ++field_current;
      while (field_current < field_last && is_literal(mask[field_current])) {
        show(mask[field_current]);
        ++field_current;
      }
    }
  }
}

std::int16_t edit_until_valid(char* buffer, FieldMask mask, FieldValidator validator,
                              std::int16_t start_pos) {
  int failures = 0;
  std::int16_t pos;
  for (;;) {
    pos = edit_field(buffer, mask, start_pos);
    if (!validator) break;
    const std::int16_t bad = validator(buffer);
    if (bad == 0) break;
    if (++failures >= kMaxRefusals) return -1;
    const std::int16_t width = field_width(buffer, mask);
    const std::int16_t target = clamp(static_cast<std::int16_t>(bad - 1), 0, width);
    if (pos > target) {
      for (std::int16_t i = target; i < pos; ++i) cursor_back(1, 1);
    } else {
      // Further right: step over what the field shows, so that the screen's
      // cursor is where typing resumes.
      for (std::int16_t i = pos; i < target; ++i)
        show(hide_input && !is_literal(mask[i]) && buffer[i] != ' ' ? '.' : buffer[i]);
    }
    start_pos = target;
  }
  new_lines(1);
  return pos;
}

std::int16_t input_field(char* buffer, FieldMask mask, std::uint8_t strip,
                         FieldValidator validator, std::uint8_t letters_only) {
  set_color(color_bright_white);
  std::int16_t start_pos = -1;
  FieldMask templ = mask;
  if (mask) {
    set_cursor_visible(0);
    std::int16_t shown = 0;
    for (; buffer[shown] && mask[shown] && shown < 0x7FFF; ++shown) {
      if (is_literal(mask[shown])) buffer[shown] = mask[shown];
      show(buffer[shown]);
    }
    // Back over exactly what was shown: the field's first column.
    if (shown > 0) cursor_back(1, shown);
    set_cursor_visible(1);
  } else {
    std::size_t n = 0;
    while (n + 1 < sizeof field_scratch && buffer[n]) ++n;
    std::memset(field_scratch, letters_only ? 'A' : 'X', n);
    field_scratch[n] = 0;
    templ = field_scratch;
    if (buffer[0] != ' ') {
      std::int16_t end = 0;  // just after the last character that is not a space
      for (std::size_t i = 0; i < n; ++i)
        if (buffer[i] != ' ') end = static_cast<std::int16_t>(i + 1);
      start_pos = end == static_cast<std::int16_t>(n) ? static_cast<std::int16_t>(n - 1) : end;
      if (start_pos <= 0) start_pos = 1;
    }
  }

  for (std::int16_t i = 0; templ[i] && buffer[i] && is_literal(templ[i]); ++i) show(buffer[i]);

  const std::int16_t result = edit_until_valid(buffer, templ, validator, start_pos);

  if (strip) {
    if (mask) {
      std::memset(field_scratch, 0, kStripArea);
      std::size_t n = 0;
      for (std::size_t i = 0; mask[i] && buffer[i] && n + 1 < sizeof field_scratch; ++i)
        if (!is_literal(mask[i])) field_scratch[n++] = buffer[i];
      field_scratch[n] = 0;
      std::memcpy(buffer, field_scratch, n + 1);
    }
    trim_right(buffer);
  }
  return result;
}
