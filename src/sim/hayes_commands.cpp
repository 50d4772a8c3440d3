// The Hayes core in command state: the DTE's bytes by mode, and the command
// lines the parser reads from them, run from left to right.
#include <cstdio>

#include "sim/hayes_modem.h"

namespace sim {
namespace {

// E, V and Q take 0 or 1 (none is 0).
bool set_flag(int v, bool& out) {
  if (v < 0) v = 0;
  if (v > 1) return false;
  out = v == 1;
  return true;
}

}  // namespace

void HayesModem::dte_byte(std::uint8_t b) {
  switch (mode_) {
    case Mode::data:
      data_byte(b);
      break;
    case Mode::calling:
    case Mode::answering:
      // Any character aborts a call in progress, as on Hayes modems. (So does
      // the LF of a command ended by CR LF: the door ends its commands with
      // CR alone.)
      end_call();
      result(Result::no_carrier);
      break;
    case Mode::command:
    case Mode::online_command:
      if (q_.deaf) break;
      // The modem echoes everything it hears in command state, not only
      // command lines.
      if (echo_) dte_.send(std::string(1, static_cast<char>(b)));
      command_char(b);
      break;
  }
}

void HayesModem::command_char(std::uint8_t b) {
  const AtLineReader::Read r = reader_.feed(b, s_[3], s_[5]);
  if (r.got == AtLineReader::Got::nothing) return;
  command_log_.push_back({m_.now(), r.typed});
  switch (r.got) {
    case AtLineReader::Got::line:
      execute_line(r.body);
      break;
    case AtLineReader::Got::repeat:
      execute_line(last_body_);
      break;
    case AtLineReader::Got::too_long:
      result(Result::error);
      break;
    case AtLineReader::Got::nothing:
      break;
  }
}

// Runs a command line from left to right. The commands before an error have
// taken effect; A, D, O and Z end the line (what follows them is ignored).
void HayesModem::execute_line(const std::string& body) {
  last_body_ = body;
  const AtLine line = parse_at_line(body);
  bool failed = false;
  bool started = false;
  bool stopped = false;
  Result final = Result::ok;
  for (const AtCommand& cmd : line.commands) {
    const CommandEffect o = cmd.prefix == '&' ? extended_command(cmd) : basic_command(cmd, final);
    started |= o.started;
    if (!o.ok) {
      failed = true;
      break;
    }
    if (o.stop) {
      stopped = true;
      break;
    }
  }
  update_status();  // &C may have changed DCD
  if (failed || (line.error && !stopped)) {
    result(Result::error);
  } else if (!started) {
    result(final);
  }
}

// &C, &D, &F and &W.
HayesModem::CommandEffect HayesModem::extended_command(const AtCommand& cmd) {
  const int v = cmd.value < 0 ? 0 : cmd.value;
  CommandEffect o;
  switch (cmd.name) {
    case 'C':
      o.ok = v <= 1;
      if (o.ok) dcd_always_ = v == 0;
      break;
    case 'D':
      o.ok = v <= 3;
      if (o.ok) dtr_mode_ = v;
      break;
    case 'F':
      o.ok = v == 0;
      if (o.ok) apply(factory_profile());
      break;
    case 'W':
      o.ok = v == 0;
      if (o.ok) stored_ = current_profile();
      break;
    default:
      o.ok = false;
  }
  return o;
}

HayesModem::CommandEffect HayesModem::basic_command(const AtCommand& cmd, Result& final) {
  const int v = cmd.value < 0 ? 0 : cmd.value;
  CommandEffect o;
  switch (cmd.name) {
    case 'A':
      o.ok = mode_ == Mode::command;
      if (o.ok) {
        start_answer();
        o.started = o.stop = true;
      }
      break;
    case 'D': {
      const DialPlan plan = parse_dial_string(cmd.dial);
      o.ok = mode_ == Mode::command && plan.ok;
      if (o.ok) {
        start_dial(plan);
        o.started = o.stop = true;
      }
      break;
    }
    case 'E': o.ok = set_flag(cmd.value, echo_); break;
    case 'V': o.ok = set_flag(cmd.value, verbose_); break;
    case 'Q': o.ok = set_flag(cmd.value, quiet_); break;
    case 'X':
      o.ok = v <= 4;
      if (o.ok) x_ = v;
      break;
    case 'M':
    case 'L':
      o.ok = v <= 3;  // the speaker: nothing to hear here
      break;
    case 'H': return hook_command(v, final);
    case 'O': return online_command(v, final);
    case 'Z':
      o.ok = v == 0;
      if (!o.ok) break;
      if (mode_ != Mode::command || off_hook_) end_call();
      apply(stored_);
      o.stop = true;
      break;
    case 'S': return register_command(cmd);
    default:
      o.ok = false;
  }
  return o;
}

// H0 hangs up (a call from online command state, NO CARRIER on modems that
// say so); H1 takes the line off hook in command state.
HayesModem::CommandEffect HayesModem::hook_command(int v, Result& final) {
  CommandEffect o;
  o.ok = v <= 1;
  if (!o.ok) return o;
  if (v == 0) {
    if (mode_ == Mode::online_command) {
      end_call();
      if (q_.hang_up_says_no_carrier) final = Result::no_carrier;
    } else {
      off_hook_ = false;
    }
  } else if (mode_ == Mode::command) {
    off_hook_ = true;
  }
  return o;
}

// O goes back online from online command state; with no call it is NO CARRIER.
HayesModem::CommandEffect HayesModem::online_command(int v, Result& final) {
  CommandEffect o;
  o.ok = v <= 1;
  if (!o.ok) return o;
  o.stop = true;
  if (mode_ == Mode::online_command) {
    mode_ = Mode::data;
    enter_data_mode();
    final = Result::connect;
  } else {
    final = Result::no_carrier;
  }
  return o;
}

// Sn selects a register, Sn=v sets it, Sn? reads it ("=" and "?" alone act
// on the register selected last).
HayesModem::CommandEffect HayesModem::register_command(const AtCommand& cmd) {
  const int v = cmd.value < 0 ? 0 : cmd.value;
  const int reg = cmd.reg < 0 ? current_reg_ : cmd.reg;
  CommandEffect o;
  o.ok = reg < kRegisters;
  if (!o.ok) return o;
  current_reg_ = reg;
  if (cmd.op == '=') {
    o.ok = v <= 255;
    if (o.ok) s_[reg] = static_cast<std::uint8_t>(v);
  } else if (cmd.op == '?') {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(s_[reg]));
    send_info(digits);
  }
  return o;
}

}  // namespace sim
