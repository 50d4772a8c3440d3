// The AT command parser of the simulated modem: the reader that gathers
// command lines from the bytes the DTE sends, and pure functions from the text
// of a command line to the commands in it, and from a dial string to what the
// dialer does. The modem core executes what comes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The longest command line the modem keeps, not counting "AT". A Hayes
// Smartmodem held 40; later modems 60. Longer lines are answered with ERROR.
constexpr std::size_t kMaxCommandLine = 60;

// Gathers command lines in command state. "AT" (either case) starts a line,
// "A/" repeats the last one at once; the end character (S3) ends a line and
// the backspace character (S5) takes one back; other control characters are
// dropped. A line longer than kMaxCommandLine is reported when it ends.
class AtLineReader {
 public:
  enum class Got {
    nothing,   // the byte went into a line, or was not part of one
    line,      // a whole line: body is the text after "AT"
    repeat,    // "A/": the last line again
    too_long,  // a line that did not fit: ERROR
  };
  struct Read {
    Got got = Got::nothing;
    std::string typed;  // the line as typed after editing ("ATH1", "A/")
    std::string body;
  };

  Read feed(std::uint8_t b, std::uint8_t end, std::uint8_t backspace);
  // Back to waiting for "AT" (a call ended, the +++ escape).
  void reset() { state_ = State::idle; }

 private:
  enum class State { idle, got_a, line };
  State state_ = State::idle;
  std::string prefix_;  // "AT" or "at" as typed
  std::string body_;
  bool overflow_ = false;
};

// One command of a command line.
struct AtCommand {
  char prefix = 0;  // '&' for the extended set, else 0
  char name = 0;    // the command letter in upper case; 'S' for register commands
  int value = -1;   // the number after the command (or after '='); -1 when none
  // S registers: the register (-1 for "the one selected last") and what to do
  // with it: '=' set, '?' read, 0 only select.
  int reg = -1;
  char op = 0;
  std::string dial;  // D: the rest of the line, as it was typed

  bool operator==(const AtCommand&) const = default;
};

struct AtLine {
  std::vector<AtCommand> commands;
  bool error = false;  // a character that starts no command; the commands before it stand
};

// Parses the text of a command line after "AT", without its CR. Spaces between
// commands are ignored, as real modems ignore them; letters fold to upper case.
AtLine parse_at_line(std::string_view body);

// What the dialer does with a dial string: the digits for the exchange and
// the steps in order.
struct DialPlan {
  bool ok = false;
  std::string number;  // dialable characters only (0-9, A-D, *, #): what the exchange sees
  // In order: dialable characters, ',' pause (S8), 'W' wait for a second dial
  // tone, '!' hook flash, 'T' and 'P' switch to tone or pulse.
  std::string steps;
  bool quiet_answer = false;     // '@': report NO ANSWER instead of NO CARRIER
  bool stay_in_command = false;  // ';': dial, then back to command mode with OK
};

// Parses the text after D ("T5551234", "P9,5551234;", " 555 1234"). Blanks and
// the usual punctuation of a written number ( ) - . are ignored, as the modems
// ignore them; an unknown letter makes the plan fail (ERROR).
DialPlan parse_dial_string(std::string_view dial);

}  // namespace sim
