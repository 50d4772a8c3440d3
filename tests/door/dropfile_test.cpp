#include <gtest/gtest.h>

#include <map>
#include <string>

#include "door/dropfile.h"
#include "door_fixture.h"

namespace door_test {
namespace {

// The keys are the field names used in the expectations. A field that is to be checked has to be
// recorded here, otherwise expect_fields stops at the missing key.
void record_caller_info(int result) {
  const CallerInfo& c = caller_info;
  // num widens to long long and txt builds a std::string, so fields of different types go out in
  // just two forms.
  auto num = [](const char* k, long long v) { harness::record(k, v); };
  auto txt = [](const char* k, const char* v) { harness::record(k, std::string(v)); };
  num("result", result);
  num("local_mode", c.local_mode);
  num("port_index", c.port_index);
  num("baud_rate", c.baud_rate);
  num("parity", c.parity);
  num("node", c.node);
  num("port_rate", c.port_rate);
  num("screen_on", c.screen_on);
  num("printer_on", c.printer_on);
  num("page_bell", c.page_bell);
  num("caller_alarm", c.caller_alarm);
  txt("user_name", c.user_name.c_str());
  txt("first_name", c.first_name.c_str());
  txt("last_name", c.last_name.c_str());
  txt("location", c.location.c_str());
  txt("home_phone", c.home_phone.c_str());
  txt("work_phone", c.work_phone.c_str());
  txt("password", c.password.c_str());
  num("security_level", c.security_level);
  num("times_on", c.times_on);
  txt("last_call_date", c.last_call_date.c_str());
  num("minutes_left", c.minutes_left);
  num("ansi_enabled", c.ansi_enabled);
  num("page_length", c.page_length);
  num("expert_mode", c.expert_mode);
  txt("expiration_date", c.expiration_date.c_str());
  num("record_number", c.record_number);
  num("uploads", c.uploads);
  num("downloads", c.downloads);
  num("daily_k_total", c.daily_k_total);
  num("daily_k_limit", c.daily_k_limit);
  txt("birth_date", c.birth_date.c_str());
  txt("main_dir", c.main_dir.c_str());
  txt("gen_dir", c.gen_dir.c_str());
  txt("sysop_name", c.sysop_name.c_str());
  txt("alias", c.alias.c_str());
  txt("event_time", c.event_time.c_str());
  num("default_color", c.default_color);
  num("time_credit", c.time_credit);
  txt("new_files_date", c.new_files_date.c_str());
  num("max_daily_files", c.max_daily_files);
  num("files_today", c.files_today);
  num("k_uploaded", c.k_uploaded);
  num("k_downloaded", c.k_downloaded);
  num("doors_opened", c.doors_opened);
  num("messages_left", c.messages_left);
}

// Calls the reader without door_start, so a missing file shows as a result that can be checked
// instead of ending the program.
harness::Transcript read_it(const DoorRun& r) {
  return run(r, [](Child&) { record_caller_info(read_drop_file()); });
}

TEST(DropFile, ReadsEveryFieldOfTheLongForm) {
  DoorRun r;
  r.file("BBS/DUMMYLOK.DAT", "");
  expect_fields(read_it(r),
                {{"result", "0"},           {"local_mode", "0"},
                 {"port_index", "0"},       {"baud_rate", "2400"},
                 {"parity", "8"},           {"node", "3"},
                 {"port_rate", "2400"},     {"screen_on", "1"},
                 {"printer_on", "0"},       {"page_bell", "1"},
                 {"caller_alarm", "1"},     {"user_name", "JOHN Q PUBLIC"},
                 {"first_name", "John"},    {"last_name", "Q"},
                 {"location", "Springfield, IL"}, {"home_phone", "217-555-1212"},
                 {"work_phone", "217-555-3434"}, {"password", "SECRET"},
                 {"security_level", "50"},  {"times_on", "123"},
                 {"last_call_date", "03/14/88"}, {"minutes_left", "60"},
                 {"ansi_enabled", "1"},     {"page_length", "24"},
                 {"expert_mode", "0"},      {"expiration_date", "12/31/99"},
                 {"record_number", "42"},   {"uploads", "5"},
                 {"downloads", "7"},        {"daily_k_total", "100"},
                 {"daily_k_limit", "1000"}, {"birth_date", "01/01/70"},
                 {"main_dir", "BBS"},       {"gen_dir", "BBS\\GEN"},
                 {"sysop_name", "Sysop"},   {"alias", "Johnny"},
                 {"event_time", "00:00\n"}, {"default_color", "7"},
                 {"time_credit", "0"},      {"new_files_date", "01/01/90\n"},
                 {"max_daily_files", "99"}, {"files_today", "3"},
                 {"k_uploaded", "250"},     {"k_downloaded", "500"},
                 {"doors_opened", "12"},    {"messages_left", "34"}},
                "long form");
}

// One change to the default file. line counts from 1, and want names the fields the change should
// affect, or ones that must stay as they were.
struct LineCase {
  const char* label;
  int line;
  std::string text;
  Fields want;
};

TEST(DropFile, SingleLineVariants) {
  const std::string long_name(40, 'X');
  const LineCase cases[] = {
      {"COM0:", 1, "COM0:", {{"local_mode", "1"}, {"port_index", "0"}}},
      {"COM1:", 1, "COM1:", {{"local_mode", "0"}, {"port_index", "0"}}},
      {"COM2:", 1, "COM2:", {{"local_mode", "0"}, {"port_index", "1"}}},
      {"COM10:", 1, "COM10:", {{"local_mode", "0"}, {"port_index", "9"}}},
      {"COM1 without colon", 1, "COM1", {{"local_mode", "0"}, {"port_index", "0"}}},
      {"COM2 without colon", 1, "COM2", {{"local_mode", "0"}, {"port_index", "1"}}},
      {"port name too short", 1, "COM", {{"local_mode", "1"}, {"port_index", "0"}}},
      {"rate Y", 5, "Y", {{"port_rate", "19200"}}},
      {"rate N", 5, "N", {{"port_rate", "2400"}}},
      {"rate 38400", 5, "38400", {{"port_rate", "38400"}}},
      {"rate word", 5, "fast", {{"port_rate", "0"}}},
      {"GR", 20, "GR", {{"ansi_enabled", "1"}}},
      {"gr", 20, "gr", {{"ansi_enabled", "0"}}},
      {"NG", 20, "NG", {{"ansi_enabled", "0"}}},
      {"7E", 20, "7E", {{"ansi_enabled", "0"}}},
      {"one-word name", 10, "mary", {{"first_name", "Mary"}, {"last_name", ""}}},
      {"three-word name", 10, "JEAN-PAUL SMITH JR",
       {{"user_name", "JEAN-PAUL SMITH JR"}, {"first_name", "Jean-paul"}, {"last_name", "Smith"}}},
      {"name cut at 32", 10, long_name, {{"user_name", long_name.substr(0, 32)}}},
      {"location cut at 30", 11, long_name, {{"location", long_name.substr(0, 30)}}},
      {"password cut at 20", 14, long_name, {{"password", long_name.substr(0, 20)}}},
      {"lower-case flag", 6, "y", {{"screen_on", "0"}}},
      {"number that is no number", 15, "abc",
       {{"security_level", "0"}, {"times_on", "123"}, {"minutes_left", "60"}}},
      {"conference line of 300", 23, std::string(300, '1'),
       {{"expiration_date", "12/31/99"}, {"record_number", "42"}, {"uploads", "5"},
        {"sysop_name", "Sysop"}, {"messages_left", "34"}}},
      {"conference line of 60 KiB", 23, std::string(60 * 1024, '4'),
       {{"expiration_date", "12/31/99"}, {"record_number", "42"}, {"sysop_name", "Sysop"}, {"messages_left", "34"}}},
      {"conference line of 97", 23, std::string(97, '2'),
       {{"expiration_date", "12/31/99"}, {"daily_k_limit", "1000"}, {"alias", "Johnny"}}},
      {"conference line of 98", 23, std::string(98, '3'),
       {{"expiration_date", "12/31/99"}, {"daily_k_limit", "1000"}, {"alias", "Johnny"}}},
      {"sysop's full name", 35, "Joe Sysop", {{"sysop_name", "Joe"}}},
      {"birth date cut at 8", 32, "01/01/1970", {{"birth_date", "01/01/19"}}},
      {"line 40 N", 40, "N", {{"node", "0"}}},
      {"line 40 Y", 40, "Y", {{"node", "3"}}},
  };
  for (const auto& c : cases) {
    DoorRun r;
    r.drop.set(c.line, c.text);
    r.file("BBS/DUMMYLOK.DAT", "");
    expect_fields(read_it(r), c.want, c.label);
  }
}

TEST(DropFile, LineEndsAndCaseOfTheName) {
  struct Case {
    const char* label;
    // The reader is pointed at NODE1 by the fixture, so node1/Door.Sys is found only if neither
    // folder nor file name depends on case.
    std::string name;
    std::string eol;
  } cases[] = {
      {"DOOR.SYS with CR LF", "NODE1/DOOR.SYS", "\r\n"},
      {"door.sys with LF alone", "NODE1/door.sys", "\n"},
      {"Door.Sys in a lower-case folder", "node1/Door.Sys", "\n"},
  };
  for (const auto& c : cases) {
    DoorRun r;
    r.drop_name = c.name;
    // Both line ends must give the same fields: event_time ends in a single \n even when the file
    // has CR LF, so the CR must not stay behind.
    r.drop.eol = c.eol;
    expect_fields(read_it(r),
                  {{"result", "0"}, {"port_index", "0"}, {"user_name", "JOHN Q PUBLIC"},
                   {"location", "Springfield, IL"}, {"password", "SECRET"},
                   {"expiration_date", "12/31/99"}, {"birth_date", "01/01/70"},
                   {"sysop_name", "Sysop"}, {"alias", "Johnny"}, {"event_time", "00:00\n"},
                   {"default_color", "7"}, {"messages_left", "34"}},
                  c.label);
  }
}

// Whether the node counts depends on the BBS's record locking: line 40 in the
// long form, the lock marker in the main directory in the short one.
TEST(DropFile, NodeRule) {
  struct Case {
    const char* label;
    int lines;
    std::string line40;
    bool marker;
    std::uint8_t pcboard;
    const char* node;
  } cases[] = {
      {"short, no marker", 35, "", false, 0, "0"},
      {"short, marker", 35, "", true, 0, "3"},
      {"short, no marker, PCBoard", 35, "", false, 1, "3"},
      {"long, N, marker", 52, "N", true, 0, "0"},
      {"long, N, PCBoard", 52, "N", false, 1, "0"},
      {"long, Y, no marker", 52, "Y", false, 0, "3"},
      {"ends after 38, no marker", 38, "", false, 0, "0"},
      {"ends after 38, marker", 38, "", true, 0, "3"},
  };
  for (const auto& c : cases) {
    DoorRun r;
    r.pcboard = c.pcboard;
    r.drop.keep(c.lines);
    // Guarded because set would otherwise lengthen a short file to 40 lines and turn it into the
    // long form.
    if (c.lines >= 40) r.drop.set(40, c.line40);
    if (c.marker) r.file("bbs/dummylok.dat", "");
    expect_fields(read_it(r), {{"node", c.node}}, c.label);
  }
}

TEST(DropFile, ShortFilesKeepTheStartValues) {
  struct Case {
    const char* label;
    int lines;
    Fields want;
  } cases[] = {
      {"ends after 38", 38,
       {{"alias", "Johnny"}, {"event_time", "00:00\n"}, {"default_color", "14"},
        {"time_credit", "0"}, {"new_files_date", ""}, {"messages_left", "0"}}},
      {"without 41 and 42", 40,
       {{"node", "3"}, {"default_color", "14"}, {"time_credit", "0"}, {"max_daily_files", "0"}}},
      {"ends after 42", 42, {{"default_color", "7"}, {"time_credit", "0"}, {"files_today", "0"}}},
      {"ends after 10", 10,
       {{"user_name", "JOHN Q PUBLIC"}, {"location", ""}, {"security_level", "0"},
        {"minutes_left", "0"}, {"ansi_enabled", "0"}, {"default_color", "14"}}},
      {"empty", 0,
       {{"result", "0"}, {"local_mode", "1"}, {"user_name", ""}, {"default_color", "14"}}},
  };
  for (const auto& c : cases) {
    DoorRun r;
    r.drop.keep(c.lines);
    expect_fields(read_it(r), c.want, c.label);
  }
}

TEST(DropFile, TimeCreditOfLine42) {
  DoorRun r;
  r.drop.set(42, "-15");
  expect_fields(read_it(r), {{"time_credit", "-15"}, {"default_color", "7"}}, "line 42");
}

TEST(DropFile, MissingFileReturnsOne) {
  DoorRun r;
  r.write_drop = false;
  // Result 1 sets a missing file apart from an empty one, which gives 0; the fields hold their
  // start values in both.
  expect_fields(read_it(r), {{"result", "1"}, {"user_name", ""}, {"default_color", "14"}},
                "missing");
}

TEST(DropFile, FileMissingCountsAFileThatIsThere) {
  DoorRun r;
  // Stored in upper case and asked for in lower case below, so the check covers the case rule as
  // well.
  r.file("THERE.TXT", "x");
  const auto t = run(r, [](Child&) {
    harness::record("there", file_missing("there.txt"));
    harness::record("absent", file_missing("ABSENT.TXT"));
    // A folder that does not exist gives the same 1 as an absent file, with no separate error.
    harness::record("no_folder", file_missing("NOWHERE\\X.TXT"));
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("there"), 0);
  EXPECT_EQ(t.value("absent"), 1);
  EXPECT_EQ(t.value("no_folder"), 1);
}

}  // namespace
}  // namespace door_test
