#include "host/key_decoder.h"

#include <gtest/gtest.h>
#include <term.h>

#include <string>
#include <vector>

namespace host {
namespace {

using pc::kMillisecond;

// A code has the scan code in its high byte and the character in its low byte: 'a' is 0x1E61, F1
// is 0x3B00 with no character.
std::vector<std::uint16_t> codes(const KeyBatch& b) {
  std::vector<std::uint16_t> v;
  for (const PcKey& k : b) v.push_back(k.code());
  return v;
}

// Feeds text with `gap` between bytes, then lets any held Esc time out.
std::vector<std::uint16_t> decode(KeyDecoder& d, const std::string& s, pc::Nanos gap = 0) {
  std::vector<std::uint16_t> out;
  pc::Nanos t = 1000 * kMillisecond;
  for (char c : s) {
    for (std::uint16_t k : codes(d.feed(static_cast<std::uint8_t>(c), t))) out.push_back(k);
    t += gap;
  }
  for (std::uint16_t k : codes(d.poll_timeout(t + KeyDecoder::kEscWait))) out.push_back(k);
  return out;
}

std::vector<std::uint16_t> decode(const std::string& s, pc::Nanos gap = 0) {
  KeyDecoder d;
  return decode(d, s, gap);
}

struct Seq {
  // Only a label for the failure message: the decoder is not told which terminal sends.
  const char* terminal;
  std::string bytes;
  std::uint16_t key;
};

// Some literals are split because a hex escape takes in every hex digit after it: "\x1b" "e" needs
// the split, "\x1bh" does not. In "\x1b[21;5~" 21 is F10 and 5 means Ctrl, so the code is 0x6700
// instead of 0x4400. Shift-Up has no code of its own and gives plain Up, 0x4800.
const Seq kSequences[] = {
    {"xterm", "\x1bOP", 0x3B00},      {"xterm", "\x1bOQ", 0x3C00},
    {"xterm", "\x1bOR", 0x3D00},      {"xterm", "\x1bOS", 0x3E00},
    {"xterm", "\x1b[15~", 0x3F00},    {"xterm", "\x1b[17~", 0x4000},
    {"xterm", "\x1b[18~", 0x4100},    {"xterm", "\x1b[19~", 0x4200},
    {"xterm", "\x1b[20~", 0x4300},    {"xterm", "\x1b[21~", 0x4400},
    {"xterm", "\x1b[21;5~", 0x6700},  {"xterm", "\x1b[1;5P", 0x5E00},
    {"xterm", "\x1b[1;2Q", 0x5500},   {"xterm", "\x1b[15;3~", 0x6C00},
    {"xterm", "\x1b[H", 0x4700},      {"xterm", "\x1b[F", 0x4F00},
    {"xterm", "\x1bOH", 0x4700},      {"xterm", "\x1bOF", 0x4F00},
    {"xterm", "\x1b[5~", 0x4900},     {"xterm", "\x1b[6~", 0x5100},
    {"xterm", "\x1b[2~", 0x5200},     {"xterm", "\x1b[3~", 0x5300},
    {"xterm", "\x1b[A", 0x4800},      {"xterm", "\x1b[B", 0x5000},
    {"xterm", "\x1b[C", 0x4D00},      {"xterm", "\x1b[D", 0x4B00},
    {"xterm", "\x1bOA", 0x4800},      {"xterm", "\x1bOB", 0x5000},
    {"xterm", "\x1bOC", 0x4D00},      {"xterm", "\x1bOD", 0x4B00},
    {"xterm", "\x1b[1;5H", 0x7700},   {"xterm", "\x1b[1;2A", 0x4800},
    {"xterm", "\x1b[6;5~", 0x7600},   {"xterm", "\x1b[Z", 0x0F00},
    {"xterm", "\x1bOM", 0x1C0D},      {"xterm", "\x1bOq", 0x4F31},
    {"tmux", "\x1b[1~", 0x4700},      {"tmux", "\x1b[4~", 0x4F00},
    {"rxvt", "\x1b[11~", 0x3B00},     {"rxvt", "\x1b[14~", 0x3E00},
    {"rxvt", "\x1b[7~", 0x4700},      {"rxvt", "\x1b[8~", 0x4F00},
    {"rxvt", "\x1b[21^", 0x6700},     {"rxvt", "\x1b[12$", 0x5500},
    {"linux", "\x1b[[A", 0x3B00},     {"linux", "\x1b[[B", 0x3C00},
    {"linux", "\x1b[[C", 0x3D00},     {"linux", "\x1b[[D", 0x3E00},
    {"linux", "\x1b[[E", 0x3F00},     {"linux", "\x1b[23~", 0x8500},
    {"alt", "\x1b" "1", 0x3B00},      {"alt", "\x1b" "5", 0x3F00},
    {"alt", "\x1b" "8", 0x4200},      {"alt", "\x1b" "9", 0x4300},
    {"alt", "\x1b" "0", 0x4400},      {"alt", "\x1bh", 0x4700},
    {"alt", "\x1b" "e", 0x4F00},      {"alt", "\x1b" "d", 0x5100},
    {"alt", "\x1bH", 0x4700},         {"alt", "\x1bu", 0x4900},
    {"alt", "\x1b+", 0x4800},         {"alt", "\x1b=", 0x4800},
    {"alt", "\x1b-", 0x5000},         {"alt", "\x1b" "c", 0x6700},
};

TEST(KeyDecoder, SequencesOfRealTerminals) {
  // The message leaves out the leading Esc, which would disturb the terminal it is printed on.
  for (const Seq& s : kSequences)
    EXPECT_EQ(decode(s.bytes), std::vector<std::uint16_t>{s.key})
        << s.terminal << " " << s.bytes.substr(1);
}

// A read may end anywhere in a sequence; the rest comes a little later.
TEST(KeyDecoder, SequencesSplitAtEveryByte) {
  for (const Seq& s : kSequences) {
    // Both parts have at least one byte: a sequence of three bytes is cut after the first and
    // after the second.
    for (std::size_t cut = 1; cut < s.bytes.size(); ++cut) {
      KeyDecoder d;
      std::vector<std::uint16_t> out;
      pc::Nanos t = 0;
      for (std::size_t i = 0; i < cut; ++i)
        for (auto k : codes(d.feed(static_cast<std::uint8_t>(s.bytes[i]), t))) out.push_back(k);
      // Shorter than the 50 ms Esc timeout, so the poll below has to give nothing; a key from it
      // would land in `out` and fail the comparison.
      t += 30 * kMillisecond;
      for (auto k : codes(d.poll_timeout(t))) out.push_back(k);
      for (std::size_t i = cut; i < s.bytes.size(); ++i)
        for (auto k : codes(d.feed(static_cast<std::uint8_t>(s.bytes[i]), t))) out.push_back(k);
      EXPECT_EQ(out, std::vector<std::uint16_t>{s.key}) << s.terminal << " cut " << cut;
      // A finished sequence leaves nothing held, so no timeout is pending.
      EXPECT_EQ(d.deadline(), pc::kNever);
    }
  }
}

TEST(KeyDecoder, SequencesBackToBack) {
  // No pause is needed between keys: each final byte ends its sequence, and the plain 'a' in the
  // middle is a key by itself.
  EXPECT_EQ(decode("\x1b[A\x1b[B\x1bOP" "a\x1b[21;5~"),
            (std::vector<std::uint16_t>{0x4800, 0x5000, 0x3B00, 0x1E61, 0x6700}));
}

TEST(KeyDecoder, SingleBytes) {
  struct Case {
    std::uint8_t byte;
    std::uint16_t key;
  };
  // 'a' and 'A' share scan code 0x1E and differ in the character. Control bytes carry the scan
  // code of their letter, so 0x03 is Ctrl-C, 0x2E03. Both 0x7F and 0x08 are Backspace.
  const Case cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41}, {'z', 0x2C7A}, {'1', 0x0231}, {'!', 0x0221}, {'0', 0x0B30},
      {' ', 0x3920}, {'~', 0x297E}, {'?', 0x353F}, {'/', 0x352F}, {'@', 0x0340}, {'\\', 0x2B5C},
      {'\r', 0x1C0D}, {'\t', 0x0F09}, {0x7F, 0x0E08}, {0x08, 0x0E08}, {0x03, 0x2E03},
      {0x01, 0x1E01}, {0x18, 0x2D18}, {0x1A, 0x2C1A}, {0x0B, 0x250B}, {0x1C, 0x2B1C},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(codes(d.feed(c.byte, 0)), std::vector<std::uint16_t>{c.key}) << int(c.byte);
  }
  KeyDecoder d;
  // A zero byte gives no key at all.
  EXPECT_TRUE(d.feed(0, 0).empty());
}

TEST(KeyDecoder, LoneEscAfterTheWait) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed(0x1B, 0).empty());
  EXPECT_EQ(d.deadline(), KeyDecoder::kEscWait);
  EXPECT_TRUE(d.poll_timeout(KeyDecoder::kSequenceGap).empty()) << "a person may still type the key";
  EXPECT_TRUE(d.poll_timeout(KeyDecoder::kEscWait - 1).empty());
  EXPECT_EQ(codes(d.poll_timeout(KeyDecoder::kEscWait)), std::vector<std::uint16_t>{0x011B});
  EXPECT_EQ(d.deadline(), pc::kNever);
  EXPECT_TRUE(d.poll_timeout(10 * KeyDecoder::kEscWait).empty());
}

TEST(KeyDecoder, EachByteOfASequenceRestartsTheWait) {
  KeyDecoder d;
  d.feed(0x1B, 0);
  d.feed('[', 40 * kMillisecond);
  // The wait counts from the latest byte: 40 ms plus the 50 ms timeout.
  EXPECT_EQ(d.deadline(), 90 * kMillisecond);
  d.feed('1', 80 * kMillisecond);
  // The Esc is 100 ms old by now, but the '1' at 80 ms moved the deadline to 130 ms. The '5' at
  // 120 ms moves it to 170 ms, in time for the '~' at 160 ms.
  EXPECT_TRUE(d.poll_timeout(100 * kMillisecond).empty());
  d.feed('5', 120 * kMillisecond);
  EXPECT_EQ(codes(d.feed('~', 160 * kMillisecond)), std::vector<std::uint16_t>{0x3F00});
}

TEST(KeyDecoder, EscThenAnotherKey) {
  struct Case {
    std::string in;
    std::vector<std::uint16_t> out;
  };
  // When the byte after Esc starts no known sequence, both count as keys. "\x1b[" and "\x1bO"
  // might still go on, so they are held until the timeout and then come out as two keys.
  const Case cases[] = {
      {"\x1bx", {0x011B, 0x2D78}},          // Alt-x: Esc, then x
      {"\x1b\r", {0x011B, 0x1C0D}},
      {"\x1b\x1b", {0x011B, 0x011B}},       // the second waits out its own timeout
      {"\x1b\x1b[A", {0x011B, 0x4800}},
      {"\x1b[", {0x011B, 0x1A5B}},          // Alt-[ once nothing follows
      {"\x1bO", {0x011B, 0x184F}},          // Alt-Shift-O
      {"\x1b\xC3\xA9", {0x011B, 0x0082}},   // Alt-é
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in.substr(1);
}

// Esc, then the key, as a person types it: within the wait it is the sysop
// key, from the wait on it is Esc and then the key itself. A key that is no
// alternative is Esc and the key at any pace.
TEST(KeyDecoder, EscThenAKeyTypedLater) {
  constexpr pc::Nanos kWait = KeyDecoder::kEscWait;
  struct Case {
    std::string keys;
    pc::Nanos gap;
    std::vector<std::uint16_t> out;
  };
  const Case cases[] = {
      {"\x1b" "5", 0, {0x3F00}},
      {"\x1b" "5", 60 * kMillisecond, {0x3F00}},
      {"\x1b" "5", 300 * kMillisecond, {0x3F00}},
      {"\x1b" "5", 700 * kMillisecond, {0x3F00}},
      {"\x1b" "5", kWait - 1, {0x3F00}},
      {"\x1b" "5", kWait, {0x011B, 0x0635}},
      {"\x1b" "5", kWait + 300 * kMillisecond, {0x011B, 0x0635}},
      {"\x1b" "5", 5 * kWait, {0x011B, 0x0635}},
      {"\x1b+", 400 * kMillisecond, {0x4800}},
      {"\x1b-", 400 * kMillisecond, {0x5000}},
      {"\x1b" "0", 400 * kMillisecond, {0x4400}},
      {"\x1b" "8", kWait + 1, {0x011B, 0x0938}},
      {"\x1bx", 400 * kMillisecond, {0x011B, 0x2D78}},
      {"\x1bx", kWait, {0x011B, 0x2D78}},
      // The bracket begins a sequence: a terminal's next byte comes at once.
      {"\x1b[", 400 * kMillisecond, {0x011B, 0x1A5B}},
      {"\x1b[A", 400 * kMillisecond, {0x011B, 0x1A5B, 0x1E41}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.keys, c.gap), c.out)
        << c.keys.substr(1) << " after " << c.gap / kMillisecond << " ms";
  }
}

TEST(KeyDecoder, GarbageIsDroppedAndDecodingGoesOn) {
  struct Case {
    const char* what;
    std::string in;
  };
  // An unknown sequence is swallowed up to its final byte, so none of its characters shows up as
  // typed text. The last case differs from a lone "\x1b[": once parameters have come, the timeout
  // drops everything instead of giving Esc and the rest as keys.
  const Case cases[] = {
      {"unknown tilde key", "\x1b[99~"},
      {"device attributes reply", "\x1b[?1;2c"},
      {"cursor position reply", "\x1b[12;40R"},
      {"too many parameters", "\x1b[1;2;3;4;5~"},
      {"intermediate byte", "\x1b[1 q"},
      {"unknown SS3", "\x1bOz"},
      {"SS3 with two modifiers", "\x1bO5;5P"},
      {"keypad begin", "\x1b[E"},
      {"linux console beyond F5", "\x1b[[Z"},
      {"over-long", "\x1b[" + std::string(200, '1') + "~"},
      {"over-long parameters", "\x1b[" + std::string(500, ';') + "A"},
      {"lone continuation bytes", "\x80\xBF"},
      {"invalid UTF-8 leads", "\xC0\xFF\xFE"},
      {"no CP437 glyph", "\xE2\x82\xAC"},
      {"cut-off sequence", "\x1b[15"},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    EXPECT_EQ(decode(d, c.in), std::vector<std::uint16_t>{}) << c.what;
    // The same decoder is used again, to show that the garbage left no state that would eat the
    // next key.
    EXPECT_EQ(decode(d, "a"), std::vector<std::uint16_t>{0x1E61}) << c.what;
  }
}

TEST(KeyDecoder, AControlByteCutsASequenceAndCounts) {
  // The unfinished sequence is lost, but the byte that cut it is still a key, here Enter. An Esc
  // starts a new sequence instead, and Ctrl-C gets through even while an over-long one is being
  // skipped.
  EXPECT_EQ(decode("\x1b[1\r"), std::vector<std::uint16_t>{0x1C0D});
  EXPECT_EQ(decode("\x1b[1\x1b[A"), std::vector<std::uint16_t>{0x4800});
  EXPECT_EQ(decode("\x1bO\x7f"), std::vector<std::uint16_t>{0x0E08});
  EXPECT_EQ(decode("\x1b[" + std::string(100, '2') + "\x03"), std::vector<std::uint16_t>{0x2E03});
}

TEST(KeyDecoder, Utf8TextBecomesCp437) {
  // Characters from UTF-8 have scan code 0 and the CP437 code as the character: C3 A9 is é, 0x82,
  // and the three bytes E2 94 82 are one key, 0xB3.
  EXPECT_EQ(decode("\xC3\xA9\xC3\x87\xE2\x94\x82\xC2\xA3"),
            (std::vector<std::uint16_t>{0x0082, 0x0080, 0x00B3, 0x009C}));
  // A lead byte without its continuation is dropped, and the byte that came in its place is
  // decoded afresh.
  EXPECT_EQ(decode("\xC3" "a"), std::vector<std::uint16_t>{0x1E61});
}

TEST(KeyDecoder, AddedSequencesComeFirst) {
  KeyDecoder d;
  d.add_sequence("\x1b[25~", {scan::kF1, 0});     // replaces nothing built in
  d.add_sequence("\x1b[15~", {scan::kF10, 0});    // overrides the built-in F5
  d.add_sequence("\x1b?t", {0x3F, 0});            // not CSI, not SS3
  d.add_sequence("x", {0x3F, 0});                 // not an escape: ignored
  // One byte over the limit for a sequence; the results below stay right after it.
  d.add_sequence(std::string(KeyDecoder::kMaxSequence + 1, '\x1b'), {0x3F, 0});
  EXPECT_EQ(decode(d, "\x1b[25~"), std::vector<std::uint16_t>{0x3B00});
  EXPECT_EQ(decode(d, "\x1b[15~"), std::vector<std::uint16_t>{0x4400});
  EXPECT_EQ(decode(d, "\x1b?t"), std::vector<std::uint16_t>{0x3F00});
  // "\x1b?" is held only because an added sequence begins that way. A byte that fits none drops
  // the whole, while a timeout gives Esc and '?' as two keys, as the last check shows.
  EXPECT_EQ(decode(d, "\x1b?z"), std::vector<std::uint16_t>{});
  EXPECT_EQ(decode(d, "x"), std::vector<std::uint16_t>{0x2D78});
  EXPECT_EQ(decode(d, "\x1b?"), (std::vector<std::uint16_t>{0x011B, 0x353F}));
}

TEST(KeyDecoder, TerminfoKeysOfTheTerminal) {
  int err = 0;
  // Sets the process-wide current terminal. add_terminfo_keys is given only the decoder, so the
  // terminal has to be set before it is called.
  ASSERT_EQ(setupterm("vt52", 1, &err), 0) << "no vt52 terminfo entry";
  KeyDecoder d;
  // Before the terminfo keys are added these bytes are Esc and 'A'; afterwards the same bytes on
  // the same decoder are Up.
  EXPECT_EQ(decode(d, "\x1b" "A"), (std::vector<std::uint16_t>{0x011B, 0x1E41}));
  add_terminfo_keys(d);
  EXPECT_EQ(decode(d, "\x1b" "A"), std::vector<std::uint16_t>{0x4800});
  EXPECT_EQ(decode(d, "\x1b" "D"), std::vector<std::uint16_t>{0x4B00});
  EXPECT_EQ(decode(d, "\x1bP"), std::vector<std::uint16_t>{0x3B00});
  EXPECT_EQ(decode(d, "\x1b?x"), std::vector<std::uint16_t>{0x4300});
  EXPECT_EQ(decode(d, "\x1b[15~"), std::vector<std::uint16_t>{0x3F00});  // built-in still known
  // Frees the entry that setupterm made current.
  del_curterm(cur_term);
}

TEST(KeyDecoder, HelpNamesEverySysopKey) {
  const std::string help = key_help_text();
  for (const char* key : {"F5", "F8", "F10", "Ctrl-F10", "Home", "End", "PgDn", "Up", "Down",
                          "Esc 5", "Esc 8", "Esc 0", "Esc c", "Esc h", "Esc e", "Esc d", "Esc +",
                          "Esc -", "within a second"})
    EXPECT_NE(help.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace host
