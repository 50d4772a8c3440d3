// The program on terminals of the sizes sysops have, rendered as the
// terminal shows them: the status rows on the terminal's bottom rows, a
// resize while the door waits, and the last screen still there after the
// end. Each run is in-process on the virtual clock; what the terminal got is
// replayed here up to the moments the run marked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/program.h"
#include "sim/vt_screen.h"

namespace {

using sim::VtScreen;

bool starts(const std::string& row, const std::string& with) { return row.rfind(with, 0) == 0; }

// A run of the door on the example BBS in local mode, on a terminal of
// rows x cols whose shell has just echoed the command line. `script` says
// what the sysop does; "at:NAME" values it records are offsets into what the
// terminal got.
struct Session {
  std::string output;
  std::map<std::string, std::size_t> at;
  harness::Transcript t;
  // What the terminal got up to the mark `name` (all of it for "").
  std::string upto(const std::string& name) const {
    if (name.empty()) return output;
    const auto it = at.find(name);
    return it == at.end() ? output : output.substr(0, it->second);
  }
  bool marked(const std::string& name) const { return at.count(name) > 0; }
};

using Script = std::function<void(harness::World&, harness::Console&)>;

Session run(int rows, int cols, const Script& script) {
  Session r;
  harness::Options opt;
  r.t = harness::run(opt, [&](harness::World& w) {
    if (::chdir(RINGBAK_SOURCE_DIR "/examples/bbs") != 0) return;
    auto* con = new harness::Console(w.machine, rows, cols);
    const char line[] = "$ ringbak RINGBAK.CNF\r\n";
    if (::write(1, line, sizeof line - 1) < 0) return;
    script(w, *con);
    w.at_end.push_back([con] {
      con->read();
      harness::record("output", con->output());
    });
  }, [](harness::World& w) {
    harness::run_program(w, {"--drive", "C=.", "--log=none", "RINGBAK.CNF"});
  });
  if (r.t.values.count("output")) r.output = r.t.values.at("output");
  for (const auto& [k, v] : r.t.values)
    if (k.rfind("at:", 0) == 0) r.at[k.substr(3)] = std::stoul(v);
  return r;
}

// Records where the terminal's stream is now, as the mark `name`.
void mark(harness::Console& con, const std::string& name) {
  harness::record("at:" + name, static_cast<long long>(con.output().size()));
}

TEST(ScreenSize, StatusRowsOnTheBottomAndTheLastScreenAfterTheEnd) {
  struct Case {
    int rows, cols;
  } cases[] = {{24, 80}, {40, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    const Session r = run(c.rows, c.cols, [c](harness::World& w, harness::Console& con) {
      w.script->when([&con, c] {
        VtScreen& vt = con.screen();
        return vt.find_row("(Y/n)") >= 0 && starts(vt.row(c.rows - 1), " 12/20/26");
      }).run([&con] {
        mark(con, "asked");
        con.type("n\r");
      });
    });
    VtScreen vt(c.rows, c.cols);
    vt.feed(r.upto("asked"));
    ASSERT_TRUE(r.marked("asked")) << vt.text();
    EXPECT_TRUE(vt.on_alternate_screen());
    EXPECT_TRUE(starts(vt.row(c.rows - 2), " 1 (Local) JOHN Q PUBLIC")) << vt.text();
    // The question is where the 80x25 screen's row 14 falls.
    EXPECT_EQ(vt.find_row("Do you wish to be called back?"), 14 + c.rows - 25) << vt.text();

    vt.feed(r.output.substr(r.at.at("asked")));
    ASSERT_TRUE(r.t.exited) << r.t.failure;
    EXPECT_EQ(r.t.status, 0);
    EXPECT_FALSE(vt.on_alternate_screen());
    // The shell's line, then the door's last text area, and the cursor at
    // the start of the next line for whatever comes after.
    EXPECT_EQ(vt.row(0), "$ ringbak RINGBAK.CNF") << vt.text();
    const int back = vt.find_row("Returning to Ringbak Example BBS.");
    EXPECT_GT(back, vt.find_row("Compile Date - 08/28/90")) << vt.text();
    EXPECT_GT(vt.find_row("Compile Date - 08/28/90"), 0) << vt.text();
    EXPECT_EQ(vt.find_row("[End]=Keys"), -1) << "the status rows are not kept";
    EXPECT_GT(vt.cursor_row(), back);
    EXPECT_EQ(vt.cursor_col(), 0);
  }
}

TEST(ScreenSize, AResizeWhileTheDoorWaits) {
  struct Step {
    int rows, cols;
    const char* bottom;
  } steps[] = {{24, 80, " 12/20/26"},
               {30, 60, ""},
               {40, 100, " 12/20/26"}};
  // The screen shows what a step waits for.
  const auto shown = [](const VtScreen& vt, const Step& s) {
    if (!*s.bottom) return vt.text() == "Ringbak needs 80 columns (this terminal has 60)";
    return starts(vt.row(s.rows - 1), s.bottom) && vt.find_row("(Y/n)") == 14 + s.rows - 25;
  };
  const Session r = run(25, 80, [&](harness::World& w, harness::Console& con) {
    sim::Script& sc = *w.script;
    sc.when([&con] { return con.screen().find_row("(Y/n)") >= 0; }).run([&con] { mark(con, "asked"); });
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step s = steps[i];
      const std::string n = std::to_string(i);
      sc.run([&con, s, n] {
        mark(con, "resize" + n);
        con.resize(s.rows, s.cols);  // the kernel sends SIGWINCH
      });
      sc.when([&con, s, shown] { return shown(con.screen(), s); }).run([&con, n] { mark(con, "shown" + n); });
    }
    sc.run([&con] { con.type("n\r"); });
  });
  VtScreen vt(25, 80);
  ASSERT_TRUE(r.marked("asked")) << VtScreen(25, 80).text();
  std::size_t fed = 0;
  const auto feed_to = [&](const std::string& name) {
    const std::size_t to = r.marked(name) ? r.at.at(name) : r.output.size();
    vt.feed(std::string_view(r.output).substr(fed, to - fed));
    fed = to;
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    const std::string n = std::to_string(i);
    SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
    feed_to("resize" + n);
    vt.resize(s.rows, s.cols);
    feed_to("shown" + n);
    EXPECT_TRUE(r.marked("shown" + n) && shown(vt, s)) << vt.text();
  }
  feed_to("");
  EXPECT_TRUE(r.t.exited && r.t.status == 0) << r.t.failure << " " << r.t.status;
}

}  // namespace
