#include "policy/patterns.h"

#include "policy/bounded_file.h"

namespace policy {

bool check_pattern(std::string_view pattern, std::string* why) {
  if (pattern.empty()) {
    *why = "an empty pattern";
    return false;
  }
  if (pattern.size() > kPatternLength) {
    *why = "a pattern of more than " + std::to_string(kPatternLength) + " characters";
    return false;
  }
  std::size_t places = 0;
  for (char c : pattern) {
    if (c == '*') continue;
    if (c != '?' && (c < '0' || c > '9')) {
      *why = "'" + printable(pattern) + "' is no pattern (digits, * and ? only)";
      return false;
    }
    ++places;
  }
  if (places > 10) {
    *why = "'" + printable(pattern) +
           "' can never match: a number has ten digits, area code first, no 1 before it";
    return false;
  }
  return true;
}

bool pattern_matches(std::string_view pattern, std::string_view digits) {
  // The usual walk with one remembered star: each star is tried with a
  // longer run only when what follows it failed, so the work is at most the
  // product of the two lengths.
  std::size_t p = 0, d = 0, star = std::string_view::npos, star_d = 0;
  while (d < digits.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == digits[d])) {
      ++p;
      ++d;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_d = d;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      d = ++star_d;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const Pattern* first_match(const PatternList& list, std::string_view digits) {
  for (const Pattern& p : list.patterns)
    if (pattern_matches(p.text, digits)) return &p;
  return nullptr;
}

bool parse_pattern_list(std::string_view text, const std::string& name, PatternList* list,
                        std::string* error) {
  PatternList out;
  out.file = name;
  int line_no = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    if (const std::size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    std::string why;
    if (line.find_first_of(" \t") != std::string_view::npos)
      why = "one pattern a line, not '" + printable(line) + "' (a comment starts with ;)";
    else
      check_pattern(line, &why);
    if (!why.empty()) {
      *error = name + " line " + std::to_string(line_no) + ": " + why;
      return false;
    }
    out.patterns.push_back({std::string(line), line_no});
  }
  *list = std::move(out);
  return true;
}

bool load_pattern_list(const std::string& path, PatternList* list, std::string* error) {
  std::string text;
  if (!read_regular_file(path, kPatternFileLimit, &text, error)) return false;
  return parse_pattern_list(text, path, list, error);
}

}  // namespace policy
