// The demo line: a simulated modem on line with a caller who answers every
// prompt, and who answers again when the door calls back.
#pragma once

#include <memory>

#include "sim/caller_terminal.h"
#include "sim/hayes_modem.h"
#include "sim/script.h"

namespace sim {

class DemoLine {
 public:
  // `number` is what the door will dial (the seven digits for a local call);
  // `typed` is what the caller types at the number prompt.
  explicit DemoLine(pc::Machine& m, const char* typed = "2125551234", const char* number = "5551234",
                    const char* password = "CALLBACK");
  HayesModem& modem() { return modem_; }
  CallerTerminal& caller() { return caller_; }

 private:
  CallerTerminal caller_;
  HayesModem modem_;
  Script script_;
};

}  // namespace sim
