#include "policy/policy_file.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "policy/bounded_file.h"

namespace policy {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Words of a list value, apart at blanks or commas.
std::vector<std::string> words(std::string_view v) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool whole_number(std::string_view v, int lo, int hi, int* out) {
  if (v.empty() || v.size() > 6) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

bool parse_clock(std::string_view v, int* minute) {
  const std::size_t colon = v.find(':');
  int h = 0, m = 0;
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || v.size() - colon != 3 ||
      !whole_number(v.substr(0, colon), 0, 23, &h) || !whole_number(v.substr(colon + 1), 0, 59, &m))
    return false;
  *minute = h * 60 + m;
  return true;
}

// What the key handlers share while one file is read.
struct Reading {
  Policy* policy = nullptr;
  std::string folder;  // where relative paths start
  std::string_view text;
  std::size_t at = 0;  // the next line's start
  int line = 0;        // the line being parsed
  std::string error;   // the first fault found, without its place
  int error_line = 0;
};

using KeyParser = bool (*)(Reading& r, std::string_view value, std::string* why);

bool set_countries(Reading& r, std::string_view v, std::string* why) {
  Policy& p = *r.policy;
  p.home_country = p.all_countries = false;
  p.countries.clear();
  const auto list = words(v);
  for (const std::string& w : list) {
    const std::string l = lower(w), u = upper(w);
    if (l == "home") {
      p.home_country = true;
    } else if (l == "all") {
      p.all_countries = true;
    } else if (is_plan_region(u)) {
      if (std::find(p.countries.begin(), p.countries.end(), u) == p.countries.end()) p.countries.push_back(u);
    } else {
      *why = "'" + printable(w) + "' is no country of the North American plan (home, all, or codes such as US CA PR JM)";
      return false;
    }
  }
  if (list.empty()) *why = "countries wants home, all or country codes (US CA PR ...)";
  return !list.empty();
}

bool set_types(Reading& r, std::string_view v, std::string* why) {
  std::uint32_t t = 0;
  const auto list = words(v);
  for (const std::string& w : list) {
    NumberType type{};
    if (!type_from_name(lower(w), &type)) {
      *why = "'" + printable(w) + "' is no kind of number (fixed-line, mobile, fixed-line-or-mobile, "
             "toll-free, premium-rate, shared-cost, voip, personal, pager, uan, voicemail)";
      return false;
    }
    t |= type_bit(type);
  }
  if (list.empty()) {
    *why = "types wants kinds of number (fixed-line mobile fixed-line-or-mobile ...)";
    return false;
  }
  r.policy->types = t;
  return true;
}

bool set_list(Reading& r, std::string_view v, PatternList* list, std::string* why) {
  if (v.empty()) {
    *list = {};
    return true;
  }
  return load_pattern_list(path_from(r.folder, std::string(v)), list, why);
}
bool set_allow(Reading& r, std::string_view v, std::string* why) { return set_list(r, v, &r.policy->allow, why); }
bool set_deny(Reading& r, std::string_view v, std::string* why) { return set_list(r, v, &r.policy->deny, why); }

bool yes_no(std::string_view key, std::string_view v, bool* out, std::string* why) {
  const std::string l = lower(v);
  if (l == "yes" || l == "true" || l == "on" || l == "1") {
    *out = true;
  } else if (l == "no" || l == "false" || l == "off" || l == "0") {
    *out = false;
  } else {
    *why = std::string(key) + " wants yes or no, not '" + printable(v) + "'";
    return false;
  }
  return true;
}

bool set_shared(Reading& r, std::string_view v, std::string* why) {
  return yes_no("shared_numbers", v, &r.policy->shared_numbers, why);
}

bool set_limit(std::string_view key, std::string_view v, int* out, std::string* why) {
  if (lower(v) == "none") {
    *out = 0;
    return true;
  }
  if (whole_number(v, 1, 1000, out)) return true;
  *why = std::string(key) + " wants a number of callbacks from 1 to 1000, or none, not '" + printable(v) + "'";
  return false;
}
bool set_per_number(Reading& r, std::string_view v, std::string* why) {
  return set_limit("per_number", v, &r.policy->per_number, why);
}
bool set_per_caller(Reading& r, std::string_view v, std::string* why) {
  return set_limit("per_caller", v, &r.policy->per_caller, why);
}

bool set_quiet(Reading& r, std::string_view v, std::string* why) {
  if (lower(v) == "none") {
    r.policy->quiet.reset();
    return true;
  }
  const std::size_t dash = v.find('-');
  QuietHours q;
  if (dash == std::string_view::npos || !parse_clock(v.substr(0, dash), &q.start) ||
      !parse_clock(v.substr(dash + 1), &q.end)) {
    *why = "quiet_hours wants HH:MM-HH:MM (21:00-08:00) or none, not '" + printable(v) + "'";
    return false;
  }
  if (q.start == q.end) {
    *why = "quiet_hours " + printable(v) + " begin and end at once: give two different times";
    return false;
  }
  r.policy->quiet = q;
  return true;
}

bool set_exempt(Reading& r, std::string_view v, std::string* why) {
  int level = 0;
  if (lower(v) == "none") {
    r.policy->exempt_level.reset();
    return true;
  }
  if (!whole_number(v, 0, 32767, &level)) {
    *why = "exempt_level wants a security level from 0 to 32767, or none, not '" + printable(v) + "'";
    return false;
  }
  r.policy->exempt_level = level;
  return true;
}

bool set_record_path(Reading& r, std::string_view v, std::string* why) {
  if (v.empty()) {
    *why = "path wants the record's file (default RINGBAK.DB)";
    return false;
  }
  r.policy->record_path = path_from(r.folder, std::string(v));
  return true;
}

// The GSM modem is a line of its own, named as --comN names one: never a
// descriptor, which is the caller's.
bool set_gsm_line(Reading& r, std::string_view v, std::string* why) {
  GsmSettings& g = r.policy->gsm;
  const std::string value(v);
  const auto wrong = [&] {
    *why = "line wants the GSM modem's device (/dev/ttyUSB2), rfc2217://HOST:PORT, sim or none, not '" +
           printable(v) + "'";
    return false;
  };
  if (value.empty() || lower(value) == "none") {
    g.line.clear();
  } else if (value == "sim") {
    g.line = value;
  } else if (value.rfind("rfc2217://", 0) == 0) {
    std::string rest = value.substr(10);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    const std::size_t colon = rest.rfind(':');
    int port = 0;
    if (colon == std::string::npos || colon == 0 || !whole_number(rest.substr(colon + 1), 1, 65535, &port))
      return wrong();
    const std::string host = rest.substr(0, colon);
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (!bracketed && host.find_first_of(":[]") != std::string::npos) return wrong();
    g.line = value;
  } else if (value[0] == '/') {
    g.line = value;
  } else if (value.rfind("./", 0) == 0 || value.rfind("../", 0) == 0) {
    g.line = path_from(r.folder, value);
    if (g.line[0] != '/' && g.line.rfind("./", 0) != 0 && g.line.rfind("../", 0) != 0) g.line = "./" + g.line;
  } else {
    return wrong();
  }
  return true;
}

bool set_message(Reading& r, std::string_view v, std::string* why) {
  std::string w;
  if (!sms::check_message(v, &w)) {
    *why = "message: " + w;
    return false;
  }
  r.policy->gsm.message = std::string(v);
  return true;
}

bool set_modem_lines(Reading& r, std::string_view v, std::string* why) {
  const std::string l = lower(v);
  if (l != "callback" && l != "text") {
    *why = "modem_lines wants callback (a caller on a modem is called back) or text, not '" + printable(v) + "'";
    return false;
  }
  r.policy->gsm.text_on_modem_lines = l == "text";
  return true;
}

bool set_gsm_rate(Reading& r, std::string_view v, std::string* why) {
  int rate = 0;
  constexpr int kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
  if (whole_number(v, 1, 460800, &rate))
    for (int k : kRates)
      if (k == rate) {
        r.policy->gsm.rate = static_cast<std::uint32_t>(rate);
        return true;
      }
  *why = "rate wants the GSM modem's serial rate (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
         "230400 or 460800), not '" + printable(v) + "'";
  return false;
}

bool set_speak_telnet(Reading& r, std::string_view v, std::string* why) {
  return yes_no("speak_telnet", v, &r.policy->telnet.speak_telnet, why);
}

bool set_caller_on_stdin(Reading& r, std::string_view v, std::string* why) {
  return yes_no("caller_on_stdin", v, &r.policy->telnet.caller_on_stdin, why);
}

bool set_time_left(Reading& r, std::string_view v, std::string* why) {
  const std::string l = lower(v);
  TimeLeft& t = r.policy->telnet.time_left;
  if (l == "automatic") t = TimeLeft::automatic;
  else if (l == "minutes") t = TimeLeft::minutes;
  else if (l == "seconds") t = TimeLeft::seconds;
  else {
    *why = "time_left wants automatic, minutes or seconds, not '" + printable(v) + "'";
    return false;
  }
  return true;
}

struct Key {
  const char* section;
  const char* name;
  KeyParser parse;
};
constexpr Key kKeys[] = {
    {"numbers", "countries", set_countries},
    {"numbers", "types", set_types},
    {"numbers", "allow_list", set_allow},
    {"numbers", "deny_list", set_deny},
    {"calls", "shared_numbers", set_shared},
    {"calls", "per_number", set_per_number},
    {"calls", "per_caller", set_per_caller},
    {"calls", "quiet_hours", set_quiet},
    {"calls", "exempt_level", set_exempt},
    {"record", "path", set_record_path},
    {"gsm", "line", set_gsm_line},
    {"gsm", "message", set_message},
    {"gsm", "modem_lines", set_modem_lines},
    {"gsm", "rate", set_gsm_rate},
    {"telnet", "speak_telnet", set_speak_telnet},
    {"telnet", "caller_on_stdin", set_caller_on_stdin},
    {"telnet", "time_left", set_time_left},
};

bool known_section(const std::string& s) {
  for (const Key& k : kKeys)
    if (s == k.section) return true;
  return false;
}

int on_key(void* user, const char* section, const char* name, const char* value) {
  Reading& r = *static_cast<Reading*>(user);
  if (!r.error.empty()) return 0;
  const std::string sec = lower(section), key = lower(name);
  std::string why;
  const Key* found = nullptr;
  for (const Key& k : kKeys)
    if (sec == k.section && key == k.name) found = &k;
  if (found) {
    const std::string id = sec + "." + key;
    auto& set_on = r.policy->set_on;
    const auto was = std::find_if(set_on.begin(), set_on.end(), [&](const auto& e) { return e.first == id; });
    if (was != set_on.end())
      why = "'" + key + "' is already set on line " + std::to_string(was->second);
    else if (found->parse(r, value, &why))
      set_on.emplace_back(id, r.line);
  } else if (sec.empty()) {
    why = "'" + printable(name) + "' comes before any [section] ([numbers], [calls], [record], [gsm] or [telnet])";
  } else if (known_section(sec)) {
    why = "unknown key '" + printable(name) + "' in [" + sec + "]";
  } else {
    why = "unknown section [" + printable(section) + "]";
  }
  if (why.empty()) return 1;
  r.error = why;
  r.error_line = r.line;
  return 0;
}

// Hands the parser one line of the text at a time, so that the line it is
// on is always known; a line too long for its buffer is a fault here,
// never a line cut in two.
char* next_line(char* str, int num, void* stream) {
  Reading& r = *static_cast<Reading*>(stream);
  if (r.at >= r.text.size() || !r.error.empty()) return nullptr;
  std::size_t end = r.text.find('\n', r.at);
  if (end == std::string_view::npos) end = r.text.size();
  const std::string_view line = r.text.substr(r.at, end - r.at);
  r.at = end + 1;
  ++r.line;
  std::string why;
  if (line.find('\0') != std::string_view::npos)
    why = "a NUL byte";
  else if (line.size() + 2 > static_cast<std::size_t>(num))
    why = "a line longer than " + std::to_string(num - 2) + " characters";
  if (!why.empty()) {
    r.error = why;
    r.error_line = r.line;
    return nullptr;
  }
  std::memcpy(str, line.data(), line.size());
  str[line.size()] = '\n';
  str[line.size() + 1] = 0;
  return str;
}

}  // namespace

bool in_quiet_hours(const QuietHours& q, int minute_of_day) {
  if (q.start < q.end) return minute_of_day >= q.start && minute_of_day < q.end;
  return minute_of_day >= q.start || minute_of_day < q.end;
}

std::string clock_text(int minute_of_day) {
  char s[8];
  std::snprintf(s, sizeof s, "%02d:%02d", minute_of_day / 60 % 24, minute_of_day % 60);
  return s;
}

bool Policy::allows_country(std::string_view region, std::string_view home) const {
  if (all_countries) return is_plan_region(region);
  if (home_country && region == home) return true;
  return std::find(countries.begin(), countries.end(), region) != countries.end();
}

std::string default_policy_path(const std::string& config_path) {
  return path_from(folder_of(config_path), kPolicyFileName);
}

bool parse_policy(std::string_view text, const std::string& name, Policy* out, std::string* error) {
  Policy p;
  p.file = name;
  Reading r;
  r.policy = &p;
  r.folder = folder_of(name);
  r.text = text;
  // One key a line, each line on its own: no continued values.
  ini_allow_multiline = false;
  ini_stop_on_first_error = true;
  const int rc = ini_parse_stream(next_line, &r, on_key, &r);
  if (!r.error.empty()) {
    *error = name + " line " + std::to_string(r.error_line) + ": " + r.error;
    return false;
  }
  if (rc != 0) {
    *error = rc > 0 ? name + " line " + std::to_string(rc) + ": not a [section] or a 'key = value' line"
                    : name + ": cannot be parsed";
    return false;
  }
  *out = std::move(p);
  return true;
}

bool load_policy(const std::string& path, bool required, Policy* out, std::string* error) {
  std::string text;
  int err_no = 0;
  if (!read_regular_file(path, kPolicyFileLimit, &text, error, &err_no)) {
    if (err_no == ENOENT && !required) {
      *out = Policy{};
      return true;
    }
    return false;
  }
  return parse_policy(text, path, out, error);
}

std::vector<PolicySetting> policy_settings(const Policy& p, std::string_view home) {
  auto line_of = [&](const char* id) {
    for (const auto& [k, l] : p.set_on)
      if (k == id) return l;
    return 0;
  };
  auto list_of = [](const PatternList& l) {
    return l.file.empty() ? std::string() : l.file + " (" + std::to_string(l.patterns.size()) + " patterns)";
  };
  std::string countries;
  if (p.all_countries) countries = "all";
  if (p.home_country) countries += std::string(countries.empty() ? "" : " ") + "home (" + std::string(home) + ")";
  for (const std::string& c : p.countries) countries += (countries.empty() ? "" : " ") + c;
  std::string types;
  for (int i = 0; i < kNumberTypes; ++i)
    if (p.types & (1u << i)) types += (types.empty() ? "" : " ") + std::string(type_name(static_cast<NumberType>(i)));
  auto limit = [](int n) { return n ? std::to_string(n) : std::string("none"); };
  const std::string quiet = p.quiet ? clock_text(p.quiet->start) + "-" + clock_text(p.quiet->end) : "none";
  const char* time_left = p.telnet.time_left == TimeLeft::minutes   ? "minutes"
                          : p.telnet.time_left == TimeLeft::seconds ? "seconds"
                                                                    : "automatic";
  return {
      {"numbers", "countries", countries, line_of("numbers.countries")},
      {"numbers", "types", types, line_of("numbers.types")},
      {"numbers", "allow_list", list_of(p.allow), line_of("numbers.allow_list")},
      {"numbers", "deny_list", list_of(p.deny), line_of("numbers.deny_list")},
      {"calls", "shared_numbers", p.shared_numbers ? "yes" : "no", line_of("calls.shared_numbers")},
      {"calls", "per_number", limit(p.per_number), line_of("calls.per_number")},
      {"calls", "per_caller", limit(p.per_caller), line_of("calls.per_caller")},
      {"calls", "quiet_hours", quiet, line_of("calls.quiet_hours")},
      {"calls", "exempt_level", p.exempt_level ? std::to_string(*p.exempt_level) : "none",
       line_of("calls.exempt_level")},
      {"record", "path", p.record_path, line_of("record.path")},
      {"gsm", "line", p.gsm.line.empty() ? "none" : p.gsm.line, line_of("gsm.line")},
      {"gsm", "message", p.gsm.message, line_of("gsm.message")},
      {"gsm", "modem_lines", p.gsm.text_on_modem_lines ? "text" : "callback", line_of("gsm.modem_lines")},
      {"gsm", "rate", std::to_string(p.gsm.rate), line_of("gsm.rate")},
      {"telnet", "speak_telnet", p.telnet.speak_telnet ? "yes" : "no", line_of("telnet.speak_telnet")},
      {"telnet", "caller_on_stdin", p.telnet.caller_on_stdin ? "yes" : "no", line_of("telnet.caller_on_stdin")},
      {"telnet", "time_left", time_left, line_of("telnet.time_left")},
  };
}

}  // namespace policy
