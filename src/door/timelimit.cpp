#include "door/timelimit.h"

#include <algorithm>
#include <cstdint>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/outcome.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "term/more.h"
#include "term/output.h"

std::int16_t minutes_remaining;
// Moves one way, 0 to 1 to 2, so the warning comes once even if time is added later; a local run
// never arms it.
std::uint16_t warning_state;

namespace {

constexpr std::uint16_t kWarningNotArmed = 0;
constexpr std::uint16_t kWarningArmed = 1;
constexpr std::uint16_t kWarningGiven = 2;
constexpr std::int32_t kInactivityLimit = 240;

std::int32_t chat_start_time;
std::int32_t last_check_time;  // the calendar second check_time_left last read

// The allowance as check_time_left works it out at calendar second `now`,
// before it is cut to 16 bits.
std::int64_t minutes_at(std::int64_t now) {
  return (start_time - now) / 60 + caller_info.minutes_left + caller_info.time_credit;
}

// When the allowance first falls to `threshold` or below: it drops by one at
// each whole minute from the start, and while it fits 16 bits the cut leaves
// it as it is.
std::int64_t time_left_reaches(int threshold) {
  const std::int64_t now = last_check_time;
  const std::int64_t left = minutes_at(now);
  if (left > INT16_MAX || left < INT16_MIN) return now + 1;  // only a look at every second is sure
  // The allowance is at most `threshold` once (start - s) / 60 is at most k.
  // That quotient rounds toward zero: it is at most k >= 0 from
  // s = start - 60 (k + 1) + 1 on, and at most k < 0 from s = start - 60 k on.
  const std::int64_t k = threshold - (left - (start_time - now) / 60);
  return k >= 0 ? start_time - 60 * (k + 1) + 1 : start_time - 60 * k;
}

// Both screens, without counting lines for the paging prompt.
void tell_both(const char* text) {
  screen_puts(text);
  if (!caller_info.local_mode) com_puts(text);
}

}  // namespace

void check_time_left() {
  if (chat_active) return;
  if (!caller_info.local_mode && warning_state == kWarningNotArmed) warning_state = kWarningArmed;
  const std::int32_t now = pc::dos_calendar_seconds();
  last_check_time = now;
  minutes_remaining = static_cast<std::int16_t>((start_time - now) / 60 + caller_info.minutes_left +
                                                caller_info.time_credit);
  if (minutes_remaining <= 0) {
    log_outcome(Outcome::expired, "the caller's time ran out");
    set_color(color_bright_red);
    tell_both("\r\n\r\nYour Time Has Expired!\r\n");
    set_color(color_bright_yellow);
    door_exit(0);
  }
  if (minutes_remaining <= 5 && warning_state == kWarningArmed) {
    warning_state = kWarningGiven;
    tell_both("\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n");
  }
}

void check_inactivity() {
  const std::int32_t now = pc::dos_calendar_seconds();
  if (now - last_input_time > kInactivityLimit) {
    log_outcome(Outcome::no_response, "no response in 4 minutes");
    set_color(color_bright_red);
    door_print("\r\n\r\nNo Response In 4 Minutes!", 1, 1);
    set_color(color_bright_yellow);
    wait_ticks(18);
    door_exit(0);
  }
  check_time_left();
}

void chat_time_credit(int starting) {
  const std::int32_t now = pc::dos_calendar_seconds();
  if (starting) {
    chat_start_time = now;
    return;
  }
  // Whole minutes only: 150 seconds of chat give back 2.
  caller_info.time_credit =
      static_cast<std::int16_t>(caller_info.time_credit + (now - chat_start_time) / 60);
  check_time_left();
}

std::int32_t next_limit_check() {
  // The inactivity limit counts whatever wait runs now; where none checks it
  // the moment is past and the machine simply keeps waking.
  std::int64_t at = static_cast<std::int64_t>(last_input_time) + kInactivityLimit + 1;
  if (!chat_active) {
    at = std::min(at, time_left_reaches(warning_state == kWarningArmed ? 5 : 0));
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(at, INT32_MIN, pc::kNoDeadline));
}
