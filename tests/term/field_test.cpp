/*
 * Runs input_field() on a simulated machine and checks the value it returns, the text left in the
 * buffer and the exact bytes the caller receives. Tests of the common shape fill a FieldRun and
 * hand it to run_field(), which sets up a caller, queues the keys, runs the field and records the
 * outcome in a Transcript. Tests that need special timing, guard bytes or a caller without ANSI
 * call harness::run() themselves. The validators share one call counter, which run_field() clears
 * before the field starts. The character class tests at the end call their functions directly,
 * without a machine.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "door/keys.h"
#include "term/field.h"
#include "term/output.h"
#include "term/term_rig.h"

namespace {

using harness::record;
using harness::Transcript;
using harness::World;
using term_test::rep;

// Thirteen columns, ten of them editable: each '9' takes a digit, while the brackets and the dash
// are literals that the field supplies itself.
constexpr const char* kPhone = "(999)999-9999";
constexpr const char* kWhite = "\x1b[0;1;37m";
const std::string kLeft = "\x1b[1D";

// Shared by all the validators. Two of them also choose their answer by it, so it has to be zero
// when a run starts.
int validator_calls;
// Zero accepts the field.
std::int16_t accept_all(const char*) {
  ++validator_calls;
  return 0;
}
// A positive answer refuses the field and names the position, counted from 1, where editing
// resumes. This one refuses at each call, so only the limit on refusals can end the field.
std::int16_t refuse_first(const char*) {
  ++validator_calls;
  return 1;
}

// A field typed by the sysop at the console while a caller with ANSI watches.
struct FieldRun {
  // Tests fill these members by position, so a new member belongs at the end; inserting one
  // earlier would shift the values in the existing initialisers.
  std::string buffer;
  const char* mask = kPhone;
  std::string keys;
  std::uint8_t strip = 0;
  FieldValidator validator = nullptr;
  std::uint8_t letters_only = 0;
  std::uint8_t hide = 0;
};

Transcript run_field(const FieldRun& f) {
  return harness::run({}, nullptr, [&](World& w) {
    auto& rig = term_test::caller(w, true);
    w.keys_at(0, f.keys);
    // Holds the starting text and its terminator, so a test may begin with at most 63 characters.
    char buf[64];
    std::strcpy(buf, f.buffer.c_str());
    // Hiding is a global switch and not an argument of input_field(), so it must be set before the
    // call.
    hide_input = f.hide;
    validator_calls = 0;
    record("result", input_field(buf, f.mask, f.strip, f.validator, f.letters_only));
    record("buffer", buf);
    record("calls", validator_calls);
    com_test::record_sent(rig);
  });
}

// The 13 cursor steps bring the cursor back to the start of the drawn mask. Ten digits are typed,
// yet the result is 13, because it is a position in the field and counts the literals passed on
// the way.
TEST(InputField, TelephoneMaskPassesItsLiterals) {
  const Transcript t = run_field({"             ", kPhone, "2125551234\r", 0, accept_all});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 13);
  EXPECT_EQ(t.values.at("buffer"), "(212)555-1234");
  EXPECT_EQ(t.value("calls"), 1);
  EXPECT_EQ(t.values.at("sent"),
            kWhite + std::string("(   )   -    ") + rep(kLeft, 13) + "(212)555-1234\r\n");
  EXPECT_EQ(t.row(0), "(212)555-1234");
  EXPECT_EQ(t.cursor_row, 1);
}

// The tenth digit fills the last position, so the 5 and 6 that follow are dropped without an echo.
// Backspace then removes the 4 and the 7 takes its place.
TEST(InputField, NothingIsTakenAfterTheLastPositionUntilBackspace) {
  const Transcript t = run_field({"             ", kPhone, "212555123456\b7\r"});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 13);
  EXPECT_EQ(t.values.at("buffer"), "(212)555-1237");
  EXPECT_EQ(t.values.at("sent"), kWhite + std::string("(   )   -    ") + rep(kLeft, 13) +
                                     "(212)555-1234\b \b7\r\n");
}

// After the third digit the cursor has already passed the ')'. Backspace therefore moves left once
// over the literal and then erases the 2 with "\b \b". Typing 9 fills the position and sends the
// ')' again, which leaves the cursor after five columns, the result.
TEST(InputField, BackspaceStepsOverALiteralWithoutErasingIt) {
  const Transcript t = run_field({"             ", kPhone, "212\b9\r"});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 5);
  EXPECT_EQ(t.values.at("buffer"), "(219)   -    ");
  EXPECT_EQ(t.values.at("sent"), kWhite + std::string("(   )   -    ") + rep(kLeft, 13) +
                                     "(212)" + kLeft + "\b \b9)\r\n");
  EXPECT_EQ(t.row(0), "(219)   -");
}

// One Backspace comes before any digit and one after the only digit is gone; neither sends
// anything. The result is still 1, since the opening bracket has been passed.
TEST(InputField, BackspaceAtTheFirstPositionDoesNothing) {
  const Transcript t = run_field({"             ", kPhone, "\b1\b\b\r"});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 1);
  EXPECT_EQ(t.values.at("buffer"), "(   )   -    ");
  EXPECT_EQ(t.values.at("sent"),
            kWhite + std::string("(   )   -    ") + rep(kLeft, 13) + "(1\b \b\r\n");
}

TEST(InputField, OneLetterAnswer) {
  const Transcript t = run_field({" ", "X", "yz\r"});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 1);
  EXPECT_EQ(t.values.at("buffer"), "Y") << "capitals come from key input";
  EXPECT_EQ(t.values.at("sent"), kWhite + std::string(" ") + kLeft + "Y\r\n");
}

// Only the echo is masked: the buffer keeps the real letters, padded with blanks to the length of
// the field.
TEST(InputField, HiddenInputEchoesPeriods) {
  const Transcript t = run_field({"            ", "XXXXXXXXXXXX", "secret\r", 0, nullptr, 0, 1});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("buffer"), "SECRET      ");
  EXPECT_EQ(t.values.at("sent"),
            kWhite + std::string(12, ' ') + rep(kLeft, 12) + "......\r\n");
  EXPECT_EQ(t.row(0), "......");
}

// The Enter after the digits and the four later ones make five validator calls. The 13 steps left
// appear once only, because after the first refusal the cursor already stands at position 1.
TEST(InputField, FiveRefusalsGiveMinusOne) {
  // Sent back onto the '(' each time: nothing fits there and Backspace does
  // nothing, so only Enter goes on.
  const Transcript t =
      run_field({"             ", kPhone, "2125551234\r\b5\r\r\r\r", 0, refuse_first});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), -1);
  EXPECT_EQ(t.value("calls"), 5);
  EXPECT_EQ(t.values.at("buffer"), "(212)555-1234");
  EXPECT_EQ(t.values.at("sent"), kWhite + std::string("(   )   -    ") + rep(kLeft, 13) +
                                     "(212)555-1234" + rep(kLeft, 13))
      << "no line break after the last refusal";
}

// Position 3 is the second digit of the area code, as the '(' is position 1.
std::int16_t third_position_once(const char*) {
  return validator_calls++ == 0 ? 3 : 0;
}

// The cursor stands after column 13 and position 3 begins after column 2, hence 11 steps left. The
// 9 replaces the 1, and Enter straight after it gives 3, although the text to the right is kept.
TEST(InputField, RefusalLeftOfTheCursorResumesThere) {
  const Transcript t = run_field({"             ", kPhone, "2125551234\r9\r", 0, third_position_once});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 3);
  EXPECT_EQ(t.values.at("buffer"), "(292)555-1234");
  EXPECT_EQ(t.values.at("sent"), kWhite + std::string("(   )   -    ") + rep(kLeft, 13) +
                                     "(212)555-1234" + rep(kLeft, 11) + "9\r\n");
}

std::int16_t fourth_position_once(const char*) { return validator_calls++ == 0 ? 4 : 0; }

// Two letters are in and position 4 is asked for, so the cursor has to cross position 3. It does
// so by sending the blank stored there, which is the space in "AB D".
TEST(InputField, RefusalRightOfTheCursorMovesTheCursorThere) {
  const Transcript t = run_field({"    ", "XXXX", "ab\rd\r", 0, fourth_position_once});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 4);
  EXPECT_EQ(t.values.at("buffer"), "AB D");
  EXPECT_EQ(t.values.at("sent"), kWhite + std::string("    ") + rep(kLeft, 4) + "AB D\r\n");
  EXPECT_EQ(t.row(0), "AB D");
}

// Eight digits reach column 11 of the mask, and the result stays 11 although the stripped buffer
// holds eight characters. Both the literals and the unfilled blanks are removed.
TEST(InputField, StripKeepsTheTypedDigits) {
  const Transcript t = run_field({"             ", kPhone, "21255512\r", 1});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("result"), 11);
  EXPECT_EQ(t.values.at("buffer"), "21255512");
}

// The second white sequence is sent after Home is handled and before the A is echoed, so the
// letter still appears in the field's colour.
TEST(InputField, StatusPageKeySetsTheFieldColourAgain) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, true);
    w.key_at(0, 0x47, 0);  // Home: the caller page
    w.keys_at(pc::kMillisecond, "a\r");
    char buf[4] = "   ";
    record("result", input_field(buf, "XXX", 0, nullptr, 0));
    record("buffer", buf);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("buffer"), "A  ");
  EXPECT_EQ(t.values.at("sent"), kWhite + std::string("   ") + rep(kLeft, 3) + kWhite + "A\r\n");
}

// The bytes come in over the serial line, not from the console keyboard. Without ANSI no colour is
// sent and the cursor goes back by a plain backspace.
TEST(InputField, CallerKeysWork) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    static pc::Timer typing(w.machine, [&rig] {
      for (char c : std::string("n\r")) {
        rig.line.rx(static_cast<std::uint8_t>(c));
        (void)pc::bios_key_ready();
      }
    });
    typing.arm(10 * pc::kMillisecond);
    char buf[2] = " ";
    record("result", input_field(buf, "X", 0, nullptr, 0));
    record("buffer", buf);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("buffer"), "N");
  EXPECT_EQ(t.values.at("sent"), " \bN\r\n");
}

// --- without a mask

struct TemplateCase {
  const char* buffer;
  std::uint8_t letters_only;
  const char* keys;
  const char* want;
  int result;
};

// GoogleTest finds this overload through the parameter's namespace and uses it to describe a
// failing case, so it must stay beside TemplateCase.
void PrintTo(const TemplateCase& c, std::ostream* os) {
  *os << '"' << c.buffer << "\" + " << c.keys << (c.letters_only ? " letters only" : "");
}

class NoMask : public testing::TestWithParam<TemplateCase> {};

// With a null mask the text in the buffer sets the length of the field and the place where typing
// starts.
TEST_P(NoMask, StartsAfterTheTextAndTakesItsClass) {
  const TemplateCase c = GetParam();
  const Transcript t = run_field({c.buffer, nullptr, c.keys, 0, nullptr, c.letters_only});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("buffer"), c.want) << c.buffer << " + " << c.keys;
  EXPECT_EQ(t.value("result"), c.result) << c.buffer << " + " << c.keys;
}

// In the letters only case both digits are refused but the semicolon is taken, as mask class 'A'
// also does, which leaves two characters and the result 2.
INSTANTIATE_TEST_SUITE_P(
    Templates, NoMask,
    testing::Values(TemplateCase{"AB  ", 0, "c1\r", "ABC1", 4},  // resumes at 2
                    TemplateCase{"    ", 0, "z\r", "Z   ", 1},    // blank: the first position
                    TemplateCase{"ABCD", 0, "e\r", "ABCE", 4},    // full: the last position
                    TemplateCase{"AB  ", 0, "\b\r", "A   ", 1},
                    TemplateCase{"    ", 1, "1a;9\r", "A;  ", 2},  // letters only
                    TemplateCase{"    ", 0, "1a;9\r", "1A;9", 4}));

TEST(NoMask, StripRemovesTrailingSpaces) {
  const Transcript t = run_field({"    ", nullptr, "ab\r", 1});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("buffer"), "AB");
}

// --- fields with nothing to edit

TEST(InputField, NoEditablePositionEndsAtEnterStoringNothing) {
  struct Case {
    const char* text;  // between guard bytes
    const char* mask;
    const char* keys;
    const char* want;
    int result;
  };
  for (const Case c : {Case{"", "XXXX", "ab\b\r", "", 0},
                       Case{"   ", "(-)", "12\b\r", "(-)", 3},
                       Case{"  ", "", "x\r", "  ", 0}}) {
    const Transcript t = harness::run({}, nullptr, [&](World& w) {
      auto& rig = term_test::caller(w, true);
      w.keys_at(0, c.keys);
      char area[16];
      // The field may write only between the four guard bytes in front and those behind the
      // terminator. For "   " that leaves 4 + 8 = 12 bytes that must still be 'G'.
      std::memset(area, 'G', sizeof area);
      char* buf = area + 4;
      std::strcpy(buf, c.text);
      record("result", input_field(buf, c.mask, 0, nullptr, 0));
      record("buffer", buf);
      record("guards", std::string(area, 4) + std::string(buf + std::strlen(c.text) + 1,
                                                          area + sizeof area));
      com_test::record_sent(rig);
    });
    ASSERT_TRUE(t.returned) << c.mask << ": " << term_test::why(t);
    EXPECT_EQ(t.value("result"), c.result) << c.mask;
    EXPECT_EQ(t.values.at("buffer"), c.want) << c.mask;
    EXPECT_EQ(t.values.at("guards"), std::string(16 - std::strlen(c.text) - 1, 'G')) << c.mask;
  }
}

// The field does not return here: the door exits from inside the call with code 0. The upper bound
// leaves ten seconds of virtual time for the way out.
TEST(InputField, NoKeyForFourMinutesEndsTheDoor) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    (void)term_test::caller(w, true);
    char buf[4] = "   ";
    (void)input_field(buf, "XXX", 0, nullptr, 0);
  });
  ASSERT_TRUE(t.exited) << term_test::why(t);
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_NE(t.local_text().find("No Response In 4 Minutes!"), std::string::npos);
  EXPECT_GT(t.virtual_end, 240 * pc::kSecond);
  EXPECT_LT(t.virtual_end, 250 * pc::kSecond);
}

// --- the character classes

TEST(MaskChars, SixMarkEditablePositions) {
  for (int c = 0; c < 256; ++c) {
    // strchr also finds the terminating zero, so 0 has to be excluded by hand. The function
    // answers with the character itself and not with 1.
    const bool mask = std::strchr("#9AaXx", c) != nullptr && c != 0;
    EXPECT_EQ(is_mask_char(c), mask ? c : 0) << c;
  }
}

TEST(MaskAccepts, Classes) {
  struct Case {
    int m;
    const char* yes;
    const char* no;
  };
  // Upper and lower case marks behave alike. The 'X' class takes the printable characters from
  // blank to '~', and a literal such as '(' accepts nothing, not even itself.
  for (const Case c : {Case{'9', "0123456789", "aZ .-+/:"},
                       Case{'A', "AZaz '.:;", "09-,\"!~"},
                       Case{'a', "AZaz '.:;", "09-,\"!~"},
                       Case{'X', " !09AZaz~", ""},
                       Case{'x', " !09AZaz~", ""},
                       Case{'#', "0123456789 +-", "aZ.,:"},
                       Case{'(', "", "(09aZ "}}) {
    for (const char* p = c.yes; *p; ++p)
      EXPECT_EQ(mask_accepts(static_cast<unsigned char>(*p), c.m), 1) << char(c.m) << " " << *p;
    for (const char* p = c.no; *p; ++p)
      EXPECT_EQ(mask_accepts(static_cast<unsigned char>(*p), c.m), 0) << char(c.m) << " " << *p;
    // Codes on both sides of the printable range, and a negative one, are refused by each class.
    for (const int high : {0x80, 0xE9, 0xFF, 127, 31, 0, -1})
      EXPECT_EQ(mask_accepts(high, c.m), 0) << char(c.m) << " " << high;
  }
}

}  // namespace
