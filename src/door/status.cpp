#include "door/status.h"

#include <cstdio>

#include "core/fixed_text.h"
#include "door/dropfile.h"
#include "pc/pc.h"
#include "term/output.h"
#include "term/screen.h"

FixedText<5> start_time_text;
// A count, not a plain flag: each drawer raises it before touching the rows and lowers it at the
// end.
std::uint8_t status_drawing;
// The clock is redrawn only while this is set, since the other pages have none.
std::uint8_t caller_page_shown;
pc::Isr saved_video_vector;

namespace {

// Raised while the guard scrolls the text area itself: its own calls pass.
std::uint8_t guard_depth;

FixedText<5> clock_text;
std::int32_t last_clock_update;
std::uint8_t clock_first_call = 1;

constexpr std::uint8_t kStatusAttr = 0x70;
// Must match the caller page's layout: with a node of one or two digits, 2 + 1 + 7 + 1 + 35 + 21 +
// 5 + 2 = 74 cells come before the clock.
constexpr std::uint8_t kClockColumn = 74;

const char kStatusColor[] = "\x1b[0;30;47m";
const char kBlinkColor[] = "\x1b[30;47;5m";

void read_clock(FixedText<5>& out) {
  const pc::DosTime t = pc::dos_get_time();
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  out.assign(hms, 5);
}

// A status line to standard output, held to 79 columns: the 80th character
// would move the cursor on and scroll the whole screen. Escape sequences take
// no column; a line end starts the count again.
void write_status_text(const char* text) {
  char out[320];
  std::size_t n = 0;
  int column = 0;
  bool in_sequence = false;
  for (const char* p = text; *p && n + 1 < sizeof out; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (in_sequence) {
      // The m in ESC [0;30;47m ends the sequence; the [ lies in the same range but opens it, so
      // the test leaves it out.
      if (c >= 0x40 && c <= 0x7E && c != '[') in_sequence = false;
    } else if (c == 0x1B) {
      in_sequence = true;
    } else if (c == '\n') {
      column = 0;
    } else if (column >= 79) {
      // Text past the limit is dropped but the loop goes on, so a later colour sequence still gets
      // through.
      continue;
    } else {
      ++column;
    }
    out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
  pc::dos_stdout(out);
}

void write_caller_page() {
  const CallerInfo& ci = caller_info;
  char line[320];
  if (ci.local_mode) {
    // The clock is written in pieces so that only its colon blinks; the minutes return to the
    // plain status colour.
    std::snprintf(line, sizeof line, "%s%2d (%-5s) %-35s                     %s  %c%c%s%c%s%c%c\n",
                  kStatusColor, ci.node, "Local", ci.user_name.c_str(), start_time_text.c_str(),
                  clock_text[0], clock_text[1], kBlinkColor, ':', kStatusColor, clock_text[3],
                  clock_text[4]);
  } else {
    std::snprintf(line, sizeof line, "%s%2d (%5u) %-35s                     %s  %c%c%s%c%s%c%c\n",
                  kStatusColor, ci.node, static_cast<unsigned>(ci.baud_rate), ci.user_name.c_str(),
                  start_time_text.c_str(), clock_text[0], clock_text[1], kBlinkColor, ':',
                  kStatusColor, clock_text[3], clock_text[4]);
  }
  write_status_text(line);
  std::snprintf(line, sizeof line,
                " %s  TO = %4ld    Level = %3d    U = %4ld    D = %4ld        [End]=Keys",
                ci.last_call_date.c_str(), static_cast<long>(ci.times_on), ci.security_level,
                static_cast<long>(ci.uploads), static_cast<long>(ci.downloads));
  write_status_text(line);
}

void write_key_help() {
  char line[320];
  std::snprintf(line, sizeof line,
                "%s            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat\n",
                kStatusColor);
  write_status_text(line);
  std::snprintf(line, sizeof line,
                "%s          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time",
                kStatusColor);
  write_status_text(line);
}

void write_user_details() {
  const CallerInfo& ci = caller_info;
  char line[320];
  std::snprintf(line, sizeof line, "%s %-29s   Home : %-13s   Bus : %-13s\n", kStatusColor,
                ci.location.c_str(), ci.home_phone.c_str(), ci.work_phone.c_str());
  write_status_text(line);
  // The caller's password is never shown, not even its length.
  std::snprintf(line, sizeof line, " Pwrd : %-12s     Subscription : %s       Page : %d",
                "************", ci.expiration_date.c_str(), ci.page_length);
  write_status_text(line);
}

}  // namespace

void draw_status(int page) {
  // Page 3, or any other number not listed, leaves the screen alone.
  if (page != 0 && page != 1 && page != 2 && page != 4) return;
  read_clock(clock_text);
  ++status_drawing;
  const std::uint16_t cursor = read_cursor();
  set_cursor_visible(0);
  // Page 1 writes over a caller page already shown without clearing it first; page 0 always
  // clears.
  if (!(page == 1 && caller_page_shown))
    clear_window(0, kStatusAttr, pc::Regs::hl(kStatusRow, 0), pc::Regs::hl(24, 79));
  set_cursor(kStatusRow, 0);
  if (page == 0 || page == 1) {
    write_caller_page();
    caller_page_shown = 1;
  } else if (page == 2) {
    write_key_help();
    caller_page_shown = 0;
  } else {
    write_user_details();
    caller_page_shown = 0;
  }
  set_cursor_visible(1);
  set_cursor(cursor);
  --status_drawing;
  // The page's black on white would otherwise colour the local text that follows.
  local_puts(color_bright_yellow);
}

void update_status_clock() {
  const std::int32_t now = pc::dos_calendar_seconds();
  // The first call only starts the minute, as there is no earlier time to measure from.
  if (clock_first_call) {
    last_clock_update = now;
    clock_first_call = 0;
    return;
  }
  // The last update time is left alone here, so if a minute has gone by when the caller page
  // returns, the next call redraws at once.
  if (!caller_page_shown) return;
  const std::int32_t since = now - last_clock_update;
  if (since < 60) return;
  last_clock_update = now;
  read_clock(clock_text);

  ++status_drawing;
  const std::uint16_t cursor = read_cursor();
  set_cursor_visible(0);
  set_cursor(kStatusRow, kClockColumn);
  for (int i = 0; i < 5; ++i) {
    // Character only: the cells keep their attributes, so the colon blinks on.
    pc::Regs r;
    r.ax = pc::Regs::hl(kWriteChar, static_cast<std::uint8_t>(clock_text[static_cast<std::size_t>(i)]));
    r.bx = 0;
    r.cx = 1;
    video_call(r);
    // Writing a character this way does not move the cursor, so it is stepped on by hand, through
    // columns 75 to 79.
    set_cursor(kStatusRow, static_cast<std::uint8_t>(kClockColumn + 1 + i));
  }
  set_cursor(cursor);
  set_cursor_visible(1);
  --status_drawing;
}

std::int32_t next_clock_write() {
  if (clock_first_call) return last_clock_update;  // the next call only looks
  if (!caller_page_shown) return pc::kNoDeadline;
  return last_clock_update > pc::kNoDeadline - 60 ? pc::kNoDeadline : last_clock_update + 60;
}

// Bends every cursor move, scroll and line feed that would reach the status
// rows back into rows 0 to 22, then passes the call on.
void video_guard(pc::Regs& r) {
  if (!saved_video_vector) return;
  if (guard_depth || status_drawing) {
    saved_video_vector(r);
    return;
  }
  switch (r.ah()) {
    case kSetCursor:
      // A move to row 23 or 24 scrolls the text area and lands on its last line instead.
      if (r.dh() >= kStatusRow) {
        ++guard_depth;
        scroll_text_area();
        --guard_depth;
        r.dx = kTextAreaLastLine;
      }
      break;
    case kScrollUp:
      // Cuts the bottom right corner back to the text area, so a whole-screen scroll leaves the
      // status rows still.
      if (r.dh() >= kStatusRow) r.dx = kTextAreaBottomRight;
      break;
    case kTeletype:
      if (r.al() == 10) {
        pc::Regs q;
        q.ax = pc::Regs::hl(kReadCursor, 0);
        q.bx = 0;
        saved_video_vector(q);
        // A line feed from a row above the last cannot reach the status rows and passes unchanged.
        if (q.dh() == kLastTextRow) {
          // The line feed itself becomes a harmless cursor read.
          r.ax = pc::Regs::hl(kReadCursor, 0);
          r.bx = 0;
          ++guard_depth;
          scroll_text_area();
          --guard_depth;
          r.dx = kTextAreaLastLine;
        }
      }
      break;
    default:
      break;
  }
  saved_video_vector(r);
}
