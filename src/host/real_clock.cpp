#include "host/real_clock.h"

#include <time.h>

#include <algorithm>
#include <ctime>

namespace host {

pc::Nanos real_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<pc::Nanos>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

RealClock::RealClock() : start_(real_now()) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  // Adding the zone offset makes this local time: at UTC+1, 3600 seconds are added.
  origin_ = (static_cast<pc::Nanos>(ts.tv_sec) + tm.tm_gmtoff) * pc::kSecond + ts.tv_nsec;
}

pc::Nanos RealClock::now() const { return real_now() - start_; }

void RealClock::wait_until(pc::Nanos deadline, pc::WaitSource* source) {
  const pc::Nanos left = std::max<pc::Nanos>(0, deadline - now());
  if (source) {
    (void)source->poll(left);
  } else {
    timespec ts{static_cast<time_t>(left / pc::kSecond), static_cast<long>(left % pc::kSecond)};
    ::nanosleep(&ts, nullptr);
  }
}

}  // namespace host
