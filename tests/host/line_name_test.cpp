// Line names as every reader of them takes them: the parts each form gives,
// and the forms refused.
#include "host/line_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = host::LineName::Kind;

TEST(LineName, EachFormGivesItsParts) {
  struct Case {
    const char* name;
    Kind kind;
    const char* path = "";
    int fd = -1;
    const char* host = "";
    const char* port = "";
    bool telnet = false;
  };
  const Case cases[] = {
      {"/dev/ttyS0", Kind::device, "/dev/ttyS0"},
      {"./ttyV0", Kind::device, "./ttyV0"},
      {"../dev/ttyUSB0", Kind::device, "../dev/ttyUSB0"},
      {"fd:0", Kind::descriptor, "", 0},
      {"fd:007", Kind::descriptor, "", 7},
      {"fd:1048576", Kind::descriptor, "", 1048576},
      {"telnet-fd:0", Kind::descriptor, "", 0, "", "", true},
      {"telnet-fd:12", Kind::descriptor, "", 12, "", "", true},
      {"rfc2217://modems.example:3001", Kind::rfc2217, "", -1, "modems.example", "3001"},
      {"rfc2217://10.0.0.2:23/", Kind::rfc2217, "", -1, "10.0.0.2", "23"},
      {"rfc2217://[::1]:2217", Kind::rfc2217, "", -1, "::1", "2217"},
      {"rfc2217://[fe80::1%eth0]:65535//", Kind::rfc2217, "", -1, "fe80::1%eth0", "65535"},
      {"sim", Kind::sim},
      {"sim-telnet", Kind::sim, "", -1, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::LineName n;
    std::string error;
    ASSERT_TRUE(host::parse_line_name(c.name, &n, &error)) << error;
    EXPECT_EQ(n.kind, c.kind);
    EXPECT_EQ(n.text, c.name);
    EXPECT_EQ(n.path, c.path);
    EXPECT_EQ(n.fd, c.fd);
    EXPECT_EQ(n.host, c.host);
    EXPECT_EQ(n.port, c.port);
    EXPECT_EQ(n.telnet, c.telnet);
  }
}

TEST(LineName, OtherNamesAreRefusedByTheirForm) {
  const char* kForms = "(a device path, fd:N, telnet-fd:N, rfc2217://HOST:PORT, sim or sim-telnet)";
  struct Case {
    const char* name;
    std::string error;
  };
  const Case cases[] = {
      {"", std::string("an empty line ") + kForms},
      {"ttyS0", std::string("not a line: 'ttyS0' ") + kForms},
      {"simx", std::string("not a line: 'simx' ") + kForms},
      {"sim-telnetx", std::string("not a line: 'sim-telnetx' ") + kForms},
      {".ttyS0", std::string("not a line: '.ttyS0' ") + kForms},
      {"fd:", "not a descriptor number (fd:N): 'fd:'"},
      {"fd:-1", "not a descriptor number (fd:N): 'fd:-1'"},
      {"fd:1048577", "not a descriptor number (fd:N): 'fd:1048577'"},
      {"fd:3x", "not a descriptor number (fd:N): 'fd:3x'"},
      {"telnet-fd:", "not a descriptor number (telnet-fd:N): 'telnet-fd:'"},
      {"telnet-fd:-1", "not a descriptor number (telnet-fd:N): 'telnet-fd:-1'"},
      {"telnet:3", std::string("not a line: 'telnet:3' ") + kForms},
      {"rfc2217://host", "not a network serial port (rfc2217://HOST:PORT): 'rfc2217://host'"},
      {"rfc2217://:23", "not a network serial port (rfc2217://HOST:PORT): 'rfc2217://:23'"},
      {"rfc2217://h:0", "not a network serial port (rfc2217://HOST:PORT): 'rfc2217://h:0'"},
      {"rfc2217://h:65536", "not a network serial port (rfc2217://HOST:PORT): 'rfc2217://h:65536'"},
      {"rfc2217://::1:23", "not a network serial port (rfc2217://HOST:PORT): 'rfc2217://::1:23'"},
      {"rfc2217://[::1]23", "not a network serial port (rfc2217://HOST:PORT): 'rfc2217://[::1]23'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::LineName n;
    std::string error;
    EXPECT_FALSE(host::parse_line_name(c.name, &n, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(host::check_line_name(c.name, nullptr));
  }
}

}  // namespace
