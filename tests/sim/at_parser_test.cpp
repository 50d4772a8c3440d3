/*
 * Follows a command line from single bytes to the modem's answer. AtLineReader cuts the byte
 * stream into lines, parse_at_line splits the body after AT into commands, and parse_dial_string
 * turns the text of a D command into a number and dialing steps. These are tested alone by
 * comparing whole results. The HayesCommands tests then send lines through a Rig with a simulated
 * modem and compare the exact bytes that come back, echo and line ends included.
 */
#include "sim/at_parser.h"

#include <gtest/gtest.h>

#include "rig.h"

namespace {

using sim::AtCommand;
using sim::parse_at_line;
using sim::parse_dial_string;
using simtest::Rig;

// A value of -1 stands for a command written without digits, which the parser keeps apart from an
// explicit 0: `H` and `H0` give different results here.
AtCommand cmd(char name, int value = -1, char prefix = 0) {
  AtCommand c;
  c.name = name;
  c.value = value;
  c.prefix = prefix;
  return c;
}

// Register -1 means that the text named none, as in a bare `?`; op is '=' or '?'.
AtCommand reg(int r, char op, int value = -1) {
  AtCommand c;
  c.name = 'S';
  c.reg = r;
  c.op = op;
  c.value = value;
  return c;
}

AtCommand dial(std::string rest) {
  AtCommand c;
  c.name = 'D';
  c.dial = std::move(rest);
  return c;
}

// What the reader makes of a stream: each line or repeat it reports, as
// "line TYPED|BODY", "repeat TYPED" or "too_long TYPED".
std::vector<std::string> read_lines(const std::string& stream) {
  // One reader for the whole stream, so that what is left over from one line can affect the next,
  // as it would on a real port.
  sim::AtLineReader r;
  std::vector<std::string> out;
  for (const char c : stream) {
    // The line end and backspace characters are passed with each byte and are not fixed in the
    // reader.
    const auto got = r.feed(static_cast<std::uint8_t>(c), '\r', '\b');
    switch (got.got) {
      case sim::AtLineReader::Got::line: out.push_back("line " + got.typed + "|" + got.body); break;
      case sim::AtLineReader::Got::repeat: out.push_back("repeat " + got.typed); break;
      // Cut to four characters, so that the expected text need not repeat the overlong line.
      case sim::AtLineReader::Got::too_long: out.push_back("too_long " + got.typed.substr(0, 4)); break;
      case sim::AtLineReader::Got::nothing: break;
    }
  }
  return out;
}

TEST(AtLineReader, GathersLinesFromTheStream) {
  using V = std::vector<std::string>;
  // `typed` is the line after editing, with its AT as written, and `body` is what follows the AT.
  // In "ATH2\b1" the backspace removes the 2, giving ATH1 and H1. Backspaces cannot eat into the
  // AT itself: "AT\b\bZ" still gives ATZ. The length limit counts the body only, so
  // kMaxCommandLine characters after AT pass and one more does not.
  const struct {
    const char* what;
    std::string stream;
    V lines;
  } cases[] = {
      {"a line", "ATH1\r", {"line ATH1|H1"}},
      {"small letters", "at&f\r", {"line at&f|&f"}},
      {"noise before AT", "xyz\r\nATZ\r", {"line ATZ|Z"}},
      {"AAT: the second A starts it", "AATE0\r", {"line ATE0|E0"}},
      {"a backspace takes one back", "ATH2\b1\r", {"line ATH1|H1"}},
      {"a backspace on an empty line", "AT\b\bZ\r", {"line ATZ|Z"}},
      {"control characters dropped", "AT\x01H\x7F" "0\r", {"line ATH0|H0"}},
      {"A/ repeats at once", "A/", {"repeat A/"}},
      {"A then anything else is nothing", "AX\rAB/\r", {}},
      {"an empty line", "AT\r", {"line AT|"}},
      {"one too long", "AT" + std::string(sim::kMaxCommandLine + 1, 'E') + "\r", {"too_long ATEE"}},
      {"just long enough", "AT" + std::string(sim::kMaxCommandLine, 'E') + "\r",
       {"line AT" + std::string(sim::kMaxCommandLine, 'E') + "|" + std::string(sim::kMaxCommandLine, 'E')}},
      {"two lines", "ATH1\rATH0\r", {"line ATH1|H1", "line ATH0|H0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_lines(c.stream), c.lines) << c.what;
}

TEST(AtParser, SplitsALineIntoCommands) {
  const auto line = parse_at_line("E0V1Q0X4&C1&D2");
  // &C and &D carry their '&' as a prefix, which keeps &D2 from being taken for a dial command.
  EXPECT_FALSE(line.error);
  EXPECT_EQ(line.commands, (std::vector<AtCommand>{cmd('E', 0), cmd('V', 1), cmd('Q', 0), cmd('X', 4),
                                                   cmd('C', 1, '&'), cmd('D', 2, '&')}));
}

TEST(AtParser, RegistersSpacesCaseAndBareCommands) {
  // Blanks are skipped even between a register number and its '=', and small letters count as
  // capitals. The last `?` has no S before it, so its register stays -1 and the parser does not
  // fill in 12 itself.
  const auto line = parse_at_line("s0=1 S7?h s12 =50 ?");
  EXPECT_FALSE(line.error);
  EXPECT_EQ(line.commands, (std::vector<AtCommand>{reg(0, '=', 1), reg(7, '?'), cmd('H'),
                                                   reg(12, '=', 50), reg(-1, '?')}));
}

TEST(AtParser, DialTakesTheRestOfTheLine) {
  // Nothing after D is split off, neither the blank nor `;E1`. The text goes on unchanged and
  // parse_dial_string deals with it.
  const auto line = parse_at_line("X4DT555 1234;E1");
  EXPECT_FALSE(line.error);
  EXPECT_EQ(line.commands, (std::vector<AtCommand>{cmd('X', 4), dial("T555 1234;E1")}));
}

TEST(AtParser, AStrayCharacterStopsTheParse) {
  // An unknown character, '&' at the end, '&' before a digit, and punctuation. The E0 before it
  // stays in the list although error is set, so earlier commands are not lost.
  for (const char* text : {"E0%V1", "E0&", "E0&1", "E0!"}) {
    const auto line = parse_at_line(text);
    EXPECT_TRUE(line.error) << text;
    EXPECT_EQ(line.commands, (std::vector<AtCommand>{cmd('E', 0)})) << text;
  }
}

TEST(AtParser, DialStrings) {
  struct Case {
    const char* text;
    bool ok;
    // What the callee is looked up by: digits, * and # only, without dial type, pauses or
    // punctuation.
    const char* number;
    // What the modem carries out in order: the dial type in capitals, digits and waits, but no
    // blanks, brackets or dashes. "T9W5551234@" keeps its W here while the number is 95551234.
    const char* steps;
    bool quiet_answer;
    bool stay;
  };
  const Case cases[] = {
      {"T5551234", true, "5551234", "T5551234", false, false},
      {"P9,5551234", true, "95551234", "P9,5551234", false, false},
      {"t(212) 555-1234", true, "2125551234", "T2125551234", false, false},
      {"T555    ", true, "555", "T555", false, false},  // blanks of an unfinished number
      {"T9W5551234@", true, "95551234", "T9W5551234", true, false},
      {"T*70#,!5551234", true, "*70#5551234", "T*70#,!5551234", false, false},
      {"T5551234;", true, "5551234", "T5551234", false, true},
      {"T555;1234", true, "555", "T555", false, true},  // nothing after ';'
      {"", true, "", "", false, false},
      {"T555X1234", false, "", "", false, false},
      {"TS=1", false, "", "", false, false},
  };
  for (const auto& c : cases) {
    const auto plan = parse_dial_string(c.text);
    EXPECT_EQ(plan.ok, c.ok) << c.text;
    // For a refused string only `ok` is checked; the other fields carry no promise.
    if (!c.ok) continue;
    EXPECT_EQ(plan.number, c.number) << c.text;
    EXPECT_EQ(plan.steps, c.steps) << c.text;
    EXPECT_EQ(plan.quiet_answer, c.quiet_answer) << c.text;
    EXPECT_EQ(plan.stay_in_command, c.stay) << c.text;
  }
}

// Command lines as the modem answers them, from each power-up profile.
TEST(HayesCommands, RepliesByProfile) {
  enum Profile { plain, echo, numeric, quiet };
  const std::string ok = "\r\nOK\r\n";
  const std::string error = "\r\nERROR\r\n";
  // Sixty characters of valid commands, so that the length alone decides between this line and the
  // one with a further E.
  const std::string e0 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "E0";
    return s;
  }();
  struct Case {
    Profile profile;
    std::string line;
    std::string reply;
  };
  // Answers in words stand between CR LF pairs, while a numeric one is digits and a single CR.
  // Range errors such as X5 or S7=256 get the same ERROR as an unknown letter.
  const Case cases[] = {
      {plain, "AT", ok},
      {plain, "at", ok},
      {plain, "xyz+AT", ok},  // what comes before AT is dropped
      {plain, "ATE0V1Q0X4&C1&D2", ok},
      {plain, "ATS0=1S7=45M1L2", ok},
      {plain, "ATS7?", "\r\n050\r\n" + ok},
      {plain, "ATS12?", "\r\n050\r\n" + ok},
      {plain, "ATS7=30S7?", "\r\n030\r\n" + ok},
      {plain, "ATH", ok},
      {plain, "ATH0", ok},
      {plain, "ATH1", ok},
      {plain, "ATZ", ok},
      {plain, "AT&F&W", ok},
      {plain, "ATJ\bH", ok},  // backspace takes the J back
      {plain, "AT" + e0, ok},  // 60 characters
      {plain, "AT" + e0 + "E", error},
      {plain, "ATX5", error},
      {plain, "AT&D4", error},
      {plain, "AT&C2", error},
      {plain, "ATS38=1", error},
      {plain, "ATS7=256", error},
      {plain, "ATH2", error},
      {plain, "ATJ", error},
      {plain, "AT%", error},
      {plain, "AT&", error},
      {plain, "ATDT555X", error},
      {plain, "ATO", "\r\nNO CARRIER\r\n"},
      {plain, "ATV0", "0\r"},
      {plain, "ATV0X9", "4\r"},  // V0 took effect before the error
      {plain, "ATQ1", ""},
      {plain, "ATQ1Q0", ok},
      {plain, "ATE1", ok},  // the line that turns echo on is not echoed
      {numeric, "AT", "0\r"},
      {numeric, "ATJ", "4\r"},
      {numeric, "ATV1", ok},
      {numeric, "ATS7?", "050\r\n0\r"},
      {quiet, "AT", ""},
      {quiet, "ATJ", ""},
      {quiet, "ATS7?", "\r\n050\r\n"},  // register values still come
      {quiet, "ATQ0", ok},
      {echo, "AT", "AT\r" + ok},
      {echo, "ATE0", "ATE0\r" + ok},
      {echo, "ATV0", "ATV0\r0\r"},
      {echo, "ATJ\bH", "ATJ\bH\r" + ok},
  };
  for (const auto& c : cases) {
    sim::ModemQuirks q;
    q.echo = c.profile == echo;
    q.numeric = c.profile == numeric;
    q.quiet = c.profile == quiet;
    // Settings outlive a command line, so each case needs a fresh modem; a Q1 from one case would
    // silence the next.
    Rig rig(q);
    EXPECT_EQ(rig.command(c.line), c.reply) << "line " << c.line << " profile " << c.profile;
  }
}

TEST(HayesCommands, SettingsStickAndResetComesBack) {
  Rig rig;
  EXPECT_EQ(rig.command("ATS0=2S7=60"), "\r\nOK\r\n");
  EXPECT_EQ(rig.modem.s_register(0), 2);
  EXPECT_EQ(rig.modem.s_register(7), 60);
  EXPECT_EQ(rig.command("ATS7"), "\r\nOK\r\n");  // selects S7 for = and ?
  EXPECT_EQ(rig.command("AT?"), "\r\n060\r\n\r\nOK\r\n");
  EXPECT_EQ(rig.command("ATE1V0"), "0\r");
  EXPECT_EQ(rig.command("ATZ"), "ATZ\r\r\nOK\r\n");  // echoed under E1, answered under the profile
  // Nothing has been stored with &W yet, so Z brings back the power-up value.
  EXPECT_EQ(rig.modem.s_register(7), 50);
  // Commands run from left to right: S7 is already 40 when &W stores the profile.
  EXPECT_EQ(rig.command("ATS7=40&W"), "\r\nOK\r\n");
  // The 20 is set and then overwritten by the Z on the same line, which recalls the stored 40.
  EXPECT_EQ(rig.command("ATS7=20Z"), "\r\nOK\r\n");
  EXPECT_EQ(rig.modem.s_register(7), 40);  // the stored profile
  EXPECT_EQ(rig.command("AT&F"), "\r\nOK\r\n");
  EXPECT_EQ(rig.modem.s_register(7), 50);  // the factory one
}

TEST(HayesCommands, RepeatAndTheCommandLog) {
  Rig rig;
  EXPECT_EQ(rig.command("ATS7?"), "\r\n050\r\n\r\nOK\r\n");
  const std::size_t mark = rig.port.rx.size();
  rig.send("A/");  // no CR: it runs at once
  // The reply goes out at the line's speed, so the clock has to move before its bytes are in rx.
  simtest::run_for(rig.m, 100 * simtest::kMillisecond);
  EXPECT_EQ(rig.port.rx.substr(mark), "\r\n050\r\n\r\nOK\r\n");
  rig.command("ATX\b\bH1");
  // The log holds lines after editing, so X and the backspaces are gone, and a repeat is logged as
  // A/ and not as the line it repeated.
  EXPECT_EQ(rig.modem.commands(), (std::vector<std::string>{"ATS7?", "A/", "ATH1"}));
  EXPECT_TRUE(rig.modem.off_hook());
}

TEST(HayesCommands, DeafModemTakesNothing) {
  sim::ModemQuirks q;
  q.deaf = true;
  q.echo = true;
  Rig rig(q);
  EXPECT_EQ(rig.command("ATH1"), "");
  EXPECT_FALSE(rig.modem.off_hook());
  // The bytes did reach the modem, which shows that the silence comes from the modem and not from
  // a lost send.
  EXPECT_EQ(rig.modem.from_dte(), "ATH1\r");
}

}  // namespace
