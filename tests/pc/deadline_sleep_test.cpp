// The machine at rest. A polling program that gives its next deadline lets
// the machine sleep past the ticks in between; whatever else is due (a
// device timer, a key) still wakes it, and what the program reads of time
// afterwards is what it would have read had the machine woken at every tick.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "pc/door_machine.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/ticks.h"
#include "sim/virtual_clock.h"

namespace {

constexpr pc::Nanos kTick = pc::kTickNanos;
constexpr pc::Nanos kSec = pc::kSecond;
constexpr std::uint16_t kNoDevice = 0x3FF;

// A machine on the virtual clock, started on a whole second, bound for the
// services.
struct Rig {
  explicit Rig(bool deadline_sleep = true, int hour = 14, int minute = 0, int second = 0)
      : clk(2026, 12, 24, hour, minute, second) {
    m.set_deadline_sleep(deadline_sleep);
    pc::bind_door_machine(m);
  }
  // Polls as a door that waits for a key: nothing comes, and each pass gives
  // `second` as its deadline, until the calendar reaches `until`.
  void wait_for_second(std::int32_t second, std::int32_t until) {
    for (int guard = 0; guard < 4'000'000; ++guard) {
      if (pc::dos_calendar_seconds() >= until) return;
      (void)pc::bios_key_ready();
      pc::idle_hint(second);
    }
    ADD_FAILURE() << "the calendar never reached " << until;
  }
  // Polls without a deadline until the machine has slept once more.
  pc::Nanos next_wake() {
    const std::uint64_t before = m.sleeps();
    for (int guard = 0; guard < 1000 && m.sleeps() == before; ++guard) (void)pc::bios_key_ready();
    return m.now();
  }
  sim::VirtualClock clk;
  pc::Machine m{clk};
};

TEST(DeadlineSleep, WakesAtTheFirstTickOfTheSecondGiven) {
  struct Case {
    const char* label;
    pc::Nanos start;  // into the run when the wait begins
    int seconds;      // the deadline, whole seconds after the run began
  } cases[] = {
      {"a second ahead", 0, 1},
      {"a minute ahead, from the middle of a tick", kTick / 2, 60},
      {"a minute ahead, from just before a second", kSec - pc::kMicrosecond, 60},
      {"four minutes ahead", 3 * kTick, 241},
      {"an hour ahead", 0, 3600},
  };
  for (const Case& c : cases) {
    pc::Nanos woke[2] = {0, 0};
    std::uint64_t sleeps[2] = {0, 0};
    for (const bool on : {true, false}) {
      Rig r(on);
      r.clk.advance_to(c.start);
      const std::int32_t first = pc::dos_calendar_seconds() - static_cast<std::int32_t>(c.start / kSec);
      r.wait_for_second(first + c.seconds, first + c.seconds);
      woke[on] = r.m.now();
      sleeps[on] = r.m.sleeps();
      EXPECT_EQ(r.m.now(), r.m.tick_boundary_from(c.seconds * kSec)) << c.label << (on ? "" : ", off");
    }
    EXPECT_EQ(woke[true], woke[false]) << c.label;
    EXPECT_LE(sleeps[true], 2u) << c.label;
    EXPECT_GE(sleeps[false], static_cast<std::uint64_t>((c.seconds * kSec - c.start) / kTick)) << c.label;
  }
}

TEST(DeadlineSleep, TakenBackByAByteMovedOrATickRead) {
  struct Case {
    const char* label;
    void (*then)();
    bool holds;
  } cases[] = {
      {"nothing after it", [] {}, true},
      {"a DOS time read", [] { (void)pc::dos_get_time(); }, true},
      {"an output", [] { pc::outp(kNoDevice, 1); }, false},
      {"a byte taken from a buffer of the program's", [] { pc::note_input(); }, false},
      {"a read of the tick counter", [] { (void)pc::bios_read_ticks(nullptr); }, false},
  };
  for (const Case& c : cases) {
    Rig r;
    pc::idle_hint(pc::dos_calendar_seconds() + 60);
    c.then();
    const pc::Nanos woke = r.next_wake();
    EXPECT_EQ(woke, c.holds ? r.m.tick_boundary_from(60 * kSec) : r.m.next_tick_boundary(0)) << c.label;
  }
}

TEST(DeadlineSleep, ADeadlineDueOrNoneAtAll) {
  {
    Rig r;
    r.clk.advance_to(5 * kSec);
    pc::idle_hint(pc::dos_calendar_seconds());  // due: the program acts now
    EXPECT_EQ(r.next_wake(), r.m.next_tick_boundary(5 * kSec));
  }
  {
    Rig r;
    pc::Timer device(r.m, [] {});
    device.arm(90 * kSec);
    pc::idle_hint(pc::kNoDeadline);  // input alone
    EXPECT_EQ(r.next_wake(), 90 * kSec) << "a device's timer still wakes it";
    pc::idle_hint(pc::kNoDeadline);
    EXPECT_EQ(r.next_wake(), r.m.tick_boundary_from(90 * kSec + 3600 * kSec)) << "nothing due at all: an hour";
  }
}

TEST(DeadlineSleep, TimersAndKeysStillWakeIt) {
  Rig r;
  const std::int32_t minute = pc::dos_calendar_seconds() + 60;
  pc::Timer device(r.m, [] {});
  device.arm(1500 * pc::kMillisecond);
  pc::Timer key(r.m, [&r] { r.m.keyboard().push(0x1E, 'a'); });
  key.arm(20 * kSec + 7);
  std::vector<pc::Nanos> wakes;
  for (int guard = 0; guard < 100000 && !pc::bios_key_ready(); ++guard) {
    const std::uint64_t before = r.m.sleeps();
    pc::idle_hint(minute);
    (void)pc::dos_calendar_seconds();
    if (r.m.sleeps() != before) wakes.push_back(r.m.now());
  }
  EXPECT_EQ(wakes, (std::vector<pc::Nanos>{1500 * pc::kMillisecond, 20 * kSec + 7}));
}

TEST(DeadlineSleep, AProgramsOwnWaitSleepsStraightToIt) {
  for (const bool on : {true, false}) {
    Rig r(on);
    pc::idle_until(10 * kSec);
    EXPECT_EQ(r.m.now(), 10 * kSec);
    if (on) {
      EXPECT_EQ(r.m.sleeps(), 1u);
    } else {
      EXPECT_GT(r.m.sleeps(), static_cast<std::uint64_t>(10 * kSec / kTick));
    }
  }
  for (const bool on : {true, false}) {
    Rig r(on);
    pc::Timer typist(r.m, [&r] { r.m.keyboard().push(0x1E, 'a'); });
    typist.arm(7 * kSec);
    EXPECT_EQ(pc::bios_read_key(), 0x1E61);
    EXPECT_EQ(r.m.now(), 7 * kSec);
    if (on) {
      EXPECT_EQ(r.m.sleeps(), 1u) << "blocked for a key, nothing else is looked at";
    }
  }
}

// What the program reads after a sleep over midnight is what it reads after
// waking at every tick: the counter, the day DOS keeps and the flag between them.
TEST(DeadlineSleep, TimeReadsAsIfEveryTickHadBeenServed) {
  struct Reading {
    std::uint32_t ticks = 0;
    bool midnight = false;
    std::string date;
    std::int32_t calendar = 0;
    bool operator==(const Reading&) const = default;
  };
  // The deadline, and what the program polls meanwhile.
  for (const bool dos_reads : {true, false}) {
    Reading seen[2];
    for (const bool on : {true, false}) {
      Rig r(on, 23, 59, 0);
      const std::int32_t until = pc::dos_calendar_seconds() + 120;
      pc::idle_hint(until);
      for (int guard = 0; guard < 1'000'000 && r.m.now() < 120 * kSec; ++guard) {
        (void)pc::bios_key_ready();
        if (dos_reads) (void)pc::dos_calendar_seconds();
        pc::idle_hint(until);
      }
      Reading& got = seen[on];
      got.ticks = pc::bios_read_ticks(&got.midnight);
      if (got.midnight) {
        pc::bios_set_midnight_flag(1);  // handed back to DOS, as the door does
        (void)pc::dos_get_time();
      }
      const pc::DosDate d = pc::dos_get_date();
      got.date = std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
      got.calendar = pc::dos_calendar_seconds();
      EXPECT_EQ(got.ticks, r.m.ticks_at(r.m.wall_now()));
      EXPECT_EQ(got.date, "2026-12-25");
      EXPECT_EQ(got.midnight, !dos_reads) << "the report is the counter's until DOS has read it";
    }
    EXPECT_TRUE(seen[true] == seen[false]) << (dos_reads ? "with DOS time reads" : "polling keys alone");
  }
}

}  // namespace
