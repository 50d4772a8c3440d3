#include <gtest/gtest.h>

#include "fakes/com_rig.h"
#include "pc/pit.h"
#include "pc/ticks.h"
#include "serial/com.h"
#include "serial/timing.h"

namespace {

using harness::record;
using harness::Transcript;
using harness::World;

constexpr pc::Nanos kTick = pc::kTickNanos;

// Only the difference of two readings is useful, and only if midnight does not fall between them,
// because the count then starts again at 0.
std::uint32_t ticks_now(pc::Machine& m) {
  return m.ticks_at(m.wall_now());
}

// The count is signed, so zero and negative counts must end before the first look at the clock.
// -32768 is the lowest 16-bit value, where a countdown or a change of sign would wrap.
TEST(WaitTicks, NothingOrLessReturnsAtOnce) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    const pc::Nanos t0 = w.machine.now();
    wait_ticks(0);
    wait_ticks(-1);
    wait_ticks(-32768);
    record("elapsed", w.machine.now() - t0);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("elapsed"), 0);
}

TEST(WaitTicks, OneTickEndsAtTheNextChangeHoweverClose) {
  // How far into a tick period the wait starts, and how long it must last.
  struct Case {
    pc::Nanos into;
  };
  // The start of a period, its middle, and two microseconds before its end. The last one shows
  // that a wait of one tick may be almost no time at all.
  for (const Case c : {Case{0}, Case{kTick / 2}, Case{kTick - 2 * pc::kMicrosecond}}) {
    const Transcript t = harness::run({}, nullptr, [&](World& w) {
      // Without this the offset below would count from an unknown point inside a period, and the
      // upper bound on the elapsed time would not hold.
      wait_ticks(1);  // now exactly at a boundary
      w.machine.clock().advance_to(w.machine.now() + c.into);
      const pc::Nanos t0 = w.machine.now();
      const std::uint32_t k0 = ticks_now(w.machine);
      wait_ticks(1);
      record("elapsed", w.machine.now() - t0);
      record("ticks", ticks_now(w.machine) - k0);
    });
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("ticks"), 1) << c.into;
    EXPECT_GT(t.value("elapsed"), 0) << c.into;
    // What was left of the period plus a microsecond for noticing the change: about 27.5 ms from
    // the middle, 3 microseconds in the last case.
    EXPECT_LE(t.value("elapsed"), kTick - c.into + pc::kMicrosecond) << c.into;
  }
}

TEST(WaitTicks, CountsChangesNotTime) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    const pc::Nanos t0 = w.machine.now();
    const std::uint32_t k0 = ticks_now(w.machine);
    wait_ticks(18);
    record("elapsed", w.machine.now() - t0);
    record("ticks", ticks_now(w.machine) - k0);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("ticks"), 18);
  // The first change may come right after the start, so 18 changes take more than 17 periods and
  // at most 18, roughly 934 to 989 ms.
  EXPECT_GT(t.value("elapsed"), 17 * kTick);
  EXPECT_LE(t.value("elapsed"), 18 * kTick + pc::kMicrosecond);
}

// A poll that gave a deadline a minute away, then a wait that counts ticks
// (the passkey loop's passes): the wait still sees every one.
TEST(WaitTicks, ADeadlineGivenBeforeSkipsNoTick) {
  const Transcript t = harness::run({}, nullptr, [](World& w) {
    pc::idle_hint(pc::dos_calendar_seconds() + 60);
    const pc::Nanos t0 = w.machine.now();
    const std::uint32_t k0 = ticks_now(w.machine);
    for (int pass = 0; pass < 18; ++pass) {
      pc::idle_hint(pc::dos_calendar_seconds() + 60);
      wait_ticks(1);
    }
    record("elapsed", w.machine.now() - t0);
    record("ticks", ticks_now(w.machine) - k0);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("ticks"), 18);
  EXPECT_LE(t.value("elapsed"), 18 * kTick + pc::kMicrosecond);
}

TEST(WaitTicks, MidnightDuringTheWaitMovesTheDosDateOn) {
  harness::Options o;
  o.hour = 23;
  o.minute = 59;
  o.second = 59;
  const Transcript t = harness::run(o, nullptr, [](World& w) {
    record("day_before", pc::dos_get_date().day);
    // 36 ticks are just under two seconds and begin one second before midnight, so the count
    // restarts about half way through the wait. A wait that compared against a fixed end count
    // would not finish here.
    wait_ticks(36);
    record("ticks_after", ticks_now(w.machine));
    record("day_after", pc::dos_get_date().day);
    record("flag", pc::bios_midnight_flag());
  });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("day_before"), 24);
  EXPECT_LT(t.value("ticks_after"), 36) << "the counter went back to 0 and counted on";
  EXPECT_EQ(t.value("day_after"), 25);
  EXPECT_EQ(t.value("flag"), 0) << "DOS took the report";
}

// --- the speaker

struct PitAccess {
  bool out;
  std::uint16_t port;
  // The byte written, or -1 for a read, so that the expected lists do not depend on what a port
  // returned.
  int value;
  bool operator==(const PitAccess&) const = default;
};

// Keeps the accesses in the order they happened; the order matters because the two divisor bytes
// go to the same port.
std::vector<PitAccess> pit_accesses(const Transcript& t) {
  std::vector<PitAccess> v;
  for (const auto& io : t.port_log)
    if (io.port == 0x42 || io.port == 0x43 || io.port == 0x61)
      v.push_back({io.out, io.port, io.out ? io.value : -1});
  return v;
}

TEST(PlayTone, DivisorsAndPortBRestored) {
  harness::Options o;
  o.port_log = true;
  const Transcript t = harness::run(o, nullptr, [](World& w) {
    pc::outp(0x61, 0xBC);  // bits 0 and 1 clear, the others set and mixed
    // Drops the write above from the log, which must hold only what the beep itself does.
    w.machine.clear_port_log();
    two_tone_beep();
    record("port_b", w.machine.pit().port_b());
    const auto& tones = w.machine.pit().tones();
    std::string s;
    for (const auto& tone : tones) s += std::to_string(tone.hz) + "@" + std::to_string(tone.t) + " ";
    record("tones", s);
    record("n_tones", static_cast<long long>(tones.size()));
    // The indexes below need all four entries: start, stop, start, stop. With another number the
    // assertion after the run fails and prints the list.
    if (tones.size() == 4) {
      record("first_ms", (tones[1].t - tones[0].t) / pc::kMillisecond);
      record("second_ms", (tones[3].t - tones[2].t) / pc::kMillisecond);
      record("hz0", tones[0].hz);
      record("hz2", tones[2].hz);
    }
  });
  ASSERT_TRUE(t.returned) << t.failure;
  // Divisors go out low byte first: 1193180 / 1000 gives 1193, which is 0x04A9, and 1193180 / 500
  // gives 2386, which is 0x0952. Port 0x61 is read before each write so that only bits 0 and 1
  // change, 0xBC to 0xBF and back.
  const std::vector<PitAccess> want = {
      {true, 0x43, 0xB6}, {true, 0x42, 0xA9}, {true, 0x42, 0x04}, {false, 0x61, -1},
      {true, 0x61, 0xBF}, {false, 0x61, -1},  {true, 0x61, 0xBC},  //
      {true, 0x43, 0xB6}, {true, 0x42, 0x52}, {true, 0x42, 0x09}, {false, 0x61, -1},
      {true, 0x61, 0xBF}, {false, 0x61, -1},  {true, 0x61, 0xBC}};
  EXPECT_EQ(pit_accesses(t), want);
  EXPECT_EQ(t.value("port_b"), 0xBC);
  ASSERT_EQ(t.value("n_tones"), 4) << t.values.at("tones");
  EXPECT_EQ(t.value("hz0"), 1000);
  EXPECT_EQ(t.value("hz2"), 500);
  // Three ticks each: between two and three tick periods.
  for (const char* k : {"first_ms", "second_ms"}) {
    EXPECT_GE(t.value(k), 109) << k;
    EXPECT_LE(t.value(k), 165) << k;
  }
}

// The divisor has 16 bits. 1193180 / 18 is 66287, which does not fit, and 0 Hz cannot be divided
// by at all; both load 0, which the timer counts as 65536. 19 Hz is the first whole frequency that
// fits, with 62798 or 0xF54E.
TEST(PlayTone, FrequencyTooLowForTheDivisorGivesTheLowestTone) {
  harness::Options o;
  o.port_log = true;
  const Transcript t = harness::run(o, nullptr, [](World&) {
    set_tone_frequency(0);
    set_tone_frequency(18);
    set_tone_frequency(19);
  });
  ASSERT_TRUE(t.returned) << t.failure;
  const std::vector<PitAccess> want = {
      {true, 0x43, 0xB6}, {true, 0x42, 0x00}, {true, 0x42, 0x00},  //
      {true, 0x43, 0xB6}, {true, 0x42, 0x00}, {true, 0x42, 0x00},  //
      {true, 0x43, 0xB6}, {true, 0x42, 0x4E}, {true, 0x42, 0xF5}};  // 62798
  EXPECT_EQ(pit_accesses(t), want);
}

}  // namespace
