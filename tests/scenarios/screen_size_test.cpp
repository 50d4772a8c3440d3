// The program on terminals of the sizes sysops have, rendered as the
// terminal shows them: the status rows on the terminal's bottom rows, a
// resize while the door waits, the last screen still there after the end,
// and the sysop's keys typed at it. Each run is in-process on the virtual
// clock; what the terminal got is replayed here up to the moments the run
// marked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/program.h"
#include "scenarios/remote_bbs.h"
#include "sim/vt_screen.h"

namespace {

using sim::VtScreen;

bool starts(const std::string& row, const std::string& with) { return row.rfind(with, 0) == 0; }

// A run of the door in local mode on a terminal of rows x cols whose shell
// has just echoed the command line: on the example BBS, or in a folder of
// `files`. `script` says what the sysop does; "at:NAME" values it records
// are offsets into what the terminal got.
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

Session run(int rows, int cols, const Script& script,
            const std::map<std::string, std::string>& files = {}) {
  Session r;
  harness::Options opt;
  opt.files = files;
  r.t = harness::run(opt, [&](harness::World& w) {
    if (files.empty() && ::chdir(RINGBAK_SOURCE_DIR "/examples/bbs") != 0) return;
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
    if (!*s.bottom) return vt.row(0) == "Ringbak needs 80 columns (this terminal has 60)";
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

// Keys typed while the terminal is too narrow to show the screen would act
// unseen: the notice says they are ignored, and they are. The question is
// still waiting, unanswered, once the terminal is wide again.
TEST(ScreenSize, KeysTypedWhileTheScreenCannotBeShown) {
  const Session r = run(25, 80, [](harness::World& w, harness::Console& con) {
    sim::Script& sc = *w.script;
    sc.when([&con] { return con.screen().find_row("(Y/n)") >= 0; }).run([&con] {
      mark(con, "asked");
      con.resize(25, 60);
    });
    sc.when([&con] { return starts(con.screen().row(0), "Ringbak needs 80 columns"); }).run([&con] {
      mark(con, "narrow");
      con.type("n\r");
    });
    sc.after(5 * pc::kSecond).run([&con] {
      mark(con, "typed");
      con.resize(25, 80);
    });
    sc.when([&con] { return con.screen().find_row("(Y/n)") >= 0; }).run([&con] {
      mark(con, "wide");
      con.type("n\r");
    });
  });
  VtScreen vt(25, 80);
  vt.feed(r.upto("asked"));
  ASSERT_TRUE(r.marked("narrow")) << vt.text();
  vt.resize(25, 60);
  vt.feed(r.output.substr(r.at.at("asked"), r.at.at("narrow") - r.at.at("asked")));
  EXPECT_EQ(vt.row(1), "Keys typed now are ignored.") << vt.text();
  ASSERT_TRUE(r.marked("wide")) << "the keys typed blind answered the question";
  vt.resize(25, 80);
  vt.feed(r.output.substr(r.at.at("narrow"), r.at.at("wide") - r.at.at("narrow")));
  const int question = vt.find_row("(Y/n)");
  ASSERT_GE(question, 0) << vt.text();
  EXPECT_EQ(vt.row(question).substr(vt.row(question).find("(Y/n)")), "(Y/n)") << vt.text();
  ASSERT_TRUE(r.t.exited) << r.t.failure;
  EXPECT_EQ(r.t.status, 0);
}

// Access mode 2 at an 80x24 terminal: the passkey's colon and the password's
// dots are on the screen's row 0, which a terminal one row short would give
// up. The sysop typing in local mode sees them, and the status rows stay at
// the bottom.
TEST(ScreenSize, ThePasswordPromptOnRowZeroAt80x24) {
  const std::map<std::string, std::string> files = {{"RINGBAK.CNF", remote_bbs::access_config(2)},
                                                    {"DOOR.SYS", remote_bbs::door_sys("COM0:")}};
  const Session r = run(24, 80, [](harness::World& w, harness::Console& con) {
    sim::Script& sc = *w.script;
    sc.when([&con] { return starts(con.screen().row(23), " 12/20/26"); }).run([&con] {
      mark(con, "started");
      con.type("A");  // the passkey
    });
    sc.when([&con] { return con.screen().find_row(":") >= 0; }).run([&con] {
      mark(con, "colon");
      con.type("P");
    });
    sc.when([&con] { return con.screen().find_row(":.") >= 0; }).run([&con] {
      mark(con, "dot");
      con.type("W\r");
    });
    sc.when([&con] { return con.screen().find_row("(Y/n)") >= 0; }).run([&con] { con.type("n\r"); });
  }, files);
  VtScreen vt(24, 80);
  vt.feed(r.upto("started"));
  ASSERT_TRUE(r.marked("started")) << vt.text();
  vt.feed(r.output.substr(r.at.at("started"), r.marked("dot") ? r.at.at("dot") - r.at.at("started") : 0));
  ASSERT_TRUE(r.marked("dot")) << vt.text();
  EXPECT_EQ(vt.row(0), ":.") << vt.text();
  EXPECT_EQ(vt.cursor_row(), 0);
  EXPECT_EQ(vt.cursor_col(), 2);
  EXPECT_NE(vt.row(22).find("(Local) JOHN Q PUBLIC"), std::string::npos) << vt.text();
  EXPECT_TRUE(starts(vt.row(23), " 12/20/26")) << vt.text();
  ASSERT_TRUE(r.t.exited) << r.t.failure;
  EXPECT_EQ(r.t.status, 0) << "the password passed and the callback was declined";
}

// The sysop keys' alternatives typed as a person types them, Esc and then
// the key a moment later, and a lone Esc that ends the chat.
TEST(ScreenSize, EscThenAKeyAtAPersonsPace) {
  using pc::kMillisecond;
  const auto status_shows = [](harness::Console& con, const char* text) {
    VtScreen& vt = con.screen();
    return vt.row(vt.rows() - 2).find(text) != std::string::npos;
  };
  const Session r = run(25, 80, [&](harness::World& w, harness::Console& con) {
    sim::Script& sc = *w.script;
    sc.when([&con] { return con.screen().find_row("(Y/n)") >= 0; }).run([&con] { con.type("\x1b"); });
    sc.after(400 * kMillisecond).run([&con] { con.type("e"); });  // End: the key help
    sc.when([&] { return status_shows(con, "[F8] = Twit"); }).run([&con] {
      mark(con, "key help");
      con.type("\x1b");
    });
    sc.after(700 * kMillisecond).run([&con] { con.type("0"); });  // F10: chat
    sc.when([&con] { return con.screen().find_row("Hi, This Is") >= 0; }).run([&con] {
      mark(con, "chat");
      con.type("hello\x1b");
    });
    // The chat ends as Enter at the question: the number is asked.
    sc.when([&con] { return con.screen().find_row("number to call:") >= 0; }).run([&con] {
      mark(con, "number");
      con.type("\x1b");
    });
    sc.after(300 * kMillisecond).run([&con] { con.type("8"); });  // F8: back to the BBS
  });
  VtScreen vt(25, 80);
  vt.feed(r.output);
  ASSERT_TRUE(r.marked("key help")) << vt.text();
  ASSERT_TRUE(r.marked("chat")) << vt.text();
  ASSERT_TRUE(r.marked("number")) << vt.text();
  ASSERT_TRUE(r.t.exited) << r.t.failure;
  EXPECT_EQ(r.t.status, 0);
  EXPECT_GE(vt.find_row("Returning You To The BBS"), 0) << vt.text();
  VtScreen asked(25, 80);
  asked.feed(r.upto("chat"));
  const int question = asked.find_row("(Y/n)");
  ASSERT_GE(question, 0) << asked.text();
  EXPECT_EQ(asked.row(question).find_first_of("E0", asked.row(question).find("(Y/n)")), std::string::npos)
      << "no key went into the answer: " << asked.row(question);
}

}  // namespace
