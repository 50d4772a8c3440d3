// The modem, with --modem: the line opened as the door opens it, "AT" sent
// through the door's serial driver, and the answer judged for the dialer.
#include <cstdio>
#include <memory>
#include <string>

#include "app/dialer.h"
#include "cli/check_job.h"
#include "core/records.h"
#include "door/door32.h"
#include "host/line_factory.h"
#include "host/tty_line.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "pc/uart.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "sim/hayes_modem.h"

namespace cli {

ModemVerdict judge_modem_reply(const std::string& reply) {
  ModemVerdict v;
  std::string rest = reply;
  // An echo is the command itself, before any result.
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == '\r' || rest[i] == '\n')) ++i;
  if (rest.compare(i, 2, "AT") == 0 || rest.compare(i, 2, "at") == 0) {
    v.echo = true;
    std::size_t e = i + 2;
    while (e < rest.size() && rest[e] != '\r' && rest[e] != '\n') ++e;
    rest.erase(0, e);
  }
  std::string text;
  for (char c : rest)
    if (c != '\r' && c != '\n') text += c;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) {
    v.silent = true;
  } else if (find_nocase(text.c_str(), "OK") != 0) {
    v.ok = true;
  } else if (text.find_first_not_of("0123456789") == std::string::npos) {
    v.numeric = true;
  } else {
    v.other = rest;
  }
  return v;
}

namespace {

// DCD as the probe watches it: each read of the modem status is one look,
// and its DDCD bit tells of a change the levels alone would miss (off and on
// again between two looks).
struct DcdWatch {
  bool on = false;
  int changes = 0;
  void look(std::uint8_t msr) {
    const bool now = msr & pc::kLineDcd;
    if (now != on) ++changes;
    else if (msr & pc::Uart::kMsrDdcd) changes += 2;
    on = now;
  }
};

std::string dcd_seen(const ModemProbe& p, bool modem_lines) {
  const bool at_start = p.status & pc::kLineDcd;
  if (p.dcd_changes == 0) {
    if (!modem_lines) return "on throughout (a pty: on while its other side is open)";
    return at_start ? "on throughout" : "off throughout (no carrier, as &C1 gives with no call)";
  }
  return "changed " + str(p.dcd_changes) + (p.dcd_changes == 1 ? " time" : " times") + " (" +
         (at_start ? "on" : "off") + " at the start, " + (p.dcd_at_end ? "on" : "off") + " at the end)";
}

}  // namespace

ModemProbe probe_modem() {
  ModemProbe p;
  if (com_open(1200, port_settings.irq, port_settings.base) != 0) return p;
  p.opened = true;
  com_set_line(0, 8);
  wait_ticks(9);  // the modem sees DTR come up
  std::uint8_t msr = com_modem_status();
  for (int waited = 0; !(msr & pc::kLineCts) && waited < 36; ++waited) {
    wait_ticks(1);
    msr = com_modem_status();
  }
  p.status = msr & 0xF0;
  DcdWatch dcd{(msr & pc::kLineDcd) != 0};
  if (msr & pc::kLineCts) {
    com_flush_rx();
    com_send_command("AT\r");
    p.sent = true;
    dcd.look(com_modem_status());
    // Up to three seconds, or half a second of quiet after an answer.
    int quiet = 0;
    for (int t = 0; t < 54 && (p.reply.empty() || quiet < 9); ++t) {
      wait_ticks(1);
      dcd.look(com_modem_status());
      bool got = false;
      for (int c; (c = com_getc_command()) >= 0;) {
        p.reply += static_cast<char>(c);
        got = true;
      }
      quiet = got ? 0 : quiet + 1;
    }
  }
  p.dcd_changes = dcd.changes;
  p.dcd_at_end = dcd.on;
  com_close();
  return p;
}

std::vector<Finding> modem_findings(const ModemProbe& p, bool modem_lines, const std::string& where) {
  std::vector<Finding> out;
  const char* advice = " Send ATE0Q0V1 to the modem from a terminal program (and AT&W to keep it).";
  if (!p.opened) {
    out.push_back({true, where, "the port did not open"});
    return out;
  }
  if (!p.sent) {
    out.push_back({true, where,
                   "CTS never came on: the door waits for CTS before every byte it sends, so "
                   "nothing would reach the modem (check the cable and the modem's flow control)"});
    return out;
  }
  const ModemVerdict v = judge_modem_reply(p.reply);
  const std::string answered = "sent \"AT\\r\", the modem answered " +
                               (p.reply.empty() ? std::string("nothing") : quoted(p.reply));
  const bool dcd = (p.status & pc::kLineDcd) && p.dcd_changes == 0;
  if (v.works()) {
    out.push_back({false, where, answered + ": OK, words and no echo, as the door expects"});
  } else if (v.silent && !v.echo) {
    out.push_back({true, where, answered + " at all within three seconds: the modem is off, on another port "
                   "or rate, the cable is wrong, or its results are off (Q1), which leaves the dialer blind "
                   "to BUSY and NO CARRIER." + advice});
  } else {
    std::string why;
    if (v.echo)
      why += " It echoes commands (E1): the door reads the echo of its dial string as a reply without "
             "CONNECT, RINGING or OK and ends every dial attempt at once.";
    if (v.numeric)
      why += " Its results are numeric (V0): the door looks for the words CONNECT, RINGING and OK, so "
             "a numeric result ends the dial attempt.";
    if (v.silent)
      why += " It sent no result after the echo (Q1).";
    if (!v.other.empty()) why += " That is not the OK the door expects.";
    out.push_back({true, where, answered + "." + why + advice});
  }
  if (dcd && modem_lines) {
    if (v.ok)
      out.push_back({true, where,
                     "DCD is on while the modem is in command mode (DCD forced on, &C0): the dialer would "
                     "take it for the callback's carrier at once. Send AT&C1 (and AT&W)."});
    else
      out.push_back({false, where, "DCD is on: a call seems to be up, and AT went to the caller"});
  }
  if (p.dcd_changes > 0)
    out.push_back({true, where,
                   "DCD " + dcd_seen(p, modem_lines) +
                       " in the few seconds of the probe. The door takes DCD for the caller's carrier: a drop "
                       "ends a run as \"Lost Carrier!\" (157), and while it dials back a rise counts as the "
                       "callback's connection. A modem in command mode holds DCD steady (off with &C1): look at "
                       "the cable, the modem's power and its &C setting."});
  return out;
}

void check_modem_talk(CheckRun& run) {
  if (!run.opt.check_modem || !run.drop_read) return;
  if (caller_info.local_mode) {
    run.report.note("DOOR.SYS line 1", "local mode: the door opens no port, so there is no modem to talk to");
    return;
  }
  if (!run.port_ready) return;
  if (run.line.telnet || (caller_info.door32 && caller_info.comm_type != kCommSerial)) {
    run.report.note(run.com, "the caller's own connection: no modem stands behind it, so there is none to talk to");
    return;
  }
  pc::Machine& m = run.machine;
  const host::LineName& name = run.line;

  // Opened as the door opens it: under its lock, CLOCAL set, HUPCL cleared.
  std::unique_ptr<pc::SerialLine> line;
  std::string error;
  bool modem_lines = true;
  auto port = std::make_unique<pc::ComPort>(m, run.base, run.irq);
  port->set_open_hook([&]() -> pc::SerialLine* {
    if (name.kind == host::LineName::Kind::sim) {
      line = run.sim_line ? run.sim_line(m) : std::make_unique<sim::HayesModem>(m);
    } else {
      line = host::open_line(m, name, &error);
      if (auto* tty = dynamic_cast<host::TtyLine*>(line.get())) modem_lines = tty->has_modem_lines();
    }
    return line.get();
  });
  const ModemProbe probe = probe_modem();
  port.reset();
  line.reset();
  if (!probe.opened) {
    run.report.problem(run.com, error.empty() ? "cannot open " + name.text : error);
    return;
  }
  std::printf("\nModem\n");
  const std::uint8_t s = probe.status;
  row("", "lines", std::string("DCD ") + (s & pc::kLineDcd ? "on" : "off") + ", CTS " + (s & pc::kLineCts ? "on" : "off") +
                       ", DSR " + (s & pc::kLineDsr ? "on" : "off") + (modem_lines ? "" : " (a pty: no modem lines)"));
  if (probe.sent) row("", "DCD", dcd_seen(probe, modem_lines));
  row("", "AT", probe.sent ? (probe.reply.empty() ? std::string("no answer") : quoted(probe.reply)) : "not sent");
  run.report.add(modem_findings(probe, modem_lines, run.com));
}

}  // namespace cli
