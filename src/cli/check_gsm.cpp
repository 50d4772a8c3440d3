// The GSM modem of [gsm] line: where it is, the text a caller would read,
// and with --modem how its SIM, its network and its SMS centre stand.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/check_job.h"
#include "host/line_factory.h"
#include "host/uucp_lock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/run_log.h"
#include "policy/verdict.h"
#include "sim/gsm_modem.h"
#include "sms/message.h"
#include "sms/sender.h"

namespace cli {
namespace {

// The modem asked how it stands, on the check's own machine.
void query(CheckRun& run, const host::LineName& name, const std::string& where) {
  Report& r = run.report;
  pc::Machine& m = run.machine;
  std::unique_ptr<pc::SerialLine> line;
  std::string error;
  bool in_use = false;
  if (name.kind == host::LineName::Kind::sim)
    line = run.gsm_sim_line ? run.gsm_sim_line(m) : std::make_unique<sim::GsmModem>(m);
  else
    line = host::open_line(m, name, &error, &in_use);
  if (!line) {
    if (in_use)
      r.note(where, error + ": another node may be sending a code; the door waits for it up to 90 seconds");
    else
      r.problem(where, "cannot open the GSM modem: " + error + " (no code can be sent)");
    return;
  }
  sms::SenderTiming timing;
  timing.bps = run.policy.gsm.rate;
  sms::ModemStatus st;
  {
    sms::Sender sender(*line, [] { return static_cast<pc::Nanos>(pc::machine_time()); }, timing);
    // In steps, so that an answer is read when it comes, not at the wait's end.
    st = sender.query([](pc::Nanos deadline) {
      const std::int64_t step = pc::machine_time() + 50 * pc::kMillisecond;
      pc::idle_until(deadline < step ? deadline : step);
    });
  }
  line.reset();
  std::printf("\nGSM modem\n");
  if (!st.answered) {
    row("", "modem", "no answer");
    r.problem(where, "the GSM modem did not answer (" + (st.problem.empty() ? std::string("nothing came back") : st.problem) +
                         "): it is off, on another rate ([gsm] rate " + str(static_cast<long>(timing.bps)) +
                         ") or not on this line, and no code can be sent");
    return;
  }
  row("AT+CPIN?", "SIM", st.sim_words());
  row("AT+CREG?", "network", st.registration_words());
  row("AT+CSCA?", "SMS centre", st.centre_words());
  const char* none = ": no code can be sent";
  if (!st.sim_ready())
    r.problem(where, st.sim_words() + none + (st.sim == "SIM PIN" ? " (enter the PIN once with AT+CPIN, or turn "
                                                                    "the SIM's PIN off in a phone)"
                                                                  : ""));
  if (!st.registered()) r.problem(where, st.registration_words() + none + " (look at the antenna and the SIM's account)");
  if (!st.centre_set()) r.problem(where, st.centre_words() + none + " (set it with AT+CSCA and keep it with AT&W)");
}

}  // namespace

void check_gsm(CheckRun& run) {
  const policy::Policy& p = run.policy;
  if (p.gsm.line.empty() || !run.policy_error.empty()) return;
  Report& r = run.report;
  const std::string where = "[gsm] line";
  std::printf("\nText messages\n");
  row("", "GSM modem", p.gsm.line);
  const std::string bbs = pc::text_from_dos(port_settings.bbs_name.c_str());
  const std::string text = sms::compose_message(p.gsm.message, bbs, "123456");
  row("", "the text", quoted(text) + " (" + str(static_cast<long>(text.size())) +
                          " characters; the code in place of 123456)");
  std::string kinds;
  for (const policy::NumberType t : {policy::NumberType::mobile, policy::NumberType::fixed_line_or_mobile})
    if (p.types & policy::type_bit(t)) kinds += (kinds.empty() ? "" : ", ") + std::string(policy::type_name(t));
  row("", "sends codes to", kinds.empty() ? std::string("no number")
                                          : "numbers called back that are of the kinds " + kinds);
  if ((p.types & policy::kTextTypes) == 0)
    r.problem(p.file.empty() ? "[numbers] types" : p.file,
              "[numbers] types allows neither mobile nor fixed-line-or-mobile numbers: no number can be sent a code");

  host::LineName name;
  std::string why;
  if (!host::parse_line_name(p.gsm.line, &name, &why)) {
    r.problem(where, why);
    return;
  }
  // The caller's own line cannot be the GSM modem's too.
  if (run.port_ready && name.kind == host::LineName::Kind::device && run.line.kind == host::LineName::Kind::device &&
      name.path == run.line.path)
    r.problem(where, p.gsm.line + " is the caller's line (" + run.com + ") too: the GSM modem needs a line of its own");
  if (run.opt.check_modem)
    query(run, name, where);
  else
    look_at_line(where, name, r);
}

}  // namespace cli
