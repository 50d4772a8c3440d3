// A far end of a call that only listens, for a caller's terminal tested
// without a modem: it keeps what the terminal sends and counts hang-ups.
#pragma once

#include <cstdint>
#include <string>

#include "sim/caller_terminal.h"

namespace fakes {

class FakeLink : public sim::CallLink {
 public:
  void far_end_send(std::uint8_t b) override { sent += static_cast<char>(b); }
  void far_end_hang_up() override { ++hang_ups; }
  std::string sent;
  int hang_ups = 0;
};

}  // namespace fakes
