/*
 * Checks how files are shown to the caller page by page: the prompts, the keys that answer them,
 * the keys that stop a display, and the file variants. welcome() builds a ShowRun and show() plays
 * it, with each answer held back until its prompt has reached the caller, and records the bytes
 * sent together with the paging state. Tests that depend on when a key arrives use timers inside
 * harness::run() instead. Expected output is put together from lines(), the prompt texts and their
 * erase strings, so a changed prompt needs its erase count changed too.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "door/keys.h"
#include "pc/keyboard.h"
#include "serial/timing.h"
#include "term/more.h"
#include "term/output.h"
#include "term/term_rig.h"

namespace {

using harness::record;
using harness::Transcript;
using harness::World;
using term_test::rep;

constexpr const char* kMore1 = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
constexpr const char* kMore0 = "MORE - [Y]es, [N]o, [C]ontinous ";
constexpr const char* kAnyKey = "Press [Any Key] To Continue ";
// One "\b \b" for each character of the prompt, the trailing blank included: 45 here, then 32 and
// 28 for the shorter prompts.
const std::string kErase1 = rep("\b \b", 45);
const std::string kErase0 = rep("\b \b", 32);
const std::string kEraseAny = rep("\b \b", 28);
// What the local screen shows of a prompt (rows are read without trailing blanks).
const std::string kMore1Shown = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay";
const std::string kMore0Shown = "MORE - [Y]es, [N]o, [C]ontinous";
const std::string kAnyKeyShown = "Press [Any Key] To Continue";

// Lines "Line 01\r\n" ... from `first` to `last`.
std::string lines(int first, int last) {
  std::string s;
  char buf[16];
  for (int i = first; i <= last; ++i) {
    std::snprintf(buf, sizeof buf, "Line %02d\r\n", i);
    s += buf;
  }
  return s;
}

// The defaults describe a caller without ANSI, 24 lines to a page and no file on disk.
struct ShowRun {
  std::map<std::string, std::string> files;
  std::int16_t page_length = 24;
  bool ansi = false;
  std::vector<std::pair<std::string, std::string>> answers;  // prompt -> keys, in order
  std::vector<std::uint16_t> keys_waiting;  // in the BIOS buffer before the display
  std::string caller_waiting;               // in the receive ring before the display
  const char* name = "WELCOME";
};

using Answers = std::vector<std::pair<std::string, std::string>>;

// Paging prompts in what the caller received.
int prompts(const std::string& sent) {
  int n = 0;
  // Both markers are the plain start of a prompt. In the ANSI prompt the colour codes begin only
  // after "MORE - ", so that one is found as well.
  for (const char* marker : {"MORE - ", "Press ["})
    for (auto p = sent.find(marker); p != std::string::npos; p = sent.find(marker, p + 1)) ++n;
  return n;
}

// WELCOME holding `content`, paged at `page_length`, answered with `answers`.
ShowRun welcome(const std::string& content, std::int16_t page_length = 24, bool ansi = false,
                const Answers& answers = {}) {
  ShowRun r;
  r.files = {{"WELCOME", content}};
  r.page_length = page_length;
  r.ansi = ansi;
  r.answers = answers;
  return r;
}

// Sets up the caller and the waiting input, shows the file, and records the paging state before
// the bytes sent.
Transcript show(const ShowRun& r) {
  harness::Options o;
  o.files = r.files;
  return harness::run(o, nullptr, [&](World& w) {
    auto& rig = term_test::caller(w, r.ansi);
    caller_info.page_length = r.page_length;
    // Each answer waits for the next prompt to reach the caller.
    int nth = 0;
    for (const auto& answer : r.answers) {
      // The nth answer needs n prompts in the output. Output is kept for the whole run, so a
      // prompt that was erased still counts. The number is captured by value because nth goes on
      // changing.
      const int want = ++nth;
      w.script->when([&rig, want] { return prompts(rig.line.sent) >= want; })
          .press_text(answer.second);
    }
    // Queued before show_file() starts, so these keys are already waiting when the first byte of
    // the file is handled.
    for (std::uint16_t k : r.keys_waiting) w.machine.keyboard().push(k);
    for (char c : r.caller_waiting) {
      rig.line.rx(static_cast<std::uint8_t>(c));
      (void)pc::bios_key_ready();
    }
    show_file(r.name);
    record("more_active", more_active);
    record("more_mode", more_mode);
    record("nonstop", more_nonstop);
    // Tells a key that the display took and dropped from one it left alone.
    record("key_left", pc::bios_key_ready());
    com_test::record_sent(rig);
  });
}

TEST(ShowFile, PromptsAfterEachPage) {
  const Transcript t = show(welcome(lines(1, 60), 24, false, {{kMore1Shown, "\r"}, {kMore1Shown, " "}}));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + lines(1, 24) + kMore1 + kErase1 + lines(25, 48) +
                                     kMore1 + kErase1 + lines(49, 60) + "\r\n");
  EXPECT_EQ(t.value("more_active"), 0);
  EXPECT_EQ(t.value("more_mode"), 0);
}

TEST(ShowFile, AnsiPromptIsErasedBySequence) {
  const Transcript t = show(welcome(lines(1, 30), 24, true, {{"MORE - [Y]es", "y"}}));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  const std::string yellow = "\x1b[0;1;33m";
  const std::string prompt =
      "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
      "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ";
  EXPECT_EQ(t.values.at("sent"), "\r\n" + yellow + lines(1, 24) + prompt + "\x1b[45D\x1b[K" +
                                     yellow + lines(25, 30) + "\r\n");
}

// One of the closing line breaks belongs to the stop; the other ends each display of an existing
// file.
TEST(ShowFile, NoStopsAfterTheLineInHand) {
  const Transcript t = show(welcome(lines(1, 60), 24, false, {{kMore1Shown, "n"}}));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + lines(1, 24) + kMore1 + kErase1 + "\r\n" + "\r\n");
}

TEST(ShowFile, ContinuousRunsToTheEnd) {
  const Transcript t = show(welcome(lines(1, 80), 24, false, {{kMore1Shown, "c"}}));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + lines(1, 24) + kMore1 + kErase1 + lines(25, 80) + "\r\n");
  EXPECT_EQ(t.value("nonstop"), 1) << "kept after the display";
}

TEST(ShowFile, RedisplayStartsOverAndCountsAgain) {
  const Transcript t =
      show(welcome(lines(1, 30), 24, false, {{kMore1Shown, "r"}, {kMore1Shown, "\r"}}));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + lines(1, 24) + kMore1 + kErase1 + lines(1, 24) +
                                     kMore1 + kErase1 + lines(25, 30) + "\r\n");
}

TEST(ShowFile, OtherKeysAtThePromptAreIgnored) {
  // Esc, Backspace, a digit, F1 (a sysop key that does nothing), then Y.
  harness::Options o;
  o.files = {{"WELCOME", lines(1, 26)}};
  const Transcript t = harness::run(o, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    caller_info.page_length = 24;
    w.on_local_screen(kMore1Shown, "\x1b\b5");
    // The timer acts at 10 seconds and Y follows one second later. An end time of 11 seconds or
    // more therefore proves that none of the earlier keys answered the prompt.
    static pc::Timer f1(w.machine, [&w] {
      w.machine.keyboard().push(0x3B, 0);
      w.keys_at(w.machine.now() + pc::kSecond, "Y");
    });
    f1.arm(10 * pc::kSecond);
    show_file("WELCOME");
    record("ended_s", w.machine.now() / pc::kSecond);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + lines(1, 24) + kMore1 + kErase1 + lines(25, 26) + "\r\n");
  EXPECT_GE(t.value("ended_s"), 11);
}

// A page length of zero switches the display to nonstop, the same state that the answer C sets.
TEST(ShowFile, PageLengthZeroNeverPrompts) {
  const Transcript t = show(welcome(lines(1, 60), 0));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + lines(1, 60) + "\r\n");
  EXPECT_EQ(t.value("nonstop"), 1);
}

// The brace is a marker and is not shown. Ten lines at two to a page would otherwise stop several
// times.
TEST(ShowFile, BraceFileNeverPrompts) {
  const Transcript t = show(welcome("{" + lines(1, 10), 2));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + lines(1, 10) + "\r\n");
}

// The '@' is also a marker that is not shown. It replaces the question by one that any ordinary
// key answers, so even q goes on with the text.
TEST(ShowFile, AtFileEndsPagesWithPressAnyKey) {
  const Transcript t = show(welcome("@" + lines(1, 30), 24, false, {{kAnyKeyShown, "q"}}));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"),
            "\r\n" + lines(1, 24) + kAnyKey + kEraseAny + lines(25, 30) + "\r\n");
}

// BIOS key words: the scan code is in the high byte and the character in the low byte.
constexpr std::uint16_t kCtrlK = 0x2500 | 11;
constexpr std::uint16_t kCtrlX = 0x2D00 | 24;

// The key is noticed after two bytes of the file. In a plain file both are shown, "Li"; in the
// brace file the marker is one of them, so only "L" appears. The line break after them closes the
// broken line.
TEST(ShowFile, StopKeysEndTheDisplay) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::uint16_t> local;
    std::string remote;
    std::string shown;  // of the file
    bool left;          // the key is still waiting afterwards
  };
  const std::string text = lines(1, 10);
  for (const Case& c : {
           Case{"local Ctrl-K", text, {kCtrlK}, "", "Li\r\n", false},
           Case{"caller Ctrl-X", text, {}, "\x18", "Li\r\n", false},
           Case{"brace file", "{" + text, {kCtrlX}, "", "L\r\n", false},
           Case{"at file ignores it", "@" + text, {kCtrlK}, "", text, true},
           Case{"other keys are dropped", text, {0x1E00 | 'a'}, "b", text, false},
       }) {
    ShowRun r = welcome(c.file);
    r.keys_waiting = c.local;
    r.caller_waiting = c.remote;
    const Transcript t = show(r);
    ASSERT_TRUE(t.returned) << c.what << ": " << term_test::why(t);
    EXPECT_EQ(t.values.at("sent"), "\r\n" + c.shown + "\r\n") << c.what;
    EXPECT_EQ(t.value("key_left"), c.left ? 1 : 0) << c.what;
  }
}

// Without paging (a page length of 0, or below) a stop key typed while the
// text runs ends the display, except a file that begins with '@'.
TEST(ShowFile, StopKeysWithoutPaging) {
  // The last case presses nothing and shows that a negative length by itself neither prompts nor
  // cuts the text short.
  struct Case {
    const char* what;
    std::string marker;  // the file's first byte, or none
    std::int16_t page_length;
    std::uint16_t local;  // the key pressed at the console, or 0
    char remote;          // the byte the caller sends, or 0
    bool stops;
  };
  const Case cases[] = {
      {"plain, Ctrl-K", "", 0, kCtrlK, 0, true},
      {"plain, caller Ctrl-X, negative length", "", -1, 0, '\x18', true},
      {"brace, Ctrl-X", "{", 0, kCtrlX, 0, true},
      {"at file, Ctrl-K", "@", 0, kCtrlK, 0, false},
      {"at file, caller Ctrl-X", "@", 0, 0, '\x18', false},
      {"at file, Ctrl-X, negative length", "@", -24, kCtrlX, 0, false},
      {"plain, no key, negative length", "", -1, 0, 0, false},
  };
  for (const Case& c : cases) {
    harness::Options o;
    o.files = {{"WELCOME", c.marker + lines(1, 40)}};
    const Transcript t = harness::run(o, nullptr, [&c](World& w) {
      auto& rig = term_test::caller(w, false);
      caller_info.page_length = c.page_length;
      rig.line.tx = com_test::Line::Tx::kPaced;  // time runs while the text goes out
      // About 2.3 ms a line at 38400 bit/s: this lands near line 6.
      static pc::Timer key(w.machine, [&rig, &w, &c] {
        if (c.local) w.machine.keyboard().push(c.local);
        if (c.remote) rig.line.rx(static_cast<std::uint8_t>(c.remote));
      });
      // The key has to land while text is going out. One pressed before the start would only
      // repeat the test above.
      key.arm(w.machine.now() + 15 * pc::kMillisecond);
      show_file("WELCOME");
      wait_ticks(1);  // the last byte leaves the UART
      com_test::record_sent(rig);
    });
    ASSERT_TRUE(t.returned) << c.what << ": " << term_test::why(t);
    const std::string& sent = t.values.at("sent");
    EXPECT_EQ(prompts(sent), 0) << c.what;
    if (c.stops) {
      EXPECT_NE(sent.find("Line 03"), std::string::npos) << c.what;
      EXPECT_EQ(sent.find("Line 40"), std::string::npos) << c.what << ": stopped before the end";
    } else {
      // When the key is ignored the whole text arrives, without the marker.
      EXPECT_EQ(sent, "\r\n" + lines(1, 40) + "\r\n") << c.what;
    }
  }
}

// The answer C turns off the prompts but not the stop keys.
TEST(ShowFile, ContinuousStillStopsOnCtrlK) {
  harness::Options o;
  o.files = {{"WELCOME", lines(1, 80)}};
  const Transcript t = harness::run(o, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    caller_info.page_length = 24;
    rig.line.tx = com_test::Line::Tx::kPaced;  // time runs while the text goes out
    w.on_local_screen(kMore1Shown, "c");
    static pc::Timer stop(w.machine, [&w] { w.machine.keyboard().push(kCtrlK); });
    // At 38400 bit/s the first page and its prompt take about 104 ms and each
    // further line 2.3 ms: this lands near line 32, well before the next page end.
    stop.arm(w.machine.now() + 120 * pc::kMillisecond);
    show_file("WELCOME");
    wait_ticks(1);  // the last byte leaves the UART
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  const std::string& sent = t.values.at("sent");
  // Offset 2 is just past the opening line break. The match shows that the display went on after
  // the answer, so the stop came from Ctrl-K and not from the prompt.
  EXPECT_EQ(sent.find(lines(1, 24) + kMore1 + kErase1 + "Line 25"), 2u);
  EXPECT_EQ(sent.find("Line 80"), std::string::npos) << "stopped before the end";
  // One line break for the stop and one for the end of the display.
  EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n");
}

TEST(ShowFile, EmptyFileGivesTwoBlankLines) {
  const Transcript t = show(welcome(""));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n\r\n");
}

// An empty file still gets its closing line break, while a missing one gets only the opening one.
TEST(ShowFile, MissingFileGivesOneBlankLine) {
  const Transcript t = show(ShowRun{});
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n");
}

TEST(ShowFile, CtrlZIsNeverShown) {
  // The literals are split because a hex escape takes every hex digit that follows: "\x1aAB" would
  // be read as a single character. Text after a Ctrl-Z is still shown, so the byte is skipped and
  // does not end the file.
  const Transcript t = show(welcome("\x1a" "AB\x1a" "C\r\n\x1a"));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\nABC\r\n\r\n");
}

TEST(ShowFile, BytesGoOutUntranslated) {
  // The line feed before the carriage return, the bell, the tab and the high bytes must arrive as
  // they are. The escape sequences pass too, although this caller has no ANSI.
  const std::string bytes = "\x1b[1;31mRed\x1b[0m\n\r\xB0\xDB\x07\t!";
  const Transcript t = show(welcome(bytes));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n" + bytes + "\r\n");
}

TEST(ShowFile, AnsiCallersGetTheGVariant) {
  struct Case {
    bool ansi;
    bool has_g;
    const char* shown;
  };
  // The variant needs both an ANSI caller and the file itself; if either is missing the plain file
  // is shown.
  for (const Case c : {Case{true, true, "colour"}, Case{true, false, "plain"},
                       Case{false, true, "plain"}}) {
    ShowRun r;
    r.files = {{"WELCOME", "plain"}};
    if (c.has_g) r.files["WELCOMEG"] = "colour";
    r.ansi = c.ansi;
    const Transcript t = show(r);
    ASSERT_TRUE(t.returned) << term_test::why(t);
    EXPECT_NE(t.values.at("sent").find(c.shown), std::string::npos) << c.ansi << c.has_g;
    // Row 0 is left blank by the opening line break.
    EXPECT_EQ(t.row(1), c.shown) << c.ansi << c.has_g;
  }
}

TEST(ShowFile, RedisplayIsNotOfferedBeforeTheFirstLine) {
  // A line feed as the first byte is counted while no file mode is set.
  const Transcript t = show(welcome("\nA\nB\n", 1, false, {{kMore0Shown, "rc"}}));
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), "\r\n\n" + std::string(kMore0) + kErase0 + "A\nB\n\r\n");
}

// --- outside a display

TEST(MoreCheck, OutsideADisplayOnlyCounts) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    caller_info.page_length = 2;
    new_lines(5);
    record("lines", more_lines);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), rep("\r\n", 5));
  EXPECT_EQ(t.value("lines"), 1);
}

// Each line break is a page end here. An ordinary key is taken and nonstop stays on, while Ctrl-X
// switches it off.
TEST(MoreCheck, NonstopTakesWaitingKeysAtPageEnds) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    (void)term_test::caller(w, false);
    caller_info.page_length = 0;
    w.machine.keyboard().push(0x1E00 | 'a');
    new_lines(1);
    record("after_letter", more_nonstop);
    record("letter_left", pc::bios_key_ready());
    w.machine.keyboard().push(kCtrlX);
    new_lines(1);
    record("after_ctrl_x", more_nonstop);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.value("after_letter"), 1);
  EXPECT_EQ(t.value("letter_left"), 0) << "taken and dropped";
  EXPECT_EQ(t.value("after_ctrl_x"), 0);
}

TEST(PressAnyKey, IgnoresEditingAndExtendedKeys) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    auto& rig = term_test::caller(w, false);
    // Backspace, Esc and cursor up, whose character byte is zero, are passed over. Ctrl-K is then
    // accepted, which leaves q in the buffer.
    for (std::uint16_t k : {std::uint16_t{0x0E08}, std::uint16_t{0x011B}, std::uint16_t{0x4800},
                            kCtrlK, std::uint16_t{0x1000 | 'q'}})
      w.machine.keyboard().push(k);
    press_any_key();
    std::uint16_t next = 0;
    // The character of the next waiting key, or -1 if there is none.
    record("next", pc::bios_key_ready(&next) ? next & 0xFF : -1);
    com_test::record_sent(rig);
  });
  ASSERT_TRUE(t.returned) << term_test::why(t);
  EXPECT_EQ(t.values.at("sent"), kAnyKey + kEraseAny);
  EXPECT_EQ(t.value("next"), 'q') << "Ctrl-K was the key";
}

}  // namespace
