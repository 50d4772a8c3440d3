// The run record: screen text made into log lines, the field quoting, which
// outcome a run keeps, and the closing line with the verified exit.
#include <gtest/gtest.h>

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

TEST(RunRecord, WhichOutcomeTheRunKeeps) {
  using O = pc::Outcome;
  struct Case {
    const char* what;
    std::vector<std::pair<O, const char*>> sets;
    O kept;
    const char* reason;
  };
  // In general a later outcome replaces an earlier one. The exceptions keep the real cause:
  // expired does not displace verified, and after dial_failed neither no_response, sent_back nor
  // another dial_failed counts. An error still replaces dial_failed.
  const Case cases[] = {
      {"the last one", {{O::verified, "a"}, {O::lost_carrier, "b"}}, O::lost_carrier, "b"},
      {"time running out in the goodbye", {{O::verified, "a"}, {O::expired, "b"}}, O::verified, "a"},
      {"no response after a failed dial", {{O::dial_failed, "a"}, {O::no_response, "b"}}, O::dial_failed, "a"},
      {"sent back after a failed dial", {{O::dial_failed, "a"}, {O::sent_back, "b"}}, O::dial_failed, "a"},
      {"a second failed dial keeps the first words", {{O::dial_failed, "too long"}, {O::dial_failed, "b"}},
       O::dial_failed, "too long"},
      {"sent back at a prompt", {{O::sent_back, "a"}}, O::sent_back, "a"},
      {"a signal after all", {{O::dial_failed, "a"}, {O::error, "ended by SIGTERM"}}, O::error, "ended by SIGTERM"},
      {"control characters dropped", {{O::refused, "\r\nBad Password!\r\n"}}, O::refused, "Bad Password!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    for (const auto& [o, why] : c.sets) r.rec.set_outcome(o, why);
    EXPECT_EQ(r.rec.outcome(), c.kept);
    EXPECT_EQ(r.rec.reason(), c.reason);
  }
}

TEST(RunRecord, ClosingLineAndTheVerifiedExit) {
  using O = pc::Outcome;
  struct Case {
    O outcome;
    int verified_exit;
    int code;
    int status;
  };
  // The verified exit replaces the code only for a verified run; declined with 7 set still ends
  // with 0, and lost_carrier keeps its -99.
  const Case cases[] = {
      {O::verified, 0, 0, 0},     {O::verified, 7, 0, 7},   {O::declined, 7, 0, 0},
      {O::recheck_failed, 7, 0, 0}, {O::lost_carrier, 7, -99, -99}, {O::verified, 255, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pc::outcome_name(c.outcome) + std::string(" ") + std::to_string(c.verified_exit));
    Rig r;
    r.rec.set_verified_exit(c.verified_exit);
    r.rec.set_number("(212)555-1234");
    r.rec.set_attempts(2);
    r.rec.set_outcome(c.outcome, "why it ended");
    EXPECT_EQ(r.rec.finish(c.code), c.status);
    // A second finish returns the first status and writes no second closing line, as the size
    // check below confirms.
    EXPECT_EQ(r.rec.finish(1), c.status) << "the first end decides";
    ASSERT_EQ(r.lines.text.size(), 1u);
    const auto f = harness::log_fields(r.lines.text[0].substr(4));
    EXPECT_EQ(r.lines.text[0].rfind("end ", 0), 0u);
    EXPECT_EQ(f.at("outcome"), pc::outcome_name(c.outcome));
    EXPECT_EQ(f.at("reason"), "why it ended");
    EXPECT_EQ(f.at("number"), "(212)555-1234");
    EXPECT_EQ(f.at("attempts"), "2");
    // The log shows the status as the low byte a process exit carries: -99 & 0xFF is 157, while
    // finish itself returns -99.
    EXPECT_EQ(f.at("exit"), std::to_string(c.status & 0xFF));
    EXPECT_EQ(r.rec.summary(), "why it ended (exit " + std::to_string(c.status & 0xFF) + ")");
  }
}

TEST(RunRecord, AnEndNobodyExplainedIsAnError) {
  Rig r;
  // No set_outcome comes before this, so finish has to supply the outcome itself.
  r.rec.finish(3);
  EXPECT_EQ(r.rec.outcome(), pc::Outcome::error);
  EXPECT_NE(r.lines.text.back().find("outcome=error"), std::string::npos);
}

TEST(RunRecord, WithoutASinkTheOutcomeStillCounts) {
  Rig r;
  // The sink is optional: note and finish must cope with null, and the status is still worked out.
  r.rec.set_sink(nullptr);
  r.rec.set_verified_exit(9);
  r.rec.note("nowhere");
  r.rec.set_outcome(pc::Outcome::verified, "ok");
  EXPECT_EQ(r.rec.finish(0), 9);
  EXPECT_TRUE(r.lines.text.empty());
}

}  // namespace
