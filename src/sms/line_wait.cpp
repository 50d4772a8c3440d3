#include "sms/line_wait.h"

namespace sms {

LineWait open_line_waiting(const LineOpener& open, const Now& now, const Wait& wait, pc::Nanos limit,
                           pc::Nanos retry) {
  LineWait w;
  const pc::Nanos start = now();
  const pc::Nanos give_up = start + limit;
  for (;;) {
    bool in_use = false;
    w.error.clear();
    ++w.tries;
    w.line = open(&w.error, &in_use);
    w.waited = now() - start;
    if (w.line || !in_use) return w;
    const pc::Nanos again = now() + retry;
    if (again > give_up) break;
    while (now() < again) wait(again);
  }
  w.error += "; waited " + std::to_string(w.waited / pc::kSecond) + " seconds for it";
  return w;
}

}  // namespace sms
