// Which line stands behind COM1 when DOOR32.SYS names the caller's
// connection: the handle as the BBS hands it over, telnet spoken on it when
// the policy says so, --com1 before all; and where standard input is the
// caller's, so that the console is never handed to a caller.
#include "cli/caller_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CallerLine, TheRule) {
  struct Case {
    const char* what;
    std::int16_t comm_type;  // -1: no DOOR32.SYS
    std::int32_t handle;
    const char* com1;  // given on the command line, or null
    bool speak_telnet, caller_on_stdin;
    const char* line;
    bool derived, local, on_stdin;
  } cases[] = {
      {"DOOR.SYS", -1, 0, nullptr, false, false, "/dev/ttyS0", false, false, false},
      {"DOOR.SYS, --com1", -1, 0, "fd:0", false, false, "fd:0", false, false, false},
      {"telnet, a loopback socket by number", 2, 7, nullptr, false, false, "fd:7", true, false, false},
      {"telnet, the caller's own TCP socket", 2, 7, nullptr, true, false, "telnet-fd:7", true, false, false},
      {"telnet on standard input, -1", 2, -1, nullptr, false, false, "fd:0", true, false, true},
      {"telnet on standard input, 0, telnet spoken", 2, 0, nullptr, true, false, "telnet-fd:0", true, false, true},
      {"telnet, --com1 before the handle", 2, 7, "rfc2217://bbs:23", true, false, "rfc2217://bbs:23", false, false,
       false},
      {"telnet on standard input, --com1 elsewhere", 2, -1, "fd:5", false, false, "fd:5", false, false, true},
      {"serial: the modem line", 1, 3, nullptr, false, false, "/dev/ttyS0", false, false, false},
      {"local, handle 0", 0, 0, nullptr, true, false, "/dev/ttyS0", false, true, false},
      {"local, a handle of its own, stdin said to be the caller's", 0, 4, nullptr, false, true, "/dev/ttyS0", false,
       true, false},
      {"local, handle 0, stdin the caller's by the policy", 0, 0, nullptr, false, true, "fd:0", true, false, true},
      {"local, handle -1, --com1 names the line", 0, -1, "telnet-fd:0", false, false, "telnet-fd:0", false, false,
       true},
      {"local, handle -1, --com1 names a device", 0, -1, "/dev/ttyUSB0", false, false, "/dev/ttyUSB0", false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cli::Options opt;
    if (c.com1) opt.com[0] = {c.com1, true};
    policy::Policy p;
    p.telnet.speak_telnet = c.speak_telnet;
    p.telnet.caller_on_stdin = c.caller_on_stdin;
    Door32Connection conn;
    conn.read = c.comm_type >= 0;
    conn.comm_type = c.comm_type;
    conn.handle = c.handle;
    const cli::CallerLine l = cli::caller_line(opt, p, conn);
    EXPECT_EQ(l.door32, c.comm_type >= 0);
    EXPECT_EQ(l.line, c.line);
    EXPECT_EQ(l.derived, c.derived);
    EXPECT_EQ(l.local, c.local);
    EXPECT_EQ(l.caller_on_stdin, c.on_stdin);
    EXPECT_EQ(l.local_taken_as_caller, c.comm_type == 0 && !c.local);
    EXPECT_EQ(l.words.empty(), c.comm_type < 0) << l.words;
  }
}

}  // namespace
