// The sender against the simulated GSM modem, on the virtual clock: a
// message sent, every failure said in words and blamed on the right party,
// the prompt that never comes given up with ESC, a text left half typed by
// another node, and the status the check reports.
#include "sms/sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "sim/gsm_modem.h"
#include "sim/virtual_clock.h"

namespace {

using sms::Blame;
using sms::Failure;
using Gsm = sim::GsmSetup;  // how the modem stands

constexpr const char* kNumber = "+12175550123";
constexpr const char* kText = "Your code for Example BBS is 042917.";

// A machine, the modem and a sender on its line; waits idle the machine.
struct Rig {
  explicit Rig(Gsm setup = {}, sms::SenderTiming timing = {})
      : modem(m, std::move(setup)), sender(modem, [this] { return m.now(); }, timing) {}

  sms::Wait wait() {
    // Idles the machine, waking at the deadline at the latest.
    return [this](pc::Nanos deadline) {
      pc::Timer wake(m, [] {});
      if (deadline != pc::kNever) wake.arm(deadline);
      m.idle();
    };
  }
  sms::SendResult send(const std::string& number = kNumber, const std::string& text = kText) {
    return sender.send(number, text, wait());
  }

  sim::VirtualClock clk;
  pc::Machine m{clk};
  sim::GsmModem modem;
  sms::Sender sender;
};

TEST(Sender, SendsAMessage) {
  Rig r;
  const sms::SendResult res = r.send();
  EXPECT_TRUE(res.sent);
  EXPECT_EQ(res.failure, Failure::none);
  EXPECT_EQ(res.reference, 0);
  EXPECT_EQ(res.words(), "sent, message reference 0");
  ASSERT_EQ(r.modem.sent().size(), 1u);
  EXPECT_EQ(r.modem.sent()[0].number, kNumber);
  EXPECT_EQ(r.modem.sent()[0].text, kText);
  EXPECT_EQ(r.modem.commands(),
            (std::vector<std::string>{"ATE0", "AT+CMEE=1", "AT+CMGF=1", "AT+CSCS=\"GSM\"",
                                      "AT+CMGS=\"+12175550123\""}));
  // Opened with ESC, the text ended with Ctrl-Z.
  EXPECT_EQ(r.modem.from_dte()[0], '\x1b');
  EXPECT_EQ(r.modem.from_dte().back(), '\x1a');
  EXPECT_EQ(r.sender.stage(), sms::Stage::done);

  // Each message has its reference, on the same line.
  const sms::SendResult second = r.send("+447700900123", "Second.");
  EXPECT_TRUE(second.sent);
  EXPECT_EQ(second.reference, 1);
  EXPECT_EQ(r.modem.sent().size(), 2u);
}

TEST(Sender, MessageReferencesWrapAt255) {
  Gsm s;
  s.first_reference = 255;
  Rig r(s);
  EXPECT_EQ(r.send().reference, 255);
  EXPECT_EQ(r.send().reference, 0);
}

// Whatever goes wrong: the failure, its words, whose matter it is, and the
// text (which holds the caller's code) never among the words.
TEST(Sender, FailuresInWords) {
  struct Case {
    const char* label;
    Gsm setup;
    sms::SenderTiming timing = {};
    Failure failure;
    int code;
    const char* words;
    Blame blame;
    bool modem_took_text = false;
  };
  const auto with = [](auto change) {
    Gsm s;
    change(s);
    return s;
  };
  const std::string cmgs = "AT+CMGS=\"+12175550123\"";
  sms::SenderTiming short_report;
  short_report.report = 10 * pc::kSecond;
  const Case cases[] = {
      {"no SIM", with([](Gsm& s) { s.sim = Gsm::Sim::absent; }), {}, Failure::cms_error, 310,
       "+CMS ERROR: 310 (SIM not inserted) to AT+CMGS=\"+12175550123\"", Blame::set_up},
      {"the SIM wants its PIN", with([](Gsm& s) { s.sim = Gsm::Sim::wants_pin; }), {}, Failure::cms_error, 311,
       "+CMS ERROR: 311 (SIM PIN required) to AT+CMGS=\"+12175550123\"", Blame::set_up},
      {"the SIM wants its PUK", with([](Gsm& s) { s.sim = Gsm::Sim::wants_puk; }), {}, Failure::cms_error, 316,
       "+CMS ERROR: 316 (SIM PUK required) to AT+CMGS=\"+12175550123\"", Blame::set_up},
      {"no SMS centre", with([](Gsm& s) { s.centre.clear(); }), {}, Failure::cms_error, 330,
       "+CMS ERROR: 330 (SMS centre address unknown) to the text", Blame::set_up, true},
      {"no network", with([](Gsm& s) { s.network = Gsm::Network::none; }), {}, Failure::cms_error, 331,
       "+CMS ERROR: 331 (no network service) to the text", Blame::set_up, true},
      {"still searching", with([](Gsm& s) { s.network = Gsm::Network::searching; }), {}, Failure::cms_error,
       331, "+CMS ERROR: 331 (no network service) to the text", Blame::set_up, true},
      {"registration denied", with([](Gsm& s) { s.network = Gsm::Network::denied; }), {}, Failure::cms_error,
       331, "+CMS ERROR: 331 (no network service) to the text", Blame::set_up, true},
      {"a network that does not answer", with([](Gsm& s) { s.network = Gsm::Network::silent; }), {},
       Failure::cms_error, 332, "+CMS ERROR: 332 (network timeout) to the text", Blame::later, true},
      {"a network slower than the sender waits", with([](Gsm& s) { s.network = Gsm::Network::silent; }),
       short_report, Failure::no_report, -1,
       "no report from the modem after the text: it may have gone or not", Blame::later, true},
      {"an unassigned number", with([](Gsm& s) { s.fails_with = 1; }), {}, Failure::cms_error, 1,
       "+CMS ERROR: 1 (unassigned number) to the text", Blame::number, true},
      {"congestion", with([](Gsm& s) { s.fails_with = 42; }), {}, Failure::cms_error, 42,
       "+CMS ERROR: 42 (congestion) to the text", Blame::later, true},
      {"a network cause without a name", with([](Gsm& s) { s.fails_with = 63; }), {}, Failure::cms_error, 63,
       "+CMS ERROR: 63 (refused by the network) to the text", Blame::later, true},
      {"the SMS centre busy", with([](Gsm& s) { s.fails_with = 192; }), {}, Failure::cms_error, 192,
       "+CMS ERROR: 192 (SMS centre busy) to the text", Blame::later, true},
      {"an invalid destination", with([](Gsm& s) { s.fails_with = 195; }), {}, Failure::cms_error, 195,
       "+CMS ERROR: 195 (invalid destination address) to the text", Blame::number, true},
      {"unknown error", with([](Gsm& s) { s.fails_with = 500; }), {}, Failure::cms_error, 500,
       "+CMS ERROR: 500 (unknown error) to the text", Blame::modem, true},
      {"the maker's own", with([](Gsm& s) { s.fails_with = 530; }), {}, Failure::cms_error, 530,
       "+CMS ERROR: 530 (the modem maker's own error) to the text", Blame::modem, true},
      {"no prompt", with([](Gsm& s) { s.gives_prompt = false; }), {}, Failure::no_prompt, -1,
       "no prompt for the text after AT+CMGS=\"+12175550123\": abandoned", Blame::modem},
      {"a modem that says nothing", with([](Gsm& s) { s.deaf = true; }), {}, Failure::no_answer, -1,
       "no answer from the modem to ATE0", Blame::modem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig r(c.setup, c.timing);
    const sms::SendResult res = r.send();
    EXPECT_FALSE(res.sent);
    EXPECT_EQ(res.failure, c.failure);
    EXPECT_EQ(res.code, c.code);
    EXPECT_EQ(res.words(), c.words);
    EXPECT_EQ(res.blame(), c.blame);
    EXPECT_EQ(res.words().find("042917"), std::string::npos);
    EXPECT_TRUE(r.modem.sent().empty());
    EXPECT_EQ(r.modem.from_dte().find(kText) != std::string::npos, c.modem_took_text);
    EXPECT_EQ(r.sender.stage(), sms::Stage::done);
  }
}

// The prompt never comes: the modem may be taking text all the same, so the
// sender ends that with ESC before it lets go, and the modem takes the next
// send as a command.
TEST(Sender, AMissingPromptIsAbandonedWithEsc) {
  Gsm s;
  s.gives_prompt = false;
  Rig r(s);
  const pc::Nanos start = r.m.now();
  const sms::SendResult res = r.send();
  EXPECT_EQ(res.failure, Failure::no_prompt);
  const std::string& sent = r.modem.from_dte();
  const std::size_t cmgs = sent.find("AT+CMGS=");
  ASSERT_NE(cmgs, std::string::npos);
  EXPECT_EQ(sent.substr(sent.find('\r', cmgs) + 1), "\x1b") << "nothing after the command but ESC";
  EXPECT_EQ(r.modem.abandoned(), 1);
  EXPECT_FALSE(r.modem.taking_text());
  EXPECT_EQ(sent.find(kText), std::string::npos);
  // Given up when the wait for the prompt ran out, on the virtual clock.
  const sms::SenderTiming t;
  EXPECT_GE(r.m.now() - start, t.settle + t.prompt + t.abandon);
  EXPECT_LT(r.m.now() - start, t.settle + t.prompt + t.abandon + pc::kSecond);
}

// Another node went away at the prompt: the modem still takes text. The
// next send's ESC ends that first, so no command becomes a message.
TEST(Sender, ATextLeftHalfTypedIsAbandonedFirst) {
  Rig r;
  {
    sms::Sender gone(r.modem, [&r] { return r.m.now(); });
    ASSERT_TRUE(gone.begin_send(kNumber, "never sent"));
    for (int i = 0; i < 10000 && !r.modem.taking_text(); ++i) {
      gone.step();
      r.m.idle();
    }
    ASSERT_TRUE(r.modem.taking_text());
  }
  Rig* rig = &r;
  sms::Sender next(r.modem, [rig] { return rig->m.now(); });
  const sms::SendResult res = next.send("+447700900123", "Hello.", r.wait());
  EXPECT_TRUE(res.sent) << res.words();
  EXPECT_EQ(r.modem.abandoned(), 1);
  ASSERT_EQ(r.modem.sent().size(), 1u);
  EXPECT_EQ(r.modem.sent()[0].number, "+447700900123");
  EXPECT_EQ(r.modem.sent()[0].text, "Hello.");
}

TEST(Sender, WordsAndEchoesAmongTheAnswersAreNoAnswers) {
  Gsm s;
  s.echo = true;
  // Lines the modem says on its own while the sender waits.
  for (pc::Nanos t = 0; t < 10 * pc::kSecond; t += 7 * pc::kMillisecond)
    s.unsolicited.emplace_back(t, t % 2 ? "RING" : "+CMTI: \"SM\",3");
  Rig r(s);
  const sms::SendResult res = r.send();
  EXPECT_TRUE(res.sent) << res.words();
  ASSERT_EQ(r.modem.sent().size(), 1u);
  EXPECT_EQ(r.modem.sent()[0].text, kText);
}

TEST(Sender, NumbersAndTextsRefusedBeforeTheModemHearsOfThem) {
  struct Case {
    const char* number;
    std::string text;
    Failure failure;
    const char* words;
  } cases[] = {
      {"2175550123", kText, Failure::bad_number, "not a number a message can go to: '2175550123'"},
      {"+0175550123", kText, Failure::bad_number, "not a number a message can go to: '+0175550123'"},
      {"+1217555012345678", kText, Failure::bad_number,
       "not a number a message can go to: '+1217555012345678'"},
      {"+1\";AT+CPIN=\"0000", kText, Failure::bad_number,
       "not a number a message can go to: '+1\";AT+CPIN=\"0000'"},
      {"+", kText, Failure::bad_number, "not a number a message can go to: '+'"},
      {kNumber, "mail me@home", Failure::bad_text,
       "the text cannot be sent: character 8 (@) is not in the GSM alphabet as sent"},
      {kNumber, "code 123456\x1a" "AT+CMGS", Failure::bad_text,
       "the text cannot be sent: character 12 (0x1A) is not in the GSM alphabet as sent"},
      {kNumber, std::string(161, 'x'), Failure::bad_text,
       "the text cannot be sent: 161 characters, more than one message holds (160)"},
  };
  for (const Case& c : cases) {
    Rig r;
    const sms::SendResult res = r.send(c.number, c.text);
    EXPECT_EQ(res.failure, c.failure) << c.number;
    EXPECT_EQ(res.words(), c.words) << c.number;
    EXPECT_TRUE(r.modem.from_dte().empty()) << c.number;
    EXPECT_EQ(r.sender.stage(), sms::Stage::idle) << c.number;
  }
}

TEST(Sender, OneJobAtATime) {
  Rig r;
  ASSERT_TRUE(r.sender.begin_send(kNumber, kText));
  EXPECT_FALSE(r.sender.begin_send(kNumber, "another"));
  EXPECT_FALSE(r.sender.begin_status());
  while (r.sender.step()) r.m.idle();
  EXPECT_TRUE(r.sender.result().sent);
  EXPECT_TRUE(r.sender.begin_status());
}

// Driven step by step, as a door's own wait loop drives it: the deadline is
// always ahead while it works, and never past the stage's wait.
TEST(Sender, StepByStepWithDeadlines) {
  Gsm s;
  s.network = Gsm::Network::silent;  // the longest wait: the network's
  Rig r(s);
  ASSERT_TRUE(r.sender.begin_send(kNumber, kText));
  const sms::SenderTiming t;
  int steps = 0;
  while (r.sender.step()) {
    ++steps;
    const pc::Nanos d = r.sender.deadline();
    ASSERT_GT(d, r.m.now());
    ASSERT_LE(d - r.m.now(), t.report);
    r.m.idle();
  }
  EXPECT_EQ(r.sender.result().code, 332);
  EXPECT_EQ(r.sender.deadline(), pc::kNever);
  EXPECT_GT(steps, 0);
}

TEST(Sender, TheModemsStatus) {
  struct Case {
    const char* label;
    Gsm setup;
    bool ready;
    const char* sim;
    const char* registration;
    const char* centre;
    const char* problem = "";
  };
  const auto with = [](auto change) {
    Gsm s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"ready", {}, true, "SIM ready", "registered on its home network", "SMS centre +12125550100"},
      {"roaming", with([](Gsm& s) { s.network = Gsm::Network::roaming; }), true, "SIM ready",
       "registered, roaming", "SMS centre +12125550100"},
      {"the SIM wants its PIN", with([](Gsm& s) { s.sim = Gsm::Sim::wants_pin; }), false,
       "the SIM wants its PIN", "not registered on a network, not searching",
       "SIM PIN required (+CMS ERROR: 311)"},
      {"the SIM wants its PUK", with([](Gsm& s) { s.sim = Gsm::Sim::wants_puk; }), false,
       "the SIM is blocked and wants its PUK", "not registered on a network, not searching",
       "SIM PUK required (+CMS ERROR: 316)"},
      {"no SIM", with([](Gsm& s) { s.sim = Gsm::Sim::absent; }), false,
       "SIM not inserted (+CME ERROR: 10)", "not registered on a network, not searching",
       "SIM not inserted (+CMS ERROR: 310)"},
      {"searching", with([](Gsm& s) { s.network = Gsm::Network::searching; }), false, "SIM ready",
       "not registered, searching for a network", "SMS centre +12125550100"},
      {"denied", with([](Gsm& s) { s.network = Gsm::Network::denied; }), false, "SIM ready",
       "registration denied", "SMS centre +12125550100"},
      {"no SMS centre", with([](Gsm& s) { s.centre.clear(); }), false, "SIM ready",
       "registered on its home network", "no SMS centre set"},
      {"a modem that says nothing", with([](Gsm& s) { s.deaf = true; }), false, "the SIM's state is not known",
       "registration not known", "no SMS centre set", "no answer from the modem to ATE0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig r(c.setup);
    const sms::ModemStatus st = r.sender.query(r.wait());
    EXPECT_EQ(st.ready(), c.ready);
    EXPECT_EQ(st.sim_words(), c.sim);
    EXPECT_EQ(st.registration_words(), c.registration);
    EXPECT_EQ(st.centre_words(), c.centre);
    EXPECT_EQ(st.problem, c.problem);
    EXPECT_EQ(st.answered, !c.setup.deaf);
    if (!c.setup.deaf) {
      EXPECT_EQ(r.modem.commands(),
                (std::vector<std::string>{"ATE0", "AT+CMEE=1", "AT+CPIN?", "AT+CREG?", "AT+CSCA?"}));
    }
    EXPECT_TRUE(r.modem.sent().empty());
  }
}

}  // namespace
