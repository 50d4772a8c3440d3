// Fixed-size texts: N characters and a terminator. Assignments are cut to
// fit, never written past the field.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

template <std::size_t N>
struct FixedText {
  static constexpr std::size_t capacity = N;
  std::array<char, N + 1> buf{};

  char* data() { return buf.data(); }
  const char* c_str() const { return buf.data(); }
  std::size_t length() const { return std::strlen(buf.data()); }
  bool empty() const { return buf[0] == 0; }
  char& operator[](std::size_t i) { return buf[i]; }
  char operator[](std::size_t i) const { return buf[i]; }
  void clear() { buf.fill(0); }
  // At most `n` characters of s (and never more than N).
  void assign(const char* s, std::size_t n = N) {
    std::size_t i = 0;
    for (; i < n && i < N && s[i]; ++i) buf[i] = s[i];
    buf[i] = 0;
  }
};
