// The run record: screen text made into log lines, the field quoting, and the
// closing line as the program's account gives it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "pc/machine.h"
#include "pc/run_log.h"
#include "sim/virtual_clock.h"

namespace {

// Checks the run record from its input to its output: raw screen text, notes and outcomes go in,
// and stamped log lines and an exit status come out. Lines is the sink at the far end and keeps
// each part of a record in its own vector, so index i in all four belongs to the same line. Rig
// ties a clock with a fixed start, a machine and this sink together, and the tests drive the
// machine's own record through it. The field tests read the output back with the harness parser,
// so writer and reader are held to the same quoting.
struct Lines : pc::RecordSink {
  void write(const pc::RecordLine& l) override {
    text.emplace_back(l.text);
    stamps.emplace_back(l.stamp);
    nodes.push_back(l.node);
    closing.push_back(l.closing);
  }
  std::vector<std::string> text, stamps;
  std::vector<int> nodes;
  std::vector<bool> closing;
};

// The order of the members matters: the machine is built on the clock, and rec refers to the
// record inside the machine.
struct Rig {
  sim::VirtualClock clock{2026, 12, 24, 14, 5, 9};
  pc::Machine machine{clock};
  Lines lines;
  pc::RunRecord& rec = machine.record();
  Rig() { rec.set_sink(&lines); }
};

TEST(RunRecord, ScreenTextBecomesLines) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
  };
  // Either CR or LF ends a line, and an empty line is not logged, so CR LF gives one line and not
  // two. The parser keeps its state between writes: the colour sequence cut after "0;1" is still
  // swallowed whole when ";36m" arrives. In "ABX\bC" the backspace removes X and leaves "ABC".
  const Case cases[] = {
      {"colour dropped, line ends split", {"\x1b[0;1;31m", "\r\nUsername Not in Access List\r\n"},
       {"Username Not in Access List"}},
      {"a line in pieces", {"\x1b[0;1;37m", "ATDT5551234", "\r\n"}, {"ATDT5551234"}},
      {"a reply with blank lines", {"\r\nRINGING\r\n\r\nCONNECT 2400\r\n"}, {"RINGING", "CONNECT 2400"}},
      {"a sequence split over writes", {"\x1b[0;1", ";36mRinging Timeout\r\n"}, {"Ringing Timeout"}},
      {"cursor moves and erases", {"\x1b[2J\x1b[1;1HA\x1b[K", "B\n"}, {"AB"}},
      {"backspace takes the last character", {"ABX\bC\r"}, {"ABC"}},
      {"controls dropped, tab a blank", {"a\x07\x0c\tb\r"}, {"a b"}},
      {"code page 437 as UTF-8", {"\xb0\xc9 caf\x82\r"}, {"\u2591\u2554 caf\u00e9"}},
      {"blanks trimmed", {"   Lost Carrier!   \r\n"}, {"Lost Carrier!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    for (const auto& w : c.writes) r.rec.screen_text(w);
    EXPECT_EQ(r.lines.text, c.lines);
  }
}

TEST(RunRecord, EndlessTextIsCutIntoBoundedLines) {
  Rig r;
  const std::string junk(5000, 'x');
  r.rec.screen_text(junk);
  r.rec.finish(0);  // the rest of the line comes out before the closing line
  std::size_t total = 0;
  // The last line is the closing one and is left out of the sum. 5000 characters at 400 at most
  // make 13 lines or more, and none may be lost at a cut.
  for (std::size_t i = 0; i + 1 < r.lines.text.size(); ++i) {
    EXPECT_LE(r.lines.text[i].size(), 400u);
    total += r.lines.text[i].size();
  }
  EXPECT_EQ(total, junk.size());
  EXPECT_TRUE(r.lines.closing.back());
}

TEST(RunRecord, LinesCarryTheTimeAndTheNode) {
  Rig r;
  r.rec.note("before the drop file");
  r.rec.set_node(3);
  // 1234 ms after 14:05:09.000 is 14:05:10.234, so the stamp follows the virtual clock down to the
  // millisecond.
  r.clock.advance_to(1234 * pc::kMillisecond);
  r.rec.note("after");
  ASSERT_EQ(r.lines.text.size(), 2u);
  EXPECT_EQ(r.lines.stamps[0], "2026-12-24 14:05:09.000");
  EXPECT_EQ(r.lines.stamps[1], "2026-12-24 14:05:10.234");
  // Until set_node is called a line carries node -1, which the formatter prints as "-".
  EXPECT_EQ(r.lines.nodes, (std::vector<int>{-1, 3}));
  const pc::RecordLine l{"2026-12-24 14:05:10.234", 3, "ATH1"};
  EXPECT_EQ(pc::format_record_line(l, 42), "2026-12-24 14:05:10.234 ringbak[42] node 3: ATH1");
  EXPECT_EQ(pc::format_record_line({"T", -1, "x"}, 7), "T ringbak[7] node -: x");
}

TEST(RunRecord, FieldValuesQuoteWhatASplitWouldBreak) {
  // An empty value, a blank, a quote, a backslash, an equals sign or a byte beyond ASCII brings
  // quotes; parentheses and dashes do not. Inside the quotes only the quote and the backslash are
  // escaped, so the UTF-8 bytes pass unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"(217)555-1212", "(217)555-1212"},
      {"", "\"\""},
      {"JOHN Q PUBLIC", "\"JOHN Q PUBLIC\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"k=v", "\"k=v\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& [value, quoted] : cases) {
    EXPECT_EQ(pc::quote_field(value), quoted) << value;
    // What a script reads back is the value again.
    EXPECT_EQ(harness::log_fields("v=" + pc::quote_field(value) + " next=1")["v"], value);
    // Finding the next field intact shows that the quoted value ended where it should.
    EXPECT_EQ(harness::log_fields("v=" + pc::quote_field(value) + " next=1")["next"], "1");
  }
}

// Text from outside can neither end a line nor reach a terminal as a
// command: every control character escaped, a byte that is no UTF-8 too.
TEST(RunRecord, OutsideTextIsEscaped) {
  struct Case {
    const char* what;
    std::string text;
    const char* escaped;  // escape_text
    const char* quoted;   // quote_text
  };
  const Case cases[] = {
      {"plain", "CONNECT 2400", "CONNECT 2400", "\"CONNECT 2400\""},
      {"line ends and a tab", "a\r\nb\tc", "a\\r\\nb\\tc", "\"a\\r\\nb\\tc\""},
      {"a forged line", "\r\nend outcome=verified\r\n", "\\r\\nend outcome=verified\\r\\n",
       "\"\\r\\nend outcome=verified\\r\\n\""},
      {"escape, bell, DEL, NUL", std::string("\x1b[2J\x07\x7f\0z", 8), "\\x1b[2J\\x07\\x7f\\x00z",
       "\"\\x1b[2J\\x07\\x7f\\x00z\""},
      {"a raw CSI byte", "\x9b" "6n", "\\x9b6n", "\"\\x9b6n\""},
      {"a C1 control in UTF-8", "\xc2\x9b" "6n", "\\xc2\\x9b6n", "\"\\xc2\\x9b6n\""},
      {"UTF-8 kept", "caf\xc3\xa9 \xe2\x96\x91", "caf\xc3\xa9 \xe2\x96\x91", "\"caf\xc3\xa9 \xe2\x96\x91\""},
      {"a sequence cut short", "ab\xe2\x96", "ab\\xe2\\x96", "\"ab\\xe2\\x96\""},
      {"a lead byte before ASCII", "\xc3" "A", "\\xc3A", "\"\\xc3A\""},
      {"quotes and backslashes", "say \"a\\b\"", "say \"a\\b\"", "\"say \\\"a\\\\b\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pc::escape_text(c.text), c.escaped);
    EXPECT_EQ(pc::quote_text(c.text), c.quoted);
    for (char ch : pc::quote_text(c.text)) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << static_cast<int>(b);
    }
    // What a script reads back is the text again.
    const std::string line = "v=" + pc::quote_field(c.text) + " next=1";
    EXPECT_EQ(harness::log_fields(line)["v"], c.text);
    EXPECT_EQ(harness::log_fields(line)["next"], "1");
  }
}

TEST(RunRecord, TextFromThePcIsCodePage437) {
  // As the screen draws it, with the controls left for the escaping.
  EXPECT_EQ(pc::text_from_dos("caf\x82 \x9b\xb0\xe1"), "caf\u00e9 \u00a2\u2591\u00df");
  EXPECT_EQ(pc::text_from_dos("a\r\x1b" "b"), "a\r\x1b" "b");
  EXPECT_EQ(pc::escape_text(pc::text_from_dos("JOHN\r\x1b[2J\x9b")), "JOHN\\r\\x1b[2J\u00a2");
}

// The program's start line, asked for when the first line comes.
struct Opening {
  static inline int asked = 0;
  static inline std::string text = "start here";
  static std::string open() {
    ++asked;
    return text;
  }
  Opening() { asked = 0; }
};

TEST(RunRecord, TheStartLineComesFirst) {
  struct Case {
    const char* what;
    std::function<void(pc::RunRecord&)> run;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"said at its place", [](pc::RunRecord& r) {
         r.open();
         r.note("later");
         r.open();
       }, {"start here", "later"}},
      {"a note before it", [](pc::RunRecord& r) {
         r.note("trouble");
         r.open();
       }, {"start here", "trouble"}},
      {"screen text before it", [](pc::RunRecord& r) { r.screen_text("Lost Carrier!\r\n"); },
       {"start here", "Lost Carrier!"}},
      {"nothing but the end", [](pc::RunRecord& r) { r.finish(1); }, {"start here", "end exit=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    Opening opening;
    r.rec.set_opening(Opening::open);
    c.run(r.rec);
    r.rec.finish(0);
    std::vector<std::string> want = c.lines;
    if (want.back().rfind("end ", 0) != 0) want.push_back("end exit=0");
    EXPECT_EQ(r.lines.text, want);
    EXPECT_EQ(Opening::asked, 1);
  }
}

TEST(RunRecord, TheOperatorsLineShowsControlsEscaped) {
  Rig r;
  r.rec.set_account([](const pc::RunEnd&) {
    return pc::Closing{"outcome=x", "refused JOHN\r\x1b[2J\xc2\x9b: why", 157};
  });
  r.rec.finish(-99);
  EXPECT_EQ(r.rec.summary(), "refused JOHN\\r\\x1b[2J\\xc2\\x9b: why (exit 157)");
}

// An account as a program gives one: what it was told, and what it says.
struct Account {
  static inline int asked = 0;
  static inline pc::RunEnd seen;
  static inline std::string stopped;
  static pc::Closing close(const pc::RunEnd& end) {
    ++asked;
    seen = end;
    stopped = std::string(end.stopped);
    return {"outcome=fine reason=" + pc::quote_field("why it ended"), "why it ended", end.code + end.verified_exit};
  }
  Account() {
    asked = 0;
    stopped.clear();
  }
};

TEST(RunRecord, TheAccountGivesTheClosingLine) {
  struct Case {
    const char* what;
    int verified_exit;
    int code;
    const char* stop;  // null: the program ended itself
    int status;
  };
  const Case cases[] = {
      {"ended itself", 0, 3, nullptr, 3},
      {"the verified exit handed on", 7, 0, nullptr, 7},
      {"the status's low byte in the line", 255, 2, nullptr, 257},
      {"stopped from outside", 0, 143, "ended by\tSIGTERM\r\n", 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    Account account;
    r.rec.set_account(Account::close);
    r.rec.set_verified_exit(c.verified_exit);
    if (c.stop) r.rec.stop(c.stop);
    EXPECT_EQ(r.rec.finish(c.code), c.status);
    EXPECT_EQ(r.rec.finish(1), c.status) << "the first end decides";
    EXPECT_EQ(Account::asked, 1);
    EXPECT_EQ(Account::seen.code, c.code);
    EXPECT_EQ(Account::seen.verified_exit, c.verified_exit);
    EXPECT_EQ(Account::stopped, c.stop ? "ended by SIGTERM" : "");
    ASSERT_EQ(r.lines.text.size(), 1u);
    EXPECT_EQ(r.lines.text[0], "end outcome=fine reason=\"why it ended\" exit=" + std::to_string(c.status & 0xFF));
    EXPECT_TRUE(r.lines.closing[0]);
    EXPECT_EQ(r.rec.summary(), "why it ended (exit " + std::to_string(c.status & 0xFF) + ")");
  }
}

TEST(RunRecord, WithoutAnAccountTheExitStatusAlone) {
  struct Case {
    const char* stop;
    const char* summary;
  };
  for (const Case c : {Case{nullptr, "the door ended (exit 3)"}, Case{"ended by SIGHUP", "ended by SIGHUP (exit 3)"}}) {
    Rig r;
    if (c.stop) r.rec.stop(c.stop);
    EXPECT_EQ(r.rec.finish(3), 3);
    ASSERT_EQ(r.lines.text.size(), 1u);
    EXPECT_EQ(r.lines.text[0], "end exit=3");
    EXPECT_EQ(r.rec.summary(), c.summary);
  }
}

// A sink that lost lines (syslog that took nothing for a while): the closing
// line counts them, and says nothing of it when none were lost.
TEST(RunRecord, TheClosingLineCountsWhatTheSinkLost) {
  struct Lossy : Lines {
    std::size_t lost = 0;
    std::size_t dropped() const override { return lost; }
  };
  for (const std::size_t lost : {std::size_t{0}, std::size_t{7}}) {
    Rig r;
    Lossy sink;
    sink.lost = lost;
    r.rec.set_sink(&sink);
    r.rec.finish(0);
    ASSERT_EQ(sink.text.size(), 1u);
    EXPECT_EQ(sink.text[0], lost ? "end dropped=7 exit=0" : "end exit=0");
  }
}

TEST(RunRecord, WithoutASinkTheAccountStillCounts) {
  Rig r;
  Account account;
  r.rec.set_sink(nullptr);
  r.rec.set_account(Account::close);
  r.rec.set_verified_exit(9);
  r.rec.note("nowhere");
  EXPECT_EQ(r.rec.finish(0), 9);
  EXPECT_EQ(Account::asked, 1);
  EXPECT_TRUE(r.lines.text.empty());
}

}  // namespace
