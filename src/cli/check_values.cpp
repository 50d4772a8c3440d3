// The configuration's values: what each means for the door, and those that
// would not work.
#include <cstdio>
#include <string>

#include "cli/check_job.h"
#include "core/records.h"

namespace cli {
namespace {

constexpr std::size_t kDialStringMax = 24;
constexpr std::size_t kNumberDigits = 7;
constexpr int kPasswordTypeable = 12;

std::string access_meaning(int mode) {
  if (mode == 0) return "0: no access check, every caller may use the callback";
  if (mode == 1) return "1: the access list (line " + str(kReadAccessList) + ") names who may";
  if (mode < 0) return str(mode) + ": below 0, every caller is refused (\"Bad or No Passkey\")";
  return str(mode) + ": security level, then the passkey within " + str(mode) + " s, then the door password";
}

std::string key_name(int code) {
  if (code > 32 && code < 127) return str(code) + " ('" + std::string(1, static_cast<char>(code)) + "')";
  if (code == 13) return "13 (Enter)";
  if (code == 32) return "32 (space)";
  return str(code);
}

void print_config(const ConfigTrace& t, const std::string& cfg_host) {
  const CallbackSettings& c = callback_settings;
  const PortSettings& p = port_settings;
  auto row = [&](int k, const std::string& value) {
    ::cli::row(where_read(t, k), config_read(k).name, shown(t, k, value));
  };
  std::printf("Configuration %s\n", cfg_host.c_str());
  row(kReadDropDir, quoted(p.drop_dir.c_str()) + " -> " + host_of(p.drop_dir.c_str()));
  row(kReadBbsName, quoted(p.bbs_name.c_str()) + " (\"Returning to ...\")");
  row(kReadPcboardMode,
      p.pcboard_mode ? "on: the node is kept as the drop file gives it"
                     : "off: DOOR.SYS line 40, or DUMMYLOK.DAT in the BBS's main folder, decides the node");
  row(kReadIrq, str(p.irq) + " (COM3 and COM4 only)");
  char base[16];
  std::snprintf(base, sizeof base, "0x%X", p.base);
  row(kReadBase, std::string(base) + " (COM3 and COM4 only)");
  row(kReadAccessMode, access_meaning(c.access_mode));
  row(kReadPasskey, key_name(c.passkey) + " (mode 2 and above)");
  row(kReadDoorPassword,
      c.door_password.empty() ? "not set: Enter alone matches"
                              : "set, " + str(static_cast<long>(c.door_password.length())) +
                                    (c.door_password.length() == 1 ? " character" : " characters") + " (asked in mode 2 and above, and after every callback)");
  row(kReadMinLevel, str(c.min_level) + " (mode 2 and above)");
  row(kReadAccessList,
      quoted(c.access_list.c_str()) + " -> " + host_of(c.access_list.c_str()) + " (mode 1)");
  row(kReadDialPrefix,
      quoted(c.dial_prefix.c_str()) + ": dial strings of " + str(static_cast<long>(c.dial_prefix.length() + 7)) +
          " (local) and " + str(static_cast<long>(c.dial_prefix.length() + 11)) + " (out of area) of 24 characters");
  row(kReadConnectDelay, str(c.connect_delay) + " s after the carrier comes up");
  row(kReadLocalArea, quoted(c.local_area.c_str()) + " (numbers in it are dialed without 1 and the area code)");
  row(kReadDialAttempts, str(c.dial_attempts) + " attempts at most");
}

}  // namespace

void check_config_values(CheckRun& run) {
  print_config(run.trace, run.cfg_host);
  const ConfigTrace& t = run.trace;
  Report& r = run.report;
  const CallbackSettings& c = callback_settings;
  const PortSettings& p = port_settings;
  auto at = [&](int k) { return read_ref(run, k); };
  auto from = [&](std::initializer_list<int> reads) { return follows(run, reads); };

  if (p.drop_dir.empty())
    r.problem(at(kReadDropDir), "no drop-file folder: the door would look for \\DOOR.SYS", from({kReadDropDir}));
  if (p.drop_dir.length() == PortSettings{}.drop_dir.capacity)
    r.note(at(kReadDropDir), "the drop-file folder is " + str(static_cast<long>(p.drop_dir.capacity)) +
                                 " characters, as many as the door keeps: a longer one is cut", from({kReadDropDir}));

  const bool remote_check = c.access_mode >= 2 || c.access_mode < 0;
  if (c.access_mode >= 2 && c.passkey == 0)
    r.problem(at(kReadPasskey), "passkey 0 can never be sent: every caller would be refused (\"Bad or No Passkey\")",
              from({kReadAccessMode, kReadPasskey}));
  if (remote_check && c.passkey >= 'a' && c.passkey <= 'z')
    r.problem(at(kReadPasskey), "passkey " + key_name(c.passkey) +
                                    " is a small letter; keys arrive as capitals, so it can never be matched: use " +
                                    str(c.passkey - 32),
              from({kReadAccessMode, kReadPasskey}));
  if (c.access_mode < 0)
    r.problem(at(kReadAccessMode), "access mode below 0 refuses every caller", from({kReadAccessMode}));

  // The password is asked again after every callback, whatever the mode.
  const std::size_t plen = c.door_password.length();
  bool lower = false;
  for (std::size_t i = 0; i < plen; ++i) lower = lower || (c.door_password[i] >= 'a' && c.door_password[i] <= 'z');
  if (plen > kPasswordTypeable)
    r.problem(at(kReadDoorPassword), "the door password has " + str(static_cast<long>(plen)) +
                                         " characters; only 12 can be typed, so the re-check after a callback can never pass",
              from({kReadDoorPassword}));
  if (lower)
    r.problem(at(kReadDoorPassword), "the door password has small letters; typed keys arrive as capitals, so it can never "
                                     "be matched: write it in capitals",
              from({kReadDoorPassword}));
  if (plen > 0 && c.door_password[plen - 1] == ' ')
    r.note(at(kReadDoorPassword), "the door password ends in a blank, which is part of it", from({kReadDoorPassword}));

  const std::size_t prefix = c.dial_prefix.length();
  const std::size_t local = prefix + kNumberDigits, far = prefix + 1 + 3 + kNumberDigits;
  if (local > kDialStringMax)
    r.problem(at(kReadDialPrefix), "the dial prefix is " + str(static_cast<long>(prefix)) +
                                       " characters: even a local number makes a dial string of " + str(static_cast<long>(local)) +
                                       ", over the 24 the door has (the prefix may be at most 13)",
              from({kReadDialPrefix}));
  else if (far > kDialStringMax)
    r.problem(at(kReadDialPrefix), "the dial prefix is " + str(static_cast<long>(prefix)) +
                                       " characters: an out-of-area number (prefix, 1, area code, 7 digits) makes a dial "
                                       "string of " + str(static_cast<long>(far)) + ", over the 24 the door has (the prefix may be at most 13)",
              from({kReadDialPrefix}));
  if (prefix == 0)
    r.problem(at(kReadDialPrefix), "no dial prefix: the door would send the bare digits, which no modem dials",
              from({kReadDialPrefix}));

  if (c.connect_delay <= 0)
    r.note(at(kReadConnectDelay), "connect delay " + str(c.connect_delay) +
                                      ": the password is asked the moment the carrier comes up, before many callers' "
                                      "modems are ready; 2 or 3 seconds is usual",
           from({kReadConnectDelay}));
  bool three = c.local_area.length() == 3;
  for (std::size_t i = 0; three && i < 3; ++i) three = c.local_area[i] >= '0' && c.local_area[i] <= '9';
  if (!three)
    r.note(at(kReadLocalArea), "the local area code " + shown(t, kReadLocalArea, quoted(c.local_area.c_str())) +
                                   " is not three digits: no number matches it, so every callback is dialed as out of "
                                   "area (1 and the area code)",
           from({kReadLocalArea}));
  if (c.dial_attempts <= 0)
    r.problem(at(kReadDialAttempts), "dial count " + str(c.dial_attempts) + ": the door hangs up and never dials the caller back",
              from({kReadDialAttempts}));
}

}  // namespace cli
