// One GSM modem may serve several nodes. Its line is locked as any line is
// (a device under its UUCP lock and flock), so a node that finds it held
// waits for it, a bounded time, trying again every half second.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sms/sender.h"

namespace sms {

// Longer than one send can take (the sender's waits together, 85 seconds
// at their defaults), so a node outwaits another node's send; far less
// than the caller's four minutes of patience at the question.
constexpr pc::Nanos kLineWait = 90 * pc::kSecond;
constexpr pc::Nanos kLineRetry = 500 * pc::kMillisecond;
static_assert(kLineWait > longest_send(SenderTiming{}));

// Opens the line, or says why not: *error, and *in_use when that is only
// because another process holds it now (host::open_line does both).
using LineOpener = std::function<std::unique_ptr<pc::SerialLine>(std::string* error, bool* in_use)>;

struct LineWait {
  std::unique_ptr<pc::SerialLine> line;  // null when it could not be had
  std::string error;                     // why not
  int tries = 0;
  pc::Nanos waited = 0;  // on the caller's clock
};

// Opens the line, trying again every `retry` while it is in use, until
// `limit` has gone by on the caller's clock; waits through `wait` (on the
// door's machine, one that idles it). Any other failure ends it at once.
LineWait open_line_waiting(const LineOpener& open, const Now& now, const Wait& wait,
                           pc::Nanos limit = kLineWait, pc::Nanos retry = kLineRetry);

}  // namespace sms
