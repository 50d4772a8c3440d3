// The telnet node of the text-message runs: DOOR32.SYS naming the caller's
// connection, the caller on COM1 with no modem to call back through, and a
// simulated GSM modem the door sends the code through. The caller reads
// the code from what the GSM modem sent, as from a phone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/text_code.h"
#include "harness/harness.h"
#include "scenarios/remote_bbs.h"
#include "sim/gsm_modem.h"
#include "sim/lent_line.h"
#include "sim/script.h"

namespace telnet_bbs {

// DOOR32.SYS as a telnet BBS writes it: comm type, handle, rate, BBS, user
// record, real name, alias, level, minutes left, emulation, node.
inline std::string door32(const std::string& name = "John Q Public", int comm_type = 2,
                          const std::string& handle = "7") {
  return std::to_string(comm_type) + "\r\n" + handle + "\r\n38400\r\nExample BBS v2\r\n42\r\n" + name +
         "\r\nJohnny\r\n100\r\n60\r\n1\r\n1\r\n";
}

// COM1 on the harness's line with its caller, DOOR32.SYS in the door's folder.
inline harness::Options node(const std::string& name = "John Q Public") {
  harness::Options opt;
  opt.com = 1;
  opt.files["RINGBAK.CNF"] = remote_bbs::config();
  opt.files["DOOR32.SYS"] = door32(name);
  opt.files["WELCOME"] = "Welcome.\r\n";
  return opt;
}

// In the child: the GSM modem behind the door's [gsm] line, kept for the
// run; what it sent is recorded at the end as "sent", a line each
// ("NUMBER TEXT").
inline sim::GsmModem& gsm_modem(harness::World& w, sim::GsmSetup setup = {}) {
  auto* modem = new sim::GsmModem(w.machine, std::move(setup));
  set_gsm_line([modem](std::string*, bool*) { return std::make_unique<sim::LentLine>(*modem); }, "sim");
  w.at_end.push_back([modem] {
    std::string s;
    for (const sim::SentMessage& m : modem->sent()) s += m.number + " " + m.text + "\n";
    harness::record("sent", s);
  });
  return *modem;
}

// The six digits of the last text the modem sent; empty when none.
inline std::string code_in(const sim::GsmModem& modem) {
  if (modem.sent().empty()) return {};
  const std::string& t = modem.sent().back().text;
  const auto at = t.find("code is ");
  return at == std::string::npos ? std::string() : t.substr(at + 8, 6);
}

// The code typed back: the one sent, or one that is not.
constexpr const char kRight[] = "right";
inline std::string wrong_code(const std::string& right) {
  std::string w = right;
  w[5] = w[5] == '9' ? '0' : static_cast<char>(w[5] + 1);
  return w;
}

// The caller asks for a code at `number`, and at each code prompt types the
// next of `codes` (kRight for the code the phone got, "wrong" for another).
inline void caller_asks_for_code(harness::World& w, const sim::GsmModem& modem, const std::string& number,
                                 const std::vector<std::string>& codes) {
  sim::CallerTerminal& caller = *w.caller;
  w.script->when_caller_sees(caller, "(Y/n)").type(caller, "Y\r");
  w.script->when_caller_sees(caller, "mobile number:").type(caller, number + "\r");
  for (const std::string& c : codes) {
    w.script->when_caller_gets(caller, "code you were sent:").run([&caller, &modem, c] {
      const std::string right = code_in(modem);
      caller.type((c == kRight ? right : c == "wrong" ? wrong_code(right) : c) + "\r");
    });
  }
}

}  // namespace telnet_bbs
