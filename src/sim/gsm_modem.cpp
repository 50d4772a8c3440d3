#include "sim/gsm_modem.h"

#include <algorithm>
#include <cctype>

namespace sim {
namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::size_t kLineMax = 512;
// What a modem keeps of a text before Ctrl-Z; one message holds 160.
constexpr std::size_t kTextMax = 1024;
constexpr std::size_t kMessageMax = 160;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What is between the first two double quotes, or false.
bool quoted(const std::string& s, std::string& out) {
  const auto a = s.find('"');
  const auto b = a == std::string::npos ? a : s.find('"', a + 1);
  if (b == std::string::npos) return false;
  out = s.substr(a + 1, b - a - 1);
  return true;
}

int registration(GsmSetup::Network n) {
  switch (n) {
    case GsmSetup::Network::home: return 1;
    case GsmSetup::Network::roaming: return 5;
    case GsmSetup::Network::searching: return 2;
    case GsmSetup::Network::none: return 0;
    case GsmSetup::Network::denied: return 3;
    case GsmSetup::Network::silent: return 1;
  }
  return 0;
}

}  // namespace

GsmModem::GsmModem(pc::Machine& m, GsmSetup setup)
    : m_(m),
      s_(std::move(setup)),
      dte_(m, *this, port_),
      echo_(s_.echo),
      next_reference_(s_.first_reference & 0xFF),
      out_timer_(m, [this] { out_due(); }),
      submit_timer_(m, [this] { submitted(); }),
      unsolicited_timer_(m, [this] { unsolicited_due(); }) {
  std::stable_sort(s_.unsolicited.begin(), s_.unsolicited.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!s_.unsolicited.empty()) unsolicited_timer_.arm(s_.unsolicited.front().first);
}

GsmModem::~GsmModem() = default;

void GsmModem::say(const std::string& text, pc::Nanos after) {
  // In the order said, whatever each one's delay.
  pc::Nanos due = m_.now() + after;
  if (!out_.empty()) due = std::max(due, out_.back().first);
  out_.emplace_back(due, text);
  if (!out_timer_.armed()) out_timer_.arm(out_.front().first);
}

void GsmModem::out_due() {
  const pc::Nanos now = m_.now();
  while (!out_.empty() && out_.front().first <= now) {
    dte_.send(out_.front().second);
    out_.pop_front();
  }
  if (!out_.empty()) out_timer_.arm(out_.front().first);
}

void GsmModem::unsolicited_due() {
  const pc::Nanos now = m_.now();
  while (next_unsolicited_ < s_.unsolicited.size() && s_.unsolicited[next_unsolicited_].first <= now)
    say("\r\n" + s_.unsolicited[next_unsolicited_++].second + "\r\n", 0);
  if (next_unsolicited_ < s_.unsolicited.size()) unsolicited_timer_.arm(s_.unsolicited[next_unsolicited_].first);
}

void GsmModem::cms(int code) {
  failed_ = true;
  say("\r\n+CMS ERROR: " + std::to_string(code) + "\r\n", s_.timing.reply);
}

void GsmModem::cme(int code) {
  failed_ = true;
  say("\r\n+CME ERROR: " + std::to_string(code) + "\r\n", s_.timing.reply);
}

void GsmModem::dte_byte(std::uint8_t b) {
  if (s_.deaf) return;
  switch (mode_) {
    case Mode::command: command_byte(b); break;
    case Mode::text: text_byte(b); break;
    case Mode::submitting: break;  // busy with the network
  }
}

void GsmModem::command_byte(std::uint8_t b) {
  if (echo_) dte_.send(std::string(1, static_cast<char>(b)));
  if (b == '\r') {
    const std::string line = line_;
    line_.clear();
    execute(line);
  } else if (b == 8 || b == 127) {
    if (!line_.empty()) line_.pop_back();
  } else if (b >= 0x20 && b < 0x7F && line_.size() < kLineMax) {
    line_.push_back(static_cast<char>(b));
  }
}

void GsmModem::text_byte(std::uint8_t b) {
  if (b == kEsc) {
    ++abandoned_;
    text_.clear();
    mode_ = Mode::command;
    result("OK");
    return;
  }
  if (b == kCtrlZ) {
    submit();
    return;
  }
  if (echo_) dte_.send(std::string(1, static_cast<char>(b)));
  if (b == '\r') {
    // A line of its own: the prompt again for the next.
    if (text_.size() < kTextMax) text_.push_back('\n');
    if (s_.gives_prompt) say("\r\n> ", 0);
    return;
  }
  if (text_.size() < kTextMax) text_.push_back(static_cast<char>(b));
}

void GsmModem::execute(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && line.front() == ' ') line.erase(line.begin());
  if (line.empty()) return;
  commands_.push_back(line);
  // What does not start with AT is no command; a modem says nothing to it.
  if (line.size() < 2 || upper(line.substr(0, 2)) != "AT") return;
  failed_ = false;
  std::string info;
  const std::string rest = line.substr(2);
  std::size_t i = 0;
  while (i < rest.size()) {
    std::string cmd;
    if (rest[i] == ';') {
      ++i;
      continue;
    }
    if (rest[i] == '+') {
      const std::size_t end = rest.find(';', i);
      cmd = rest.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? rest.size() : end + 1;
    } else {
      std::size_t j = i + 1;
      if (rest[i] == '&' && j < rest.size()) ++j;
      while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) ++j;
      cmd = rest.substr(i, j - i);
      i = j;
    }
    if (!run(cmd, info)) {
      if (!failed_) result("ERROR");
      return;
    }
    if (mode_ != Mode::command) return;  // AT+CMGS: the text comes now, the answer after it
  }
  say(info + "\r\nOK\r\n", s_.timing.reply);
}

bool GsmModem::run(const std::string& cmd, std::string& info) {
  if (cmd[0] == '+') return extended(cmd, info);
  const std::string c = upper(cmd);
  const char letter = c[0];
  const int v = c.size() > 1 && std::isdigit(static_cast<unsigned char>(c.back())) ? c.back() - '0' : 0;
  if (letter == 'E') {
    echo_ = v == 1;
    return true;
  }
  if (letter == 'V' || letter == 'Q') return v <= 1;
  if (c == "Z" || c == "&F") {
    echo_ = s_.echo;
    text_mode_ = false;
    charset_ = "IRA";
    return true;
  }
  if (letter == 'I') {
    info += "\r\nSimulated GSM modem\r\n";
    return true;
  }
  return false;
}

bool GsmModem::extended(const std::string& cmd, std::string& info) {
  const std::size_t op = cmd.find_first_of("=?");
  const std::string name = upper(cmd.substr(0, op));
  const std::string arg = op == std::string::npos ? "" : cmd.substr(op);
  const bool query = arg == "?";
  const auto line = [&info](const std::string& s) { info += "\r\n" + s + "\r\n"; };

  if (name == "+CMGF") {
    if (query) {
      line(std::string("+CMGF: ") + (text_mode_ ? "1" : "0"));
      return true;
    }
    if (arg == "=?") {
      line("+CMGF: (0,1)");
      return true;
    }
    if (arg != "=0" && arg != "=1") return false;
    text_mode_ = arg == "=1";
    return true;
  }
  if (name == "+CSCS") {
    if (query) {
      line("+CSCS: \"" + charset_ + "\"");
      return true;
    }
    std::string set;
    if (arg.empty() || arg[0] != '=' || !quoted(arg, set)) return false;
    set = upper(set);
    if (set != "GSM" && set != "IRA" && set != "UCS2") return false;
    charset_ = set;
    return true;
  }
  if (name == "+CMGS") return cmgs(arg);
  if (name == "+CPIN") {
    if (query) {
      switch (s_.sim) {
        case GsmSetup::Sim::absent: cme(10); return false;
        case GsmSetup::Sim::wants_pin: line("+CPIN: SIM PIN"); return true;
        case GsmSetup::Sim::wants_puk: line("+CPIN: SIM PUK"); return true;
        case GsmSetup::Sim::ready: line("+CPIN: READY"); return true;
      }
    }
    std::string pin;
    if (arg.empty() || arg[0] != '=' || !quoted(arg, pin)) return false;
    switch (s_.sim) {
      case GsmSetup::Sim::absent: cme(10); return false;
      case GsmSetup::Sim::wants_puk: cme(12); return false;
      case GsmSetup::Sim::ready: cme(3); return false;
      case GsmSetup::Sim::wants_pin:
        if (pin != s_.pin) {
          cme(16);
          return false;
        }
        s_.sim = GsmSetup::Sim::ready;
        return true;
    }
    return false;
  }
  if (name == "+CREG") {
    if (query) {
      const int stat = s_.sim == GsmSetup::Sim::ready ? registration(s_.network) : 0;
      line("+CREG: 0," + std::to_string(stat));
      return true;
    }
    return arg.size() == 2 && arg[0] == '=' && arg[1] >= '0' && arg[1] <= '2';
  }
  if (name == "+CSCA") {
    if (s_.sim == GsmSetup::Sim::absent) {
      cms(310);
      return false;
    }
    if (s_.sim != GsmSetup::Sim::ready) {
      cms(s_.sim == GsmSetup::Sim::wants_puk ? 316 : 311);
      return false;
    }
    if (query) {
      line(s_.centre.empty() ? "+CSCA: \"\",129" : "+CSCA: \"" + s_.centre + "\",145");
      return true;
    }
    std::string centre;
    if (arg.empty() || arg[0] != '=' || !quoted(arg, centre)) return false;
    s_.centre = centre;
    return true;
  }
  if (name == "+CMEE" || name == "+CNMI") return !arg.empty() && arg[0] == '=';
  if (name == "+CSQ") {
    line("+CSQ: 20,99");
    return true;
  }
  return false;
}

bool GsmModem::cmgs(const std::string& arg) {
  // In PDU mode the argument is a length, not an address.
  if (!text_mode_) {
    cms(304);
    return false;
  }
  const int sim_error = s_.sim == GsmSetup::Sim::absent      ? 310
                        : s_.sim == GsmSetup::Sim::wants_pin ? 311
                        : s_.sim == GsmSetup::Sim::wants_puk ? 316
                                                             : 0;
  if (sim_error) {
    cms(sim_error);
    return false;
  }
  std::string number;
  if (arg.size() < 2 || arg[0] != '=' || arg[1] != '"' || !quoted(arg, number)) {
    cms(305);
    return false;
  }
  const std::size_t from = !number.empty() && number[0] == '+' ? 1 : 0;
  if (number.size() <= from || number.size() > 21 ||
      number.find_first_not_of("0123456789", from) != std::string::npos) {
    cms(305);
    return false;
  }
  number_ = number;
  text_.clear();
  mode_ = Mode::text;
  if (s_.gives_prompt) say("\r\n> ", s_.timing.prompt);
  return true;
}

void GsmModem::submit() {
  mode_ = Mode::submitting;
  pc::Nanos after = s_.timing.submit;
  const bool registered = s_.network == GsmSetup::Network::home || s_.network == GsmSetup::Network::roaming ||
                          s_.network == GsmSetup::Network::silent;
  // What the modem knows at once is said at once; the network takes its time.
  if (text_.size() > kMessageMax || s_.centre.empty() || !registered) after = s_.timing.reply;
  else if (s_.network == GsmSetup::Network::silent) after = s_.timing.network_timeout;
  submit_timer_.arm(m_.now() + after);
}

void GsmModem::submitted() {
  mode_ = Mode::command;
  const bool registered = s_.network == GsmSetup::Network::home || s_.network == GsmSetup::Network::roaming ||
                          s_.network == GsmSetup::Network::silent;
  int error = 0;
  if (text_.size() > kMessageMax) error = 305;
  else if (s_.centre.empty()) error = 330;
  else if (!registered) error = 331;
  else if (s_.network == GsmSetup::Network::silent) error = 332;
  else if (s_.fails_with) error = s_.fails_with;
  if (error) {
    text_.clear();
    say("\r\n+CMS ERROR: " + std::to_string(error) + "\r\n", 0);
    return;
  }
  const int ref = next_reference_;
  next_reference_ = (next_reference_ + 1) & 0xFF;
  sent_.push_back({m_.now(), number_, text_, ref});
  text_.clear();
  say("\r\n+CMGS: " + std::to_string(ref) + "\r\n\r\nOK\r\n", 0);
}

}  // namespace sim
