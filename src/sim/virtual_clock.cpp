#include "sim/virtual_clock.h"

#include <ctime>

namespace sim {

VirtualClock::VirtualClock(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  origin_ = static_cast<pc::Nanos>(timegm(&tm)) * pc::kSecond;
}

}  // namespace sim
