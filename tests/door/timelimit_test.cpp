/*
 * Runs the door in virtual time to check the two ways it ends a call by the clock: the caller's
 * minutes running out and too long a silence. The time limit is checked in get_key, which works
 * out minutes_remaining, warns a remote caller once and later exits, so these tests have to keep
 * calling it. Silence is judged by check_inactivity, which the tests call themselves after setting
 * last_input_time. Both endings print a message, then the goodbye, and exit with status 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/keys.h"
#include "door/timelimit.h"
#include "door_fixture.h"
#include "pc/pc.h"

namespace door_test {
namespace {

const std::string kWarning = "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";
// The closing yellow belongs to the message, and the goodbye opens with the same sequence, so the
// two together show it twice in a row.
const std::string kExpired = "\x1b[0;1;31m\r\n\r\nYour Time Has Expired!\r\n\x1b[0;1;33m";

std::int32_t seconds_in() { return pc::dos_calendar_seconds() - start_time; }

// Leaves only when the door exits inside get_key, so a limit that failed to act would keep the run
// from ending properly.
[[noreturn]] void poll_keys_for_ever() {
  for (;;) get_key();
}

TEST(TimeLimit, WarnsOnceThenExpires) {
  DoorRun r;
  r.drop.set(19, "10");
  const auto t = run(r, [](Child&) {
    door_start();
    while (warning_state != 2) get_key();
    harness::record("warned_at", seconds_in());
    harness::record("remaining", minutes_remaining);
    poll_keys_for_ever();
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  // Ten minutes are 600 s, and the warning comes as soon as five are left: 600 - 300 = 300 s.
  EXPECT_EQ(t.value("warned_at"), 300);
  EXPECT_EQ(t.value("remaining"), 5);
  const std::string bytes = caller_bytes(t);
  EXPECT_EQ(count_of(bytes, kWarning), 1) << bytes;
  EXPECT_NE(bytes.find(kExpired + "\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n"), std::string::npos) << bytes;
  // Ten whole minutes, then the goodbye's pause of about two seconds.
  EXPECT_GE(t.virtual_end, 600 * kSec + 1900 * pc::kMillisecond);
  EXPECT_LT(t.virtual_end, 600 * kSec + 2200 * pc::kMillisecond);
}

// A call that starts with no minutes ends without a warning first. At the local console there is
// no warning, and warning_state stays 0, but the expiry itself still applies.
TEST(TimeLimit, AllowanceAtStart) {
  struct Case {
    const char* label;
    bool local;
    int minutes;
    bool ends;
    int warnings;
  } cases[] = {
      {"no minutes left", false, 0, true, 0},
      {"three minutes, remote", false, 3, false, 1},
      {"three minutes, local", true, 3, false, 0},
      {"no minutes left, local", true, 0, true, 0},
  };
  for (const auto& c : cases) {
    DoorRun r;
    r.drop.set(19, std::to_string(c.minutes));
    if (c.local) r.drop.local();
    const auto t = run(r, [](Child&) {
      door_start();
      get_key();
      get_key();
      harness::record("warning_state", warning_state);
    });
    ASSERT_EQ(t.exited, c.ends) << c.label << ": " << t.failure;
    if (c.ends) {
      EXPECT_EQ(t.status, 0) << c.label;
    }
    const std::string seen = c.local ? t.local_text() : caller_bytes(t);
    EXPECT_EQ(count_of(seen, "You Have Less Than 5 Minutes Left!"), c.warnings) << c.label;
    EXPECT_EQ(count_of(seen, "Your Time Has Expired!"), c.ends ? 1 : 0) << c.label;
    if (c.local && !c.ends) {
      // Recorded only by runs that get past both get_key calls, which is why the ended ones are
      // not asked for it.
      EXPECT_EQ(t.value("warning_state"), 0) << c.label;
    }
  }
}

// Five minutes with no credit, less the five that Down takes, leave 0. The get_key that takes the
// key still returns, so the credit can be recorded, and the one after it exits.
TEST(TimeLimit, DownKeyCanEndTheCall) {
  DoorRun r;
  r.drop.set(19, "5").set(42, "0");
  const auto t = run(r, [](Child& c) {
    door_start();
    get_key();
    c.key(0x50, 0);
    get_key();  // takes Down: no time left from here on
    harness::record("credit", caller_info.time_credit);
    get_key();
    harness::record("survived", 1);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.value("credit"), -5);
  EXPECT_EQ(t.value("survived"), -999999);
  EXPECT_NE(caller_bytes(t).find("Your Time Has Expired!"), std::string::npos);
}

// Four minutes are under the limit, so the warning is given at the start. Four Ups make it 4 + 4 *
// 5 = 24, and after twenty minutes 4 are left again, but the caller isn't warned twice.
TEST(TimeLimit, AddedTimeGivesNoSecondWarning) {
  DoorRun r;
  r.drop.set(19, "4");
  const auto t = run(r, [](Child& c) {
    door_start();
    get_key();
    for (int i = 0; i < 4; ++i) {
      c.key(0x48, 0);
      get_key();
    }
    // Twenty more minutes, then run down to the last four again.
    while (seconds_in() < 20 * 60) get_key();
    // One more call makes sure that minutes_remaining was worked out after the twenty minutes were
    // up.
    get_key();
    harness::record("remaining", minutes_remaining);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("remaining"), 4);
  EXPECT_EQ(count_of(caller_bytes(t), "Less Than 5 Minutes"), 1);
}

TEST(Inactivity, EndsAfterMoreThan240Seconds) {
  DoorRun r;
  const auto t = run(r, [](Child&) {
    door_start();
    last_input_time = pc::dos_calendar_seconds();
    for (;;) {
      // check_inactivity sees at least this many seconds of silence.
      const std::int32_t silent = pc::dos_calendar_seconds() - last_input_time;
      check_inactivity();
      // Reached only if check_inactivity returned. A later record replaces an earlier one of the
      // same name, so the value left at the end is the longest silence that was let pass: 240 s,
      // with 241 ending the call.
      harness::record("survived", silent);
      get_key();
    }
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.value("survived"), 240);
  EXPECT_NE(caller_bytes(t).find("\x1b[0;1;31m\r\n\r\nNo Response In 4 Minutes!\r\n\x07\x1b[0;1;33m"
                                 "\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n"),
            std::string::npos)
      << caller_bytes(t);
  // Found at 241 s; a second's pause, then the goodbye's two.
  EXPECT_GE(t.virtual_end, 241 * kSec + 2800 * pc::kMillisecond);
  EXPECT_LT(t.virtual_end, 241 * kSec + 3200 * pc::kMillisecond);
}

TEST(Inactivity, KeyWithinTheLimitRestartsTheWait) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child& c) {
    door_start();
    c.world.key_at(200 * kSec, 0x1E, 'a');
    last_input_time = pc::dos_calendar_seconds();
    for (;;) {
      check_inactivity();
      if (get_key() == 'A') break;
    }
    // The wait starts again here, at about 200 s. At 400 s the silence is then about 200 s and
    // within the limit, while counted from the start it would have ended the run.
    last_input_time = pc::dos_calendar_seconds();
    while (seconds_in() < 400) check_inactivity();
    harness::record("survived", seconds_in());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("survived"), 400);
}

// The silence works out as -100000 s, which must count as below the limit. Taken as an unsigned
// number it would look like a very long wait.
TEST(Inactivity, FutureInputTimeNeverCounts) {
  DoorRun r;
  r.drop.local();
  const auto t = run(r, [](Child&) {
    door_start();
    last_input_time = pc::dos_calendar_seconds() + 100000;
    check_inactivity();
    harness::record("survived", 1);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("survived"), 1);
}

}  // namespace
}  // namespace door_test
