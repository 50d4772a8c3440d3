// A whole callback on the simulated modem, with the line dropped at each of
// many points of the run: every byte the door sends before the dial, every
// second of the dial, every prompt and byte after it. Wherever the drop
// falls, the run ends the way the door defines, never in a hang or a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/warm.h"
#include "scenarios/remote_bbs.h"

namespace {

using namespace remote_bbs;

// Everything the caller types in a whole callback, in order.
const std::string kTyped = std::string("y\r") + "2125551234\r" + " ";

// How the line goes down.
enum class Drop { line, caller_hangs_up };

const char* name(Drop d) { return d == Drop::line ? "line drop" : "caller hang-up"; }

// The ways a sweep drops the line: the line itself on a modem that reports
// it, or the caller hanging up in silence. The second takes every third byte
// of a sweep, and every byte near the points where the end changes.
struct Fault {
  Drop how;
  bool quiet;
  std::size_t stride;
};

void PrintTo(const Fault& f, std::ostream* os) {
  *os << name(f.how) << (f.quiet ? ", quiet modem" : "");
}

const Fault kFaults[] = {{Drop::line, false, 1}, {Drop::caller_hangs_up, true, 3}};

std::string fault_name(const testing::TestParamInfo<Fault>& i) {
  return i.param.how == Drop::line ? "LineDrop" : "SilentHangUp";
}

// Whether a byte sweep with this stride takes byte k.
bool takes(const Fault& f, std::size_t k, std::initializer_list<std::size_t> edges) {
  for (const std::size_t e : edges)
    if (k + 4 >= e && k <= e + 4) return true;
  return k % f.stride == 0;
}

// The drop itself, noting when it came and how much the caller had typed.
void drop(harness::World& w, sim::Script& s, Drop how) {
  s.run([&w] {
    harness::record("drop_t", w.machine.now());
    harness::record("typed", static_cast<long long>(w.caller->typed().size()));
  });
  if (how == Drop::line) {
    s.drop_carrier(*w.modem);
  } else {
    s.hang_up(*w.caller);
  }
}

// DTR drops, dial commands and NO CARRIER results, noted at program end.
void note_line(harness::World& w) {
  w.on_exit([&w](int) {
    int drops = 0;
    for (const auto& d : w.modem->dtr_log()) drops += d.on ? 0 : 1;
    int dials = 0;
    for (const auto& c : w.modem->commands()) dials += c.rfind("ATDT", 0) == 0 ? 1 : 0;
    int no_carriers = 0;
    for (const auto& r : w.modem->results())
      no_carriers += r.result == sim::Result::no_carrier ? 1 : 0;
    harness::record("dtr_drops", drops);
    harness::record("dials", dials);
    harness::record("no_carriers", no_carriers);
  });
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The ends a run may have.
enum class End {
  lost_carrier,  // "Lost Carrier!", exit status 157
  called_back,   // the callee got the door and the return message, status 0
  no_response,   // the dial failed; the prompt waited out the inactivity limit, status 0
  returned,      // the return message went out before the line went, status 0
};

// What is wrong with the run for the end expected; empty when nothing is.
std::string problems(const harness::Transcript& t, End end) {
  if (!t.failure.empty()) return "failure: " + t.failure;
  if (!t.exited) return "no program end";
  const std::string local = t.local_text();
  std::string p;
  auto want = [&](bool ok, const std::string& what) {
    if (!ok) p += what + "; ";
  };
  if (end == End::lost_carrier) {
    want(t.status == 157, "status " + std::to_string(t.status) + ", not 157");
    want(has(local, "Lost Carrier!"), "no \"Lost Carrier!\"");
    want(!has(local, "Returning to"), "\"Returning to\" shown");
    want(has(local, "Ringbak v1.1"), "no banner");
  } else {
    want(t.status == 0, "status " + std::to_string(t.status) + ", not 0");
    want(!has(local, "Lost Carrier!"), "\"Lost Carrier!\" shown");
    want(has(local, "Returning to Example BBS."), "no \"Returning to Example BBS.\"");
  }
  if (end == End::called_back) {
    want(has(t.caller_text(), "Returning to Example BBS."), "the callee never got back to the BBS");
    want(!has(local, "No Response"), "inactivity ended it");
  }
  if (end == End::no_response) want(has(local, "No Response In 4 Minutes!"), "no inactivity end");
  if (!p.empty()) p += "\n" + local;
  return p;
}

// A lost carrier must be noticed at the door's next look at the line, not
// at the end of some later wait: `bound` after the drop at most.
std::string late(const harness::Transcript& t, pc::Nanos bound) {
  const pc::Nanos took = t.virtual_end - t.value("drop_t");
  if (took <= bound) return "";
  return "ended " + std::to_string(took / pc::kMillisecond) + " ms after the drop; ";
}

// Reports a failing point; false once enough have failed to see the pattern.
bool report(const std::string& point, const std::string& problem, int& failures) {
  if (problem.empty()) return true;
  ADD_FAILURE() << point << ": " << problem;
  return ++failures < 5;
}

// The clean run every sweep is laid over: where its bytes and moments fall.
struct Timeline {
  std::size_t pre_dial_bytes = 0;  // bytes the door sent before the dial
  std::size_t key_bytes = 0;       // bytes sent when the caller pressed the last key
  std::size_t carrier_bytes = 0;   // bytes sent when the callback's carrier came up
  std::size_t exit_bytes = 0;      // bytes sent before the return message
  std::size_t total_bytes = 0;
  pc::Nanos dial = 0;     // DTR first dropped
  pc::Nanos carrier = 0;  // the callback's carrier came up
  pc::Nanos answer = 0;   // the callee picked up and the handshake began
};

const Timeline& timeline() {
  static const Timeline tl = [] {
    auto t = harness::run(
        remote(),
        [](harness::World& w) {
          caller_asks(w);
          side_script(w).when_caller_sees(*w.caller, "To Continue").run([&w] {
            const auto sent = static_cast<long long>(w.modem->from_dte().size());
            harness::record("key_bytes", sent);
          });
          w.on_exit([&w](int) {
            const auto& m = *w.modem;
            pc::Nanos dial = -1, carrier = -1;
            for (const auto& d : m.dtr_log())
              if (!d.on && dial < 0) dial = d.t;
            for (const auto& r : m.results())
              if (r.result == sim::Result::connect && carrier < 0) carrier = r.t;
            auto sent_before = [&m](pc::Nanos at) {
              long long n = 0;
              for (const pc::Nanos x : m.from_dte_times()) n += x < at ? 1 : 0;
              return n;
            };
            harness::record("dial", dial);
            harness::record("carrier", carrier);
            harness::record("pre_dial_bytes", sent_before(dial));
            harness::record("carrier_bytes", sent_before(carrier));
            const auto ret = m.from_dte().rfind("\x1b[0;1;33m\r\n\r\nReturning to");
            harness::record("exit_bytes",
                            ret == std::string::npos ? -1 : static_cast<long long>(ret));
            harness::record("total_bytes", static_cast<long long>(m.from_dte().size()));
          });
        },
        entry);
    EXPECT_TRUE(problems(t, End::called_back).empty()) << problems(t, End::called_back);
    Timeline v;
    v.pre_dial_bytes = static_cast<std::size_t>(t.value("pre_dial_bytes"));
    v.key_bytes = static_cast<std::size_t>(t.value("key_bytes"));
    v.carrier_bytes = static_cast<std::size_t>(t.value("carrier_bytes"));
    v.exit_bytes = static_cast<std::size_t>(t.value("exit_bytes"));
    v.total_bytes = static_cast<std::size_t>(t.value("total_bytes"));
    v.dial = t.value("dial");
    v.carrier = t.value("carrier");
    v.answer = v.carrier - sim::ModemTiming{}.handshake;
    return v;
  }();
  return tl;
}

std::string into_the_dial(pc::Nanos at) {
  return "line drop " + std::to_string((at - timeline().dial) / pc::kMillisecond) + " ms into the dial";
}

class SweepBeforeTheDial : public testing::TestWithParam<Fault> {};

// Until the caller's last key is in, the door is still talking to the caller
// and notices the carrier gone at once. After it, the door only wipes the
// prompt and pauses a second before the dial, so the carrier (which the modem
// holds for S10 after the drop) goes during the dial, where it is ignored:
// the callback goes ahead.
TEST_P(SweepBeforeTheDial, EveryByte) {
  harness::warm_libraries();  // many runs, each checking a number
  const Timeline& tl = timeline();
  ASSERT_GT(tl.pre_dial_bytes, 300u);
  ASSERT_GT(tl.key_bytes, 0u);
  ASSERT_LT(tl.key_bytes, tl.pre_dial_bytes);
  const Drop how = GetParam().how;
  int failures = 0;
  std::size_t first_carry_on = 0;
  std::vector<std::size_t> points;
  for (std::size_t k = 0; k <= tl.pre_dial_bytes; ++k)
    if (takes(GetParam(), k, {0, tl.key_bytes, tl.pre_dial_bytes})) points.push_back(k);
  const Fault fault = GetParam();
  harness::run_each(points.size(), [&](std::size_t i) {
    const std::size_t k = points[i];
    return harness::start(remote({.quirks = quiet_modem(fault.quiet)}),
                          [k, how](harness::World& w) {
                            caller_asks(w);
                            note_line(w);
                            sim::Script& s = side_script(w);
                            s.when([&w, k] { return w.modem->from_dte().size() >= k; });
                            drop(w, s, how);
                          },
                          entry);
  }, [&](std::size_t i, const harness::Transcript& t) {
    const std::size_t k = points[i];
    const std::string point = testing::PrintToString(fault) + " at byte " + std::to_string(k);
    const bool key_in = t.value("typed") == static_cast<long long>(kTyped.size());
    std::string p = problems(t, key_in ? End::called_back : End::lost_carrier);
    if (key_in) {
      if (first_carry_on == 0) first_carry_on = k;
    } else {
      if (first_carry_on != 0) p += "lost carrier after an earlier point went on to the dial; ";
      if (t.value("dtr_drops") != 0 || t.value("dials") != 0) p += "the door dialed; ";
      // S10 of held carrier, the banner's second, and little more.
      p += late(t, 3 * pc::kSecond);
    }
    return report(point, p, failures);
  });
  // Only the last prompt's tail goes on to the dial.
  EXPECT_GE(first_carry_on, tl.key_bytes);
  EXPECT_LE(first_carry_on, tl.key_bytes + 1);
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, SweepBeforeTheDial,
                         testing::ValuesIn(kFaults), fault_name);

// The line dropped each second from the first DTR drop until the callback's
// carrier: the old call is already gone, so nothing changes, except while
// the callee's modem is in its handshake: that attempt never gets a carrier,
// ends in NO CARRIER, and the next attempt calls back.
TEST(FaultSweep, EverySecondOfTheDialIsIgnored) {
  harness::warm_libraries();  // many runs, each checking a number
  const Timeline& tl = timeline();
  ASSERT_GT(tl.carrier, tl.dial + 20 * pc::kSecond);
  int failures = 0;
  int redials = 0;
  for (pc::Nanos at = tl.dial; at < tl.carrier; at += pc::kSecond) {
    auto t = harness::run(remote(),
                          [at](harness::World& w) {
                            caller_asks(w);
                            note_line(w);
                            sim::Script& s = side_script(w);
                            s.at(at);
                            drop(w, s, Drop::line);
                          },
                          entry);
    const bool in_handshake = at > tl.answer;
    std::string p = problems(t, End::called_back);
    const long long dials = t.value("dials");
    if (dials != (in_handshake ? 2 : 1)) p += std::to_string(dials) + " dials; ";
    // One NO CARRIER for the old call as DTR dropped, one for the lost handshake.
    const long long no_carriers = t.value("no_carriers");
    if (no_carriers != (in_handshake ? 2 : 1)) p += std::to_string(no_carriers) + " NO CARRIER; ";
    redials += dials == 2 ? 1 : 0;
    if (!report(into_the_dial(at), p, failures)) break;
  }
  EXPECT_GT(redials, 0);
}

// With one attempt, a drop during the handshake leaves the door without a
// call: the re-check prompt waits for nobody, the missing carrier is not
// reported, and the inactivity limit ends the run.
TEST(FaultSweep, EverySecondOfASingleAttemptDial) {
  harness::warm_libraries();  // many runs, each checking a number
  const Timeline& tl = timeline();
  int failures = 0;
  int failed_dials = 0;
  for (pc::Nanos at = tl.dial; at < tl.carrier; at += pc::kSecond) {
    auto t = harness::run(remote({.attempts = 1}),
                          [at](harness::World& w) {
                            caller_asks(w);
                            sim::Script& s = side_script(w);
                            s.at(at);
                            drop(w, s, Drop::line);
                          },
                          entry);
    const bool in_handshake = at > tl.answer;
    failed_dials += in_handshake ? 1 : 0;
    std::string p = problems(t, in_handshake ? End::no_response : End::called_back);
    if (in_handshake && t.virtual_end > 10 * 60 * pc::kSecond) p += "ended late; ";
    if (!report(into_the_dial(at), p, failures)) break;
  }
  EXPECT_GT(failed_dials, 0);
}

// Each of the re-check's five prompts, the line dropped or the callee hanging
// up as the prompt arrives; the fifth entry is the right one, and then the
// drop comes with the banner.
TEST(FaultSweep, EveryPromptAfterTheDial) {
  harness::warm_libraries();  // many runs, each checking a number
  int failures = 0;
  for (const Fault& f : kFaults) {
    const Drop how = f.how;
    for (int prompt = 1; prompt <= 6; ++prompt) {
      auto t = harness::run(remote({.quirks = quiet_modem(f.quiet)}),
                            [prompt, how](harness::World& w) {
                              caller_asks(w, {"WRONG\r", "WRONG\r", "WRONG\r", "WRONG\r", "callback\r"});
                              note_line(w);
                              sim::Script& s = side_script(w);
                              for (int i = 1; i <= prompt && i <= 5; ++i)
                                s.when_caller_gets(*w.caller, "password:");
                              if (prompt == 6) s.when_caller_gets(*w.caller, "Compile Date");
                              drop(w, s, how);
                            },
                            entry);
      std::string p = problems(t, End::lost_carrier);
      // The fifth entry may be in before the drop: then the banner's pause.
      p += late(t, 6 * pc::kSecond);
      if (t.value("dials") != 1) p += "not dialed once; ";
      std::size_t prompts = 0;
      for (auto at = t.caller_bytes.find("password:"); at != std::string::npos;
           at = t.caller_bytes.find("password:", at + 1))
        ++prompts;
      if (prompts != static_cast<std::size_t>(std::min(prompt, 5)))
        p += std::to_string(prompts) + " prompts reached the callee; ";
      const std::string point =
          testing::PrintToString(f) +
          (prompt <= 5 ? " at password prompt " + std::to_string(prompt) : " at the banner");
      if (!report(point, p, failures)) return;
    }
  }
}

// Every byte from the callback's carrier to the end. Until the return message
// starts, the door has still to send and finds the carrier gone; once the
// message has begun, it goes out in one piece, and the door has returned
// before the modem lets go of the carrier.
class SweepAfterTheDial : public testing::TestWithParam<Fault> {};

TEST_P(SweepAfterTheDial, EveryByte) {
  harness::warm_libraries();  // many runs, each checking a number
  const Timeline& tl = timeline();
  ASSERT_GT(tl.carrier_bytes, tl.pre_dial_bytes);
  ASSERT_GT(tl.exit_bytes, tl.carrier_bytes);
  ASSERT_GT(tl.total_bytes, tl.exit_bytes);
  const Drop how = GetParam().how;
  int failures = 0;
  // k == carrier_bytes: as the carrier comes up, during the settle time.
  std::vector<std::size_t> points;
  for (std::size_t k = tl.carrier_bytes; k <= tl.total_bytes; ++k)
    if (takes(GetParam(), k, {tl.carrier_bytes, tl.exit_bytes, tl.total_bytes})) points.push_back(k);
  const Fault fault = GetParam();
  harness::run_each(points.size(), [&](std::size_t i) {
    const std::size_t k = points[i];
    return harness::start(remote({.quirks = quiet_modem(fault.quiet)}),
                          [k, how, &tl](harness::World& w) {
                            caller_asks(w);
                            note_line(w);
                            sim::Script& s = side_script(w);
                            if (k == tl.carrier_bytes) {
                              // The callback's carrier: DTR has dropped once.
                              s.when([&w] {
                                return w.modem->carrier() && w.modem->dtr_log().size() > 1;
                              });
                            } else {
                              s.when([&w, k] { return w.modem->from_dte().size() >= k; });
                            }
                            drop(w, s, how);
                          },
                          entry);
  }, [&](std::size_t i, const harness::Transcript& t) {
    const std::size_t k = points[i];
    std::string p = problems(t, k <= tl.exit_bytes ? End::lost_carrier : End::returned);
    // At the latest, S10 and the dialer's settle time, or the banner's pause.
    if (k <= tl.exit_bytes) p += late(t, 6 * pc::kSecond);
    if (t.value("dials") != 1) p += "not dialed once; ";
    const std::string point = testing::PrintToString(fault) + " at byte " + std::to_string(k);
    return report(point, p, failures);
  });
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, SweepAfterTheDial, testing::ValuesIn(kFaults), fault_name);

}  // namespace
