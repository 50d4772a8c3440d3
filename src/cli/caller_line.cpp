#include "cli/caller_line.h"

namespace cli {

CallerLine caller_line(const Options& opt, const policy::Policy& p, const Door32Connection& conn) {
  CallerLine c;
  const ComOption& com1 = opt.com[0];
  c.line = com1.line;
  if (!conn.read) return c;
  c.door32 = true;
  c.conn = conn;
  const bool on_stdin = conn.handle <= 0;
  const std::string handle = std::to_string(conn.handle);
  const std::string kind = p.telnet.speak_telnet ? "telnet-fd:" : "fd:";
  const auto from_handle = [&] {
    c.derived = true;
    c.line = kind + std::to_string(on_stdin ? 0 : conn.handle);
    c.words = "COM1 is " + c.line + (on_stdin ? " (standard input)" : "") +
              (p.telnet.speak_telnet ? ", telnet spoken on it ([telnet] speak_telnet)"
                                     : ", its bytes passed as they are");
  };
  switch (conn.comm_type) {
    case kCommTelnet:
      c.caller_on_stdin = on_stdin;
      if (com1.given)
        c.words = "COM1 is " + com1.line + ", as --com1 names it (the handle " + handle + " is not used)";
      else
        from_handle();
      break;
    case kCommSerial:
      c.words = "the caller on a serial line: COM1 is " + com1.line +
                (com1.given ? ", as --com1 names it" : " (the default; --com1=LINE names another)");
      break;
    default:
      c.local_taken_as_caller = on_stdin && (com1.given || p.telnet.caller_on_stdin);
      if (!c.local_taken_as_caller) {
        c.local = true;
        c.words = "local mode: the sysop at the console, no line opened";
        break;
      }
      c.caller_on_stdin = true;
      if (com1.given)
        c.words = "not local mode: --com1 names the caller's line, COM1 is " + com1.line;
      else {
        from_handle();
        c.words = "not local mode ([telnet] caller_on_stdin): " + c.words;
      }
      break;
  }
  return c;
}

TimeLeftUnit time_left_unit(const policy::Policy& p) {
  switch (p.telnet.time_left) {
    case policy::TimeLeft::minutes: return TimeLeftUnit::minutes;
    case policy::TimeLeft::seconds: return TimeLeftUnit::seconds;
    case policy::TimeLeft::automatic: break;
  }
  return TimeLeftUnit::automatic;
}

}  // namespace cli
