/*
 * Checks the two status rows at the bottom of the screen, 23 and 24, and the guard on BIOS video
 * calls that keeps ordinary output in rows 0 to 22. door_start draws the caller page, and
 * draw_status changes to another page and keeps caller_page_shown in step, which the clock depends
 * on. Screen contents in mid-run are sampled inside the lambda with harness::record, while t.row,
 * t.attr and the cursor fields give the screen at the end. Time is virtual and starts at 14:00,
 * plus r.opt.second where a test sets it.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/keys.h"
#include "door/status.h"
#include "door_fixture.h"
#include "pc/pc.h"
#include "pc/video.h"
#include "term/output.h"

namespace door_test {
namespace {

// s must not be longer than n: the subtraction is unsigned and would wrap round to a huge count.
std::string pad(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }

// rate must be five characters wide, hence " 2400" with a leading space. The columns then add up:
// 4 + 5 + 2 for the rate part, 35 for the name and 21 blanks put start at column 67, and 5 + 2
// more put the clock at column 74.
std::string caller_row23(const std::string& rate, const std::string& start, const std::string& clock) {
  return " 3 (" + rate + ") " + pad("JOHN Q PUBLIC", 35) + std::string(21, ' ') + start + "  " + clock;
}

const std::string kCallerRow24 =
    " 03/14/88  TO =  123    Level =  50    U =    5    D =    7        [End]=Keys";

std::int32_t seconds_in() { return pc::dos_calendar_seconds() - start_time; }

void record_row(Child& c, const char* key, int row) {
  harness::record(key, c.m().video().row_text(row));
}

// Reads the five cells of hh:mm, columns 74 to 78, straight from video memory, so the clock can be
// sampled while the door is still running.
std::string clock_cells(Child& c) {
  std::string s;
  for (int col = 74; col < 79; ++col) s += static_cast<char>(c.m().video().cell(23, col).ch);
  return s;
}

TEST(StatusLine, CallerPage) {
  struct Case {
    const char* label;
    bool local;
    const char* rate_line;
    std::string rate;
  } cases[] = {
      {"remote", false, "2400", " 2400"},
      {"remote at 38400", false, "38400", "38400"},
      {"local", true, "2400", "Local"},
  };
  for (const auto& k : cases) {
    DoorRun r;
    r.drop.set(2, k.rate_line);
    if (k.local) r.drop.local();
    const auto t = run(r, [](Child&) { door_start(); });
    ASSERT_TRUE(t.returned) << k.label << ": " << t.failure;
    EXPECT_EQ(t.row(23), caller_row23(k.rate, "14:00", "14:00")) << k.label;
    EXPECT_EQ(t.row(24), kCallerRow24) << k.label;
    // 0x70 is black on light grey. Column 79 is checked as well because the bar has to reach the
    // edge although the text stops at column 78. The colon at 76 has the blink bit added: 0x70 +
    // 0x80 = 0xF0.
    for (int col : {0, 45, 74, 75, 77, 78, 79}) EXPECT_EQ(t.attr(23, col), 0x70) << k.label << col;
    EXPECT_EQ(t.attr(23, 76), 0xF0) << k.label;  // the blinking colon
    EXPECT_EQ(t.attr(24, 0), 0x70) << k.label;
    EXPECT_EQ(t.attr(24, 79), 0x70) << k.label;
    EXPECT_EQ(t.cursor_row, 0) << k.label;
    EXPECT_EQ(t.cursor_col, 0) << k.label;
  }
}

TEST(StatusLine, OtherPages) {
  // In the PC character set the bytes 0x18 and 0x19 show as up and down arrows, so they must reach
  // the screen as characters and not as control codes.
  struct Case {
    int page;
    std::string row23, row24;
  } cases[] = {
      {2, "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat",
       "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time"},
      {4,
       " " + pad("Springfield, IL", 29) + "   Home : " + pad("217-555-1212", 13) +
           "   Bus : 217-555-3434",
       " Pwrd : ************     Subscription : 12/31/99       Page : 24"},
  };
  for (const auto& k : cases) {
    DoorRun r;
    const auto t = run(r, [&](Child&) {
      door_start();
      draw_status(k.page);
      harness::record("caller_page_shown", caller_page_shown);
    });
    ASSERT_TRUE(t.returned) << k.page << ": " << t.failure;
    EXPECT_EQ(t.row(23), k.row23) << k.page;
    EXPECT_EQ(t.row(24), k.row24) << k.page;
    EXPECT_EQ(t.attr(23, 0), 0x70);
    EXPECT_EQ(t.attr(24, 79), 0x70);
    EXPECT_EQ(t.value("caller_page_shown"), 0);
    // The password is shown as asterisks, so the word itself must not turn up anywhere in the
    // local text.
    EXPECT_EQ(t.local_text().find("SECRET"), std::string::npos);
  }
}

// Uncut, row 23 would need 1 + 29 + 10 + 40 + 9 + 40 = 129 columns. It has to stop at 79, because
// text running past the end of the bottom rows would scroll the screen and push "top line" off row
// 0.
TEST(StatusLine, LongFieldsNeverScrollTheScreen) {
  DoorRun r;
  const std::string phone(40, '5');
  r.drop.set(12, phone).set(13, phone).set(25, std::string(16, '9'));
  const auto t = run(r, [](Child&) {
    door_start();
    local_puts("top line");
    draw_status(4);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.row(0), "top line");
  EXPECT_EQ(t.row(23).size(), 79u);
  EXPECT_EQ(t.row(23).substr(0, 20), " Springfield, IL    ");
  EXPECT_NE(t.row(24).find("Subscription : 9999999999999999"), std::string::npos) << t.row(24);
}

TEST(StatusLine, PageOneOverwritesOnlyTheCallerPage) {
  // A mark in the one cell the caller page leaves alone shows whether the rows
  // were blanked first.
  auto mark = [] {
    // While status_drawing is nonzero the video guard lets calls reach the status rows. Without it
    // the cursor move below would be bent to row 22 and the mark would land in the text area. The
    // count goes back down at the end so that the guard works again.
    ++status_drawing;
    pc::Regs r;
    r.ax = 0x0200;
    // The high byte is the row and the low byte the column: 0x17 is 23 and 0x4F is 79.
    r.dx = 0x174F;
    pc::int86(0x10, r);
    r.ax = 0x0A00 | 'Z';
    r.cx = 1;
    pc::int86(0x10, r);
    --status_drawing;
  };
  // Page 0 doesn't exist, so the first case keeps the caller page from door_start. Page 1 drawn
  // over itself writes columns 0 to 78 and spares the Z, which avoids blanking the rows first.
  // Coming from the key help the rows are blanked, and the Z goes with them.
  struct Case {
    const char* label;
    int first_page;
    char left;
  } cases[] = {{"caller page shown", 0, 'Z'}, {"key help shown", 2, ' '}};
  for (const auto& k : cases) {
    DoorRun r;
    const auto t = run(r, [&](Child& c) {
      door_start();
      draw_status(k.first_page);
      mark();
      draw_status(1);
      harness::record("left", c.m().video().cell(23, 79).ch);
      harness::record("shown", caller_page_shown);
    });
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("left"), k.left) << k.label;
    EXPECT_EQ(t.value("shown"), 1) << k.label;
    EXPECT_EQ(t.row(23).substr(0, 79), caller_row23(" 2400", "14:00", "14:00")) << k.label;
  }
}

// Starting from page 2 rather than the caller page shows that a bad number also leaves
// caller_page_shown at 0.
TEST(StatusLine, UnknownPageChangesNothing) {
  DoorRun r;
  const auto t = run(r, [](Child& c) {
    door_start();
    draw_status(2);
    const auto before = c.m().video().cells();
    draw_status(3);
    draw_status(-1);
    harness::record("same", c.m().video().cells() == before);
    harness::record("shown", caller_page_shown);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("same"), 1);
  EXPECT_EQ(t.value("shown"), 0);
}

// Drawing restores the cursor's place and shape but not the text colour. The cyan 0x0B of "abc" is
// lost, and 'd' comes out in yellow, 0x0E, so code that wants another colour after draw_status
// must set it again.
TEST(StatusLine, DrawingPutsTheCursorBackAndTheColourToYellow) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    local_puts("\x1b[0;1;36mabc");
    draw_status(4);
    harness::record("row", c.m().video().cursor_row());
    harness::record("col", c.m().video().cursor_col());
    harness::record("shape", c.m().video().cursor_shape());
    local_putc('d');
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("row"), 0);
  EXPECT_EQ(t.value("col"), 3);
  EXPECT_EQ(t.value("shape"), 0x0607);
  EXPECT_EQ(t.row(0), "abcd");
  EXPECT_EQ(t.attr(0, 0), 0x0B);
  EXPECT_EQ(t.attr(0, 3), 0x0E);
}

// get_key is what keeps the clock going here. A minute is counted from the last write and not from
// the change of the hour's minute: at 45 s it is 14:01:15 and the row still says 14:00, and at 61
// s, 14:01:31, it moves to 14:01.
TEST(StatusClock, MovesOnAMinuteAfterItsLastWriteOnTheCallerPageOnly) {
  DoorRun r;
  r.opt.second = 30;  // 14:00:30
  const auto t = run(r, [](Child& c) {
    door_start();
    while (seconds_in() < 45) get_key();  // 14:01:15, but not a minute since the first call
    harness::record("at45", clock_cells(c));
    while (seconds_in() < 59) get_key();
    harness::record("at59", clock_cells(c));
    while (seconds_in() < 61) get_key();
    harness::record("at61", clock_cells(c));
    harness::record("colon_attr", c.m().video().cell(23, 76).attr);
    harness::record("digit_attr", c.m().video().cell(23, 77).attr);
    record_row(c, "row23_at61", 23);
    c.key(0x4F, 0);  // End: the key help
    get_key();
    while (seconds_in() < 200) get_key();
    // More than two minutes have passed under the key help. A clock written without regard to the
    // page would have left digits in this row.
    record_row(c, "help_at200", 23);
    c.key(0x47, 0);  // Home: the caller page again, with the time of now
    get_key();
    harness::record("home", clock_cells(c));
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.values.at("at45"), "14:00");
  EXPECT_EQ(t.values.at("at59"), "14:00");
  EXPECT_EQ(t.values.at("at61"), "14:01");
  EXPECT_EQ(t.value("colon_attr"), 0xF0);
  EXPECT_EQ(t.value("digit_attr"), 0x70);
  EXPECT_EQ(t.values.at("row23_at61"), caller_row23(" 2400", "14:00", "14:01"));
  EXPECT_EQ(t.values.at("help_at200"),
            "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat");
  // 14:00:30 plus 200 s is 14:03:50, so drawing the caller page takes the time afresh instead of
  // the last one shown.
  EXPECT_EQ(t.values.at("home"), "14:03");
}

// idle lets time pass without touching the clock, so update_status_clock runs just three times.
// The first call, at 20 s, starts the minute and writes nothing, although 14:01 has come.
TEST(StatusClock, FirstCallOnlyNotesTheTime) {
  DoorRun r;
  r.opt.second = 50;  // 14:00:50
  const auto t = run(r, [](Child& c) {
    door_start();
    while (c.now() < 20 * kSec) c.m().idle();
    update_status_clock();  // 14:01:10
    harness::record("first", clock_cells(c));
    while (c.now() < 79 * kSec) c.m().idle();
    // 79 - 20 = 59 s since the first call, one short of a minute. The next call, at 61 s, writes
    // the time.
    update_status_clock();
    harness::record("at79", clock_cells(c));
    while (c.now() < 81 * kSec) c.m().idle();
    update_status_clock();  // 14:02:11
    harness::record("at81", clock_cells(c));
    // The clock is written at row 23, so the cursor has to be put back afterwards or the door's
    // next text would start there.
    harness::record("row", c.m().video().cursor_row());
    harness::record("col", c.m().video().cursor_col());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.values.at("first"), "14:00");
  EXPECT_EQ(t.values.at("at79"), "14:00");
  EXPECT_EQ(t.values.at("at81"), "14:02");
  EXPECT_EQ(t.value("row"), 0);
  EXPECT_EQ(t.value("col"), 0);
}

// The 22 line feeds bring L22 to row 22 without scrolling. One more would carry the cursor into
// the status rows, so the guard scrolls rows 0 to 22 instead: L0 is lost, L22 moves up to row 21
// and row 22 is blank in 0x07.
TEST(VideoGuard, LineFeedOnTheLastTextRowScrollsTheTextAreaOnly) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    for (int i = 0; i < 22; ++i) local_puts(("L" + std::to_string(i) + "\r\n").c_str());
    local_puts("L22");
    record_row(c, "row23_before", 23);
    record_row(c, "row24_before", 24);
    local_puts("\r\n");
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.row(0), "L1");
  EXPECT_EQ(t.row(21), "L22");
  EXPECT_EQ(t.row(22), "");
  EXPECT_EQ(t.attr(22, 0), 0x07);
  EXPECT_EQ(t.attr(22, 79), 0x07);
  EXPECT_EQ(t.row(23), t.values.at("row23_before"));
  EXPECT_EQ(t.row(24), t.values.at("row24_before"));
  EXPECT_EQ(t.cursor_row, 22);
  EXPECT_EQ(t.cursor_col, 0);
}

// A cursor move into row 23 or 24 is treated as running off the text area: it scrolls by one line
// and puts the cursor at the start of row 22, whatever column was asked for. A scroll window that
// reaches row 24 is cut off at row 22, and the cursor stays where it was.
TEST(VideoGuard, BendsMovesAndScrollsAwayFromTheStatusRows) {
  struct Case {
    const char* label;
    std::uint16_t ax, bx, cx, dx;
    int cursor_row, cursor_col;
  } cases[] = {
      {"cursor to row 24, column 10", 0x0200, 0, 0, 0x180A, 22, 0},
      {"cursor to row 23, column 0", 0x0200, 0, 0, 0x1700, 22, 0},
      {"whole-screen scroll", 0x0601, 0x0700, 0x0000, 0x184F, 5, 2},
  };
  for (const auto& k : cases) {
    DoorRun r;
    r.drop.local();
    const auto t = run(r, [&](Child& c) {
      door_start();
      local_puts("zero\r\none\r\n\r\n\r\n\r\nab");
      record_row(c, "row23_before", 23);
      record_row(c, "row24_before", 24);
      pc::Regs regs;
      regs.ax = k.ax;
      regs.bx = k.bx;
      regs.cx = k.cx;
      regs.dx = k.dx;
      pc::int86(0x10, regs);
    });
    ASSERT_TRUE(t.returned) << k.label << ": " << t.failure;
    // The text put "zero" on row 0, "one" on row 1 and "ab" on row 5. After exactly one scroll
    // these are gone, row 0 and row 4.
    EXPECT_EQ(t.row(0), "one") << k.label;
    EXPECT_EQ(t.row(4), "ab") << k.label;
    EXPECT_EQ(t.row(23), t.values.at("row23_before")) << k.label;
    EXPECT_EQ(t.row(24), t.values.at("row24_before")) << k.label;
    EXPECT_EQ(t.attr(23, 0), 0x70) << k.label;
    EXPECT_EQ(t.cursor_row, k.cursor_row) << k.label;
    EXPECT_EQ(t.cursor_col, k.cursor_col) << k.label;
  }
}

TEST(VideoGuard, LeavesOtherCallsAlone) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    local_puts("abc\n");  // a line feed away from row 22 keeps its column
    harness::record("row", c.m().video().cursor_row());
    harness::record("col", c.m().video().cursor_col());
    // The escape sequence counts from 1, so 23;5 means row 22, column 4. That is the last row the
    // guard must let through unchanged.
    local_puts("\x1b[23;5H");  // row 22 itself is text area
    harness::record("row2", c.m().video().cursor_row());
    harness::record("col2", c.m().video().cursor_col());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("row"), 1);
  EXPECT_EQ(t.value("col"), 3);
  EXPECT_EQ(t.value("row2"), 22);
  EXPECT_EQ(t.value("col2"), 4);
  EXPECT_EQ(t.row(0), "abc");
}

TEST(Cursor, ShapesByVideoMode) {
  for (bool mono : {false, true}) {
    DoorRun r;
    r.drop.local();
    r.opt.monochrome = mono;
    const auto t = run(r, [](Child& c) {
      door_start();
      harness::record("hidden_ret", set_cursor_visible(0));
      harness::record("hidden", c.m().video().cursor_shape());
      harness::record("shown_ret", set_cursor_visible(1));
      harness::record("shown", c.m().video().cursor_shape());
    });
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("hidden"), 0x2000);
    EXPECT_EQ(t.value("shown"), mono ? 0x0C0D : 0x0607);
    EXPECT_EQ(t.value("hidden_ret"), 1);
    EXPECT_EQ(t.value("shown_ret"), 1);
  }
}

// Clearing also takes the cursor home to 0,0, so the next text starts at the top.
TEST(TextArea, ClearLeavesTheStatusRows) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child&) {
    door_start();
    local_puts("text\r\nmore");
    clear_text_area();
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.row(0), "");
  EXPECT_EQ(t.row(1), "");
  EXPECT_EQ(t.attr(0, 0), 0x07);
  EXPECT_EQ(t.row(23), caller_row23("Local", "14:00", "14:00"));
  EXPECT_EQ(t.cursor_row, 0);
  EXPECT_EQ(t.cursor_col, 0);
}

}  // namespace
}  // namespace door_test
