#include "sim/vt_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// A screen read between every step shows what one read only at the end
// shows: the rows it keeps are taken again whenever they change, by a
// scroll, a resize or the alternate screen as much as by a write.
TEST(VtScreen, ReadingBetweenStepsChangesNothing) {
  struct Step {
    std::string bytes;
    int rows = 0, cols = 0;  // a resize first, when set
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string row0;  // the first row at the end
    bool alternate;
  };
  const Case cases[] = {
      {"a scroll", {{lines(1, 10)}, {lines(11, 30)}}, "line 7", false},
      {"erased in place", {{"abcdef"}, {"\x1b[1;3H\x1b[K"}}, "ab", false},
      {"into the alternate screen", {{"main"}, {"\x1b[?1049h\x1b[Halt"}}, "alt", true},
      {"and out of it", {{"main"}, {"\x1b[?1049h\x1b[Halt"}, {"\x1b[?1049l"}}, "main", false},
      {"a smaller window", {{lines(1, 5)}, {"", 3, 40}}, "line 4", false},
      {"a larger window", {{"top"}, {"", 40, 100}, {"\x1b[40;1Hbottom"}}, "top", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::VtScreen read(25, 80), fresh(25, 80);
    for (const Step& s : c.steps) {
      for (sim::VtScreen* v : {&read, &fresh}) {
        if (s.rows) v->resize(s.rows, s.cols);
        v->feed(s.bytes);
      }
      (void)read.text();
      (void)read.row(0);
    }
    EXPECT_EQ(read.text(), fresh.text());
    for (int r = 0; r < fresh.rows(); ++r) EXPECT_EQ(read.row(r), fresh.row(r)) << r;
    EXPECT_EQ(fresh.row(0), c.row0) << fresh.text();
    EXPECT_EQ(fresh.on_alternate_screen(), c.alternate);
  }
}

TEST(VtScreen, RowsOutsideTheScreenAreEmpty) {
  sim::VtScreen v(3, 10);
  v.feed("one\r\ntwo\r\nthree");
  EXPECT_EQ(v.row(-1), "");
  EXPECT_EQ(v.row(3), "");
  EXPECT_EQ(v.find_row("three"), 2);
  EXPECT_EQ(v.find_row("four"), -1);
  EXPECT_EQ(v.cell(5, 0).text, " ");
}

// Without an alternate screen (a BBS caller's terminal), asking for one
// leaves the text where it is.
TEST(VtScreen, NoAlternateScreenUnlessAsked) {
  sim::VtScreen v(25, 80, false);
  v.feed("main\x1b[?1049h");
  EXPECT_FALSE(v.on_alternate_screen());
  EXPECT_EQ(v.row(0), "main");
}

}  // namespace
