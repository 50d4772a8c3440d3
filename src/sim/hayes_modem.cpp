// The Hayes core: construction, the start states, profiles and result codes.
#include "sim/hayes_modem.h"

#include <algorithm>

namespace sim {

int connect_code(std::uint32_t rate) {
  switch (rate) {
    case 1200: return 5;
    case 2400: return 10;
    case 4800: return 18;
    case 7200: return 20;
    case 9600: return 13;
    case 12000: return 21;
    case 14400: return 25;
    default: return 1;
  }
}

HayesModem::HayesModem(pc::Machine& m, ModemQuirks quirks)
    : m_(m),
      q_(std::move(quirks)),
      line_(m, *this, q_.timing.line),
      dte_(m, *this, port_),
      step_timer_(m, [this] { step_due(); }),
      s7_timer_(m, [this] { carrier_wait_expired(); }),
      escape_timer_(m, [this] { escape_due(); }),
      s1_timer_(m, [this] { s_[1] = 0; }),
      noise_timer_(m, [this] { noise_due(); }),
      garbage_timer_(m, [this] { garbage_due(); }),
      phantom_timer_(m, [this] { phantom_due(); }) {
  stored_ = factory_profile();
  apply(stored_);
  dte_.start_status(status());
  noise_state_ = q_.noise_seed ? q_.noise_seed : 1;
  std::stable_sort(q_.garbage.begin(), q_.garbage.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(q_.phantom_rings.begin(), q_.phantom_rings.end());
  if (!q_.garbage.empty()) garbage_timer_.arm(q_.garbage.front().first);
  if (!q_.phantom_rings.empty()) phantom_timer_.arm(q_.phantom_rings.front());
}

HayesModem::~HayesModem() { drop_far_end(); }

std::vector<std::string> HayesModem::commands() const {
  std::vector<std::string> out;
  out.reserve(command_log_.size());
  for (const auto& c : command_log_) out.push_back(c.text);
  return out;
}

// ---------------------------------------------------------------------------
// Start states

void HayesModem::connect_caller(CallerTerminal& caller, std::uint32_t rate) {
  if (mode_ != Mode::command || off_hook_) end_call();
  off_hook_ = true;
  mode_ = Mode::data;
  carrier_ = true;
  rate_ = rate;
  far_ = &caller;
  caller.connect(this);
  enter_data_mode();
  update_status();
}

bool HayesModem::ring_in(CallerTerminal& caller, std::uint32_t rate, int max_rings) {
  if (mode_ != Mode::command || off_hook_ || line_.ringing()) return false;
  line_.incoming(&caller, rate, max_rings);
  return true;
}

// ---------------------------------------------------------------------------
// Profiles

HayesModem::Profile HayesModem::factory_profile() const {
  Profile p{};
  p.echo = q_.echo;
  p.verbose = !q_.numeric;
  p.quiet = q_.quiet;
  p.dcd_always = q_.dcd_always;
  p.result_level = std::clamp(q_.result_level, 0, 4);
  p.dtr_mode = std::clamp(q_.dtr_mode, 0, 3);
  p.s.fill(0);
  p.s[0] = static_cast<std::uint8_t>(std::clamp(q_.auto_answer, 0, 255));
  p.s[2] = '+';
  p.s[3] = '\r';
  p.s[4] = '\n';
  p.s[5] = '\b';
  p.s[6] = 2;    // seconds before a blind dial
  p.s[7] = 50;   // seconds to wait for carrier
  p.s[8] = 2;    // seconds of a comma
  p.s[9] = 6;    // tenths of carrier before it counts
  p.s[10] = 14;  // tenths of carrier loss before hanging up
  p.s[11] = 50;  // milliseconds of a DTMF tone, and of the gap after it
  p.s[12] = 50;  // fiftieths of guard time around +++
  return p;
}

HayesModem::Profile HayesModem::current_profile() const {
  Profile p{};
  p.echo = echo_;
  p.verbose = verbose_;
  p.quiet = quiet_;
  p.dcd_always = dcd_always_;
  p.result_level = x_;
  p.dtr_mode = dtr_mode_;
  p.s = s_;
  return p;
}

void HayesModem::apply(const Profile& p) {
  echo_ = p.echo;
  verbose_ = p.verbose;
  quiet_ = p.quiet;
  dcd_always_ = p.dcd_always;
  x_ = p.result_level;
  dtr_mode_ = p.dtr_mode;
  const std::uint8_t rings = s_[1];
  s_ = p.s;
  s_[1] = rings;  // the ring count is the line's, not the profile's
  current_reg_ = 0;
  update_status();
}

// ---------------------------------------------------------------------------
// Result codes

// The verbose text of a result and its numeric code.
std::string HayesModem::result_text(Result r, int& code) const {
  code = static_cast<int>(r);
  switch (r) {
    case Result::ok: return "OK";
    case Result::connect:
      // X0 reports every connection as plain CONNECT; 300 bit/s is CONNECT
      // at every level.
      if (x_ == 0 || rate_ <= 300) return "CONNECT";
      code = connect_code(rate_);
      return "CONNECT " + std::to_string(rate_) + q_.connect_suffix;
    case Result::ring: return "RING";
    case Result::no_carrier: return "NO CARRIER";
    case Result::error: return "ERROR";
    case Result::no_dialtone: return q_.spaced_no_dial_tone ? "NO DIAL TONE" : "NO DIALTONE";
    case Result::busy: return "BUSY";
    case Result::no_answer: return "NO ANSWER";
    case Result::ringing: return "RINGING";
  }
  return "";
}

// Result codes: "CR LF text CR LF" verbose, "digits CR" numeric (nothing
// before the digits), nothing at all with Q1. The CR and LF are S3 and S4.
void HayesModem::result(Result r) {
  int code = 0;
  const std::string text = result_text(r, code);
  results_.push_back({m_.now(), r, code, text});
  if (quiet_) return;
  const char cr = static_cast<char>(s_[3]);
  const char lf = static_cast<char>(s_[4]);
  if (verbose_) {
    dte_.send(std::string{cr, lf} + text + std::string{cr, lf});
  } else {
    dte_.send(std::to_string(code) + cr);
  }
}

// Information text (register values): framed like a verbose result, or
// followed by CR LF alone in numeric mode; Q1 does not hide it.
void HayesModem::send_info(std::string_view text) {
  const char cr = static_cast<char>(s_[3]);
  const char lf = static_cast<char>(s_[4]);
  std::string out;
  if (verbose_) out = std::string{cr, lf};
  out += text;
  out += cr;
  out += lf;
  dte_.send(out);
}

// ---------------------------------------------------------------------------
// The modem-status lines the DTE side shows

std::uint8_t HayesModem::status() const {
  std::uint8_t st = pc::kLineDsr;
  if (!q_.cts_stuck_low) st |= pc::kLineCts;
  if (ri_) st |= pc::kLineRi;
  if (carrier_ || dcd_always_) st |= pc::kLineDcd;
  return st;
}

void HayesModem::update_status() { dte_.report_status(status()); }

}  // namespace sim
