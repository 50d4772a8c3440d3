// A modem that answers only as the test says: it logs every command line with
// its time and DTR's changes, and sends replies a byte at a time, so that the
// dialer's replies come at chosen moments.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_line.h"

namespace fakes {

class ScriptedModem : public pc::SerialLine {
 public:
  explicit ScriptedModem(pc::Machine& m) : m_(m), timer_(m, [this] { next_byte(); }) {}

  std::function<void(ScriptedModem&, const std::string&)> on_command;
  std::uint8_t status = pc::kLineCts | pc::kLineDsr;
  std::string log;  // "ticks command\n" lines, DTR as "ticks DTR0"

  bool try_send(std::uint8_t b) override {
    if (b == '\r') {
      note(line_);
      if (on_command) on_command(*this, line_);
      line_.clear();
    } else {
      line_ += static_cast<char>(b);
    }
    return true;
  }
  std::uint8_t modem_status() override { return status; }
  void set_control(std::uint8_t lines) override {
    const bool dtr = lines & pc::kLineDtr;
    if (dtr != dtr_) note(dtr ? "DTR1" : "DTR0");
    dtr_ = dtr;
  }
  void configure(const pc::LineSettings&) override {}

  // `text` reaches the door `delay` after now.
  void reply_after(pc::Nanos delay, std::string text) {
    pending_ += text;
    timer_.arm(m_.now() + delay);
  }
  void set_status_after(pc::Nanos delay, std::uint8_t bits) {
    auto t = std::make_unique<pc::Timer>(m_, [this, bits] {
      status = bits;
      if (port_) port_->line_status_changed();
    });
    t->arm(m_.now() + delay);
    timers_.push_back(std::move(t));
  }

 private:
  // The log counts in BIOS ticks since the machine started, as the dialer waits.
  static constexpr pc::Nanos kTick = 65536LL * pc::kSecond / 1193180;

  void note(const std::string& what) {
    log += std::to_string(m_.now() / kTick) + " " + what + "\n";
  }
  void next_byte() {
    if (pending_.empty() || !port_) return;
    port_->line_rx(static_cast<std::uint8_t>(pending_[0]));
    pending_.erase(0, 1);
    if (!pending_.empty()) timer_.arm(m_.now() + pc::kMillisecond);
  }

  pc::Machine& m_;
  pc::Timer timer_;
  std::vector<std::unique_ptr<pc::Timer>> timers_;
  std::string line_;
  std::string pending_;
  bool dtr_ = true;
};

}  // namespace fakes
