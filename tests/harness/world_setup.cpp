#include "harness/world_setup.h"

#include <memory>
#include <set>
#include <vector>

#include "pc/run_log.h"
#include "pc/uart.h"
#include "sim/caller_terminal.h"
#include "sim/hayes_modem.h"
#include "sim/script.h"

namespace harness::detail {
namespace {

// The world lives as long as the child: it ends with the process.
struct Devices {
  std::unique_ptr<sim::CallerTerminal> caller;
  std::unique_ptr<sim::HayesModem> modem;
  std::unique_ptr<pc::ComPort> port;
  std::unique_ptr<sim::Script> script;      // the test's own steps
  std::unique_ptr<sim::Script> local;       // on_local_screen steps, in order
  std::vector<std::unique_ptr<sim::Script>> timed;  // key_at, each on its own
  // A set, so a row seen many times is kept once, and the rows come out sorted, not in the order
  // they appeared.
  std::set<std::string> seen;  // local rows, with Options::watch_local
  std::uint64_t seen_generation = 0;
};

Devices& devices() {
  static Devices* d = new Devices;
  return *d;
}

}  // namespace

std::uint16_t key_for_char(unsigned char c) { return sim::key_for(static_cast<char>(c)); }

void setup_world(World& w, const Options& opt) {
  Devices& d = devices();
  d.script = std::make_unique<sim::Script>(w.machine);
  d.local = std::make_unique<sim::Script>(w.machine);
  w.script = d.script.get();
  if (opt.watch_local) {
    w.on_idle([&w] {
      Devices& dv = devices();
      const pc::Video& v = w.machine.video();
      if (v.generation() == dv.seen_generation) return false;
      dv.seen_generation = v.generation();
      for (int r = 0; r < 23; ++r) {
        std::string row = v.row_text(r);
        if (!row.empty()) dv.seen.insert(std::move(row));
      }
      return false;
    });
  }
  if (opt.com >= 1 && opt.com <= 4) {
    static const std::uint16_t bases[] = {0x3F8, 0x2F8};
    static const int irqs[] = {4, 3};
    const std::uint16_t base = opt.com <= 2 ? bases[opt.com - 1] : opt.com_base;
    const int irq = opt.com <= 2 ? irqs[opt.com - 1] : opt.com_irq;
    d.caller = std::make_unique<sim::CallerTerminal>(w.machine);
    w.machine.record().set_line_name("sim");
    d.modem = std::make_unique<sim::HayesModem>(w.machine, opt.quirks);
    d.port = std::make_unique<pc::ComPort>(w.machine, base, irq);
    d.port->attach(d.modem.get());
    if (opt.caller_online) d.modem->connect_caller(*d.caller, opt.caller_rate);
    w.modem = d.modem.get();
    w.port = d.port.get();
    w.caller = d.caller.get();
  }
}

void collect_world(World& w, const std::function<void(const std::string&, const std::string&)>& put) {
  if (w.port) w.port->drain_tx(2 * pc::kSecond);
  for (const auto& f : w.at_end) f();
  std::string seen;
  for (const auto& r : devices().seen) seen += r + "\n";
  put("local_seen", seen);
  if (w.caller) {
    put("caller_bytes", w.caller->received());
    std::string rows;
    for (int r = 0; r < sim::CallerTerminal::kRows; ++r) rows += w.caller->row_text(r) + "\n";
    put("caller_rows", rows);
  }
  if (w.modem) {
    std::string cmds;
    for (const auto& c : w.modem->commands()) cmds += c + "\n";
    put("modem_commands", cmds);
  }
}

void schedule_key(World& w, pc::Nanos t, std::uint16_t key) {
  // A script of its own for each call, so keys may be scheduled in any order of time without one
  // waiting for another.
  auto s = std::make_unique<sim::Script>(w.machine);
  s->at(t).press(key);
  devices().timed.push_back(std::move(s));
}

void schedule_keys(World& w, pc::Nanos t, const std::string& text) {
  auto s = std::make_unique<sim::Script>(w.machine);
  s->at(t).press_text(text);
  devices().timed.push_back(std::move(s));
}

void when_local_screen(World&, const std::string& text, const std::string& keys) {
  devices().local->when_local_shows(text).press_text(keys);
}

}  // namespace harness::detail
