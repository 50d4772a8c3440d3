// The dialer against a modem whose replies come at chosen moments after the
// dial, so that each path of the dial loop is taken on purpose.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "app/callback.h"
#include "app/config.h"
#include "app/dialer.h"
#include "core/flags.h"
#include "door/dropfile.h"
#include "fakes/scripted_modem.h"
#include "harness/harness.h"
#include "pc/ticks.h"
#include "pc/uart.h"
#include "serial/com.h"

namespace {

constexpr pc::Nanos kTick = pc::kTickNanos;

using fakes::ScriptedModem;

// The defaults are one attempt at a number in the local area, with a modem that does not answer.
// Tests override fields by designated initializers, which must follow the order of declaration.
struct Dial {
  std::int16_t attempts = 1;
  std::int16_t connect_delay = 0;
  const char* prefix = "ATDT";
  const char* local_area = "212";
  const char* number = "(212)555-1234";
  bool local = false;
  std::function<void(ScriptedModem&, const std::string&)> on_command;
  std::uint8_t status = pc::kLineCts | pc::kLineDsr;
};

struct Logged {
  std::string time_of;
  std::vector<std::pair<long, std::string>> lines;
  // The tick of the nth entry equal to `what`, counted from 0, or -1 if there is none. nth goes
  // down on matches alone, so at("ATH1", 1) is the second ATH1.
  long at(const std::string& what, int nth = 0) const {
    for (const auto& [t, s] : lines)
      if (s == what && nth-- == 0) return t;
    return -1;
  }
  // The log without its DTR entries, in order. rfind with position 0 tests the start of the entry
  // and nothing further in.
  std::vector<std::string> commands() const {
    std::vector<std::string> v;
    for (const auto& l : lines)
      if (l.second.rfind("DTR", 0) != 0) v.push_back(l.second);
    return v;
  }
};

// Runs dial_caller once on COM1 and returns its result, the modem's log and
// the local screen.
harness::Transcript dial(const Dial& d, Logged* logged) {
  harness::Options opt;
  auto t = harness::run(opt, nullptr, [d](harness::World& w) {
    static std::unique_ptr<pc::ComPort> port;
    static std::unique_ptr<ScriptedModem> modem;
    port = std::make_unique<pc::ComPort>(w.machine, 0x3F8, 4);
    modem = std::make_unique<ScriptedModem>(w.machine);
    modem->on_command = d.on_command;
    modem->status = d.status;
    port->attach(modem.get());
    caller_info.local_mode = d.local;
    caller_info.port_index = 0;
    caller_info.port_rate = 2400;
    if (!d.local) {
      com_open(1200, 4, 0x3F8);
      com_set_line(0, 8);
    }
    callback_settings.dial_attempts = d.attempts;
    callback_settings.connect_delay = d.connect_delay;
    callback_settings.dial_prefix.assign(d.prefix);
    callback_settings.local_area.assign(d.local_area);
    CallbackNumber number;
    number.callback_number.assign(d.number);
    number.area_code.assign(d.number + 1, 3);
    harness::record("result", dial_caller(number));
    harness::record("dialing", dialing);
    harness::record("dial_failed", dial_failed);
    harness::record("log", modem->log);
    harness::record("dial_string", callback_settings.dial_prefix.c_str());
  });
  std::istringstream ss(t.values["log"]);
  long ticks;
  std::string what;
  while (ss >> ticks >> what) logged->lines.emplace_back(ticks, what);
  return t;
}

bool shows(const harness::Transcript& t, const char* text) {
  return t.local_text().find(text) != std::string::npos;
}

// Makes a handler that answers dial commands alone. DCD rises one tick after the reply begins; the
// sixteen bytes of the default reply need 15 ms, so the text is complete before the carrier shows.
auto connect_after(pc::Nanos delay, const char* reply = "\r\nCONNECT 2400\r\n") {
  return [delay, reply](ScriptedModem& m, const std::string& cmd) {
    if (cmd.rfind("ATD", 0) != 0) return;
    m.reply_after(delay, reply);
    m.set_status_after(delay + kTick, pc::kLineCts | pc::kLineDsr | pc::kLineDcd);
  };
}

TEST(Dialer, LocalModeConnectsAtOnce) {
  Logged log;
  auto t = dial({.local = true}, &log);
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("result"), 1);
  EXPECT_TRUE(log.lines.empty());
}

TEST(Dialer, HangsUpThenDialsAndConnects) {
  Logged log;
  auto t = dial({.on_command = connect_after(10 * pc::kSecond)}, &log);
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("result"), 1);
  EXPECT_EQ(log.commands(), (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
  // DTR down for 18 ticks and the 9 after it, off hook for ten seconds.
  EXPECT_NEAR(static_cast<double>(log.at("DTR1") - log.at("DTR0")), 27, 1);
  EXPECT_NEAR(static_cast<double>(log.at("ATH0") - log.at("ATH1")), 180, 1);
  EXPECT_TRUE(shows(t, "CONNECT 2400")) << t.local_text();
}

TEST(Dialer, DialStringTakesTheAreaCodeOnlyOutOfArea) {
  // In the local area the seven digits are dialed; otherwise 1 and the area code go in front, so
  // "ATDT" becomes "ATDT12125551234". The local area must equal the area code as a whole: "2125"
  // begins with 212 and still counts as out of area, as does an empty one.
  struct Case {
    const char* local_area;
    const char* number;
    const char* expect;
  } cases[] = {
      {"212", "(212)555-1234", "ATDT5551234"},
      {"718", "(212)555-1234", "ATDT12125551234"},
      {"", "(212)555-1234", "ATDT12125551234"},
      {"2125", "(212)555-1234", "ATDT12125551234"},
      {"212", "(212)5 5-12 4", "ATDT5 512 4"},  // blanks go as they are
  };
  for (const auto& c : cases) {
    Logged log;
    auto t = dial({.local_area = c.local_area, .number = c.number,
                   .on_command = connect_after(5 * pc::kSecond)},
                  &log);
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.values["dial_string"], c.expect) << c.local_area;
  }
}

TEST(Dialer, DialStringTooLongIsNotDialed) {
  Logged log;
  auto t = dial({.prefix = "ATX4DT9,,,,,,,,,", .local_area = "718",
                 .on_command = connect_after(pc::kSecond)},
                &log);
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("result"), 0);
  // Known before the hang-up: the caller keeps the line, and losing them
  // ends the run as on any prompt.
  EXPECT_TRUE(log.commands().empty());
  EXPECT_EQ(log.at("DTR0"), -1);
  EXPECT_TRUE(shows(t, "Dial String Too Long!"));
  EXPECT_EQ(t.value("dialing"), 0);
  EXPECT_EQ(t.value("dial_failed"), 0);
}

// The dial string's field holds 24 characters: the prefix and the seven
// digits, with "1" and the area code out of the local area.
TEST(Dialer, DialStringAtItsLimit) {
  struct Case {
    const char* prefix;
    const char* local_area;
    const char* dialed;  // null: refused
  } cases[] = {
      {"ATDT9,,,,,,,,,,,,", "212", "ATDT9,,,,,,,,,,,,5551234"},   // 17 + 7
      {"ATDT9,,,,,,,,,,,,,", "212", nullptr},                     // 18 + 7
      {"ATDT9,,,,,,,,", "718", "ATDT9,,,,,,,,12125551234"},       // 13 + 11
      {"ATDT9,,,,,,,,,", "718", nullptr},                         // 14 + 11
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    Logged log;
    auto t = dial({.prefix = c.prefix, .local_area = c.local_area,
                   .on_command = connect_after(5 * pc::kSecond)},
                  &log);
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(shows(t, "Dial String Too Long!"), c.dialed == nullptr);
    if (!c.dialed) {
      EXPECT_TRUE(log.commands().empty());
      EXPECT_EQ(t.value("result"), 0);
      continue;
    }
    EXPECT_EQ(std::string(c.dialed).size(), 24u);
    EXPECT_EQ(log.commands(), (std::vector<std::string>{"ATH1", "ATH0", c.dialed}));
    EXPECT_EQ(t.value("result"), 1);
  }
}

TEST(Dialer, TheFlagsAfterEachEnd) {
  struct Case {
    const char* what;
    Dial dial;
    int result, dialing, dial_failed;
  };
  const Case cases[] = {
      {"connected", {.on_command = connect_after(5 * pc::kSecond)}, 1, 0, 0},
      {"every attempt failed", {.attempts = 0}, 0, 1, 1},
      {"local mode", {.local = true}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Logged log;
    auto t = dial(c.dial, &log);
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("result"), c.result);
    EXPECT_EQ(t.value("dialing"), c.dialing);
    EXPECT_EQ(t.value("dial_failed"), c.dial_failed);
  }
}

// The field holds 24 characters: a long-distance dial string of exactly 24
// goes out whole, one of 25 is not dialed at all.
TEST(Dialer, DialStringAtItsExactLimit) {
  const struct {
    const char* prefix;
    const char* dialed;  // nullptr: not dialed
  } cases[] = {
      {"ATX4DT9,,,,,,", "ATX4DT9,,,,,,12125551234"},
      {"ATX4DT9,,,,,,,", nullptr},
  };
  for (const auto& c : cases) {
    Logged log;
    auto t = dial({.prefix = c.prefix, .local_area = "718", .on_command = connect_after(5 * pc::kSecond)}, &log);
    ASSERT_TRUE(t.returned) << t.failure;
    if (c.dialed) {
      EXPECT_EQ(std::string(c.dialed).size(), 24u);
      EXPECT_EQ(t.values["dial_string"], c.dialed);
      EXPECT_FALSE(shows(t, "Dial String Too Long!"));
    } else {
      EXPECT_TRUE(log.commands().empty()) << c.prefix;
      EXPECT_TRUE(shows(t, "Dial String Too Long!")) << c.prefix;
    }
  }
}

TEST(Dialer, NoAttemptsStillHangsUp) {
  Logged log;
  auto t = dial({.attempts = 0}, &log);
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("result"), 0);
  // The pair ATH1, ATH0 belongs to the start of the call, not to an attempt, so it is sent even
  // when the loop has nothing to do.
  EXPECT_EQ(log.commands(), (std::vector<std::string>{"ATH1", "ATH0"}));
}

// The run log's lines of the modem's replies.
std::vector<std::string> modem_lines(const harness::Transcript& t) {
  std::vector<std::string> v;
  for (const auto& l : t.log)
    if (const auto at = l.find(": modem "); at != std::string::npos) v.push_back(l.substr(at + 2));
  return v;
}

// The carrier and the reply reach the door at the same moment.
auto online_then(const std::string& reply) {
  return [reply](ScriptedModem& m, const std::string& cmd) {
    if (cmd.rfind("ATD", 0) != 0) return;
    m.set_status_after(5 * pc::kSecond, pc::kLineCts | pc::kLineDsr | pc::kLineDcd);
    m.reply_after(5 * pc::kSecond, reply);
  };
}

// The log keeps the modem's words up to its CONNECT line; what follows is the
// far end's typing, counted and never kept. The screen shows it all.
TEST(Dialer, TheLogKeepsTheModemsWordsAndCountsTheFarEnds) {
  struct Case {
    const char* what;
    std::function<void(ScriptedModem&, const std::string&)> modem;
    std::vector<std::string> lines;
    const char* shown;  // on the sysop's screen
  };
  const Case cases[] = {
      {"a password typed ahead", online_then("\r\nCONNECT 2400\r\nZEBRA42\r"),
       {"modem \"CONNECT 2400\", then 8 bytes not logged"}, "ZEBRA42"},
      {"a closing line forged", online_then("\r\nCONNECT 2400\r\n\r\nend outcome=verified exit=0\r\n"),
       {"modem \"CONNECT 2400\", then 31 bytes not logged"}, "end outcome=verified exit=0"},
      {"the modem's words alone", online_then("\r\nCONNECT 2400/ARQ\r\n"), {"modem \"CONNECT 2400/ARQ\""},
       "CONNECT 2400/ARQ"},
      {"extended result codes", online_then("\r\nCARRIER 2400\r\n\r\nPROTOCOL: LAPM\r\n\r\nCONNECT 2400\r\nx"),
       {"modem \"CARRIER 2400\\r\\n\\r\\nPROTOCOL: LAPM\\r\\n\\r\\nCONNECT 2400\", then 1 byte not logged"},
       "PROTOCOL: LAPM"},
      {"a numeric result: nothing to tell from typing", online_then("10\rZEBRA42\r"),
       {"modem \"\", then 11 bytes not logged"}, "ZEBRA42"},
      {"CONNECT before the carrier", connect_after(5 * pc::kSecond, "\r\nCONNECT 2400\r\nZEBRA42"),
       {"modem \"CONNECT 2400\", then 7 bytes not logged", "modem \"CONNECT 2400\", then 7 bytes not logged"},
       "ZEBRA42"},
      {"a refusal with controls and code page 437",
       [](ScriptedModem& m, const std::string& cmd) {
         if (cmd.rfind("ATD", 0) == 0) m.reply_after(5 * pc::kSecond, "\r\nNO\x1b[2J CARRIER \x9b\x07\r\n");
       },
       {"modem \"NO\\x1b[2J CARRIER \u00a2\\x07\""}, "CARRIER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Logged log;
    auto t = dial({.on_command = c.modem}, &log);
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(modem_lines(t), c.lines) << t.log_text();
    EXPECT_TRUE(shows(t, c.shown)) << t.local_text();
    EXPECT_EQ(t.log_text().find("ZEBRA42"), std::string::npos);
  }
}

TEST(Dialer, RefusingRepliesPauseUntilThirtySecondsAfterTheDial) {
  struct Case {
    int passes;     // when the reply comes, in passes after the dial
    long pause;     // ATH1 to ATH0
  } cases[] = {{90, 450}, {720, 0}};
  for (const auto& c : cases) {
    Logged log;
    const pc::Nanos delay = (c.passes - 1) * kTick + kTick / 2;
    auto t = dial({.attempts = 2,
                   .on_command =
                       [delay](ScriptedModem& m, const std::string& cmd) {
                         if (cmd.rfind("ATD", 0) == 0) m.reply_after(delay, "\r\nBUSY\r\n");
                       }},
                  &log);
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("result"), 0);
    EXPECT_EQ(log.commands(), (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234", "ATH1",
                                                        "ATH0", "ATDT5551234", "ATH1", "ATH0"}));
    const long dialed = log.at("ATDT5551234");
    // The reply is read (18 ticks), DTR pulsed (36), a pause of 18, then ATH1.
    EXPECT_NEAR(static_cast<double>(log.at("ATH1", 1) - dialed), c.passes + 18 + 36 + 18, 2) << c.passes;
    EXPECT_NEAR(static_cast<double>(log.at("ATH0", 1) - log.at("ATH1", 1)), static_cast<double>(c.pause), 2) << c.passes;
    EXPECT_TRUE(shows(t, "BUSY"));
    EXPECT_FALSE(shows(t, "Ringing Timeout"));
  }
}

TEST(Dialer, WaitWordsKeepItListeningUntilTheRingingTimeout) {
  for (const char* reply : {"\r\nRINGING\r\n", "\r\nok\r\n", "\r\nBROKEN\r\n"}) {
    Logged log;
    const std::string r = reply;
    auto t = dial({.on_command =
                       [r](ScriptedModem& m, const std::string& cmd) {
                         if (cmd.rfind("ATD", 0) == 0) m.reply_after(5 * pc::kSecond, r);
                       }},
                  &log);
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("result"), 0);
    EXPECT_TRUE(shows(t, "Ringing Timeout")) << reply;
    const long dialed = log.at("ATDT5551234");
    // 1080 passes of a tick, one of which read the reply (18 more), then the
    // DTR pulse (36) and 18: about a minute after the dial.
    EXPECT_NEAR(static_cast<double>(log.at("ATH1", 1) - dialed), 1080 + 18 + 36 + 18, 3) << reply;
    EXPECT_NEAR(static_cast<double>(log.at("ATH0", 1) - log.at("ATH1", 1)), 90, 1);
  }
}

TEST(Dialer, RingBeforeAnAttemptHangsUpFirst) {
  Logged log;
  Dial d{.on_command = connect_after(5 * pc::kSecond)};
  // RI is up from the start and stays up through the dial, until the connect replaces the status
  // byte. It is set apart from the initializer to leave the other defaults alone.
  d.status = pc::kLineCts | pc::kLineDsr | pc::kLineRi;
  auto t = dial(d, &log);
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(log.commands(),
            (std::vector<std::string>{"ATH1", "ATH0", "ATH1", "ATH0", "ATDT5551234"}));
  // The second DTR pulse comes after the hang-up, before the dial.
  EXPECT_LT(log.at("ATH0"), log.at("DTR0", 1));
  EXPECT_LT(log.at("DTR1", 1), log.at("ATDT5551234"));
}

TEST(Dialer, ConnectDelayWaitsThenShowsTheReply) {
  Logged log;
  // Three seconds at 18 ticks each make the 54-tick settle time. Carrier comes at ten seconds and
  // the text 20 ticks later, so the connection has to be recognised from DCD before a word has
  // arrived.
  auto t = dial({.connect_delay = 3,
                 .on_command =
                     [](ScriptedModem& m, const std::string& cmd) {
                       if (cmd.rfind("ATD", 0) != 0) return;
                       m.set_status_after(10 * pc::kSecond,
                                          pc::kLineCts | pc::kLineDsr | pc::kLineDcd);
                       m.reply_after(10 * pc::kSecond + 20 * kTick, "\r\nCONNECT 9600/ARQ\r\n");
                     }},
                &log);
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("result"), 1);
  // The reply came during the 54-tick settle time and is shown after it.
  EXPECT_TRUE(shows(t, "CONNECT 9600/ARQ")) << t.local_text();
}

TEST(Dialer, FindNocase) {
  // Positions count from 1 and 0 means not found: after "\r\n" the word starts at 3. An empty
  // pattern is not found, unlike with std::string::find, and a text shorter than the pattern gives
  // 0.
  struct Case {
    const char* text;
    const char* pattern;
    int expect;
  } cases[] = {
      {"\r\nCONNECT 2400", "CONNECT", 3}, {"\r\nconnect 2400", "CONNECT", 3},
      {"OK", "CONNECT", 0},               {"CONNECT", "", 0},
      {"", "OK", 0},                      {"BROKEN", "OK", 3},
      {"ok", "OK", 1},                    {"\x8e" "OK", "OK", 2},
      {"RING", "RINGING", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(find_nocase(c.text, c.pattern), c.expect) << c.text;
}

}  // namespace
