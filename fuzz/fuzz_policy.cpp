// Bytes as the policy file and as a list of number patterns: the readers
// take any bytes without fault, what they accept holds only values in range,
// and a pattern matches exactly the digit strings a plain recursive matcher
// says. The first byte picks: bit 0 a pattern list alone, else a policy
// file; with bit 1 the policy's text ends at the first NUL byte and what
// follows is L.LST beside it, for allow_list or deny_list to name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "policy/patterns.h"
#include "policy/policy_file.h"
#include "policy/verdict.h"
#include "scratch_dir.h"
#include "sms/gsm_text.h"
#include "sms/message.h"

namespace {

// The table of which pattern prefixes match which digit prefixes: another
// way to the same answer as the door's single pass.
bool reference_match(std::string_view p, std::string_view d) {
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(d.size() + 1, 0));
  m[0][0] = 1;
  for (std::size_t i = 1; i <= p.size(); ++i)
    for (std::size_t j = 0; j <= d.size(); ++j)
      m[i][j] = p[i - 1] == '*' ? (m[i - 1][j] || (j && m[i][j - 1]))
                                : j && m[i - 1][j - 1] && (p[i - 1] == '?' || p[i - 1] == d[j - 1]);
  return m[p.size()][d.size()];
}

// Ten digits made from the input, and a few fixed ones.
std::string digits_from(std::string_view s, std::size_t at) {
  std::string d;
  for (std::size_t i = 0; i < 10; ++i)
    d += static_cast<char>('0' + (s.empty() ? i : static_cast<unsigned char>(s[(at + i) % s.size()]) % 10));
  return d;
}

void check_list(const policy::PatternList& list, std::string_view input) {
  const std::string numbers[] = {"2175550123", "9005550199", "0000000000", digits_from(input, 0),
                                 digits_from(input, 7)};
  for (const policy::Pattern& p : list.patterns) {
    std::string why;
    if (!policy::check_pattern(p.text, &why)) std::abort();
    for (const std::string& n : numbers)
      if (policy::pattern_matches(p.text, n) != reference_match(p.text, n)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = enter_scratch_dir("policy");
  const std::uint8_t choice = take_first(data, size);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (choice & 1) {
    policy::PatternList list;
    if (policy::parse_pattern_list(input, "L.LST", &list, &error)) check_list(list, input);
    else if (error.rfind("L.LST line ", 0) != 0) std::abort();
    return 0;
  }
  std::string_view text = input;
  std::string_view list_text;
  if (choice & 2) {
    const std::size_t nul = input.find('\0');
    text = input.substr(0, nul);
    list_text = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  write_file("L.LST", reinterpret_cast<const std::uint8_t*>(list_text.data()), list_text.size());
  policy::Policy p;
  if (!policy::parse_policy(text, dir + "/RINGBAK.INI", &p, &error)) {
    if (error.rfind(dir + "/RINGBAK.INI", 0) != 0) std::abort();
    return 0;
  }
  if (p.per_number < 0 || p.per_number > 1000 || p.per_caller < 0 || p.per_caller > 1000) std::abort();
  if (p.quiet && (p.quiet->start == p.quiet->end || p.quiet->start < 0 || p.quiet->end >= 24 * 60)) std::abort();
  if (p.exempt_level && (*p.exempt_level < 0 || *p.exempt_level > 32767)) std::abort();
  if (p.record_path.empty()) std::abort();
  for (const std::string& c : p.countries)
    if (!policy::is_plan_region(c)) std::abort();
  check_list(p.allow, input);
  check_list(p.deny, input);
  (void)policy::policy_settings(p, "US");
  for (const char* field : {"(217)555-0123", "(900)555-0199", "(800)555-1234", "(217)911-1234"}) {
    for (const policy::Method m : {policy::Method::callback, policy::Method::sms}) {
      const policy::Verdict v = policy::judge_number(p, field, "US", m);
      if (v.allowed != v.caller_text.empty()) std::abort();
    }
  }
  // The text a caller gets is one sendable message whatever the BBS is called.
  if (!sms::check_message(p.gsm.message, nullptr)) std::abort();
  for (const std::string_view bbs : {std::string_view(), input.substr(0, 200), std::string_view("Example BBS")}) {
    const std::string sent = sms::compose_message(p.gsm.message, bbs, "123456");
    if (!sms::sendable(sent) || sent.find("123456") == std::string::npos) std::abort();
  }
  if (!p.gsm.line.empty() && p.gsm.line != "sim" && p.gsm.line[0] != '/' && p.gsm.line.rfind("./", 0) != 0 &&
      p.gsm.line.rfind("../", 0) != 0 && p.gsm.line.rfind("rfc2217://", 0) != 0)
    std::abort();
  return 0;
}
