// What a person would do, written down: the caller at the far terminal and
// the sysop at the local keyboard. A script is a list of steps run in order
// from a machine idle hook: waits ("when the caller's screen shows X", "at
// T", "after N seconds") hold it, actions (type, press keys, hang up) run as
// soon as the waits before them are over. Several scripts can run at once.
//
//   sim::Script s(machine);
//   s.when_caller_sees(term, "number to call:").type(term, "2125551234\r", 150 * kMillisecond)
//    .at(250 * kSecond).press(sim::keys::kF10);
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace sim {

class HayesModem;
class CallerTerminal;

// BIOS keys (scan code << 8 | character) for the keys the door knows.
namespace keys {
constexpr std::uint16_t kEnter = 0x1C0D;
constexpr std::uint16_t kEscape = 0x011B;
constexpr std::uint16_t kBackspace = 0x0E08;
constexpr std::uint16_t kTab = 0x0F09;
constexpr std::uint16_t kF1 = 0x3B00;
constexpr std::uint16_t kF2 = 0x3C00;
constexpr std::uint16_t kF3 = 0x3D00;
constexpr std::uint16_t kF4 = 0x3E00;
constexpr std::uint16_t kF5 = 0x3F00;
constexpr std::uint16_t kF6 = 0x4000;
constexpr std::uint16_t kF7 = 0x4100;
constexpr std::uint16_t kF8 = 0x4200;
constexpr std::uint16_t kF9 = 0x4300;
constexpr std::uint16_t kF10 = 0x4400;
constexpr std::uint16_t kCtrlF10 = 0x6700;
constexpr std::uint16_t kHome = 0x4700;
constexpr std::uint16_t kUp = 0x4800;
constexpr std::uint16_t kPgUp = 0x4900;
constexpr std::uint16_t kLeft = 0x4B00;
constexpr std::uint16_t kRight = 0x4D00;
constexpr std::uint16_t kEnd = 0x4F00;
constexpr std::uint16_t kDown = 0x5000;
constexpr std::uint16_t kPgDn = 0x5100;
constexpr std::uint16_t kIns = 0x5200;
constexpr std::uint16_t kDel = 0x5300;
}  // namespace keys

// The BIOS key a US keyboard gives for an ASCII character (scan code and
// character); control characters as their Ctrl keys, CR as Enter.
std::uint16_t key_for(char c);

class Script {
 public:
  // Installs its idle hook on the machine, for as long as the script lives.
  // The script may be destroyed before the machine, never after it, and
  // never by one of its own steps.
  explicit Script(pc::Machine& m);
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // --- waits
  // The caller's screen shows `text` (rows joined by '\n').
  Script& when_caller_sees(CallerTerminal& t, std::string text);
  // `text` arrives at the caller after this wait began (not what is already
  // on the screen: a second prompt of the same words).
  Script& when_caller_gets(CallerTerminal& t, std::string text);
  // The local text area (video rows 0 to 22) shows `text`.
  Script& when_local_shows(std::string text);
  // Virtual time since machine start.
  Script& at(pc::Nanos t);
  // This long after the step before ended.
  Script& after(pc::Nanos d);
  Script& when(std::function<bool()> condition);

  // --- actions
  // The caller types; the script goes on when the last key is on the line.
  Script& type(CallerTerminal& t, std::string text, pc::Nanos per_key = 0);
  // Keys on the local keyboard. When the BIOS buffer is full the rest wait
  // for room; the script goes on when all are in the buffer.
  Script& press(std::uint16_t key);
  Script& press(std::uint8_t scan, std::uint8_t ch) {
    return press(static_cast<std::uint16_t>(scan << 8 | ch));
  }
  Script& press_text(std::string_view text);  // each character as its key
  Script& hang_up(CallerTerminal& t);         // the caller puts the phone down
  Script& drop_carrier(HayesModem& modem);    // the line drops, whoever is on it
  Script& run(std::function<void()> fn);

  bool done() const;
  // The step the script is at (0-based), for failure messages.
  std::size_t position() const;

  struct Step;
  struct Impl;

 private:
  Script& add(Step step);
  std::unique_ptr<Impl> impl_;
  pc::Hook hook_;
};

}  // namespace sim
