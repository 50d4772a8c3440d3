// A machine with the simulated modem on a fake UART side, for the sim tests.
#pragma once

#include <string>
#include <vector>

#include "fakes/fake_link.h"
#include "fakes/fake_port.h"
#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/caller_terminal.h"
#include "sim/hayes_modem.h"
#include "sim/virtual_clock.h"

namespace simtest {

using pc::kMillisecond;
using pc::kSecond;
using pc::Nanos;

// Moves virtual time to exactly t.
inline void run_until(pc::Machine& m, Nanos t) {
  pc::Timer stop(m, [] {});
  stop.arm(t);
  while (m.now() < t) m.idle();
}

inline void run_for(pc::Machine& m, Nanos d) { run_until(m, m.now() + d); }

// What the UART would see of the line.
using FakePort = fakes::FakePort;

// A far end that only listens, for terminals tested without a modem.
using FakeLink = fakes::FakeLink;

struct Rig {
  explicit Rig(sim::ModemQuirks q = {}, bool raise_dtr = true) : port(m), modem(m, std::move(q)) {
    modem.attach(&port);
    modem.configure(pc::LineSettings{19200, 8, 'N', 1, false});
    if (raise_dtr) modem.set_control(pc::kLineDtr | pc::kLineRts);
  }

  // The DTE sends bytes at the line's pace; returns when the last has arrived.
  void send(const std::string& s) {
    for (const char c : s)
      while (!modem.try_send(static_cast<std::uint8_t>(c))) run_until(m, modem.tx_ready_at());
    while (!modem.tx_empty()) run_until(m, modem.tx_ready_at());
  }

  // A command line and what came back within `settle`.
  std::string command(const std::string& line, Nanos settle = 200 * kMillisecond) {
    const std::size_t mark = port.rx.size();
    send(line + "\r");
    run_for(m, settle);
    return port.rx.substr(mark);
  }

  bool dcd() { return (modem.modem_status() & pc::kLineDcd) != 0; }
  bool ri() { return (modem.modem_status() & pc::kLineRi) != 0; }
  // When the last byte from the DTE arrived.
  Nanos last_in() const { return modem.from_dte_times().back(); }

  sim::VirtualClock clk;
  pc::Machine m{clk};
  FakePort port;
  sim::HayesModem modem;
};

}  // namespace simtest
