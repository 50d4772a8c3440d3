#include "sms/gsm_text.h"

#include <cstdint>
#include <cstdio>

namespace sms {
namespace {

// The plain letters of U+00C0 to U+00FF, '?' where there is none (the
// multiplication and division signs); ß and the ligatures are two letters.
constexpr const char* kLatin1Plain[64] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "?", "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", "?", "o", "u", "u", "u", "u", "y", "th", "y"};

// One UTF-8 character from `s` at `i`: its code point, or -1 for a byte
// that starts none (taken alone). `i` moves past it.
long next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<std::uint8_t>(s[i++]);
  if (b < 0x80) return b;
  int more = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (more < 0) return -1;
  long cp = b & (0x3F >> more);
  for (; more > 0; --more) {
    if (i >= s.size() || (static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (static_cast<std::uint8_t>(s[i++]) & 0x3F);
  }
  return cp;
}

}  // namespace

bool sendable_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ': case '!': case '"': case '#': case '%': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case '-': case '.': case '/': case ':': case ';': case '<':
    case '=': case '>': case '?': case '\n':
      return true;
    default:
      return false;
  }
}

bool sendable(std::string_view text, std::string* why) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (sendable_char(text[i])) continue;
    if (why) {
      const auto b = static_cast<unsigned>(static_cast<std::uint8_t>(text[i]));
      char shown[8];
      if (b >= 0x20 && b < 0x7F)
        shown[0] = static_cast<char>(b), shown[1] = 0;
      else
        std::snprintf(shown, sizeof shown, "0x%02X", b);
      *why = "character " + std::to_string(i + 1) + " (" + shown + ") is not in the GSM alphabet as sent";
    }
    return false;
  }
  if (text.size() > kTextMax) {
    if (why) *why = std::to_string(text.size()) + " characters, more than one message holds (" +
                    std::to_string(kTextMax) + ")";
    return false;
  }
  return true;
}

std::size_t make_sendable(std::string_view text, std::string* out) {
  out->clear();
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < text.size();) {
    const long cp = next_char(text, i);
    if (cp == '\r') {
      if (i < text.size() && text[i] == '\n') ++i;
      out->push_back('\n');
    } else if (cp == '\t') {
      out->push_back(' ');
    } else if (cp >= 0 && cp < 0x80 && sendable_char(static_cast<char>(cp))) {
      out->push_back(static_cast<char>(cp));
    } else if (cp >= 0xC0 && cp <= 0xFF) {
      out->append(kLatin1Plain[cp - 0xC0]);
      ++replaced;
    } else {
      out->push_back('?');
      ++replaced;
    }
  }
  return replaced;
}

}  // namespace sms
