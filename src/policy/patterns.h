// Number patterns, as BBSes keep phone blocklists: matched against the ten
// digits as typed (area code, exchange, line), `*` for any run of digits
// (none included) and `?` for one digit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace policy {

struct Pattern {
  std::string text;
  int line = 0;  // its line in the list file
};

struct PatternList {
  std::string file;  // where the patterns came from; empty for none
  std::vector<Pattern> patterns;
};

// The largest list file read, and the longest pattern.
constexpr std::size_t kPatternFileLimit = 1 << 20;
constexpr std::size_t kPatternLength = 32;

// False with *why when `pattern` is no pattern: only digits, `*` and `?`,
// at most kPatternLength characters, and no more than ten digits and `?`
// (a longer one could never match).
bool check_pattern(std::string_view pattern, std::string* why);

// Whether `pattern` matches all of `digits`.
bool pattern_matches(std::string_view pattern, std::string_view digits);

// The first pattern of the list that matches, or nullptr.
const Pattern* first_match(const PatternList& list, std::string_view digits);

// A list file's text: one pattern a line, blank lines and everything from a
// `;` on passed over, blanks around a pattern ignored. False with *error as
// "NAME line N: ..." for the first line that holds anything else.
bool parse_pattern_list(std::string_view text, const std::string& name, PatternList* list,
                        std::string* error);

// The same for the regular file at `path` (at most kPatternFileLimit bytes).
bool load_pattern_list(const std::string& path, PatternList* list, std::string* error);

}  // namespace policy
