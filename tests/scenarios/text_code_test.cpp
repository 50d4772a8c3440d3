// The code by text message in whole runs on the virtual clock: a telnet
// caller verified from the question on, three wrong codes, a code typed too
// late, what the caller reads for each trouble the GSM modem has, the
// carrier watched while the modem works, a modem line that verifies by text
// too, a telnet node without a GSM modem, and DOOR32.SYS's level raised.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scenarios/remote_bbs.h"
#include "scenarios/telnet_bbs.h"
#include "pc/keyboard.h"
#include "policy/record.h"

namespace {

using namespace telnet_bbs;
using remote_bbs::entry;
using remote_bbs::record_rows_at_end;
using remote_bbs::shown;
using remote_bbs::use_policy;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::string why(const harness::Transcript& t) {
  return t.failure + "\nlog:\n" + t.log_text() + "caller got:\n" + shown(t.caller_bytes);
}

TEST(TextCode, ATelnetCallerIsVerifiedFromTheQuestionOn) {
  const auto t = harness::run(node(), [](harness::World& w) {
    use_policy("");
    const sim::GsmModem& gsm = gsm_modem(w);
    caller_asks_for_code(w, gsm, "2125551234", {kRight});
    record_rows_at_end(w);
  }, entry);
  ASSERT_TRUE(t.exited) << why(t);
  EXPECT_EQ(t.status, 0);
  const auto f = t.closing();
  EXPECT_EQ(f.at("outcome"), "verified") << why(t);
  EXPECT_EQ(f.at("method"), "sms");
  EXPECT_EQ(f.at("number"), "(212)555-1234");
  EXPECT_EQ(f.at("reason"), "verified by text: John Q Public at (212)555-1234");
  // The text's own lines in the door's colours, in place of the callback's.
  const std::string& got = t.caller_bytes;
  for (const char* line : {"\x1b[0;1;36mDo you wish to be sent a code by text message? (Y/n) ",
                           "\x1b[0;1;37mEnter your mobile number: ",
                           "\x1b[0;1;36m A code has been sent to (212)555-1234\r\n",
                           "\x1b[0;1;32m\r\nEnter the code you were sent:", "Returning to Example BBS."})
    EXPECT_TRUE(has(got, line)) << line << "\n" << why(t);
  for (const char* never : {"called back", "number to call:", "password:", "Wrong code"})
    EXPECT_FALSE(has(got, never)) << never;
  // The code is typed blind; the modem behind the line never heard a command.
  EXPECT_TRUE(has(got, "sent:\x1b[0;1;37m      \x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D......\r\n"));
  EXPECT_TRUE(t.modem_commands.empty());
  // One text, to the number in international form, in the policy's words.
  const std::string sent = t.values.at("sent");
  ASSERT_EQ(count(sent, "\n"), 1u) << sent;
  EXPECT_EQ(sent.substr(0, 39), "+12125551234 Example BBS: your code is ");
  EXPECT_EQ(sent.substr(39, 6).find_first_not_of("0123456789"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(45), ". It is valid for 10 minutes.\n");
  EXPECT_EQ(t.values.at("rows"), "John Q Public +12125551234 verified 0\n");
  // The start line names the real name and the alias beside it.
  ASSERT_FALSE(t.log.empty());
  EXPECT_TRUE(has(t.log[0], "start caller=\"John Q Public\" alias=Johnny port=COM1 line=sim rate=38400 access=0"))
      << t.log[0];
}

// Three wrong codes end the run as a failed re-check does, but nobody was
// called, so the line is not dropped; a code typed after ten minutes is no
// code.
TEST(TextCode, WrongCodesAndACodeTooLate) {
  struct Case {
    const char* what;
    std::vector<std::string> codes;
    pc::Nanos pause;  // before each code is typed
    const char* outcome;
    const char* reason;
    std::vector<const char*> caller_reads;
  } cases[] = {
      {"three wrong codes", {"wrong", "wrong", "wrong"}, 0, "code-failed",
       "the code sent to (212)555-1234 was not typed back by John Q Public in 3 tries",
       {"\r\n Wrong code! \x07", " Only 2 tries left.\r\n\r\n\x07", " Only 1 try left.\r\n\r\n\x07",
        "\r\n Sorry, you have failed to enter the code you were sent.\r\n\x07"}},
      {"right at the third try", {"wrong", "123", kRight}, 0, "verified", "verified by text: John Q Public at (212)555-1234",
       {" Only 2 tries left.", " Only 1 try left."}},
      {"the right code after ten minutes", {"wrong", "wrong", kRight}, 215 * pc::kSecond, "code-failed",
       "the code sent to (212)555-1234 for John Q Public expired after 10 minutes", {"\r\n That code has expired.\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = harness::run(node(), [&c](harness::World& w) {
      use_policy("");
      const sim::GsmModem& gsm = gsm_modem(w);
      sim::CallerTerminal& caller = *w.caller;
      w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
      w.script->when_caller_sees(caller, "mobile number:").type(caller, "2125551234\r");
      for (const std::string& code : c.codes)
        w.script->when_caller_gets(caller, "code you were sent:").after(c.pause).run([&caller, &gsm, code] {
          const std::string right = code_in(gsm);
          caller.type((code == kRight ? right : code == "wrong" ? wrong_code(right) : code) + "\r");
        });
      record_rows_at_end(w);
      w.at_end.push_back([&w] {
        int drops = 0;
        for (const auto& d : w.modem->dtr_log()) drops += !d.on;
        harness::record("dtr_drops", drops);
      });
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, 0);
    const auto f = t.closing();
    EXPECT_EQ(f.at("outcome"), c.outcome) << why(t);
    EXPECT_EQ(f.at("reason"), c.reason);
    EXPECT_EQ(f.at("method"), "sms");
    for (const char* line : c.caller_reads) EXPECT_TRUE(has(t.caller_bytes, line)) << line << "\n" << why(t);
    EXPECT_EQ(t.values.at("rows"), std::string("John Q Public +12125551234 ") + c.outcome + " 0\n");
    // The line stays up: the caller goes back to the BBS, still connected.
    EXPECT_EQ(t.value("dtr_drops"), 0);
    EXPECT_TRUE(has(t.caller_bytes, "Returning to Example BBS."));
  }
}

// What the caller reads when the code cannot go, and what the run log and
// the record keep: the sysop's matters warned of, the caller's number asked
// again when it is the number the network refused.
TEST(TextCode, WhatTheCallerReadsWhenTheCodeCannotGo) {
  using Gsm = sim::GsmSetup;
  struct Case {
    const char* what;
    Gsm setup;
    const char* caller_reads;
    const char* outcome;
    const char* logged;  // in the closing reason
  };
  const auto with = [](auto change) {
    Gsm g;
    change(g);
    return g;
  };
  const Case cases[] = {
      {"the SIM wants its PIN", with([](Gsm& g) { g.sim = Gsm::Sim::wants_pin; }),
       "\r\n Codes cannot be sent from this BBS just now.\r\n", "send-failed",
       "+CMS ERROR: 311 (SIM PIN required) to AT+CMGS=\"+12125551234\""},
      {"no SIM", with([](Gsm& g) { g.sim = Gsm::Sim::absent; }), "\r\n Codes cannot be sent from this BBS just now.",
       "send-failed", "+CMS ERROR: 310 (SIM not inserted)"},
      {"no network", with([](Gsm& g) { g.network = Gsm::Network::searching; }),
       "\r\n Codes cannot be sent from this BBS just now.", "send-failed", "+CMS ERROR: 331 (no network service)"},
      {"no SMS centre", with([](Gsm& g) { g.centre.clear(); }), "\r\n Codes cannot be sent from this BBS just now.",
       "send-failed", "+CMS ERROR: 330 (SMS centre address unknown)"},
      {"a network that never answers", with([](Gsm& g) { g.network = Gsm::Network::silent; }),
       "\r\n The code could not be sent just now. Please try again later.\r\n", "send-failed",
       "+CMS ERROR: 332 (network timeout)"},
      {"the SMS centre busy", with([](Gsm& g) { g.fails_with = 192; }),
       "\r\n The code could not be sent just now. Please try again later.", "send-failed",
       "+CMS ERROR: 192 (SMS centre busy)"},
      {"a modem that says nothing", with([](Gsm& g) { g.deaf = true; }),
       "\r\n Codes cannot be sent from this BBS just now.", "send-failed", "no answer from the modem to ATE0"},
      {"no prompt for the text", with([](Gsm& g) { g.gives_prompt = false; }),
       "\r\n Codes cannot be sent from this BBS just now.", "send-failed",
       "no prompt for the text after AT+CMGS=\"+12125551234\": abandoned"},
      {"a number the network does not know, three times", with([](Gsm& g) { g.fails_with = 1; }),
       "\r\n That number cannot take a text message.\r\n", "send-failed",
       "no code could be sent to the numbers John Q Public gave, the last (212)555-1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = harness::run(node(), [&c](harness::World& w) {
      use_policy("[calls]\nper_caller = none\nper_number = none\n");
      gsm_modem(w, c.setup);
      sim::CallerTerminal& caller = *w.caller;
      w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
      for (int i = 0; i < 3; ++i) w.script->when_caller_gets(caller, "mobile number:").type(caller, "2125551234\r");
      record_rows_at_end(w);
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, 0);
    const auto f = t.closing();
    EXPECT_EQ(f.at("outcome"), c.outcome) << why(t);
    EXPECT_TRUE(has(f.at("reason"), c.logged)) << f.at("reason");
    EXPECT_TRUE(has(t.caller_bytes, c.caller_reads)) << why(t);
    EXPECT_FALSE(has(t.caller_bytes, "code you were sent:"));
    // Every try is a row of its own, finished as the send went.
    const std::size_t tries = count(t.caller_bytes, "mobile number:");
    EXPECT_EQ(tries, std::string(c.what).find("three times") != std::string::npos ? 3u : 1u);
    std::string rows;
    for (std::size_t i = 0; i < tries; ++i) rows += "John Q Public +12125551234 send-failed 0\n";
    EXPECT_EQ(t.values.at("rows"), rows);
  }
}

// While the door waits on the GSM modem it keeps watching the caller: a
// hang-up ends the run at once, and a modem another node holds is waited
// for a bounded time, on the machine's clock.
TEST(TextCode, TheDoorsDutiesGoOnWhileTheModemWorks) {
  {
    SCOPED_TRACE("the caller hangs up while the text goes out");
    sim::GsmSetup slow;
    slow.timing.submit = 50 * pc::kSecond;
    const auto t = harness::run(node(), [&slow](harness::World& w) {
      use_policy("");
      gsm_modem(w, slow);
      sim::CallerTerminal& caller = *w.caller;
      w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
      w.script->when_caller_sees(caller, "mobile number:").type(caller, "2125551234\r");
      w.script->when_caller_sees(caller, "please wait").after(5 * pc::kSecond).hang_up(caller);
      record_rows_at_end(w);
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, 157);
    EXPECT_EQ(t.closing().at("outcome"), "lost-carrier") << why(t);
    EXPECT_EQ(t.values.at("rows"), "John Q Public +12125551234 lost-carrier 0\n");
    // Long before the network's word would have come.
    EXPECT_LT(t.virtual_end, 50 * pc::kSecond);
  }
  {
    SCOPED_TRACE("another node holds the GSM modem all along");
    const auto t = harness::run(node(), [](harness::World& w) {
      use_policy("");
      auto* tries = new int(0);
      set_gsm_line([tries](std::string* error, bool* in_use) -> std::unique_ptr<pc::SerialLine> {
        ++*tries;
        *error = "/dev/ttyUSB2 is in use by process 4321";
        *in_use = true;
        return nullptr;
      }, "/dev/ttyUSB2");
      sim::CallerTerminal& caller = *w.caller;
      w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
      w.script->when_caller_sees(caller, "mobile number:").type(caller, "2125551234\r");
      w.script->when_caller_sees(caller, "please wait").run([&w] { harness::record("asked", w.machine.now()); });
      w.script->when_caller_sees(caller, "service is busy").run([&w] { harness::record("told", w.machine.now()); });
      w.at_end.push_back([tries] { harness::record("tries", *tries); });
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.closing().at("outcome"), "send-failed") << why(t);
    EXPECT_TRUE(has(t.caller_bytes, "\r\n The text message service is busy. Please try again later.\r\n"));
    const std::string reason = t.closing().at("reason");
    EXPECT_TRUE(has(reason, "the GSM modem /dev/ttyUSB2 cannot be used: /dev/ttyUSB2 is in use by process 4321; waited "))
        << reason;
    // Tried every half second for the bounded wait, and not a moment past it,
    // the door's duties taking their share of the time on the way.
    const long long waited = t.value("told") - t.value("asked");
    EXPECT_LE(waited, 90 * pc::kSecond);
    EXPECT_GE(waited, 85 * pc::kSecond);
    EXPECT_GE(t.value("tries"), 170);
    EXPECT_LE(t.value("tries"), 181);
  }
}

// On a modem line the callback stays, unless the policy sends codes there
// too: then the code, and the door password as after a callback; a telnet
// node with no GSM modem cannot verify anybody.
TEST(TextCode, WhichWayOnWhichLine) {
  {
    SCOPED_TRACE("a modem line, codes by text");
    harness::Options opt = remote_bbs::remote();
    opt.collect = {"DOOR.SYS"};
    const auto t = harness::run(opt, [](harness::World& w) {
      use_policy("[gsm]\nmodem_lines = text\n", 200);
      const sim::GsmModem& gsm = gsm_modem(w);
      caller_asks_for_code(w, gsm, "2125551234", {kRight});
      w.script->when_caller_gets(*w.caller, "password:").type(*w.caller, "CALLBACK\r");
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.closing().at("outcome"), "verified") << why(t);
    EXPECT_EQ(t.closing().at("method"), "sms");
    EXPECT_EQ(t.closing().at("reason"), "verified by text: JOHN Q PUBLIC at (212)555-1234");
    EXPECT_TRUE(has(t.caller_bytes, "Please enter password:"));
    EXPECT_TRUE(t.modem_commands.empty()) << "nothing dialed";
    EXPECT_TRUE(has(t.log_text(), "security level raised from 100 to 200"));
  }
  {
    SCOPED_TRACE("a modem line, the callback as ever");
    const auto t = harness::run(remote_bbs::remote(), [](harness::World& w) {
      use_policy("");
      gsm_modem(w);
      remote_bbs::caller_asks(w);
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.closing().at("outcome"), "verified") << why(t);
    EXPECT_EQ(t.closing().at("method"), "callback");
    EXPECT_TRUE(has(t.caller_bytes, "Do you wish to be called back? (Y/n) "));
    EXPECT_EQ(t.values.at("sent"), "");
  }
  {
    SCOPED_TRACE("a telnet node without a GSM modem");
    const auto t = harness::run(node(), [](harness::World&) { use_policy(""); }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.status, 0);
    const auto f = t.closing();
    EXPECT_EQ(f.at("outcome"), "cannot-verify") << why(t);
    EXPECT_EQ(f.count("method"), 0u);
    EXPECT_TRUE(has(t.caller_bytes, "\x1b[0;1;36m\r\n Your number cannot be verified on this connection.\r\n"));
    EXPECT_TRUE(has(t.caller_bytes, "Returning to Example BBS."));
    EXPECT_FALSE(has(t.caller_bytes, "(Y/n)"));
  }
  {
    SCOPED_TRACE("local mode from DOOR32.SYS: the sysop tries the GSM modem at the console");
    harness::Options opt = node();
    opt.com = 0;
    opt.files["DOOR32.SYS"] = door32("John Q Public", 0, "0");
    const auto t = harness::run(opt, [](harness::World& w) {
      use_policy("");
      const sim::GsmModem& gsm = gsm_modem(w);
      w.script->when_local_shows("(Y/n)").press_text("Y\r");
      w.script->when_local_shows("mobile number:").press_text("2125551234\r");
      w.script->when_local_shows("code you were sent:").run([&w, &gsm] {
        for (const char ch : code_in(gsm) + "\r") w.machine.keyboard().push(sim::key_for(ch));
      });
      record_rows_at_end(w);
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.closing().at("outcome"), "verified") << why(t);
    EXPECT_EQ(t.closing().at("reason"), "verified by text: John Q Public at (212)555-1234 (local mode)");
    EXPECT_TRUE(has(t.log_text(), "number allowed: +12125551234: fixed-line-or-mobile in US (local mode: not recorded)"))
        << t.log_text();
    EXPECT_TRUE(has(t.values.at("sent"), "+12125551234 Example BBS: your code is "));
    EXPECT_EQ(t.values.at("rows"), "no record: there is no callback record at RINGBAK.DB yet");
  }
  {
    SCOPED_TRACE("DOOR32.SYS's level raised after a verified code");
    harness::Options opt = node();
    opt.collect = {"DOOR32.SYS"};
    const auto t = harness::run(opt, [](harness::World& w) {
      use_policy("", 250);
      const sim::GsmModem& gsm = gsm_modem(w);
      caller_asks_for_code(w, gsm, "2125551234", {kRight});
    }, entry);
    ASSERT_TRUE(t.exited) << why(t);
    EXPECT_EQ(t.closing().at("outcome"), "verified") << why(t);
    std::string want = door32();
    want.replace(want.find("\r\n100\r\n") + 2, 3, "250");
    EXPECT_EQ(t.files.at("DOOR32.SYS"), want);
  }
}

// One record for callbacks and texts alike: a number verified one way is
// another caller's for the other way too, and the limits count both.
class SharedRecord {
 public:
  SharedRecord() {
    char tmpl[] = "/tmp/ringbak-shared-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
    ::chmod(path_.c_str(), 0777);
  }
  ~SharedRecord() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string policy(const std::string& more = "") const { return more + "[record]\npath = " + path_ + "/RINGBAK.DB\n"; }
  std::string db() const { return path_ + "/RINGBAK.DB"; }

 private:
  std::string path_;
};

// The record's rows at the end, oldest first: "CALLER NUMBER METHOD OUTCOME".
void rows_with_method_at_end(harness::World& w, const std::string& db) {
  w.at_end.push_back([db] {
    policy::Record r = policy::Record::open(db, policy::Record::Mode::read_only, nullptr);
    std::vector<policy::CallRow> rows;
    policy::list_calls(r, {}, &rows);
    std::string s;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      s += it->caller + " " + it->number + " " + it->method + " " + it->outcome + "\n";
    harness::record("rows", s);
  });
}

harness::Options modem_node(const std::string& name) {
  harness::Options opt = remote_bbs::remote();
  std::string& drop = opt.files["DOOR.SYS"];
  drop.replace(drop.find("JOHN Q PUBLIC"), 13, name);
  return opt;
}

TEST(TextCode, TheRecordIsSharedWithCallbacks) {
  struct Run {
    bool text;             // by text on the telnet node, else called back on the modem node
    std::string name;
    std::vector<std::string> numbers;  // typed in turn; the last one is taken
  };
  struct Case {
    const char* what;
    const char* more_policy;
    std::vector<Run> runs;
    const char* refused_reads;  // what the last run's caller read of the first number
    const char* refused_log;
    const char* rows;
  } cases[] = {
      {"verified by callback, then asked for by text", "",
       {{false, "JOHN Q PUBLIC", {"2125551234"}}, {true, "MARY JONES", {"2125551234", "2125550142"}}},
       "\r\n That number is in use by another account.\r\n", "(shared): +12125551234: verified for JOHN Q PUBLIC",
       "JOHN Q PUBLIC +12125551234 callback verified\n"
       "MARY JONES +12125550142 sms verified\n"},
      {"verified by text, then asked for by callback", "",
       {{true, "JOHN Q PUBLIC", {"2125551234"}}, {false, "MARY JONES", {"2125551234", "2125550142"}}},
       "\r\n That number is in use by another account.\r\n",
       "(shared): +12125551234: verified by text for JOHN Q PUBLIC",
       "JOHN Q PUBLIC +12125551234 sms verified\n"
       "MARY JONES +12125550142 callback verified\n"},
      {"a number's limit counts both", "[calls]\nshared_numbers = yes\nper_number = 2\nper_caller = none\n",
       {{false, "JOHN Q PUBLIC", {"2125551234"}}, {true, "MARY JONES", {"2125551234"}},
        {true, "ANN LEE", {"2125551234", "2125550142"}}},
       "\r\n That number has been used too often today.\r\n",
       "(number-limit): +12125551234: called back 1 time and sent 1 code in 24 hours (limit 2)",
       "JOHN Q PUBLIC +12125551234 callback verified\n"
       "MARY JONES +12125551234 sms verified\n"
       "ANN LEE +12125550142 sms verified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedRecord shared;
    const std::string ini = shared.policy(c.more_policy);
    harness::Transcript last;
    for (const Run& r : c.runs) {
      const bool is_last = &r == &c.runs.back();
      last = harness::run(r.text ? node(r.name) : modem_node(r.name), [&](harness::World& w) {
        use_policy(ini);
        const sim::GsmModem& gsm = gsm_modem(w);
        sim::CallerTerminal& caller = *w.caller;
        w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
        const char* prompt = r.text ? "mobile number:" : "number to call:";
        for (const std::string& n : r.numbers) w.script->when_caller_gets(caller, prompt).type(caller, n + "\r");
        if (r.text) {
          w.script->when_caller_gets(caller, "code you were sent:").run([&caller, &gsm] {
            caller.type(code_in(gsm) + "\r");
          });
        } else {
          w.modem->add_callee(r.numbers.back().substr(3), sim::Callee::answers(caller, 2));
          w.script->when_caller_sees(caller, "To Continue").type(caller, " ");
          w.script->when_caller_gets(caller, "password:").type(caller, "CALLBACK\r");
        }
        if (is_last) rows_with_method_at_end(w, shared.db());
      }, entry);
      ASSERT_TRUE(last.exited) << why(last);
      ASSERT_EQ(last.closing().at("outcome"), "verified") << why(last);
      EXPECT_EQ(last.closing().at("method"), r.text ? "sms" : "callback");
    }
    EXPECT_TRUE(has(last.caller_bytes, c.refused_reads)) << why(last);
    EXPECT_TRUE(has(last.log_text(), c.refused_log)) << last.log_text();
    EXPECT_EQ(last.values.at("rows"), c.rows);
  }
}

}  // namespace
