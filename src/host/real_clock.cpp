#include "host/real_clock.h"

#include <time.h>

#include <ctime>

namespace host {
namespace {

pc::Nanos mono() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<pc::Nanos>(ts.tv_sec) * pc::kSecond + ts.tv_nsec;
}

}  // namespace

RealClock::RealClock() : start_(mono()) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  origin_ = (static_cast<pc::Nanos>(ts.tv_sec) + tm.tm_gmtoff) * pc::kSecond + ts.tv_nsec;
}

pc::Nanos RealClock::now() const { return mono() - start_; }

}  // namespace host
