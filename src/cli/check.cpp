#include "cli/check.h"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/access.h"
#include "app/banner.h"
#include "app/dialer.h"
#include "door/dropfile.h"
#include "host/line_factory.h"
#include "host/real_clock.h"
#include "host/tty_line.h"
#include "host/uucp_lock.h"
#include "pc/door_machine.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/serial_line.h"
#include "pc/uart.h"
#include "serial/com.h"
#include "serial/timing.h"
#include "sim/hayes_modem.h"

namespace cli {
namespace {

constexpr std::uint16_t kComBase[2] = {0x3F8, 0x2F8};
constexpr int kComIrq[2] = {4, 3};
constexpr std::size_t kDialStringMax = 24;
constexpr std::size_t kNumberDigits = 7;
constexpr int kPasswordTypeable = 12;

// The fourteen reads of the configuration: what each fills, how it is read,
// and whether the rest of its line is passed over after it.
struct ConfigRead {
  const char* name;
  char kind;  // 'w' word, 'd' decimal, 'x' hexadecimal, 'l' whole line
  bool skips_rest;
};
constexpr ConfigRead kReads[15] = {
    {"", 0, false},
    {"drop-file folder", 'w', true},
    {"BBS name", 'l', false},
    {"PCBoard mode", 'd', true},
    {"IRQ", 'd', true},
    {"base address", 'x', true},
    {"access mode", 'd', false},
    {"passkey", 'd', true},
    {"door password", 'l', false},
    {"lowest level", 'd', true},
    {"access list", 'w', false},
    {"dial prefix", 'w', false},
    {"connect delay", 'd', false},
    {"local area code", 'w', false},
    {"dial count", 'd', false},
};
constexpr int kPasswordRead = 8;

std::string str(long v) { return std::to_string(v); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : line) {
    if (is_space(c)) {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

// The text after the first word of a line, blanks at its ends taken off.
std::string after_first_word(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  while (i < line.size() && !is_space(line[i])) ++i;
  std::size_t e = line.size();
  while (e > i && is_space(line[e - 1])) --e;
  while (i < e && is_space(line[i])) ++i;
  return line.substr(i, e - i);
}

std::string quoted(const std::string& s) { return "\"" + escaped(s) + "\""; }

std::string line_ref(const std::string& file, int line) { return file + " line " + str(line); }

}  // namespace

std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out;
}

std::vector<Finding> config_layout_findings(const ConfigTrace& t, const std::vector<std::string>& lines,
                                            const std::string& file) {
  std::vector<Finding> out;
  auto aligned = [&](int k) { return t.line[k] == k && t.took[k]; };
  int k = 1;
  while (k <= 14 && aligned(k)) ++k;
  if (k > 14) return out;
  // The password's line is never shown.
  auto text_of = [&](int line) -> std::string {
    if (line == kPasswordRead || line == t.line[kPasswordRead] || line < 1 || line > static_cast<int>(lines.size())) return "";
    return lines[static_cast<std::size_t>(line - 1)];
  };

  // The door's own layout with the passkey beside the mode: every later value
  // one line up, each found.
  if (k == 7 && t.line[7] == 6 && t.took[7]) {
    bool one_up = true;
    for (int j = 8; j <= 13; ++j) one_up = one_up && t.line[j] == j - 1 && t.took[j];
    if (one_up && t.line[14] == 13 && t.took[14]) {
      out.push_back({false, line_ref(file, 6),
                     "the access mode and the passkey share line 6, so every later value is read "
                     "one line up (door password line 7 ... dial count line 13)"});
      return out;
    }
  }

  Finding cause{true, "", ""};
  const int at = t.line[k];
  if (at == 0) {
    cause.where = line_ref(file, static_cast<int>(lines.size()) + 1);
    cause.text = "the file ends after line " + str(static_cast<long>(lines.size())) + ": the " +
                 kReads[k].name + " and the values after it are not there and keep 0 or empty";
  } else if (at < k) {
    // The previous value's line had more on it than the value.
    int prev = k - 1;
    while (prev > 1 && t.line[prev] != at) --prev;
    cause.where = line_ref(file, at);
    const std::string rest = after_first_word(text_of(at));
    if (kReads[prev].skips_rest || kReads[prev].kind == 'l') {
      cause.text = "line " + str(at) + " is longer than the 98 characters a read takes: what is left of it is read as the " +
                   kReads[k].name;
    } else {
      cause.text = "line " + str(at) + " must hold the " + kReads[prev].name + " alone but carries more" +
                   (rest.empty() ? std::string() : ": " + quoted(rest)) + ". The door does not pass over the rest of line " +
                   str(at) + ", so the " + kReads[k].name + " read meets " +
                   (rest.empty() ? std::string("it") : quoted(words_of(rest)[0])) +
                   (t.took[k] ? " and takes it" : ", which is no number, and takes nothing");
    }
  } else if (at == k && !t.took[k]) {
    const std::vector<std::string> w = words_of(text_of(at));
    cause.where = line_ref(file, at);
    cause.text = "the " + std::string(kReads[k].name) + " on line " + str(at) + " is not a number" +
                 (w.empty() ? std::string() : ": " + quoted(w[0])) +
                 "; it keeps 0 and the next read takes that word instead";
  } else {
    cause.where = line_ref(file, k);
    cause.text = "line " + str(k) + " is empty: blank lines are passed over, so the " + kReads[k].name +
                 " read goes on to line " + str(at);
  }

  std::string moved;
  for (int j = k; j <= 14; ++j) {
    if (aligned(j)) continue;
    if (!moved.empty()) moved += "; ";
    moved += kReads[j].name;
    if (t.line[j] == 0) moved += ": not there";
    else if (!t.took[j]) moved += ": nothing (met line " + str(t.line[j]) + ")";
    else moved += ": line " + str(t.line[j]);
  }
  cause.text += ". Values now read from other lines (value: where) -- " + moved;
  out.push_back(cause);
  return out;
}

ModemVerdict judge_modem_reply(const std::string& reply) {
  ModemVerdict v;
  std::string rest = reply;
  // An echo is the command itself, before any result.
  std::size_t i = 0;
  while (i < rest.size() && (rest[i] == '\r' || rest[i] == '\n')) ++i;
  if (rest.compare(i, 2, "AT") == 0 || rest.compare(i, 2, "at") == 0) {
    v.echo = true;
    std::size_t e = i + 2;
    while (e < rest.size() && rest[e] != '\r' && rest[e] != '\n') ++e;
    rest.erase(0, e);
  }
  std::string text;
  for (char c : rest)
    if (c != '\r' && c != '\n') text += c;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) {
    v.silent = true;
  } else if (find_nocase(text.c_str(), "OK") != 0) {
    v.ok = true;
  } else if (text.find_first_not_of("0123456789") == std::string::npos) {
    v.numeric = true;
  } else {
    v.other = rest;
  }
  return v;
}

ModemProbe probe_modem() {
  ModemProbe p;
  dialing = 1;  // the line has no carrier in command mode: carrier checks must not end the run
  if (com_open(1200, port_settings.irq, port_settings.base) != 0) return p;
  p.opened = true;
  com_set_line(0, 8);
  wait_ticks(9);  // the modem sees DTR come up
  std::uint8_t msr = com_modem_status();
  for (int waited = 0; !(msr & pc::kLineCts) && waited < 36; ++waited) {
    wait_ticks(1);
    msr = com_modem_status();
  }
  p.status = msr & 0xF0;
  if (msr & pc::kLineCts) {
    com_flush_rx();
    com_puts("AT\r");
    p.sent = true;
    // Up to three seconds, or half a second of quiet after an answer.
    int quiet = 0;
    for (int t = 0; t < 54 && (p.reply.empty() || quiet < 9); ++t) {
      wait_ticks(1);
      bool got = false;
      for (int c; (c = com_getc()) >= 0;) {
        p.reply += static_cast<char>(c);
        got = true;
      }
      quiet = got ? 0 : quiet + 1;
    }
  }
  com_close();
  return p;
}

std::vector<Finding> modem_findings(const ModemProbe& p, bool modem_lines, const std::string& where) {
  std::vector<Finding> out;
  const char* advice = " Send ATE0Q0V1 to the modem from a terminal program (and AT&W to keep it).";
  if (!p.opened) {
    out.push_back({true, where, "the port did not open"});
    return out;
  }
  if (!p.sent) {
    out.push_back({true, where,
                   "CTS never came on: the door waits for CTS before every byte it sends, so "
                   "nothing would reach the modem (check the cable and the modem's flow control)"});
    return out;
  }
  const ModemVerdict v = judge_modem_reply(p.reply);
  const std::string answered = "sent \"AT\\r\", the modem answered " +
                               (p.reply.empty() ? std::string("nothing") : quoted(p.reply));
  const bool dcd = p.status & pc::kLineDcd;
  if (v.works()) {
    out.push_back({false, where, answered + ": OK, words and no echo, as the door expects"});
  } else if (v.silent && !v.echo) {
    out.push_back({true, where, answered + " at all within three seconds: the modem is off, on another port "
                   "or rate, the cable is wrong, or its results are off (Q1), which leaves the dialer blind "
                   "to BUSY and NO CARRIER." + advice});
  } else {
    std::string why;
    if (v.echo)
      why += " It echoes commands (E1): the door reads the echo of its dial string as a reply without "
             "CONNECT, RINGING or OK and ends every dial attempt at once.";
    if (v.numeric)
      why += " Its results are numeric (V0): the door looks for the words CONNECT, RINGING and OK, so "
             "a numeric result ends the dial attempt.";
    if (v.silent)
      why += " It sent no result after the echo (Q1).";
    if (!v.other.empty()) why += " That is not the OK the door expects.";
    out.push_back({true, where, answered + "." + why + advice});
  }
  if (dcd && modem_lines) {
    if (v.ok)
      out.push_back({true, where,
                     "DCD is on while the modem is in command mode (DCD forced on, &C0): the dialer would "
                     "take it for the callback's carrier at once. Send AT&C1 (and AT&W)."});
    else
      out.push_back({false, where, "DCD is on: a call seems to be up, and AT went to the caller"});
  }
  return out;
}

namespace {

struct Report {
  std::vector<Finding> findings;
  void problem(const std::string& where, const std::string& text) { findings.push_back({true, where, text}); }
  void note(const std::string& where, const std::string& text) { findings.push_back({false, where, text}); }
  void add(const std::vector<Finding>& f) { findings.insert(findings.end(), f.begin(), f.end()); }
};

void row(const std::string& where, const std::string& name, const std::string& value) {
  std::printf("  %-9s %-17s %s\n", where.c_str(), name.c_str(), value.c_str());
}

std::string absolute(const std::string& host) {
  if (host.empty() || host[0] == '/') return host;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return host;
  std::string c = cwd;
  std::string h = host;
  while (h.rfind("./", 0) == 0) h.erase(0, 2);
  if (h == ".") return c;
  return c == "/" ? "/" + h : c + "/" + h;
}

std::string host_of(const char* dos_path) {
  const std::string h = pc::dos_host_path(dos_path);
  return h.empty() ? "(no host path: an unmapped drive, or a path that climbs out of its drive)" : absolute(h);
}

bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lines of a text file as the door's text stream gives them.
std::vector<std::string> stream_lines(const char* dos_path) {
  std::vector<std::string> lines;
  pc::DosFile* f = pc::dos_fopen(dos_path, "rt");
  if (!f) return lines;
  std::string cur;
  bool open_line = false;
  for (int c; (c = pc::dos_fgetc(f)) >= 0;) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
      open_line = false;
    } else {
      cur += static_cast<char>(c);
      open_line = true;
    }
  }
  if (open_line) lines.push_back(cur);
  pc::dos_fclose(f);
  return lines;
}

std::string where_read(const ConfigTrace& t, int k) {
  if (t.line[k] == 0 || !t.took[k]) return "-";
  return "line " + str(t.line[k]);
}

std::string access_meaning(int mode) {
  if (mode == 0) return "0: no access check, every caller may use the callback";
  if (mode == 1) return "1: the access list (line 10) names who may";
  if (mode < 0) return str(mode) + ": below 0, every caller is refused (\"Bad or No Passkey\")";
  return str(mode) + ": security level, then the passkey within " + str(mode) + " s, then the door password";
}

std::string key_name(int code) {
  if (code > 32 && code < 127) return str(code) + " ('" + std::string(1, static_cast<char>(code)) + "')";
  if (code == 13) return "13 (Enter)";
  if (code == 32) return "32 (space)";
  return str(code);
}

// A value read from where the door password belongs, or from the line the
// password read took, is never shown.
bool from_password_line(const ConfigTrace& t, int k) {
  return k != kPasswordRead && t.took[k] && (t.line[k] == kPasswordRead || t.line[k] == t.line[kPasswordRead]);
}

std::string shown(const ConfigTrace& t, int k, const std::string& value) {
  return from_password_line(t, k) ? "(not shown: read from the door password's line)" : value;
}

void check_config_values(const ConfigTrace& t, const std::string& cfg, Report& r) {
  const CallbackSettings& c = callback_settings;
  const PortSettings& p = port_settings;
  auto at = [&](int k) { return t.line[k] > 0 ? line_ref(cfg, t.line[k]) : line_ref(cfg, k); };

  if (p.drop_dir.empty()) r.problem(at(1), "no drop-file folder: the door would look for \\DOOR.SYS");
  if (p.drop_dir.length() == PortSettings{}.drop_dir.capacity)
    r.note(at(1), "the drop-file folder is " + str(static_cast<long>(p.drop_dir.capacity)) +
                      " characters, as many as the door keeps: a longer one is cut");

  const bool remote_check = c.access_mode >= 2 || c.access_mode < 0;
  if (c.access_mode >= 2 && c.passkey == 0)
    r.problem(at(7), "passkey 0 can never be sent: every caller would be refused (\"Bad or No Passkey\")");
  if (remote_check && c.passkey >= 'a' && c.passkey <= 'z')
    r.problem(at(7), "passkey " + key_name(c.passkey) +
                         " is a small letter; keys arrive as capitals, so it can never be matched: use " +
                         str(c.passkey - 32));
  if (c.access_mode < 0) r.problem(at(6), "access mode below 0 refuses every caller");

  // The password is asked again after every callback, whatever the mode.
  const std::size_t plen = c.door_password.length();
  bool lower = false;
  for (std::size_t i = 0; i < plen; ++i) lower = lower || (c.door_password[i] >= 'a' && c.door_password[i] <= 'z');
  if (plen > kPasswordTypeable)
    r.problem(at(8), "the door password has " + str(static_cast<long>(plen)) +
                         " characters; only 12 can be typed, so the re-check after a callback can never pass");
  if (lower)
    r.problem(at(8), "the door password has small letters; typed keys arrive as capitals, so it can never "
                     "be matched: write it in capitals");
  if (plen > 0 && c.door_password[plen - 1] == ' ')
    r.note(at(8), "the door password ends in a blank, which is part of it");

  const std::size_t prefix = c.dial_prefix.length();
  const std::size_t local = prefix + kNumberDigits, far = prefix + 1 + 3 + kNumberDigits;
  if (local > kDialStringMax)
    r.problem(at(11), "the dial prefix is " + str(static_cast<long>(prefix)) +
                          " characters: even a local number makes a dial string of " + str(static_cast<long>(local)) +
                          ", over the 24 the door has (the prefix may be at most 13)");
  else if (far > kDialStringMax)
    r.problem(at(11), "the dial prefix is " + str(static_cast<long>(prefix)) +
                          " characters: an out-of-area number (prefix, 1, area code, 7 digits) makes a dial "
                          "string of " + str(static_cast<long>(far)) + ", over the 24 the door has (the prefix may be at most 13)");
  if (prefix == 0) r.problem(at(11), "no dial prefix: the door would send the bare digits, which no modem dials");

  if (c.connect_delay <= 0)
    r.note(at(12), "connect delay " + str(c.connect_delay) +
                       ": the password is asked the moment the carrier comes up, before many callers' "
                       "modems are ready; 2 or 3 seconds is usual");
  bool three = c.local_area.length() == 3;
  for (std::size_t i = 0; three && i < 3; ++i) three = c.local_area[i] >= '0' && c.local_area[i] <= '9';
  if (!three)
    r.note(at(13), "the local area code " + shown(t, 13, quoted(c.local_area.c_str())) +
                       " is not three digits: no number matches it, so every callback is dialed as out of "
                       "area (1 and the area code)");
  if (c.dial_attempts <= 0)
    r.problem(at(14), "dial count " + str(c.dial_attempts) + ": the door hangs up and never dials the caller back");
}

void print_config(const ConfigTrace& t, const std::string& cfg_host) {
  const CallbackSettings& c = callback_settings;
  const PortSettings& p = port_settings;
  auto row = [&](int k, const std::string& value) {
    ::cli::row(where_read(t, k), kReads[k].name, shown(t, k, value));
  };
  std::printf("Configuration %s\n", cfg_host.c_str());
  row(1, quoted(p.drop_dir.c_str()) + " -> " + host_of(p.drop_dir.c_str()));
  row(2, quoted(p.bbs_name.c_str()) + " (\"Returning to ...\")");
  row(3,
      p.pcboard_mode ? "on: the node is kept as the drop file gives it"
                     : "off: DOOR.SYS line 40, or DUMMYLOK.DAT in the BBS's main folder, decides the node");
  row(4, str(p.irq) + " (COM3 and COM4 only)");
  char base[16];
  std::snprintf(base, sizeof base, "0x%X", p.base);
  row(5, std::string(base) + " (COM3 and COM4 only)");
  row(6, access_meaning(c.access_mode));
  row(7, key_name(c.passkey) + " (mode 2 and above)");
  row(8,
      c.door_password.empty() ? "not set: Enter alone matches"
                              : "set, " + str(static_cast<long>(c.door_password.length())) +
                                    (c.door_password.length() == 1 ? " character" : " characters") + " (asked in mode 2 and above, and after every callback)");
  row(9, str(c.min_level) + " (mode 2 and above)");
  row(10,
      quoted(c.access_list.c_str()) + " -> " + host_of(c.access_list.c_str()) + " (mode 1)");
  row(11,
      quoted(c.dial_prefix.c_str()) + ": dial strings of " + str(static_cast<long>(c.dial_prefix.length() + 7)) +
          " (local) and " + str(static_cast<long>(c.dial_prefix.length() + 11)) + " (out of area) of 24 characters");
  row(12, str(c.connect_delay) + " s after the carrier comes up");
  row(13, quoted(c.local_area.c_str()) + " (numbers in it are dialed without 1 and the area code)");
  row(14, str(c.dial_attempts) + " attempts at most");
}

// Which of a display file and its ANSI variant the caller sees, as show_file picks.
void check_display(const char* name, bool ansi, bool known, Report& r) {
  const std::string plain = name, g = plain + "G";
  // Only a regular file is shown; anything else there counts as absent.
  auto shown = [&r](const std::string& n) {
    if (file_missing(n.c_str())) return false;
    if (pc::dos_is_regular_file(n.c_str())) return true;
    r.note(n, host_of(n.c_str()) + " is not a regular file (a FIFO, a device or a folder): it is never shown");
    return false;
  };
  const bool has_g = shown(g), has_plain = shown(plain);
  std::string sees;
  if (!known) {
    sees = std::string(has_g ? g + " (ANSI callers)" : "") + (has_g && has_plain ? ", " : "") +
           (has_plain ? plain + (has_g ? " (others)" : " (every caller)") : "");
  } else if (ansi && has_g) {
    sees = g + " -> " + host_of(g.c_str());
  } else if (has_plain) {
    sees = plain + " -> " + host_of(name);
  }
  if (sees.empty()) {
    r.note(plain, "no " + plain + " and no " + g + " (in " + absolute(".") +
                      "): the caller sees no " + plain + " screen; the files are optional");
    sees = "nothing";
  }
  row("", plain, (known ? std::string(ansi ? "this ANSI caller sees " : "this caller (no ANSI) sees ") : "") + sees);
}

// Whether a line would open, without opening a tty: a device is looked at,
// its lock read; a descriptor is asked for its flags; a network port's host
// is looked up.
void check_line_quietly(const std::string& com, const std::string& line, Report& r) {
  if (line == "sim") return;
  if (line.rfind("fd:", 0) == 0) {
    const int fd = std::atoi(line.c_str() + 3);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0)
      r.problem(com, line + " is not an open descriptor here (the BBS passes it when it starts the door)");
    else if ((fl & O_ACCMODE) != O_RDWR)
      r.problem(com, line + " is not open for reading and writing");
    return;
  }
  if (line.rfind("rfc2217://", 0) == 0) {
    std::string hp = line.substr(10);
    while (!hp.empty() && hp.back() == '/') hp.pop_back();
    const std::size_t colon = hp.rfind(':');
    std::string h = hp.substr(0, colon), port = hp.substr(colon + 1);
    if (h.size() > 1 && h.front() == '[') h = h.substr(1, h.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int e = ::getaddrinfo(h.c_str(), port.c_str(), &hints, &res);
    if (e != 0) r.problem(com, "cannot look up " + h + ": " + ::gai_strerror(e));
    else r.note(com, line + " is not contacted without --modem");
    if (res) ::freeaddrinfo(res);
    return;
  }
  struct stat st{};
  if (::stat(line.c_str(), &st) != 0) {
    r.problem(com, "cannot open " + line + ": " + std::strerror(errno));
    return;
  }
  if (!S_ISCHR(st.st_mode)) r.note(com, line + " is not a character device");
  if (::access(line.c_str(), R_OK | W_OK) != 0)
    r.problem(com, "cannot open " + line + " for reading and writing: " + std::strerror(errno) +
                       " (serial devices usually belong to the group dialout)");
  const host::UucpLockStatus l = host::uucp_lock_status(line);
  if (l.present && l.alive && l.pid != ::getpid())
    r.problem(com, line + " is locked by process " + str(l.pid) + " (" + l.path + "): the door could not have it");
  else if (l.present && l.pid > 0)
    r.note(com, "a lock left by process " + str(l.pid) + ", which is gone (" + l.path +
                    "): the door removes it when it opens the line");
  else if (l.present)
    r.note(com, l.problem);
  if (const std::string p = host::uucp_lock_dir_problem(); !p.empty())
    r.note(com, "no UUCP lock can be made (" + p + "): the door uses " + line + " without one");
}

// The port the drop file names, the line behind it and, with --modem, the modem.
void check_port(pc::Machine& m, const Options& opt, Report& r) {
  const int idx = caller_info.port_index;
  const std::string com = "COM" + str(idx + 1);
  if (idx < 0 || idx > 3) {
    r.problem("DOOR.SYS line 1", "the drop file names " + com + "; the door knows COM1 to COM4 (\"Cannot Open Communications Port!\")");
    return;
  }
  const ComOption& co = opt.com[idx];
  std::printf("\nPort\n");
  row("", com, co.line + (co.given ? "" : " (the default; --com" + str(idx + 1) + "=LINE names another)"));
  std::uint16_t base = idx < 2 ? kComBase[idx] : port_settings.base;
  int irq = idx < 2 ? kComIrq[idx] : port_settings.irq;
  if (idx >= 2) {
    if (!co.given) {
      r.problem(com, "nothing stands behind " + com + ": give --com" + str(idx + 1) + "=LINE");
      return;
    }
    if (irq < 2 || irq > 7) {
      r.problem("RINGBAK.CNF line 4", "IRQ " + str(irq) + " for " + com + ": the door takes 2 to 7 (\"Cannot Open Communications Port!\")");
      return;
    }
  }
  bool known_rate = false;
  for (unsigned rate : {300u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u}) known_rate = known_rate || caller_info.port_rate == rate;
  if (!known_rate)
    r.note("DOOR.SYS line 5", "port rate " + str(caller_info.port_rate) +
                                  " is not one the door sets (300 to 38400): the line keeps the rate it has");
  if (!opt.check_modem) {
    check_line_quietly(com, co.line, r);
    return;
  }

  // Opened as the door opens it: under its lock, CLOCAL set, HUPCL cleared.
  std::unique_ptr<pc::SerialLine> line;
  std::string error;
  bool modem_lines = true;
  auto port = std::make_unique<pc::ComPort>(m, base, irq);
  port->set_open_hook([&]() -> pc::SerialLine* {
    if (co.line == "sim") {
      line = std::make_unique<sim::HayesModem>(m);
    } else {
      line = host::open_line(m, co.line, &error);
      if (auto* tty = dynamic_cast<host::TtyLine*>(line.get())) modem_lines = tty->has_modem_lines();
    }
    return line.get();
  });
  const ModemProbe probe = probe_modem();
  port.reset();
  line.reset();
  if (!probe.opened) {
    r.problem(com, error.empty() ? "cannot open " + co.line : error);
    return;
  }
  std::printf("\nModem\n");
  const std::uint8_t s = probe.status;
  row("", "lines", std::string("DCD ") + (s & pc::kLineDcd ? "on" : "off") + ", CTS " + (s & pc::kLineCts ? "on" : "off") +
                       ", DSR " + (s & pc::kLineDsr ? "on" : "off") + (modem_lines ? "" : " (a pty: no modem lines)"));
  row("", "AT", probe.sent ? (probe.reply.empty() ? std::string("no answer") : quoted(probe.reply)) : "not sent");
  r.add(modem_findings(probe, modem_lines, com));
}

void print_findings(const Report& r) {
  for (bool problems : {true, false}) {
    bool any = false;
    for (const Finding& f : r.findings) {
      if (f.problem != problems) continue;
      if (!any) std::printf("\n%s\n", problems ? "Problems" : "Notes");
      any = true;
      std::printf("  %s: %s\n", f.where.c_str(), f.text.c_str());
    }
  }
}

}  // namespace

int run_check(const Options& opt) {
  host::RealClock clock;
  pc::Machine machine(clock);
  return run_check_on(machine, opt);
}

int run_check_on(pc::Machine& machine, const Options& opt) {
  pc::bind_door_machine(machine);
  std::string error;
  if (!cli::map_drives(opt, machine.files(), &error)) {
    std::fprintf(stderr, "ringbak: %s\n", error.c_str());
    return 2;
  }
  // The readers end the program only where the check has looked first.
  machine.set_exit_handler([](int code) {
    std::fflush(stdout);
    std::fprintf(stderr, "ringbak: the check ended early (exit %d)\n", code & 0xFF);
    std::_Exit(1);
  });

  Report r;
  const std::string cfg = opt.config;
  const std::string cfg_name = cfg.substr(cfg.find_last_of("\\/:") + 1);
  const std::string cfg_host = host_of(cfg.c_str());
  pc::DosFile* probe = pc::dos_fopen(cfg.c_str(), "rt");
  if (!probe) {
    r.problem(cfg_name, "cannot read the configuration " + pc::explain_unreadable(cfg.c_str()) +
                            " (the door shows \"Could Not Read " + cfg + "\" and ends with 1)");
    print_findings(r);
    std::printf("\nThe set-up would not work.\n");
    return 1;
  }
  pc::dos_fclose(probe);

  const std::vector<std::string> lines = stream_lines(cfg.c_str());
  ConfigTrace trace{};
  trace_config_reads(&trace);
  pc::DosFile* f = read_port_settings(cfg.c_str());
  read_callback_settings(f);
  pc::dos_fclose(f);
  trace_config_reads(nullptr);
  print_config(trace, cfg_host);
  r.add(config_layout_findings(trace, lines, cfg_name));
  check_config_values(trace, cfg_name, r);

  // The drop file, read as door start reads it.
  const std::string drop_dir = host_of(port_settings.drop_dir.c_str());
  const std::string drop_dos = std::string(port_settings.drop_dir.c_str()) + "\\DOOR.SYS";
  const std::string drop_host = host_of(drop_dos.c_str());
  const std::string cfg_line1 = line_ref(cfg_name, trace.line[1] > 0 ? trace.line[1] : 1);
  bool drop_read = false;
  std::printf("\nDrop file %s\n", drop_host.c_str());
  if (!is_dir(drop_dir)) {
    r.problem(cfg_line1, "the drop-file folder " + drop_dir + " is not there (the door shows \"Could Not Read\" and ends with 1)");
  } else if (read_drop_file() != 0) {
    r.problem(cfg_line1, "no drop file " + pc::explain_unreadable(drop_dos.c_str()) +
                             " (the BBS writes DOOR.SYS there for each caller; without it the door ends with 1)");
  } else {
    drop_read = true;
    const CallerInfo& ci = caller_info;
    row("line 1", "port", ci.local_mode ? "COM0: local mode, no modem (the sysop at the console)"
                                        : "COM" + str(ci.port_index + 1));
    row("line 2", "connection rate", str(ci.baud_rate));
    row("line 4", "node", str(ci.node) + (ci.node == 0 ? " (0 also when the BBS does no record locking)" : ""));
    row("line 5", "port rate", str(ci.port_rate));
    row("line 10", "caller", quoted(ci.user_name.c_str()));
    row("line 15", "security level", str(ci.security_level));
    row("line 19", "minutes left", str(ci.minutes_left));
    row("line 20", "ANSI", ci.ansi_enabled ? "yes (GR)" : "no");
    row("line 21", "page length", str(ci.page_length) + (ci.page_length == 0 ? " (no paging)" : ""));

    if (ci.minutes_left <= 0)
      r.note("DOOR.SYS line 19", "the caller has " + str(ci.minutes_left) + " minutes left: the door ends at once");
  }

  // Who the access check lets in.
  const CallbackSettings& c = callback_settings;
  const std::string list_at = line_ref(cfg_name, trace.line[10] > 0 ? trace.line[10] : 10);
  if (c.access_mode == 1) {
    if (file_missing(c.access_list.c_str())) {
      r.problem(list_at, "access mode 1, but there is no access list " + shown(trace, 10, host_of(c.access_list.c_str())) +
                             ": every caller would be refused (the door would create it holding only 9999)");
    } else if (drop_read) {
      const bool on = access_list_allows(c.access_list.c_str());
      r.note(list_at, quoted(caller_info.user_name.c_str()) + (on ? " is on the access list" : " is not on the access list: this caller would be refused"));
    }
  } else if (c.access_mode >= 2 && drop_read && caller_info.security_level < c.min_level) {
    r.note(line_ref(cfg_name, 9), "this caller's security level " + str(caller_info.security_level) +
                                      " is below " + str(c.min_level) + ": refused");
  }

  std::printf("\nDisplay files\n");
  check_display("WELCOME", caller_info.ansi_enabled, drop_read, r);
  check_display("precal", caller_info.ansi_enabled, drop_read, r);

  if (drop_read && !caller_info.local_mode) check_port(machine, opt, r);
  else if (drop_read && opt.check_modem)
    r.note("DOOR.SYS line 1", "local mode: the door opens no port, so there is no modem to talk to");

  print_findings(r);
  bool bad = false;
  for (const Finding& x : r.findings) bad = bad || x.problem;
  std::printf("\nThe set-up %s.\n", bad ? "would not work" : "would work");
  std::fflush(stdout);
  return bad ? 1 : 0;
}

}  // namespace cli
