// DOOR32.SYS as the BBSes that write it write it, its bounds, and which drop
// file is read when the folder holds both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/door32.h"
#include "door/dropfile.h"
#include "door_fixture.h"

namespace door_test {
namespace {

void record_fields(int result) {
  const CallerInfo& c = caller_info;
  auto num = [](const char* k, long long v) { harness::record(k, v); };
  auto txt = [](const char* k, const char* v) { harness::record(k, std::string(v)); };
  num("result", result);
  txt("fault", door32_fault());
  num("door32", c.door32);
  num("comm_type", c.comm_type);
  num("comm_handle", c.comm_handle);
  num("descriptor", door32_caller_descriptor(c));
  num("local_mode", c.local_mode);
  num("port_index", c.port_index);
  num("line_rate", c.line_rate);
  num("baud_rate", c.baud_rate);
  num("port_rate", c.port_rate);
  txt("bbs_id", c.bbs_id.c_str());
  num("record_number", c.record_number);
  txt("user_name", c.user_name.c_str());
  txt("first_name", c.first_name.c_str());
  txt("last_name", c.last_name.c_str());
  txt("alias", c.alias.c_str());
  num("security_level", c.security_level);
  num("minutes_left", c.minutes_left);
  num("emulation", c.emulation);
  num("ansi_enabled", c.ansi_enabled);
  num("node", c.node);
  num("page_length", c.page_length);
}

std::string lines(const std::vector<std::string>& v, const std::string& eol) {
  std::string s;
  for (const auto& l : v) s += l + eol;
  return s;
}

// What a telnet BBS on Windows writes: the caller's socket handle, CR LF.
const std::vector<std::string> kTelnet = {"2",  "1234",          "38400", "Example BBS v2.1",
                                          "42", "John Q Public", "Johnny", "50",
                                          "60", "1",             "3"};

harness::Transcript read_file(const std::string& name, const std::string& text,
                              TimeLeftUnit unit = TimeLeftUnit::automatic,
                              const std::function<void(Child&)>& setup = nullptr) {
  DoorRun r;
  r.write_drop = false;
  r.file(name, text);
  return run(r, [unit](Child&) { record_fields(read_door32_file(unit)); }, setup);
}

TEST(Door32, AsEachKindOfBbsWritesIt) {
  struct Case {
    const char* label;
    std::string name;
    std::string text;
    Fields want;
  };
  auto with = [](std::vector<std::string> v, int line, const std::string& text) {
    v[static_cast<std::size_t>(line - 1)] = text;
    return v;
  };
  const Case cases[] = {
      {"a telnet BBS on Windows: socket handle, CR LF", "NODE1/DOOR32.SYS", lines(kTelnet, "\r\n"),
       {{"result", "0"}, {"door32", "1"}, {"comm_type", "2"}, {"comm_handle", "1234"},
        {"descriptor", "1234"}, {"local_mode", "0"}, {"port_index", "0"}, {"line_rate", "38400"},
        {"baud_rate", "38400"}, {"port_rate", "38400"}, {"bbs_id", "Example BBS v2.1"},
        {"record_number", "42"}, {"user_name", "John Q Public"}, {"first_name", "John"},
        {"last_name", "Q"}, {"alias", "Johnny"}, {"security_level", "50"}, {"minutes_left", "60"},
        {"emulation", "1"}, {"ansi_enabled", "1"}, {"node", "3"}, {"page_length", "24"}}},
      {"a native Linux BBS: lower-case name, LF, a loopback socket by number",
       "NODE1/door32.sys", lines(with(kTelnet, 2, "7"), "\n"),
       {{"result", "0"}, {"comm_type", "2"}, {"descriptor", "7"}, {"user_name", "John Q Public"},
        {"alias", "Johnny"}, {"node", "3"}}},
      {"a folder and a name in mixed case", "node1/Door32.Sys", lines(kTelnet, "\n"),
       {{"result", "0"}, {"user_name", "John Q Public"}}},
      {"telnet with handle -1: the caller on standard input", "NODE1/DOOR32.SYS",
       lines(with(kTelnet, 2, "-1"), "\n"), {{"comm_handle", "-1"}, {"descriptor", "0"}, {"local_mode", "0"}}},
      {"telnet with handle 0", "NODE1/DOOR32.SYS", lines(with(kTelnet, 2, "0"), "\n"),
       {{"comm_handle", "0"}, {"descriptor", "0"}}},
      {"always telnet, handle -1, 115200 and a fixed time left", "NODE1/DOOR32.SYS",
       lines(with(with(with(kTelnet, 2, "-1"), 3, "115200"), 9, "999"), "\r\n"),
       {{"comm_type", "2"}, {"descriptor", "0"}, {"line_rate", "115200"}, {"baud_rate", "65535"},
        {"port_rate", "0"}, {"minutes_left", "999"}}},
      {"time left in seconds", "NODE1/DOOR32.SYS", lines(with(kTelnet, 9, "5400"), "\r\n"),
       {{"minutes_left", "90"}}},
      {"serial: the caller on COM1, the handle kept", "NODE1/DOOR32.SYS",
       lines(with(with(kTelnet, 1, "1"), 2, "3"), "\r\n"),
       {{"comm_type", "1"}, {"comm_handle", "3"}, {"descriptor", "-1"}, {"local_mode", "0"},
        {"port_index", "0"}}},
      {"local: the sysop at the console", "NODE1/DOOR32.SYS", lines(with(with(kTelnet, 1, "0"), 2, "0"), "\r\n"),
       {{"comm_type", "0"}, {"descriptor", "-1"}, {"local_mode", "1"}, {"port_index", "0"}}},
      {"ASCII terminal", "NODE1/DOOR32.SYS", lines(with(kTelnet, 10, "0"), "\r\n"),
       {{"emulation", "0"}, {"ansi_enabled", "0"}}},
      {"RIP terminal", "NODE1/DOOR32.SYS", lines(with(kTelnet, 10, "3"), "\r\n"), {{"ansi_enabled", "1"}}},
      {"an emulation nobody knows", "NODE1/DOOR32.SYS", lines(with(kTelnet, 10, "9"), "\r\n"),
       {{"ansi_enabled", "0"}}},
      {"blanks around the numbers", "NODE1/DOOR32.SYS",
       lines(with(with(kTelnet, 1, " 2 "), 11, "\t4"), "\r\n"), {{"comm_type", "2"}, {"node", "4"}}},
      {"a name and alias past their fields, the lines after them in place", "NODE1/DOOR32.SYS",
       lines(with(with(kTelnet, 6, std::string(100, 'N')), 7, std::string(40, 'A')), "\r\n"),
       {{"user_name", std::string(32, 'N')}, {"alias", std::string(32, 'A')},
        {"security_level", "50"}, {"node", "3"}}},
      {"a security level beyond 16 bits held at the top", "NODE1/DOOR32.SYS",
       lines(with(kTelnet, 8, "99999"), "\r\n"), {{"security_level", "32767"}}},
      {"a number that is no number leaves the start value", "NODE1/DOOR32.SYS",
       lines(with(kTelnet, 11, "two"), "\r\n"), {{"node", "0"}, {"result", "0"}}},
      {"the last line without its end", "NODE1/DOOR32.SYS", lines(kTelnet, "\r\n").substr(0, lines(kTelnet, "\r\n").size() - 2),
       {{"result", "0"}, {"node", "3"}}},
  };
  for (const Case& c : cases) expect_fields(read_file(c.name, c.text), c.want, c.label);
}

TEST(Door32, TimeLeftInMinutesOrSeconds) {
  struct Case {
    const char* value;
    TimeLeftUnit unit;
    const char* minutes;
  } cases[] = {
      {"60", TimeLeftUnit::automatic, "60"},
      {"1440", TimeLeftUnit::automatic, "1440"},    // a day, still minutes
      {"1441", TimeLeftUnit::automatic, "24"},      // more than a day: seconds
      {"3600", TimeLeftUnit::automatic, "60"},
      {"1000000000", TimeLeftUnit::automatic, "32767"},
      {"-5", TimeLeftUnit::automatic, "-5"},
      {"3600", TimeLeftUnit::minutes, "3600"},
      {"99999", TimeLeftUnit::minutes, "32767"},
      {"600", TimeLeftUnit::seconds, "10"},
      {"59", TimeLeftUnit::seconds, "0"},
      {"119", TimeLeftUnit::seconds, "1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> v = kTelnet;
    v[8] = c.value;
    expect_fields(read_file("NODE1/DOOR32.SYS", lines(v, "\r\n"), c.unit), {{"minutes_left", c.minutes}},
                  std::string(c.value) + " as " + std::to_string(static_cast<int>(c.unit)));
  }
}

TEST(Door32, FilesThatAreNoDoor32) {
  struct Case {
    const char* label;
    std::string text;
    const char* fault;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"comm type 3", "3\r\n1\r\n", "line 1 is no comm type (0 local, 1 serial, 2 telnet): '3'"},
      {"comm type in words", "telnet\r\n", "line 1 is no comm type (0 local, 1 serial, 2 telnet): 'telnet'"},
      {"comm type with more after it", "2 1234\r\n",
       "line 1 is no comm type (0 local, 1 serial, 2 telnet): '2 1234'"},
      {"a DOOR.SYS under the wrong name", "COM1:\r\n2400\r\n",
       "line 1 is no comm type (0 local, 1 serial, 2 telnet): 'COM1:'"},
      {"control characters shown as '?'", "\x1b[2J\r\n", "line 1 is no comm type (0 local, 1 serial, 2 telnet): '?[2J'"},
  };
  for (const Case& c : cases) expect_fields(read_file("NODE1/DOOR32.SYS", c.text), {{"result", "2"}, {"fault", c.fault}}, c.label);

  DoorRun r;
  r.write_drop = false;
  expect_fields(run(r, [](Child&) { record_fields(read_door32_file()); }), {{"result", "1"}, {"fault", ""}},
                "missing");
}

TEST(Door32, ShortFilesKeepTheStartValues) {
  std::vector<std::string> v(kTelnet.begin(), kTelnet.begin() + 6);
  expect_fields(read_file("NODE1/DOOR32.SYS", lines(v, "\r\n")),
                {{"result", "0"}, {"user_name", "John Q Public"}, {"alias", ""}, {"security_level", "0"},
                 {"minutes_left", "0"}, {"ansi_enabled", "0"}, {"node", "0"}},
                "ends after 6");
  expect_fields(read_file("NODE1/DOOR32.SYS", "2\r\n"),
                {{"result", "0"}, {"comm_type", "2"}, {"descriptor", "0"}, {"user_name", ""}}, "line 1 alone");
}

// A line is read only so far: a file of any size costs at most eleven
// bounded lines, and one whose line goes on past the bound is refused.
TEST(Door32, LinesAreBounded) {
  const std::string at_bound(kDoor32LineMax - 1, 'x');  // with its LF, exactly the bound
  struct Case {
    const char* label;
    int line;
    std::string text;
    Fields want;
  } cases[] = {
      {"a BBS line of the bound exactly", 4, at_bound, {{"result", "0"}, {"node", "3"}}},
      {"a BBS line one past the bound", 4, at_bound + "x",
       {{"result", "2"}, {"fault", "line 4 is longer than 1024 characters"}, {"user_name", ""}}},
      {"a name of 5000 characters", 6, std::string(5000, 'n'),
       {{"result", "2"}, {"fault", "line 6 is longer than 1024 characters"}}},
      {"line 1 past the bound", 1, std::string(2000, '2'),
       {{"result", "2"}, {"fault", "line 1 is longer than 1024 characters"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> v = kTelnet;
    v[static_cast<std::size_t>(c.line - 1)] = c.text;
    expect_fields(read_file("NODE1/DOOR32.SYS", lines(v, "\r\n")), c.want, c.label);
  }

  // Files far too big to read whole in the time a run has: one whose eleven
  // lines are followed by a hole of 64 GiB, and one that is a single line of
  // that size. Made sparse, they cost no disk.
  struct Huge {
    const char* label;
    std::string head;
    Fields want;
  } huge[] = {
      {"eleven lines, then 64 GiB", lines(kTelnet, "\r\n"), {{"result", "0"}, {"node", "3"}}},
      {"one line of 64 GiB", "2", {{"result", "2"}, {"fault", "line 1 is longer than 1024 characters"}}},
  };
  for (const Huge& h : huge) {
    const auto t = read_file("NODE1/DOOR32.SYS", h.head, TimeLeftUnit::automatic, [](Child&) {
      const int fd = ::open("NODE1/DOOR32.SYS", O_WRONLY);
      const bool grown = fd >= 0 && ::ftruncate(fd, off_t{64} << 30) == 0;
      if (fd >= 0) ::close(fd);
      harness::record("grown", grown);
    });
    if (t.values.count("grown") && t.values.at("grown") == "0") {
      std::printf("  (%s skipped: the file system holds no such file)\n", h.label);
      continue;
    }
    expect_fields(t, h.want, h.label);
  }
}

// Which file is read when the folder holds DOOR.SYS, DOOR32.SYS or both:
// their ages as the file system has them.
TEST(Door32, WhichDropFileIsRead) {
  struct Case {
    const char* label;
    const char* door_sys;    // the name it has, or null when it is not there
    const char* door32_sys;
    long sys_age;            // seconds before now it was written
    long sys32_age;
    bool door32_unreadable = false;
    const char* chosen = "";
  } cases[] = {
      {"DOOR.SYS alone", "NODE1/DOOR.SYS", nullptr, 0, 0, false, "DOOR.SYS"},
      {"door32.sys alone", nullptr, "NODE1/door32.sys", 0, 0, false, "DOOR32.SYS"},
      {"neither", nullptr, nullptr, 0, 0, false, "DOOR.SYS"},
      {"both, DOOR32.SYS newer", "NODE1/DOOR.SYS", "NODE1/DOOR32.SYS", 3600, 10, false, "DOOR32.SYS"},
      {"both, an old DOOR32.SYS left behind", "NODE1/door.sys", "NODE1/door32.sys", 10, 86400, false,
       "DOOR.SYS"},
      {"both written in the same second", "NODE1/DOOR.SYS", "NODE1/DOOR32.SYS", 100, 100, false,
       "DOOR32.SYS"},
      {"both, the newer DOOR32.SYS unreadable", "NODE1/DOOR.SYS", "NODE1/DOOR32.SYS", 3600, 10, true,
       "DOOR32.SYS"},
      {"both, an old DOOR32.SYS unreadable", "NODE1/DOOR.SYS", "NODE1/DOOR32.SYS", 10, 3600, true,
       "DOOR32.SYS"},
  };
  for (const Case& c : cases) {
    DoorRun r;
    r.write_drop = false;
    if (c.door_sys) r.file(c.door_sys, r.drop.text());
    if (c.door32_sys) r.file(c.door32_sys, lines(kTelnet, "\r\n"));
    const auto t = run(r, [&c](Child&) {
      // On an even second, so that one written the same second shares DOS's
      // two-second step.
      const time_t now = (std::time(nullptr) - 100000) / 2 * 2 + 100000;
      const auto age = [now](const char* name, long seconds) {
        if (!name) return;
        utimbuf u{now - seconds, now - seconds};
        ::utime(name, &u);
      };
      age(c.door_sys, c.sys_age);
      age(c.door32_sys, c.sys32_age);
      if (c.door32_unreadable) {
        ::chmod(c.door32_sys, 0);
        harness::run_unprivileged();
      }
      harness::record("chosen", drop_file_name(choose_drop_file()));
    });
    ASSERT_TRUE(t.returned) << c.label << ": " << t.failure;
    EXPECT_EQ(t.values.at("chosen"), c.chosen) << c.label;
  }
}

// Door start reads the drop file the BBS wrote last: DOOR32.SYS as each
// kind of BBS writes it, the caller on COM1 unless it names local mode, and
// "Could Not Read DOOR32.SYS" when it cannot be read.
TEST(Door32, DoorStartReadsIt) {
  auto with = [](std::vector<std::string> v, int line, const std::string& text) {
    v[static_cast<std::size_t>(line - 1)] = text;
    return v;
  };
  auto local = [&](const std::string& handle) { return with(with(kTelnet, 1, "0"), 2, handle); };
  struct Case {
    const char* label;
    std::string door32;         // DOOR32.SYS's text, empty for none
    bool door_sys = false;      // an old DOOR.SYS beside it
    bool local_is_caller = false;
    bool unreadable = false;
    int status = -1;            // -1: door start returned
    const char* screen = "";    // on the local screen
    std::string caller;         // what COM1's caller got
    Fields want;
  } cases[] = {
      {"a telnet BBS, ANSI: the caller on COM1", lines(kTelnet, "\r\n"), false, false, false, -1, "", "\x1b[2J",
       {{"local_mode", "0"}, {"user_name", "John Q Public"}, {"alias", "Johnny"}, {"read", "1"}}},
      {"an ASCII terminal gets a form feed", lines(with(kTelnet, 10, "0"), "\n"), false, false, false, -1, "",
       "\x0c", {{"local_mode", "0"}}},
      {"an old DOOR.SYS left beside it", lines(kTelnet, "\r\n"), true, false, false, -1, "", "\x1b[2J",
       {{"door32", "1"}, {"user_name", "John Q Public"}}},
      {"local mode, handle 0: the sysop at the console", lines(local("0"), "\r\n"), false, false, false, -1, "",
       "", {{"local_mode", "1"}}},
      {"local mode, handle -1, where standard input is the caller's", lines(local("-1"), "\r\n"), false, true,
       false, -1, "", "\x1b[2J", {{"local_mode", "0"}, {"descriptor", "0"}}},
      {"local mode, handle 0, where standard input is the caller's", lines(local("0"), "\r\n"), false, true,
       false, -1, "", "\x1b[2J", {{"local_mode", "0"}, {"descriptor", "0"}}},
      {"local mode with a handle of its own stays local", lines(local("5"), "\r\n"), false, true, false, -1, "",
       "", {{"local_mode", "1"}, {"descriptor", "-1"}}},
      {"a file that is no DOOR32.SYS", "comm type?\r\n", false, false, false, 1, "\n\nCould Not Read DOOR32.SYS\n", "",
       {}},
      {"a DOOR32.SYS that cannot be opened", lines(kTelnet, "\r\n"), false, false, true, 1,
       "\n\nCould Not Read DOOR32.SYS\n", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DoorRun r;
    r.write_drop = false;
    if (!c.door32.empty()) r.file("NODE1/DOOR32.SYS", c.door32);
    if (c.door_sys) r.file("NODE1/DOOR.SYS", r.drop.text());
    const auto t = run(r, [&c](Child&) {
      if (c.door_sys) {
        utimbuf u{std::time(nullptr) - 86400, std::time(nullptr) - 86400};
        ::utime("NODE1/DOOR.SYS", &u);
      }
      if (c.unreadable) {
        ::chmod("NODE1/DOOR32.SYS", 0);
        harness::run_unprivileged();
      }
      set_door32_rules(TimeLeftUnit::automatic, c.local_is_caller);
      door_start();
      record_fields(0);
      harness::record("read", drop_file_read);
    });
    if (c.status >= 0) {
      ASSERT_TRUE(t.exited) << t.failure;
      EXPECT_EQ(t.status, c.status);
    } else {
      ASSERT_TRUE(t.returned) << t.failure;
    }
    EXPECT_NE(t.local_text().find(c.screen), std::string::npos) << t.local_text();
    EXPECT_EQ(caller_bytes(t), c.caller);
    for (const auto& [k, v] : c.want) EXPECT_EQ(t.values.count(k) ? t.values.at(k) : "(none)", v) << k;
  }
}

}  // namespace
}  // namespace door_test
