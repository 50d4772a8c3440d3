/*
 * Checks the conversions between code page 437 bytes and Unicode in both directions, and the UTF-8
 * decoder that takes one byte at a time. The table tests call the conversion functions directly.
 * The decoder test goes through decode(), which drives one Utf8Decoder over a whole string and
 * puts a '?' for each rejected sequence, so that results compare as lists of code points.
 */
#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

struct Glyph {
  std::uint8_t byte;
  const char* utf8;
};

TEST(Cp437, GlyphsOfTheAdapter) {
  const Glyph table[] = {
      {0x00, " "},  {0x01, "☺"}, {0x02, "☻"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"},
      {0x18, "↑"},  {0x19, "↓"}, {0x1A, "→"}, {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "},
      {0x41, "A"},  {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"}, {0xB0, "░"},
      {0xB3, "│"},  {0xC4, "─"}, {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"}, {0xE6, "µ"},
      {0xF9, "∙"},  {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const Glyph& g : table) EXPECT_EQ(cp437_to_utf8(g.byte), g.utf8) << int(g.byte);
}

TEST(Cp437, EveryByteWithAGlyphMapsBack) {
  // Starts at 1 because bytes 0x00 and 0x20 both show as a space, and U+0020 maps back to 0x20.
  for (int b = 1; b < 256; ++b) {
    const char32_t u = cp437_to_unicode(static_cast<std::uint8_t>(b));
    EXPECT_EQ(cp437_from_unicode(u), b) << b;
  }
}

TEST(Cp437, CodePointsWithoutAByte) {
  // Bytes 0x0A, 0x1B and 0x7F carry glyphs (◙, ← and ⌂), so the control code points with the same
  // numbers have no byte.
  for (char32_t u : {U'\0', U'\t', U'\n', U'\x1b', U'\x7f', U'\x85', U'€', U'\U0001F600'})
    EXPECT_EQ(cp437_from_unicode(u), -1) << static_cast<unsigned>(u);
}

std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  Utf8Decoder d;
  for (std::size_t i = 0; i < s.size(); ++i) {
    switch (d.feed(static_cast<std::uint8_t>(s[i]))) {
      case Utf8Decoder::Result::kDone: out.push_back(d.code_point()); break;
      case Utf8Decoder::Result::kInvalid: out.push_back(U'?'); break;
      // The byte broke off a sequence without being used up, so it is fed again: C3 61 gives '?'
      // and then 'a'.
      case Utf8Decoder::Result::kRetry: out.push_back(U'?'); --i; break;
      case Utf8Decoder::Result::kNeedMore: break;
    }
  }
  return out;
}

TEST(Utf8Decoder, WellAndBadlyFormed) {
  struct Case {
    std::string in;
    std::vector<char32_t> out;
  };
  const Case cases[] = {
      {"a\xC3\xA9z", {U'a', U'é', U'z'}},
      {"\xE2\x94\x82", {U'│'}},
      {"\xF0\x9F\x98\x80", {U'\U0001F600'}},
      {"\x80", {U'?'}},                      // stray continuation
      {"\xC0\xAF", {U'?', U'?'}},            // overlong lead, then a stray byte
      {"\xE0\x80\xAF", {U'?'}},              // overlong three-byte form
      {"\xED\xA0\x80", {U'?'}},              // surrogate
      {"\xF4\x90\x80\x80", {U'?'}},          // beyond U+10FFFF
      {"\xC3" "a", {U'?', U'a'}},            // cut short: the byte still counts
      {"\xE2\x94\x1b", {U'?', U'\x1b'}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pc
