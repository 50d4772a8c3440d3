#include "cli/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/record_commands.h"
#include "host/key_decoder.h"
#include "host/line_factory.h"
#include "pc/dos_files.h"

namespace cli {
namespace {

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A whole decimal number in [lo, hi].
bool parse_int(const std::string& s, int lo, int hi, int* out) {
  // Nine digits always fit a 32-bit int, so atoi cannot overflow. Leading zeros count towards the
  // nine, and a sign or a space is refused below.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const int v = std::atoi(s.c_str());
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "--name=value" or "--name value"; false when the value is missing.
bool option_value(const char* arg, const char* name, int argc, const char* const* argv, int* i,
                  std::string* value) {
  // The caller has already matched the name, so arg[n] is either '=' or the terminator. "--log="
  // succeeds with an empty value; refusing that is up to the caller.
  const std::size_t n = std::strlen(name);
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return true;
  }
  // The next argument is taken as it stands, even with a leading dash: "--log --check" names a log
  // called "--check". Advancing *i keeps the main loop from reading it again.
  if (*i + 1 >= argc) return false;
  *value = argv[++*i];
  return true;
}

bool fail(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options* out, std::string* error) {
  Options o;
  bool check = false, help = false, version = false, only_files = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    std::string v;
    const bool is_option = !only_files && a[0] == '-' && a[1] != '\0';
    if (!is_option) {
      if (o.config_given) {
        o.ignored.emplace_back(a);
        continue;
      }
      if (a[0] == '\0') return fail(error, "an empty configuration file name");
      o.config = a;
      o.config_given = true;
      continue;
    }
    if (std::strcmp(a, "--") == 0) {
      only_files = true;
    } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      version = true;
    } else if (std::strcmp(a, "--headless") == 0) {
      o.headless = true;
    } else if (std::strcmp(a, "--check") == 0) {
      check = true;
    } else if (std::strcmp(a, "--modem") == 0) {
      o.check_modem = true;
    } else if (starts_with(a, "--com") && a[5] >= '1' && a[5] <= '4' &&
               (a[6] == '=' || a[6] == '\0')) {
      const std::string name(a, 6);
      if (!option_value(a, name.c_str(), argc, argv, &i, &v))
        return fail(error, name + " wants a line (see --help)");
      std::string why;
      if (!host::check_line_name(v, &why)) return fail(error, name + ": " + why);
      o.com[a[5] - '1'] = {v, true};
    } else if (std::strcmp(a, "--drive") == 0 || starts_with(a, "--drive=")) {
      if (!option_value(a, "--drive", argc, argv, &i, &v) || v.size() < 3 || v[1] != '=' ||
          !((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')))
        return fail(error, "--drive wants X=DIR, not '" + v + "'");
      const char letter = static_cast<char>(v[0] & ~0x20);
      o.drives.emplace_back(letter, v.substr(2));
    } else if (std::strcmp(a, "--log") == 0 || starts_with(a, "--log=")) {
      if (!option_value(a, "--log", argc, argv, &i, &v) || v.empty())
        return fail(error, "--log wants FILE, syslog or none");
      o.log = v;
    } else if (std::strcmp(a, "--trace") == 0 || starts_with(a, "--trace=")) {
      if (!option_value(a, "--trace", argc, argv, &i, &v) || v.empty())
        return fail(error, "--trace wants FILE");
      o.trace = v;
    } else if (std::strcmp(a, "--verified-exit") == 0 || starts_with(a, "--verified-exit=")) {
      if (!option_value(a, "--verified-exit", argc, argv, &i, &v) ||
          !parse_int(v, 1, 255, &o.verified_exit))
        return fail(error, "--verified-exit wants a number from 1 to 255, not '" + v + "'");
    } else if (const int r = parse_policy_option(argc, argv, &i, &o, error); r != 0) {
      if (r < 0) return false;
    } else {
      return fail(error, std::string("unknown option ") + a + " (see --help)");
    }
  }
  if (o.check_modem && !check) return fail(error, "--modem goes with --check");
  if (check && o.record.kind != RecordCommand::Kind::none)
    return fail(error, "--check and " + o.record.option + " are two commands: give one at a time");
  if (!o.trace.empty() && check) return fail(error, "--trace is for a run, not for --check");
  if (help)
    o.action = Options::Action::help;
  else if (version)
    o.action = Options::Action::version;
  else if (check)
    o.action = Options::Action::check;
  else if (o.record.kind != RecordCommand::Kind::none)
    o.action = Options::Action::record;
  *out = std::move(o);
  return true;
}

// Stops at the first folder refused; letters mapped before it stay mapped.
bool map_drives(const Options& options, pc::DosFiles& files, std::string* error) {
  for (const auto& [letter, dir] : options.drives) {
    if (files.map_drive(letter, dir)) continue;
    // map_drive only says yes or no, so the reason is worked out here. An existing folder that was
    // refused is put down to its length.
    struct stat st {};
    const std::string why = ::stat(dir.c_str(), &st) != 0 ? std::strerror(errno)
                            : !S_ISDIR(st.st_mode)        ? "not a folder"
                                                          : "the path is too long";
    *error = "cannot map drive " + std::string(1, letter) + ": to " + dir + ": " + why;
    return false;
  }
  return true;
}

std::string usage_text() {
  return "usage: ringbak [options] [CONFIG]\n"
         "       ringbak --check [--modem] [options] [CONFIG]\n"
         "       ringbak --calls|--forget=NUMBER|... [--policy=FILE] [CONFIG]\n"
         "\n"
         "Runs the callback door. CONFIG is the configuration file (RINGBAK.CNF in the\n"
         "current directory when not given); arguments after it are ignored, as a BBS\n"
         "may add its own, and the run log names them.\n"
         "\n"
         "options:\n"
         "  --com1=LINE ... --com4=LINE  what stands behind the port:\n"
         "      /dev/ttyS0, /dev/ttyUSB0, a pty  a serial device (under a UUCP lock)\n"
         "      fd:N                 an inherited descriptor (fd:0: the modem tty the\n"
         "                           BBS started the door on)\n"
         "      telnet-fd:N          an inherited socket that is the caller's own telnet\n"
         "                           connection (the door speaks telnet on it)\n"
         "      rfc2217://HOST:PORT  a network serial port (ser2net and the like)\n"
         "      sim                  the simulated modem with a scripted caller\n"
         "      sim-telnet           a simulated telnet caller on a connection of its own\n"
         "    defaults: /dev/ttyS0 and /dev/ttyS1 for COM1 and COM2; COM3 and COM4\n"
         "    exist only when given, at the base address and IRQ of the configuration;\n"
         "    behind DOOR32.SYS, COM1 is the connection it names (fd:HANDLE, or\n"
         "    telnet-fd:HANDLE with [telnet] speak_telnet) unless --com1 is given\n"
         "  --drive X=DIR   host folder of DOS drive X (C: is / unless mapped)\n"
         "  --headless      no local display (automatic when standard input is not a\n"
         "                  terminal, or is the caller's line)\n"
         "  --log=FILE      append the run log to FILE (default RINGBAK.LOG in the\n"
         "                  current folder); --log=syslog sends it to syslog,\n"
         "                  --log=none turns it off\n"
         "  --verified-exit=N  end with N (1-255) instead of 0 when the caller was\n"
         "                  verified (by callback or by a code sent by text)\n"
         "  --trace=FILE    append every access to the COM ports' registers and every\n"
         "                  change of the lines' modem state to FILE, with the time\n"
         "                  (a new FILE is made 0600; a symbolic link is not followed)\n"
         "  --check         check the set-up (configuration, drop file, files, port,\n"
         "                  GSM modem) and exit: 0 when the door would work, 1 when\n"
         "                  not; changes no file\n"
         "  --modem         with --check: also open the line and talk to the modem,\n"
         "                  and ask the GSM modem for its SIM, network and SMS centre\n"
         "  -h, --help      this text\n"
         "  --version       the version\n"
         "  --              what follows is CONFIG, even when it starts with -\n"
         "\n" +
         policy_usage_text() +
         "\n"
         "exit status: 0 back to the BBS in order (N after a verified callback with\n"
         "--verified-exit=N), 1 the configuration, drop file, policy file or port\n"
         "could not be used, 2 a bad command line, 157 a refused caller or a lost\n"
         "carrier.\n"
         "\n" +
         host::key_help_text();
}

}  // namespace cli
