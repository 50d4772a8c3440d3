// The policy file: every key read, the defaults without it, and each fault
// named with the file and the line to fix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "policy/policy_file.h"
#include "policy_rig.h"

namespace {

using policy_test::Folder;

TEST(PolicyFile, EveryKeyIsRead) {
  Folder f;
  std::filesystem::create_directory(f / "lists");
  f.write("lists/OK.LST", "3125550199\n");
  f.write("BAD.LST", "; all of 976\n???976*\n900*\n");
  const std::string ini = f.write("RINGBAK.INI",
                                  "; the sysop's words\n"
                                  "[Numbers]\n"
                                  "Countries = home CA, pr\n"
                                  "types = fixed-line toll-free ; and nothing else\n"
                                  "allow_list = lists/OK.LST\n"
                                  "deny_list=BAD.LST\n"
                                  "\n"
                                  "[calls]\n"
                                  "shared_numbers = yes\n"
                                  "per_number = 5\n"
                                  "per_caller = none\n"
                                  "quiet_hours = 21:30-7:05\n"
                                  "exempt_level = 100\n"
                                  "[record]\n"
                                  "path = data/CALLS.DB\n"
                                  "[GSM]\n"
                                  "line = rfc2217://gsm.local:3002\n"
                                  "message = {code} is your code for {bbs}\n"
                                  "modem_lines = Text\n"
                                  "rate = 9600\n"
                                  "[telnet]\n"
                                  "speak_telnet = yes\n"
                                  "caller_on_stdin = on\n"
                                  "time_left = seconds\n");
  policy::Policy p;
  std::string error;
  ASSERT_TRUE(policy::load_policy(ini, true, &p, &error)) << error;
  EXPECT_EQ(p.file, ini);
  EXPECT_TRUE(p.home_country);
  EXPECT_FALSE(p.all_countries);
  EXPECT_EQ(p.countries, (std::vector<std::string>{"CA", "PR"}));
  EXPECT_EQ(p.types, policy::type_bit(policy::NumberType::fixed_line) |
                         policy::type_bit(policy::NumberType::toll_free));
  ASSERT_EQ(p.allow.patterns.size(), 1u);
  EXPECT_EQ(p.allow.file, f / "lists/OK.LST");
  ASSERT_EQ(p.deny.patterns.size(), 2u);
  EXPECT_EQ(p.deny.patterns[0].text, "???976*");
  EXPECT_EQ(p.deny.patterns[0].line, 2);
  EXPECT_TRUE(p.shared_numbers);
  EXPECT_EQ(p.per_number, 5);
  EXPECT_EQ(p.per_caller, 0);
  ASSERT_TRUE(p.quiet);
  EXPECT_EQ(p.quiet->start, 21 * 60 + 30);
  EXPECT_EQ(p.quiet->end, 7 * 60 + 5);
  EXPECT_EQ(p.exempt_level, 100);
  EXPECT_EQ(p.record_path, f / "data/CALLS.DB");
  EXPECT_EQ(p.gsm.line, "rfc2217://gsm.local:3002");
  EXPECT_EQ(p.gsm.message, "{code} is your code for {bbs}");
  EXPECT_TRUE(p.gsm.text_on_modem_lines);
  EXPECT_EQ(p.gsm.rate, 9600u);
  EXPECT_TRUE(p.telnet.speak_telnet);
  EXPECT_TRUE(p.telnet.caller_on_stdin);
  EXPECT_EQ(p.telnet.time_left, policy::TimeLeft::seconds);

  // What the check will print: each value and the line that set it.
  const auto settings = policy::policy_settings(p, "US");
  ASSERT_EQ(settings.size(), 17u);
  EXPECT_EQ(settings[0].key, "countries");
  EXPECT_EQ(settings[0].value, "home (US) CA PR");
  EXPECT_EQ(settings[0].line, 3);
  EXPECT_EQ(settings[7].value, "21:30-07:05");
  EXPECT_EQ(settings[7].line, 12);
  EXPECT_EQ(settings[9].line, 15);
  EXPECT_EQ(settings[10].section, "gsm");
  EXPECT_EQ(settings[10].value, "rfc2217://gsm.local:3002");
  EXPECT_EQ(settings[10].line, 17);
  EXPECT_EQ(settings[12].value, "text");
  EXPECT_EQ(settings[16].key, "time_left");
  EXPECT_EQ(settings[16].value, "seconds");
  EXPECT_EQ(settings[16].line, 24);
}

TEST(PolicyFile, NoFileIsTheDefaults) {
  Folder f;
  policy::Policy p;
  p.per_number = 99;
  std::string error;
  ASSERT_TRUE(policy::load_policy(f / "RINGBAK.INI", false, &p, &error)) << error;
  EXPECT_TRUE(p.file.empty());
  EXPECT_TRUE(p.home_country);
  EXPECT_FALSE(p.all_countries);
  EXPECT_TRUE(p.countries.empty());
  EXPECT_EQ(p.types, policy::kDefaultTypes);
  EXPECT_TRUE(p.allow.patterns.empty());
  EXPECT_TRUE(p.deny.patterns.empty());
  EXPECT_FALSE(p.shared_numbers);
  EXPECT_EQ(p.per_number, 3);
  EXPECT_EQ(p.per_caller, 3);
  EXPECT_FALSE(p.quiet);
  EXPECT_FALSE(p.exempt_level);
  EXPECT_EQ(p.record_path, "RINGBAK.DB");
  // No GSM modem; the callback on modem lines; the hand-over's bytes as they are.
  EXPECT_TRUE(p.gsm.line.empty());
  EXPECT_EQ(p.gsm.message, "{bbs}: your code is {code}. It is valid for 10 minutes.");
  EXPECT_FALSE(p.gsm.text_on_modem_lines);
  EXPECT_EQ(p.gsm.rate, 115200u);
  EXPECT_FALSE(p.telnet.speak_telnet);
  EXPECT_FALSE(p.telnet.caller_on_stdin);
  EXPECT_EQ(p.telnet.time_left, policy::TimeLeft::automatic);
  for (const auto& s : policy::policy_settings(p, "US")) EXPECT_EQ(s.line, 0) << s.key;

  // A file the sysop named must be there.
  EXPECT_FALSE(policy::load_policy(f / "MINE.INI", true, &p, &error));
  EXPECT_EQ(error, "cannot read " + (f / "MINE.INI") + ": No such file or directory");

  EXPECT_EQ(policy::default_policy_path("/srv/bbs/RINGBAK.CNF"), "/srv/bbs/RINGBAK.INI");
  EXPECT_EQ(policy::default_policy_path("NODE1.CNF"), "RINGBAK.INI");
  EXPECT_EQ(policy::default_policy_path("cfg/NODE1.CNF"), "cfg/RINGBAK.INI");
}

struct Fault {
  const char* what;
  const char* text;
  int line;
  const char* says;  // part of the message after "FILE line N: "
};

const Fault kFaults[] = {
    {"an unknown key", "[numbers]\ncountries = home\ncontries = CA\n", 3, "unknown key 'contries' in [numbers]"},
    {"an unknown section", "; x\n[numbrs]\ncountries = home\n", 3, "unknown section [numbrs]"},
    {"a key before any section", "countries = home\n", 1, "'countries' comes before any [section]"},
    {"a key in the wrong section", "[calls]\ncountries = home\n", 2, "unknown key 'countries' in [calls]"},
    {"a country of another plan", "[numbers]\ncountries = US GB\n", 2, "'GB' is no country of the North American plan"},
    {"no country", "[numbers]\ncountries =\n", 2, "countries wants home, all or country codes"},
    {"a kind of number the data has not", "[numbers]\n\ntypes = landline\n", 3, "'landline' is no kind of number"},
    {"no kind of number", "[numbers]\ntypes = ,\n", 2, "types wants kinds of number"},
    {"shared numbers neither yes nor no", "[calls]\nshared_numbers = maybe\n", 2, "shared_numbers wants yes or no, not 'maybe'"},
    {"a limit of 0", "[calls]\nper_number = 0\n", 2, "per_number wants a number of callbacks from 1 to 1000, or none, not '0'"},
    {"a limit that is no number", "[calls]\nper_caller = three\n", 2, "per_caller wants a number of callbacks"},
    {"a limit too large", "[calls]\nper_caller = 1001\n", 2, "not '1001'"},
    {"an hour past 23", "[calls]\nquiet_hours = 21:00-24:00\n", 2, "quiet_hours wants HH:MM-HH:MM (21:00-08:00) or none, not '21:00-24:00'"},
    {"hours in words", "[calls]\nquiet_hours = 9pm-8am\n", 2, "not '9pm-8am'"},
    {"a minute of one digit", "[calls]\nquiet_hours = 21:0-08:00\n", 2, "not '21:0-08:00'"},
    {"quiet hours of no length", "[calls]\nquiet_hours = 08:00-08:00\n", 2, "begin and end at once"},
    {"a negative level", "[calls]\nexempt_level = -1\n", 2, "exempt_level wants a security level from 0 to 32767"},
    {"a level too high", "[calls]\nexempt_level = 40000\n", 2, "not '40000'"},
    {"an empty record path", "[record]\npath =\n", 2, "path wants the record's file"},
    {"a key given twice", "[calls]\nper_number = 2\n[numbers]\n[calls]\nper_number = 4\n", 5,
     "'per_number' is already set on line 2"},
    {"a line that is no key", "[numbers]\ncountries US\n", 2, "not a [section] or a 'key = value' line"},
    {"a section left open", "[numbers\ncountries = US\n", 1, "not a [section] or a 'key = value' line"},
    {"an unknown key of the text messages", "[gsm]\nmodem = /dev/ttyUSB1\n", 2, "unknown key 'modem' in [gsm]"},
    {"an unknown telnet key", "[numbers]\n[telnet]\nport = 23\n", 3, "unknown key 'port' in [telnet]"},
    {"the GSM modem on a descriptor", "[gsm]\nline = fd:3\n", 2,
     "line wants the GSM modem's device (/dev/ttyUSB2), rfc2217://HOST:PORT, sim or none, not 'fd:3'"},
    {"the GSM modem by a bare name", "[gsm]\nline = ttyUSB2\n", 2, "not 'ttyUSB2'"},
    {"a network port without its port", "[gsm]\nline = rfc2217://gsm.local\n", 2, "not 'rfc2217://gsm.local'"},
    {"a network port out of range", "[gsm]\nline = rfc2217://gsm.local:65536\n", 2, "not 'rfc2217://gsm.local:65536'"},
    {"a text with no code", "[gsm]\nmessage = Welcome to {bbs}\n", 2, "message: the message has no {code}"},
    {"a text with a place of another name", "[gsm]\nmessage = {code} for {user}\n", 2,
     "message: '{user}' is no place for a value: the message takes {bbs} (the BBS's name) and {code}"},
    {"a brace left open", "[gsm]\nmessage = {code} {bbs\n", 2, "message: '{' is no place for a value"},
    {"a text a message cannot carry", "[gsm]\nmessage = Code: {code} \xe2\x82\xac\n", 2,
     "message: character 14 of the message (byte 0xE2) is not one a text message carries as it is"},
    {"a text too long for one message", "[gsm]\nmessage = {code} aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", 2,
     "message: the message is 161 characters with its code, more than the 160 of one text message"},
    {"modem lines neither way", "[gsm]\nmodem_lines = sms\n", 2, "modem_lines wants callback (a caller on a modem is called back) or text, not 'sms'"},
    {"a rate no modem has", "[gsm]\nrate = 14400\n", 2, "rate wants the GSM modem's serial rate"},
    {"telnet neither yes nor no", "[telnet]\nspeak_telnet = sometimes\n", 2, "speak_telnet wants yes or no, not 'sometimes'"},
    {"standard input neither yes nor no", "[telnet]\ncaller_on_stdin = 2\n", 2, "caller_on_stdin wants yes or no, not '2'"},
    {"time left in hours", "[telnet]\ntime_left = hours\n", 2, "time_left wants automatic, minutes or seconds, not 'hours'"},
    {"a NUL byte", "[numbers]\ncountries = US\0CA\n", 2, "a NUL byte"},
    {"a missing list file", "[numbers]\nallow_list = NOPE.LST\n", 2, "NOPE.LST: No such file or directory"},
    {"a bad pattern in a list", "[numbers]\n; the list\ndeny_list = BAD.LST\n", 3, "BAD.LST line 3: '9x0*' is no pattern"},
    {"control bytes are shown, not sent", "[calls]\nper_number = \x1b[2J\n", 2, "not '\\x1B[2J'"},
};

TEST(PolicyFile, FaultsNameTheFileAndTheLine) {
  Folder f;
  f.write("BAD.LST", "900*\n\n9x0*  ; typo\n");
  for (const Fault& c : kFaults) {
    SCOPED_TRACE(c.what);
    // The NUL byte case needs its length; the others end at their terminator.
    const std::string text = std::string(c.what) == "a NUL byte" ? std::string(c.text, 28) : std::string(c.text);
    const std::string ini = f.write("RINGBAK.INI", text);
    policy::Policy p;
    std::string error;
    ASSERT_FALSE(policy::load_policy(ini, false, &p, &error)) << c.text;
    const std::string where = ini + " line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.rfind(where, 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// The GSM modem's line as a sysop names it: a device (relative ones from the
// policy file's folder), a network serial port, the simulated one, or none.
TEST(PolicyFile, TheGsmModemsLine) {
  Folder f;
  std::filesystem::create_directory(f / "node");
  const struct {
    const char* value;
    std::string line;
  } cases[] = {
      {"/dev/ttyUSB2", "/dev/ttyUSB2"},
      {"/dev/serial/by-id/usb-SIMCOM-if02", "/dev/serial/by-id/usb-SIMCOM-if02"},
      {"./gsm0", f / "node/./gsm0"},
      {"rfc2217://gsm.local:3002", "rfc2217://gsm.local:3002"},
      {"rfc2217://[::1]:3002/", "rfc2217://[::1]:3002/"},
      {"sim", "sim"},
      {"none", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string ini = f.write("node/RINGBAK.INI", std::string("[gsm]\nline = ") + c.value + "\n");
    policy::Policy p;
    std::string error;
    ASSERT_TRUE(policy::load_policy(ini, true, &p, &error)) << error;
    EXPECT_EQ(p.gsm.line, c.line);
  }
}

TEST(PolicyFile, ALineTooLongIsAFaultNotTwoLines) {
  Folder f;
  const std::string ini =
      f.write("RINGBAK.INI", "[record]\npath = " + std::string(400, 'a') + "\n[calls]\nper_number = 2\n");
  policy::Policy p;
  std::string error;
  ASSERT_FALSE(policy::load_policy(ini, false, &p, &error));
  EXPECT_EQ(error.rfind(ini + " line 2: a line longer than ", 0), 0u) << error;
}

TEST(PolicyFile, OnlyARegularFileOfBoundedSizeIsRead) {
  Folder f;
  std::filesystem::create_directory(f / "RINGBAK.INI");
  ASSERT_EQ(::mkfifo((f / "FIFO.INI").c_str(), 0600), 0);
  f.write("BIG.INI", std::string(policy::kPolicyFileLimit + 1, ';'));
  f.write("OK.INI", "[calls]\ndeny_list = x\n");
  ::symlink("OK.INI", (f / "LINK.INI").c_str());
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {f / "RINGBAK.INI", "cannot read " + (f / "RINGBAK.INI") + ": a folder"},
      {f / "FIFO.INI", "cannot read " + (f / "FIFO.INI") + ": a FIFO"},
      {f / "BIG.INI", "cannot read " + (f / "BIG.INI") + ": larger than 65536 bytes"},
      {"/dev/null", "cannot read /dev/null: a device"},
      // A symlink to a regular file is read (here: a key in the wrong place).
      {f / "LINK.INI", (f / "LINK.INI") + " line 2: unknown key 'deny_list' in [calls]"},
  };
  for (const auto& c : cases) {
    policy::Policy p;
    std::string error;
    EXPECT_FALSE(policy::load_policy(c.path, false, &p, &error)) << c.path;
    EXPECT_EQ(error, c.says);
  }
}

TEST(QuietHours, OverMidnightAndWithinADay) {
  const policy::QuietHours night{21 * 60, 8 * 60}, lunch{12 * 60, 13 * 60 + 30};
  const struct {
    policy::QuietHours q;
    int minute;
    bool quiet;
  } cases[] = {
      {night, 20 * 60 + 59, false}, {night, 21 * 60, true}, {night, 0, true},      {night, 7 * 60 + 59, true},
      {night, 8 * 60, false},       {lunch, 11 * 60, false}, {lunch, 12 * 60, true}, {lunch, 13 * 60 + 29, true},
      {lunch, 13 * 60 + 30, false}, {lunch, 23 * 60, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(policy::in_quiet_hours(c.q, c.minute), c.quiet) << policy::clock_text(c.minute);
}

}  // namespace
