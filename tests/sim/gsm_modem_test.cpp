// The simulated GSM modem at the AT level, as a sender's commands meet it.
#include "sim/gsm_modem.h"

#include <gtest/gtest.h>

#include <string>

#include "rig.h"

namespace {

using simtest::FakePort;
using simtest::kMillisecond;
using simtest::kSecond;
using simtest::run_for;
using simtest::run_until;
using Gsm = sim::GsmSetup;

struct GsmRig {
  explicit GsmRig(Gsm setup = {}) : port(m), modem(m, std::move(setup)) {
    modem.attach(&port);
    modem.configure({115200, 8, 'N', 1, false});
  }
  void send(const std::string& s) {
    for (const char c : s)
      while (!modem.try_send(static_cast<std::uint8_t>(c))) run_until(m, modem.tx_ready_at());
    while (!modem.tx_empty()) run_until(m, modem.tx_ready_at());
  }
  // What came back within `settle` of sending `bytes`.
  std::string says(const std::string& bytes, pc::Nanos settle = 200 * kMillisecond) {
    const std::size_t mark = port.rx.size();
    send(bytes);
    run_for(m, settle);
    return port.rx.substr(mark);
  }

  sim::VirtualClock clk;
  pc::Machine m{clk};
  FakePort port;
  sim::GsmModem modem;
};

TEST(GsmModem, CommandsAndTheirAnswers) {
  Gsm s;
  s.echo = false;
  GsmRig r(s);
  struct Step {
    const char* line;
    const char* answer;
  } steps[] = {
      {"AT", "\r\nOK\r\n"},
      {"ATI", "\r\nSimulated GSM modem\r\n\r\nOK\r\n"},
      {"AT+CMGF?", "\r\n+CMGF: 0\r\n\r\nOK\r\n"},  // PDU mode at power-up
      {"AT+CMGS=\"+12175550123\"", "\r\n+CMS ERROR: 304\r\n"},
      {"AT+CMGF=1", "\r\nOK\r\n"},
      {"AT+CMGF=2", "\r\nERROR\r\n"},
      {"AT+CSCS=\"GSM\"", "\r\nOK\r\n"},
      {"AT+CSCS=\"EBCDIC\"", "\r\nERROR\r\n"},
      {"AT+CSCS?", "\r\n+CSCS: \"GSM\"\r\n\r\nOK\r\n"},
      {"AT+CMGS=12", "\r\n+CMS ERROR: 305\r\n"},
      {"AT+CMGS=\"12a\"", "\r\n+CMS ERROR: 305\r\n"},
      {"AT+CSCA?", "\r\n+CSCA: \"+12125550100\",145\r\n\r\nOK\r\n"},
      {"AT+CSCA=\"+447958879879\"", "\r\nOK\r\n"},
      {"AT+CSCA?", "\r\n+CSCA: \"+447958879879\",145\r\n\r\nOK\r\n"},
      {"AT+CREG?", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
      {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
      {"AT+CPIN=\"1234\"", "\r\n+CME ERROR: 3\r\n"},
      {"ATE0V1;+CMEE=1", "\r\nOK\r\n"},
      {"AT+FOO", "\r\nERROR\r\n"},
      {"ATX9", "\r\nERROR\r\n"},
      {"hello", ""},
      {"ATE1", "\r\nOK\r\n"},
      {"AT", "AT\r\r\nOK\r\n"},
      {"ATZ", "ATZ\r\r\nOK\r\n"},  // echo back to its power-up state: off
      {"AT", "\r\nOK\r\n"},
  };
  for (const Step& st : steps) EXPECT_EQ(r.says(std::string(st.line) + "\r"), st.answer) << st.line;
}

TEST(GsmModem, EchoAsModemsComeAndATextTakenToCtrlZ) {
  GsmRig r;
  EXPECT_EQ(r.says("AT\r"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(r.says("ATE0\r"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(r.says("AT+CMGF=1\r"), "\r\nOK\r\n");
  EXPECT_EQ(r.says("AT+CMGS=\"+12175550123\"\r"), "\r\n> ");
  EXPECT_TRUE(r.modem.taking_text());
  // A CR is a line of the message, and the prompt again.
  EXPECT_EQ(r.says("line one\r"), "\r\n> ");
  const std::size_t mark = r.port.rx.size();
  r.send("line two\x1a");
  const pc::Nanos submitted = r.m.now();
  run_for(r.m, 3 * kSecond + 10 * kMillisecond);
  EXPECT_EQ(r.port.rx.substr(mark), "\r\n+CMGS: 0\r\n\r\nOK\r\n");
  ASSERT_EQ(r.modem.sent().size(), 1u);
  EXPECT_EQ(r.modem.sent()[0].text, "line one\nline two");
  EXPECT_EQ(r.modem.sent()[0].number, "+12175550123");
  // The network's word came as long after the text as the modem was set for.
  EXPECT_EQ(r.modem.sent()[0].t - submitted, Gsm{}.timing.submit);
}

TEST(GsmModem, TheSimWantsItsPin) {
  Gsm s;
  s.echo = false;
  s.sim = Gsm::Sim::wants_pin;
  GsmRig r(s);
  EXPECT_EQ(r.says("AT+CMGF=1\r"), "\r\nOK\r\n");
  EXPECT_EQ(r.says("AT+CPIN?\r"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  EXPECT_EQ(r.says("AT+CREG?\r"), "\r\n+CREG: 0,0\r\n\r\nOK\r\n");
  EXPECT_EQ(r.says("AT+CMGS=\"+12175550123\"\r"), "\r\n+CMS ERROR: 311\r\n");
  EXPECT_FALSE(r.modem.taking_text());
  EXPECT_EQ(r.says("AT+CPIN=\"0000\"\r"), "\r\n+CME ERROR: 16\r\n");
  EXPECT_EQ(r.says("AT+CPIN=\"1234\"\r"), "\r\nOK\r\n");
  EXPECT_EQ(r.says("AT+CPIN?\r"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
  EXPECT_EQ(r.says("AT+CMGS=\"+12175550123\"\r"), "\r\n> ");
}

TEST(GsmModem, SubmittedTextsAndWhatBecomesOfThem) {
  struct Case {
    const char* label;
    Gsm setup;
    std::string text;
    pc::Nanos after;  // when the answer comes, from Ctrl-Z
    const char* answer;
  };
  const auto with = [](auto change) {
    Gsm s;
    s.echo = false;
    change(s);
    return s;
  };
  const sim::GsmTiming timing;
  const Case cases[] = {
      {"sent", with([](Gsm&) {}), "hi", timing.submit, "\r\n+CMGS: 7\r\n\r\nOK\r\n"},
      {"no SMS centre", with([](Gsm& s) { s.centre.clear(); }), "hi", timing.reply, "\r\n+CMS ERROR: 330\r\n"},
      {"no network", with([](Gsm& s) { s.network = Gsm::Network::none; }), "hi", timing.reply,
       "\r\n+CMS ERROR: 331\r\n"},
      {"a silent network", with([](Gsm& s) { s.network = Gsm::Network::silent; }), "hi", timing.network_timeout,
       "\r\n+CMS ERROR: 332\r\n"},
      {"a text too long", with([](Gsm&) {}), std::string(161, 'x'), timing.reply, "\r\n+CMS ERROR: 305\r\n"},
      {"a text of 160", with([](Gsm&) {}), std::string(160, 'x'), timing.submit, "\r\n+CMGS: 7\r\n\r\nOK\r\n"},
      {"refused by the network", with([](Gsm& s) { s.fails_with = 42; }), "hi", timing.submit,
       "\r\n+CMS ERROR: 42\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Gsm setup = c.setup;
    setup.first_reference = 7;
    GsmRig r(setup);
    r.says("AT+CMGF=1\r");
    ASSERT_EQ(r.says("AT+CMGS=\"+447700900123\"\r"), "\r\n> ");
    r.send(c.text + "\x1a");
    const std::size_t mark = r.port.rx.size();
    run_for(r.m, c.after - pc::kMillisecond);
    EXPECT_EQ(r.port.rx.substr(mark), "") << "answered early";
    run_for(r.m, 10 * kMillisecond + static_cast<pc::Nanos>(std::string(c.answer).size()) * 100 * pc::kMicrosecond);
    EXPECT_EQ(r.port.rx.substr(mark), c.answer);
    EXPECT_EQ(r.modem.sent().size(), std::string(c.answer).find("+CMGS") != std::string::npos ? 1u : 0u);
    EXPECT_FALSE(r.modem.taking_text());
  }
}

TEST(GsmModem, EscAbandonsTheText) {
  Gsm s;
  s.echo = false;
  GsmRig r(s);
  r.says("AT+CMGF=1\r");
  ASSERT_EQ(r.says("AT+CMGS=\"+447700900123\"\r"), "\r\n> ");
  EXPECT_EQ(r.says("never\x1b"), "\r\nOK\r\n");
  EXPECT_EQ(r.modem.abandoned(), 1);
  EXPECT_TRUE(r.modem.sent().empty());
  EXPECT_EQ(r.says("AT\r"), "\r\nOK\r\n");
}

TEST(GsmModem, SaysWhatItSaysOnItsOwn) {
  Gsm s;
  s.echo = false;
  s.unsolicited = {{2 * kSecond, "+CMTI: \"SM\",3"}, {1 * kSecond, "RING"}};
  GsmRig r(s);
  run_for(r.m, 3 * kSecond);
  EXPECT_EQ(r.port.rx, "\r\nRING\r\n\r\n+CMTI: \"SM\",3\r\n");
}

}  // namespace
