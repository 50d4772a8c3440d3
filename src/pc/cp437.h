// The PC's character set (code page 437) as the host terminal shows it, and
// the way back for text the host types or prints in UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The glyph a colour text adapter draws for a byte: 0x01-0x1F and 0x7F are
// pictures, not controls; 0x00 draws as a blank.
char32_t cp437_to_unicode(std::uint8_t byte);

// The same glyph as UTF-8 (one to three bytes).
std::string cp437_to_utf8(std::uint8_t byte);

// Any code point as UTF-8, at the end of `out`.
void append_utf8(std::string& out, char32_t cp);

// The CP437 byte that draws a code point, or -1 when there is none. Printable
// ASCII maps to itself; controls below 0x20 and DEL have no byte (their
// glyphs U+263A and the rest do).
int cp437_from_unicode(char32_t cp);

// Takes UTF-8 one byte at a time. A malformed sequence (stray continuation,
// overlong form, surrogate, beyond U+10FFFF) is dropped whole. A byte that
// cuts a sequence short is not taken (kRetry): feed it again.
class Utf8Decoder {
 public:
  enum class Result { kNeedMore, kDone, kInvalid, kRetry };
  Result feed(std::uint8_t byte);
  char32_t code_point() const { return cp_; }
  bool in_sequence() const { return need_ != 0; }
  void reset() { need_ = 0; }

 private:
  char32_t cp_ = 0;
  char32_t min_ = 0;
  int need_ = 0;
};

}  // namespace pc
