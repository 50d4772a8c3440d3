// The sysop's policy for callbacks: which numbers may be called, how often,
// when, and where the shared record lives. Read from an optional INI file
// (RINGBAK.INI beside the configuration, or one the sysop names); every key
// has a default, so no file is the defaults.
//
//   [numbers]   countries, types, allow_list, deny_list
//   [calls]     shared_numbers, per_number, per_caller, quiet_hours, exempt_level
//   [record]    path
//   [gsm]       line, message, modem_lines, rate: the GSM modem that sends
//               codes by text message, and what the text says
//   [telnet]    speak_telnet, caller_on_stdin, time_left: how a telnet
//               node's BBS hands the caller over in DOOR32.SYS
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/number_kind.h"
#include "policy/patterns.h"
#include "sms/message.h"

namespace policy {

constexpr const char kPolicyFileName[] = "RINGBAK.INI";
constexpr const char kRecordFileName[] = "RINGBAK.DB";
constexpr std::size_t kPolicyFileLimit = 64 * 1024;

// Minutes from midnight; the hours run from `start` up to `end`, over
// midnight when `end` comes first.
struct QuietHours {
  int start = 0;
  int end = 0;
};
bool in_quiet_hours(const QuietHours& q, int minute_of_day);
std::string clock_text(int minute_of_day);  // "08:00"

constexpr std::uint32_t type_bit(NumberType t) { return 1u << static_cast<unsigned>(t); }
// The kinds of number a person answers at home or on the move.
constexpr std::uint32_t kDefaultTypes = type_bit(NumberType::fixed_line) |
                                        type_bit(NumberType::mobile) |
                                        type_bit(NumberType::fixed_line_or_mobile);

// The GSM modem that sends a caller a code by text message.
struct GsmSettings {
  std::string line;  // a device, rfc2217://HOST:PORT or "sim"; empty: no GSM modem
  std::string message = sms::kDefaultMessage;  // {bbs} and {code} put in
  bool text_on_modem_lines = false;            // modem lines verify by text too
  std::uint32_t rate = 115200;                 // the modem's serial rate
};

// How DOOR32.SYS's line 9, the time left, is read.
enum class TimeLeft : std::uint8_t { automatic, minutes, seconds };

// A telnet node's hand-over of the caller.
struct TelnetSettings {
  // The descriptor DOOR32.SYS names is the caller's own TCP connection: the
  // door speaks telnet on it (else its bytes are passed as they are).
  bool speak_telnet = false;
  // The BBS passes the caller on standard input even where DOOR32.SYS says
  // local mode (comm type 0, handle 0 or -1).
  bool caller_on_stdin = false;
  TimeLeft time_left = TimeLeft::automatic;
};

struct Policy {
  std::string file;  // the file read; empty when the defaults stand alone

  // [numbers]
  bool home_country = true;            // the country of the BBS's own area code
  bool all_countries = false;          // every country of the plan
  std::vector<std::string> countries;  // further countries, as region codes
  std::uint32_t types = kDefaultTypes;
  PatternList allow;  // numbers called whatever the countries and types say
  PatternList deny;   // numbers never called, unless allowed

  // [calls]
  bool shared_numbers = false;  // one number verified for several callers
  int per_number = 3;           // callbacks to one number in 24 hours; 0: no limit
  int per_caller = 3;           // callbacks for one caller in 24 hours; 0: no limit
  std::optional<QuietHours> quiet;
  std::optional<int> exempt_level;  // callers at or above it skip the call rules

  // [record]
  std::string record_path = kRecordFileName;  // from the folder the door runs in

  GsmSettings gsm;
  TelnetSettings telnet;

  // The line each key was set on, "section.key" -> line.
  std::vector<std::pair<std::string, int>> set_on;

  bool allows_country(std::string_view region, std::string_view home) const;
};

// RINGBAK.INI in the folder of the configuration file.
std::string default_policy_path(const std::string& config_path);

// Reads the policy file at `path` into *out (the defaults first). A missing
// file is the defaults unless `required` (the sysop named it). False with
// *error as "FILE line N: ..." for an unknown section or key, a bad value,
// a key given twice or a line that is no "key = value" or "[section]"; or
// "cannot read FILE: ..." for a file that is no regular file, too large or
// unreadable. List files and a relative record path are taken from the
// policy file's folder.
bool load_policy(const std::string& path, bool required, Policy* out, std::string* error);

// The same from the file's text; `name` is what messages call it.
bool parse_policy(std::string_view text, const std::string& name, Policy* out, std::string* error);

// Every key with its value in force, for the set-up check and the manual.
struct PolicySetting {
  std::string section;
  std::string key;
  std::string value;  // as the file would say it
  int line = 0;       // where the file set it; 0: the default
};
std::vector<PolicySetting> policy_settings(const Policy& p, std::string_view home);

}  // namespace policy
