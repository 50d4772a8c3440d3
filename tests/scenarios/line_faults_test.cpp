// Faults of the simulated line and modem during a whole callback: a deaf
// modem, chatter and noise, CTS held low, a callee who hangs up, a ring, no
// dial tone, a busy number, NO CARRIER for ATH. Each run ends in bounded
// virtual time, the way the door defines.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "harness/warm.h"
#include "scenarios/remote_bbs.h"

namespace {

using namespace remote_bbs;

constexpr pc::Nanos kMinute = 60 * pc::kSecond;

void answering_caller(harness::World& w) { caller_asks(w); }

// Notes "seen:<text>" once the local text area has shown `text`; the dial's
// messages are gone from the screen by the end of the run.
void note_local(harness::World& w, const std::string& text) {
  side_script(w).when_local_shows(text).run([text] { harness::record("seen:" + text, 1); });
}

// The modem's side of the run, noted at program end: when each dial command
// came, DTR's drops, the results.
void note_modem(harness::World& w) {
  w.on_exit([&w](int) {
    std::string dials, drops, results;
    for (const auto& c : w.modem->command_log())
      if (c.text.rfind("ATDT", 0) == 0) dials += std::to_string(c.t) + " ";
    for (const auto& d : w.modem->dtr_log())
      if (!d.on) drops += std::to_string(d.t) + " ";
    for (const auto& r : w.modem->results()) results += r.text + "\n";
    harness::record("dial_times", dials);
    harness::record("drop_times", drops);
    harness::record("results", results);
    harness::record("to_door", static_cast<long long>(w.modem->to_dte().size()));
  });
}

std::vector<pc::Nanos> times(const harness::Transcript& t, const std::string& key) {
  std::vector<pc::Nanos> v;
  const auto it = t.values.find(key);
  if (it == t.values.end()) return v;
  std::size_t p = 0;
  while (p < it->second.size()) {
    std::size_t used = 0;
    v.push_back(std::stoll(it->second.substr(p), &used));
    p += used + 1;
  }
  return v;
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// The orderly ends, with the texts they leave on the local screen.
void expect_lost_carrier(const harness::Transcript& t) {
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 157) << t.local_text();
  EXPECT_TRUE(has(t.local_text(), "Lost Carrier!")) << t.local_text();
  EXPECT_FALSE(has(t.local_text(), "Returning to")) << t.local_text();
}

void expect_called_back(const harness::Transcript& t) {
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0) << t.local_text();
  EXPECT_FALSE(has(t.local_text(), "Lost Carrier!")) << t.local_text();
  EXPECT_TRUE(has(t.local_text(), "Returning to Example BBS.")) << t.local_text();
  EXPECT_TRUE(has(t.caller_text(), "Returning to Example BBS.")) << t.caller_text();
}

// The dial failed: the re-check prompt waits for nobody (a missing carrier
// no longer counts) until the inactivity limit ends the run.
void expect_no_response(const harness::Transcript& t) {
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0) << t.local_text();
  EXPECT_FALSE(has(t.local_text(), "Lost Carrier!")) << t.local_text();
  EXPECT_TRUE(has(t.local_text(), "Please enter password:")) << t.local_text();
  EXPECT_TRUE(has(t.local_text(), "No Response In 4 Minutes!")) << t.local_text();
  EXPECT_TRUE(has(t.local_text(), "Returning to Example BBS.")) << t.local_text();
}

// A modem that takes no command: nothing it is told happens, and nothing
// comes back. Only DTR acts, so the caller is still hung up; then every
// attempt listens its full minute, and the run ends by inactivity.
TEST(LineFaults, DeafModem) {
  sim::ModemQuirks q;
  q.deaf = true;
  auto t = harness::run(remote({.quirks = q}),
                        [](harness::World& w) {
                          answering_caller(w);
                          note_modem(w);
                          note_local(w, "Ringing Timeout");
                        },
                        entry);
  expect_no_response(t);
  EXPECT_TRUE(t.modem_commands.empty());
  EXPECT_EQ(t.value("seen:Ringing Timeout"), 1);
  // The hang-up before the dial, then a DTR pulse at the end of each
  // attempt's minute.
  const auto drops = times(t, "drop_times");
  ASSERT_EQ(drops.size(), 4u) << t.values["drop_times"];
  for (std::size_t i = 1; i < drops.size(); ++i) EXPECT_GT(drops[i] - drops[i - 1], kMinute);
  EXPECT_LT(t.virtual_end, 10 * kMinute);
}

struct Chatter {
  const char* name;
  pc::Nanos at;
  const char* bytes;
  int dials;  // attempts made before the callback's carrier
};

void PrintTo(const Chatter& c, std::ostream* os) { *os << c.name; }

class ChatterDuringTheDial : public testing::TestWithParam<Chatter> {};

// Bytes the modem sends on its own. Before the dial string they are flushed;
// while the dialer listens, a reply without CONNECT, RINGING or OK ends the
// attempt, and the next one calls back.
TEST_P(ChatterDuringTheDial, EndsAsTheDoorDefines) {
  const Chatter& c = GetParam();
  sim::ModemQuirks q;
  q.garbage = {{c.at, c.bytes}};
  auto t = harness::run(remote({.quirks = q}),
                        [](harness::World& w) {
                          answering_caller(w);
                          note_modem(w);
                        },
                        entry);
  expect_called_back(t);
  const auto dials = times(t, "dial_times");
  EXPECT_EQ(static_cast<int>(dials.size()), c.dials) << t.values["results"];
  // The chatter came where this case means it to: before the first dial
  // string, or between it and the second.
  ASSERT_FALSE(dials.empty());
  if (c.dials == 1 && c.at < dials[0]) {
    EXPECT_GT(c.at, dials[0] - pc::kSecond);
  } else {
    EXPECT_GT(c.at, dials[0]);
    if (dials.size() > 1) {
      EXPECT_LT(c.at, dials[1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineFaults, ChatterDuringTheDial,
    testing::Values(Chatter{"ErrorBeforeTheDialString", 14600 * pc::kMillisecond, "\r\nERROR\r\n", 1},
                    Chatter{"PunctuationWhileListening", 22 * pc::kSecond, "\r\n#$%&*\r\n", 2},
                    Chatter{"UnsolicitedRingWhileListening", 22 * pc::kSecond, "\r\nRING\r\n", 2},
                    Chatter{"HighBytesWhileListening", 22 * pc::kSecond, "\xfe\xff\x80\r\n", 2},
                    Chatter{"OkInsideAWordWhileListening", 22 * pc::kSecond, "\r\nbOOKed\r\n", 1},
                    Chatter{"ConnectInSmallLettersWhileListening", 22 * pc::kSecond, "\r\nconnect?\r\n", 1}),
    [](const testing::TestParamInfo<Chatter>& i) { return std::string(i.param.name); });

// Line noise while a call is up, a random byte every period: the noise
// reaches the door as the caller's keys, in the answers, the number and the
// password alike. Whatever it makes of them, the carrier stays and the run
// ends in an orderly way within the caller's hour.
TEST(LineFaults, LineNoise) {
  harness::warm_libraries();  // many runs, each checking a number
  const auto clean = harness::run(remote(),
                                  [](harness::World& w) {
                                    answering_caller(w);
                                    note_modem(w);
                                  },
                                  entry);
  ASSERT_GT(clean.value("to_door"), 0);
  int failures = 0;
  for (const pc::Nanos period : {1000 * pc::kMillisecond, 100 * pc::kMillisecond, 10 * pc::kMillisecond,
                                 3 * pc::kMillisecond}) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
      sim::ModemQuirks q;
      q.noise_period = period;
      q.noise_seed = seed;
      auto t = harness::run(remote({.quirks = q}),
                            [](harness::World& w) {
                              answering_caller(w);
                              note_modem(w);
                            },
                            entry);
      SCOPED_TRACE("noise every " + std::to_string(period / pc::kMillisecond) + " ms, seed " +
                   std::to_string(seed));
      ASSERT_TRUE(t.exited) << t.failure;
      EXPECT_EQ(t.status, 0) << t.local_text();
      EXPECT_FALSE(has(t.local_text(), "Lost Carrier!")) << t.local_text();
      EXPECT_TRUE(has(t.local_text(), "Returning to Example BBS.")) << t.local_text();
      EXPECT_LE(t.virtual_end, 61 * kMinute);
      // The noise did reach the door: more than the caller's keys and the
      // modem's results of a quiet line.
      EXPECT_GT(t.value("to_door"), clean.value("to_door"));
      if (HasFailure() && ++failures >= 3) return;
    }
  }
}

// CTS never comes on. The driver gives the first byte its bounded wait and
// then drops whatever cannot go at once, so the caller sees nothing, answers
// nothing, and the door ends by inactivity.
TEST(LineFaults, CtsStuckLow) {
  sim::ModemQuirks q;
  q.cts_stuck_low = true;
  auto t = harness::run(remote({.quirks = q}),
                        [](harness::World& w) {
                          answering_caller(w);
                          note_modem(w);
                        },
                        entry);
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 0);
  EXPECT_TRUE(t.caller_bytes.empty());
  EXPECT_TRUE(has(t.local_text(), "Do you wish to be called back? (Y/n)")) << t.local_text();
  EXPECT_TRUE(has(t.local_text(), "No Response In 4 Minutes!")) << t.local_text();
  EXPECT_TRUE(has(t.local_text(), "Returning to Example BBS.")) << t.local_text();
  EXPECT_TRUE(times(t, "drop_times").empty());  // never dialed
  // One byte's wait of half a minute, the four minutes, the goodbye.
  EXPECT_GT(t.virtual_end, 4 * kMinute);
  EXPECT_LT(t.virtual_end, 5 * kMinute);
}

// A caller who hangs up while the driver waits for CTS is noticed at once,
// not after the byte's wait.
TEST(LineFaults, CtsStuckLowAndTheCallerHangsUp) {
  sim::ModemQuirks q;
  q.cts_stuck_low = true;
  auto t = harness::run(remote({.quirks = q}),
                        [](harness::World& w) {
                          answering_caller(w);
                          side_script(w).at(10 * pc::kSecond).hang_up(*w.caller);
                        },
                        entry);
  expect_lost_carrier(t);
  // S10 of held carrier and the banner's second after the hang-up.
  EXPECT_LT(t.virtual_end, 14 * pc::kSecond);
}

// The callee answers the callback, then hangs up; the modem holds the
// carrier for S10 before it lets go. Gone while the dialer still lets the
// connection settle, it is noticed as the re-check begins; gone before the
// return message, it is a lost carrier; gone during the pause after the
// return message, the door has already handed the line back.
TEST(LineFaults, CalleeHangsUpAfterAnswering) {
  const struct {
    pc::Nanos online_for;
    int status;
  } cases[] = {
      {0, 157},                        // as the carrier comes up
      {2 * pc::kSecond, 157},          // as the re-check begins
      {3500 * pc::kMillisecond, 157},  // after the password, during the banner
      {5 * pc::kSecond, 0},            // as the return message goes out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("online for " + std::to_string(c.online_for / pc::kMillisecond) + " ms");
    auto t = harness::run(remote(),
                          [&c](harness::World& w) {
                            caller_asks(w, sim::Callee::answers_then_hangs_up(*w.caller, 2, c.online_for));
                            note_modem(w);
                          },
                          entry);
    EXPECT_EQ(times(t, "dial_times").size(), 1u);
    if (c.status == 157) {
      expect_lost_carrier(t);
    } else {
      // The message went to a line with nobody left on it.
      ASSERT_TRUE(t.exited) << t.failure;
      EXPECT_EQ(t.status, 0);
      EXPECT_FALSE(has(t.local_text(), "Lost Carrier!")) << t.local_text();
      EXPECT_TRUE(has(t.local_text(), "Returning to Example BBS.")) << t.local_text();
    }
  }
}

// Someone rings the line just as the dialer hangs up before its dial: the
// ring indicator makes it hang up once more (DTR pulse, ATH1, ATH0) before
// the dial string, and the callback goes ahead.
TEST(LineFaults, RingBeforeTheDial) {
  auto t = harness::run(remote(),
                        [](harness::World& w) {
                          answering_caller(w);
                          note_modem(w);
                          static sim::CallerTerminal intruder(w.machine);
                          side_script(w)
                              .when([&w] { return w.modem->commands().size() >= 2; })  // ATH0
                              .run([&w] { harness::record("rang", w.modem->ring_in(intruder, 2400, 1)); });
                        },
                        entry);
  expect_called_back(t);
  EXPECT_EQ(t.value("rang"), 1);
  EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATH1", "ATH0", "ATDT5551234"}));
  EXPECT_EQ(times(t, "drop_times").size(), 2u);
}

// Every attempt refused: the dialer hangs up after each reply and gives the
// line a rest until about half a minute after that dial, then tries again;
// after the last attempt the run ends by inactivity.
void expect_refused_three_times(const harness::Transcript& t, const std::string& reply) {
  expect_no_response(t);
  EXPECT_EQ(t.value("seen:" + reply), 1) << reply;
  const std::string results = t.values.count("results") ? t.values.at("results") : "";
  EXPECT_FALSE(has(results, "CONNECT")) << results;
  const auto dials = times(t, "dial_times");
  ASSERT_EQ(dials.size(), 3u) << results;
  for (std::size_t i = 1; i < dials.size(); ++i) {
    EXPECT_GT(dials[i] - dials[i - 1], 30 * pc::kSecond);
    EXPECT_LT(dials[i] - dials[i - 1], 40 * pc::kSecond);
  }
  // Refused attempts never wait out the minute.
  EXPECT_NE(t.value("seen:Ringing Timeout"), 1);
  EXPECT_LT(t.virtual_end, 8 * kMinute);
}

TEST(LineFaults, NoDialTone) {
  for (const bool spaced : {false, true}) {
    const std::string reply = spaced ? "NO DIAL TONE" : "NO DIALTONE";
    SCOPED_TRACE(reply);
    sim::ModemQuirks q;
    q.no_dial_tone = true;
    q.spaced_no_dial_tone = spaced;
    auto t = harness::run(remote({.quirks = q}),
                          [&reply](harness::World& w) {
                            answering_caller(w);
                            note_modem(w);
                            note_local(w, reply);
                            note_local(w, "Ringing Timeout");
                          },
                          entry);
    expect_refused_three_times(t, reply);
  }
}

TEST(LineFaults, Busy) {
  auto t = harness::run(remote(),
                        [](harness::World& w) {
                          caller_asks(w, sim::Callee::busy());
                          note_modem(w);
                          note_local(w, "BUSY");
                          note_local(w, "Ringing Timeout");
                        },
                        entry);
  expect_refused_three_times(t, "BUSY");
}

// A modem that answers ATH0 with NO CARRIER while a call is up. With &D2 the
// DTR pulse has already ended the call and ATH0 says OK; with &D1 the pulse
// only puts the modem in command state, the call lasts until ATH0, and its
// NO CARRIER comes before the dialer flushes the replies: either way it
// costs no attempt.
TEST(LineFaults, NoCarrierAfterHangUpCommand) {
  for (const int dtr_mode : {2, 1}) {
    SCOPED_TRACE("&D" + std::to_string(dtr_mode));
    sim::ModemQuirks q;
    q.hang_up_says_no_carrier = true;
    q.dtr_mode = dtr_mode;
    auto t = harness::run(remote({.quirks = q}),
                          [](harness::World& w) {
                            answering_caller(w);
                            note_modem(w);
                          },
                          entry);
    expect_called_back(t);
    EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
    // The results for the DTR drop, ATH1 and ATH0.
    const std::string first = dtr_mode == 1 ? "OK\nOK\nNO CARRIER\n" : "NO CARRIER\nOK\nOK\n";
    EXPECT_EQ(t.values["results"].rfind(first, 0), 0u) << t.values["results"];
  }
}

// Power-up profiles the door does not set for itself. Without result codes
// (Q1) or with the plain ones (X0) only the carrier counts, and the callback
// goes ahead. Digits for results (V0) hold none of the reply words, so the
// first RINGING code ends each attempt; an echo (E1) hands the dialer its own
// dial string as the first reply, and then the re-check its own prompts.
// Either way the run ends in order, with the line never counted as lost.
TEST(LineFaults, ModemProfiles) {
  const struct {
    const char* name;
    void (*set)(sim::ModemQuirks&);
    bool called_back;
  } cases[] = {
      {"Q1", [](sim::ModemQuirks& q) { q.quiet = true; }, true},
      {"X0", [](sim::ModemQuirks& q) { q.result_level = 0; }, true},
      {"V0", [](sim::ModemQuirks& q) { q.numeric = true; }, false},
      {"E1", [](sim::ModemQuirks& q) { q.echo = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ModemQuirks q;
    c.set(q);
    auto t = harness::run(remote({.quirks = q}),
                          [](harness::World& w) {
                            answering_caller(w);
                            note_modem(w);
                          },
                          entry);
    ASSERT_TRUE(t.exited) << t.failure;
    EXPECT_EQ(t.status, 0) << t.local_text();
    EXPECT_FALSE(has(t.local_text(), "Lost Carrier!")) << t.local_text();
    EXPECT_TRUE(has(t.local_text(), "Returning to Example BBS.")) << t.local_text();
    EXPECT_EQ(times(t, "dial_times").size(), c.called_back ? 1u : 3u) << t.values["results"];
    EXPECT_EQ(has(t.caller_text(), "Returning to Example BBS."), c.called_back) << t.caller_text();
    EXPECT_LT(t.virtual_end, 10 * kMinute);
  }
}

}  // namespace
