#include "sms/sender.h"

#include <cstdlib>
#include <utility>

#include "sms/gsm_text.h"

namespace sms {
namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The number at the start of `s` (blanks skipped), or -1.
int number_in(std::string_view s) {
  const std::string t = trimmed(s);
  if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(t.c_str());
}

// What is between the first two double quotes of `s`.
std::string quoted(std::string_view s) {
  const auto a = s.find('"');
  if (a == std::string_view::npos) return {};
  const auto b = s.find('"', a + 1);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(a + 1, b - a - 1));
}

// The registration state of a +CREG: answer ("n,stat[,lac,ci]") or of its
// unsolicited form ("stat[,lac,ci]" with the location quoted).
int registration_in(std::string_view s) {
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return number_in(s);
  const auto second = s.substr(comma + 1);
  const int stat = number_in(second.substr(0, second.find(',')));
  return stat >= 0 ? stat : number_in(s.substr(0, comma));
}

// The modem's words shown safely in a line: printable ASCII, cut short.
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 60)) out += c >= 0x20 && c < 0x7F ? c : '?';
  return out;
}

}  // namespace

bool is_e164(std::string_view n) {
  if (n.size() < 2 || n.size() > 16 || n[0] != '+' || n[1] < '1' || n[1] > '9') return false;
  return n.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// --- the result in words

std::string SendResult::words() const {
  const std::string code_text = std::to_string(code);
  const auto error = [&](const char* kind, ErrorMeaning m) {
    if (code < 0) return std::string(kind) + " " + detail + " to " + command;
    return std::string(kind) + " " + code_text + " (" + m.words + ") to " + command;
  };
  switch (failure) {
    case Failure::none:
      return sent ? (reference >= 0 ? "sent, message reference " + std::to_string(reference) : "sent") : "not sent";
    case Failure::bad_number: return "not a number a message can go to: " + detail;
    case Failure::bad_text: return "the text cannot be sent: " + detail;
    case Failure::no_answer: return "no answer from the modem to " + command;
    case Failure::refused: return "the modem answered ERROR to " + command;
    case Failure::cms_error: return error("+CMS ERROR:", cms_error(code));
    case Failure::cme_error: return error("+CME ERROR:", cme_error(code));
    case Failure::no_prompt: return "no prompt for the text after " + command + ": abandoned";
    case Failure::no_report: return "no report from the modem after the text: it may have gone or not";
  }
  return "not sent";
}

Blame SendResult::blame() const {
  switch (failure) {
    case Failure::cms_error: return code >= 0 ? cms_error(code).blame : Blame::modem;
    case Failure::cme_error: return code >= 0 ? cme_error(code).blame : Blame::modem;
    case Failure::bad_number: return Blame::number;
    case Failure::bad_text: return Blame::message;
    case Failure::no_report: return Blame::later;
    default: return Blame::modem;
  }
}

std::string ModemStatus::sim_words() const {
  if (sim == "READY") return "SIM ready";
  if (sim == "SIM PIN") return "the SIM wants its PIN";
  if (sim == "SIM PUK") return "the SIM is blocked and wants its PUK";
  if (!sim.empty()) return "the SIM wants " + shown(sim);
  if (sim_error >= 0) return std::string(cme_error(sim_error).words) + " (+CME ERROR: " + std::to_string(sim_error) + ")";
  return "the SIM's state is not known";
}

std::string ModemStatus::registration_words() const {
  switch (registration) {
    case 0: return "not registered on a network, not searching";
    case 1: return "registered on its home network";
    case 2: return "not registered, searching for a network";
    case 3: return "registration denied";
    case 5: return "registered, roaming";
    default: return "registration not known";
  }
}

std::string ModemStatus::centre_words() const {
  if (!centre.empty()) return "SMS centre " + shown(centre);
  if (centre_error >= 0)
    return std::string(cms_error(centre_error).words) + " (+CMS ERROR: " + std::to_string(centre_error) + ")";
  return "no SMS centre set";
}

// --- the sender

Sender::Sender(pc::SerialLine& line, Now now, SenderTiming timing)
    : line_(line), now_(std::move(now)), t_(timing) {
  line_.attach(this);
  line_.configure({t_.bps, 8, 'N', 1, false});
  line_.set_control(pc::kLineDtr | pc::kLineRts);
}

Sender::~Sender() { line_.attach(nullptr); }

bool Sender::begin_send(std::string_view e164, std::string_view text) {
  if (busy()) return false;
  result_ = SendResult{};
  std::string why;
  if (!is_e164(e164)) {
    result_.failure = Failure::bad_number;
    result_.detail = "'" + shown(e164) + "'";
    return false;
  }
  if (!sendable(text, &why)) {
    result_.failure = Failure::bad_text;
    result_.detail = why;
    return false;
  }
  number_ = e164;
  text_ = text;
  start(true);
  return true;
}

bool Sender::begin_status() {
  if (busy()) return false;
  status_ = ModemStatus{};
  start(false);
  return true;
}

void Sender::start(bool send) {
  sending_ = send;
  result_ = SendResult{};
  out_.clear();
  out_off_ = 0;
  lines_.clear();
  cur_.clear();
  asked_ = "ESC";
  expect(Stage::settling, std::string(1, kEsc), t_.settle);
}

void Sender::expect(Stage s, std::string_view bytes, pc::Nanos wait) {
  stage_ = s;
  out_.append(bytes);
  queued_at_ = now_();
  drained_at_ = pc::kNever;
  wait_ = wait;
}

void Sender::command(Stage s, std::string_view text) {
  asked_ = text;
  expect(s, std::string(text) + "\r", t_.command);
}

pc::Nanos Sender::deadline() const {
  if (!busy()) return pc::kNever;
  if (drained_at_ == pc::kNever) {
    // Bytes still to go: when the line can take the next, at the latest
    // when a line that takes none has had its time.
    const pc::Nanos ready = line_.tx_ready_at();
    const pc::Nanos limit = queued_at_ + t_.command;
    return ready < limit ? ready : limit;
  }
  return drained_at_ + wait_;
}

void Sender::push_out(pc::Nanos now) {
  while (out_off_ < out_.size() && line_.try_send(static_cast<std::uint8_t>(out_[out_off_]))) ++out_off_;
  if (out_off_ < out_.size()) return;
  out_.clear();
  out_off_ = 0;
  if (drained_at_ == pc::kNever) drained_at_ = now;
}

void Sender::line_rx(std::uint8_t b) {
  if (b == '\r' || b == '\n') {
    if (!cur_.empty()) {
      if (lines_.size() >= kLinesKept) lines_.pop_front();
      lines_.push_back(std::move(cur_));
    }
    cur_.clear();
    return;
  }
  // A longer line is cut: no answer the sender reads is that long.
  if (cur_.size() < kLineMax) cur_.push_back(static_cast<char>(b));
}

bool Sender::step() {
  if (!busy()) return false;
  push_out(now_());
  while (busy() && !lines_.empty()) {
    const std::string line = std::move(lines_.front());
    lines_.pop_front();
    handle(line);
  }
  // The prompt comes without a line end.
  if (stage_ == Stage::recipient && !cur_.empty() && cur_[0] == '>') {
    cur_.clear();
    asked_ = "the text";
    expect(Stage::message, text_ + kCtrlZ, t_.report);
    text_.clear();
  }
  if (!busy()) return false;
  const pc::Nanos now = now_();
  push_out(now);
  if (now >= deadline()) timed_out();
  if (busy()) push_out(now_());
  return busy();
}

void Sender::handle(const std::string& raw) {
  const std::string line = trimmed(raw);
  if (stage_ == Stage::settling || stage_ == Stage::abandoning) return;
  if (line == "OK") {
    if (stage_ == Stage::recipient) return;  // no final answer before the prompt
    status_.answered = true;
    next();
    return;
  }
  const bool cms = starts_with(line, "+CMS ERROR:");
  const bool cme = starts_with(line, "+CME ERROR:");
  if (line == "ERROR" || cms || cme) {
    status_.answered = true;
    const std::string rest = line == "ERROR" ? std::string() : trimmed(std::string_view(line).substr(11));
    const int code = rest.empty() ? -1 : number_in(rest);
    switch (stage_) {
      case Stage::errors:   // errors without their numbers, then
      case Stage::charset:  // the text needs no character set of its own
        next();
        return;
      case Stage::sim:
        if (cme) status_.sim_error = code;
        next();
        return;
      case Stage::network:
        next();
        return;
      case Stage::centre:
        if (cms || cme) status_.centre_error = code;
        next();
        return;
      default:
        if (line == "ERROR")
          fail(Failure::refused);
        else
          fail(cms ? Failure::cms_error : Failure::cme_error, code, code < 0 ? shown(rest) : std::string());
        return;
    }
  }
  if (stage_ == Stage::sim && starts_with(line, "+CPIN:")) status_.sim = trimmed(std::string_view(line).substr(6));
  if (stage_ == Stage::network && starts_with(line, "+CREG:")) {
    const int stat = registration_in(std::string_view(line).substr(6));
    if (stat >= 0) status_.registration = stat;
  }
  if (stage_ == Stage::centre && starts_with(line, "+CSCA:")) status_.centre = quoted(line);
  if (stage_ == Stage::message && starts_with(line, "+CMGS:")) result_.reference = number_in(std::string_view(line).substr(6));
  // Anything else (an echo, RING, a message come in) is not an answer.
}

// The stage's answer came: on to the next.
void Sender::next() {
  switch (stage_) {
    case Stage::settling:
      lines_.clear();
      cur_.clear();
      command(Stage::echo_off, "ATE0");
      return;
    case Stage::echo_off: command(Stage::errors, "AT+CMEE=1"); return;
    case Stage::errors:
      if (sending_)
        command(Stage::text_mode, "AT+CMGF=1");
      else
        command(Stage::sim, "AT+CPIN?");
      return;
    case Stage::text_mode: command(Stage::charset, "AT+CSCS=\"GSM\""); return;
    case Stage::charset:
      asked_ = "AT+CMGS=\"" + number_ + "\"";
      expect(Stage::recipient, asked_ + "\r", t_.prompt);
      return;
    case Stage::message:
      result_.sent = true;
      finish();
      return;
    case Stage::sim: command(Stage::network, "AT+CREG?"); return;
    case Stage::network: command(Stage::centre, "AT+CSCA?"); return;
    case Stage::centre: finish(); return;
    default: return;
  }
}

void Sender::timed_out() {
  switch (stage_) {
    case Stage::settling: next(); return;
    case Stage::recipient:
      // Without its prompt the modem may still be taking text: ESC ends that.
      result_.failure = Failure::no_prompt;
      result_.command = asked_;
      expect(Stage::abandoning, std::string(1, kEsc), t_.abandon);
      return;
    case Stage::abandoning: finish(); return;
    case Stage::message: fail(Failure::no_report); return;
    default:
      if (!sending_) status_.problem = "no answer from the modem to " + asked_;
      fail(Failure::no_answer);
      return;
  }
}

void Sender::fail(Failure f, int code, std::string detail) {
  result_.sent = false;
  result_.failure = f;
  result_.code = code;
  result_.command = asked_;
  result_.detail = std::move(detail);
  if (!sending_ && status_.problem.empty()) status_.problem = result_.words();
  finish();
}

void Sender::finish() {
  stage_ = Stage::done;
  text_.clear();
}

SendResult Sender::send(std::string_view e164, std::string_view text, const Wait& wait) {
  if (begin_send(e164, text))
    while (step()) wait(deadline());
  return result_;
}

ModemStatus Sender::query(const Wait& wait) {
  if (begin_status())
    while (step()) wait(deadline());
  return status_;
}

}  // namespace sms
