// The port the drop file names, where the door finds it, and the line behind
// it, looked at without opening it.
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/check_job.h"
#include "core/records.h"
#include "door/door32.h"
#include "host/uucp_lock.h"
#include "serial/com_ports.h"

namespace cli {
namespace {

enum class Tty { yes, no, unknown };

// Whether a character device is a terminal, from the kernel's list of its
// terminal drivers (/proc/tty/drivers: name, node, major, minors, type),
// without opening it: opening a serial device raises its DTR.
Tty tty_device(dev_t dev) {
  std::FILE* f = std::fopen("/proc/tty/drivers", "re");
  if (!f) return Tty::unknown;
  const unsigned maj = major(dev), min = minor(dev);
  Tty found = Tty::no;
  char line[256];
  while (found == Tty::no && std::fgets(line, sizeof line, f)) {
    char name[64], node[64], minors[64];
    unsigned m = 0;
    if (std::sscanf(line, "%63s %63s %u %63s", name, node, &m, minors) != 4 || m != maj) continue;
    unsigned lo = 0, hi = 0;
    const int got = std::sscanf(minors, "%u-%u", &lo, &hi);
    if (got == 1) hi = lo;
    if (got >= 1 && min >= lo && min <= hi) found = Tty::yes;
  }
  std::fclose(f);
  return found;
}

// What the door makes of a path that is no terminal.
std::string no_terminal(const std::string& line, const char* what) {
  return line + " is " + what + ", not a terminal: the door would end with \"Cannot Open Communications Port!\" "
                "and 1";
}

}  // namespace

void look_at_line(const std::string& com, const host::LineName& name, Report& r, bool handed) {
  const std::string& line = name.text;
  switch (name.kind) {
    case host::LineName::Kind::sim:
      return;
    case host::LineName::Kind::descriptor: {
      // What the check finds at that number is the shell's, not the BBS's.
      if (handed) {
        r.note(com, line + " is the connection the BBS hands over when it starts the door: not looked at here");
        return;
      }
      const int fl = ::fcntl(name.fd, F_GETFL);
      if (fl < 0)
        r.problem(com, line + " is not an open descriptor here (the BBS passes it when it starts the door)");
      else if ((fl & O_ACCMODE) != O_RDWR)
        r.problem(com, line + " is not open for reading and writing");
      return;
    }
    case host::LineName::Kind::rfc2217: {
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* res = nullptr;
      const int e = ::getaddrinfo(name.host.c_str(), name.port.c_str(), &hints, &res);
      if (e != 0) r.problem(com, "cannot look up " + name.host + ": " + ::gai_strerror(e));
      else r.note(com, line + " is not contacted without --modem");
      if (res) ::freeaddrinfo(res);
      return;
    }
    case host::LineName::Kind::device:
      break;
  }
  const std::string& path = name.path;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    r.problem(com, "cannot open " + line + ": " + std::strerror(errno));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    r.problem(com, no_terminal(line, "a folder"));
    return;
  }
  if (S_ISREG(st.st_mode)) {
    r.problem(com, no_terminal(line, "a regular file"));
    return;
  }
  if (!S_ISCHR(st.st_mode)) {
    r.problem(com, no_terminal(line, S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a block device"));
    return;
  }
  if (tty_device(st.st_rdev) == Tty::no) {
    r.problem(com, no_terminal(line, "a device of another kind"));
    return;
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0)
    r.problem(com, "cannot open " + line + " for reading and writing: " + std::strerror(errno) +
                       " (serial devices usually belong to the group dialout)");
  const host::UucpLockStatus l = host::uucp_lock_status(path);
  if (l.present && l.alive && l.pid != ::getpid())
    r.problem(com, line + " is locked by process " + str(l.pid) + " (" + l.path + "): the door could not have it");
  else if (l.present && l.pid > 0)
    r.note(com, "a lock left by process " + str(l.pid) + ", which is gone (" + l.path +
                    "): the door removes it when it opens the line");
  else if (l.present)
    r.note(com, l.problem);
  if (const std::string p = host::uucp_lock_dir_problem(); !p.empty())
    r.note(com, "no UUCP lock can be made (" + p + "): the door uses " + line + " without one");
}

void check_line(CheckRun& run) {
  if (!run.drop_read || caller_info.local_mode) return;
  Report& r = run.report;
  const int idx = caller_info.port_index;
  const std::string com = "COM" + str(idx + 1);
  if (idx < 0 || idx >= kComPorts) {
    r.problem("DOOR.SYS line 1", "the drop file names " + com + "; the door knows COM1 to COM" + str(kComPorts) +
                                     " (\"Cannot Open Communications Port!\")");
    return;
  }
  const ComOption& co = run.opt.com[idx];
  // COM1 behind DOOR32.SYS may be the connection the BBS hands over.
  const bool derived = idx == 0 && run.caller.derived;
  const std::string line = derived ? run.caller.line : co.line;
  std::printf("\nPort\n");
  row("", com, line + (derived    ? " (the caller's connection, as DOOR32.SYS names it)"
                       : co.given ? ""
                                  : " (the default; --com" + str(idx + 1) + "=LINE names another)"));
  const bool fixed = idx < kFixedComPorts;
  const std::uint16_t base = fixed ? kComAddresses[idx].base : port_settings.base;
  const int irq = fixed ? kComAddresses[idx].irq : port_settings.irq;
  if (!fixed) {
    if (!co.given) {
      r.problem(com, "nothing stands behind " + com + ": give --com" + str(idx + 1) + "=LINE");
      return;
    }
    if (!com_irq_usable(irq)) {
      r.problem("RINGBAK.CNF line 4", "IRQ " + str(irq) + " for " + com + ": the door takes " + str(kComIrqLowest) +
                                          " to " + str(kComIrqHighest) + " (\"Cannot Open Communications Port!\")",
                follows(run, {kReadIrq}));
      return;
    }
  }
  std::string why;
  if (!host::parse_line_name(line, &run.line, &why)) {
    r.problem(derived ? "DOOR32.SYS line 2" : com, why);
    return;
  }
  // A telnet connection's rate is a word of the BBS's, nothing the line keeps.
  bool known_rate = run.line.telnet || (caller_info.door32 && caller_info.comm_type != kCommSerial);
  for (unsigned rate : {300u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u}) known_rate = known_rate || caller_info.port_rate == rate;
  if (!known_rate)
    r.note(caller_info.door32 ? "DOOR32.SYS line 3" : "DOOR.SYS line 5",
           "port rate " + str(caller_info.door32 ? static_cast<long>(caller_info.line_rate) : caller_info.port_rate) +
               " is not one the door sets (300 to 38400): the line keeps the rate it has");
  run.port_ready = true;
  run.com = com;
  run.base = base;
  run.irq = irq;
  if (!run.opt.check_modem) look_at_line(com, run.line, r, derived);
}

}  // namespace cli
