#include "harness/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/install_handlers.h"
#include "harness/world_setup.h"
#include "host/run_log_sink.h"
#include "pc/door_machine.h"
#include "pc/keyboard.h"
#include "pc/run_log.h"
#include "sim/virtual_clock.h"

namespace harness {
namespace {

constexpr int kVirtualLimitCode = 0x7FFF0001;

int g_pipe = -1;
pc::Machine* g_machine = nullptr;
std::map<std::string, std::string> g_values;
const Options* g_opt = nullptr;
World* g_world = nullptr;
std::string g_dir;

// The run log of a child, kept for the transcript.
class MemorySink : public pc::RecordSink {
 public:
  void write(const pc::RecordLine& line) override { text += pc::format_record_line(line, ::getpid()) + "\n"; }
  std::string text;
};
MemorySink* g_log = nullptr;

// --- a small tagged format: name, length, bytes
void put(std::string& out, const std::string& name, const std::string& value) {
  // Lengths are four bytes in native order, as both ends are the same program. Counted values may
  // hold zero bytes and newlines. "exit_code" with "0" takes 4 + 9 + 4 + 1 = 18 bytes.
  const auto n = static_cast<std::uint32_t>(name.size());
  const auto v = static_cast<std::uint32_t>(value.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  out += name;
  out.append(reinterpret_cast<const char*>(&v), 4);
  out += value;
}

// A record cut short by a child that died ends the parse, keeping the pairs before it. A repeated
// name keeps its last value.
std::map<std::string, std::string> parse(const std::string& in) {
  std::map<std::string, std::string> m;
  std::size_t p = 0;
  auto take = [&](std::string& s) {
    if (p + 4 > in.size()) return false;
    std::uint32_t n;
    std::memcpy(&n, in.data() + p, 4);
    p += 4;
    if (p + n > in.size()) return false;
    s.assign(in, p, n);
    p += n;
    return true;
  };
  std::string k, v;
  while (take(k) && take(v)) m[k] = v;
  return m;
}

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The explicit length keeps the leading zero byte, which sets a missing file apart from an empty
  // one.
  if (!f) return std::string("\0missing", 8);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Everything the parent may look at, sent just before the child ends.
[[noreturn]] void finish(pc::Machine& m, int code, bool returned) {
  std::string out;
  // Exactly one of these three keys is written, and collect tells from it how the run ended.
  if (code == kVirtualLimitCode) {
    put(out, "failure", "virtual time limit");
  } else if (returned) {
    put(out, "returned", "1");
  } else {
    put(out, "exit_code", std::to_string(code));
  }
  std::string screen;
  for (const pc::Cell& c : m.video().cells()) {
    screen += static_cast<char>(c.ch);
    screen += static_cast<char>(c.attr);
  }
  put(out, "screen", screen);
  put(out, "cursor", std::to_string(m.video().cursor_row()) + " " +
                         std::to_string(m.video().cursor_col()));
  put(out, "virtual_end", std::to_string(m.now()));
  std::string log;
  // Entries travel as raw memory and are copied back into the same type, so PortIo must stay
  // trivially copyable.
  for (const auto& io : m.port_log()) log.append(reinterpret_cast<const char*>(&io), sizeof io);
  put(out, "port_log", log);
  detail::collect_world(*g_world, [&](const std::string& k, const std::string& v) { put(out, k, v); });
  // The "value:" and "file:" prefixes keep names chosen by a test from colliding with the fixed
  // keys.
  for (const auto& [k, v] : g_values) put(out, "value:" + k, v);
  if (g_log) put(out, "run_log", g_log->text);
  if (g_opt)
    for (const auto& name : g_opt->collect) put(out, "file:" + name, slurp(g_dir + "/" + name));
  write_all(g_pipe, out);
  ::close(g_pipe);
  // The directory is removed by hand because _exit runs no destructors. It also skips the exit
  // handlers and stdio buffers inherited from the parent.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  ::_exit(returned ? 0 : (code & 0xFF));
}

// The signal can land anywhere, so only the async-signal-safe _exit is called. collect reads
// status 124 without pipe data as the real time limit.
void on_alarm(int) { ::_exit(124); }

}  // namespace

// The directory and the named files change owner first, while the process is still root. Groups
// and gid must be set before setuid, which gives up the right to change them. A false result can
// leave some of these steps already done.
bool run_unprivileged(const std::vector<std::string>& own_files) {
  if (::geteuid() != 0) return true;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return false;
  if (::chown(g_dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
  for (const std::string& f : own_files)
    if (::chown((g_dir + "/" + f).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
         ::setuid(nobody->pw_uid) == 0 && ::geteuid() != 0;
}

void end_program(int code) { finish(*g_machine, code, false); }

void record(const std::string& key, const std::string& value) { g_values[key] = value; }
void record(const std::string& key, long long value) { g_values[key] = std::to_string(value); }

void World::key_at(pc::Nanos t, std::uint8_t scan, std::uint8_t ch) {
  // The scan code goes in the high byte: scan 0x1C with character 0x0D gives 0x1C0D.
  detail::schedule_key(*this, t, static_cast<std::uint16_t>(scan << 8 | ch));
}

void World::keys_at(pc::Nanos t, const std::string& text) { detail::schedule_keys(*this, t, text); }

void World::on_local_screen(const std::string& text, const std::string& keys) {
  detail::when_local_screen(*this, text, keys);
}

// Cells lie row after row, 80 to a row, so row 2, column 5 is cell 165. Trailing blanks are
// dropped.
std::string Transcript::row(int r) const {
  std::string s;
  for (int c = 0; c < 80; ++c) s += static_cast<char>(screen[r * 80 + c].ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Transcript::local_text() const {
  std::string s;
  for (int r = 0; r < 25; ++r) s += row(r) + "\n";
  return s;
}

std::string Transcript::caller_text() const {
  std::string s;
  for (const auto& r : caller_rows) s += r + "\n";
  return s;
}

bool Transcript::local_saw(const std::string& text) const {
  for (const auto& r : local_seen)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

std::string Transcript::closing_line() const {
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->find(": end outcome=") != std::string::npos) return *it;
  return {};
}

std::map<std::string, std::string> Transcript::closing() const {
  const std::string line = closing_line();
  const auto at = line.find(": end ");
  return at == std::string::npos ? std::map<std::string, std::string>{} : log_fields(line.substr(at + 6));
}

std::string Transcript::log_text() const {
  std::string s;
  for (const auto& l : log) s += l + "\n";
  return s;
}

std::string unquote(const std::string& text, std::size_t* at) {
  std::string value;
  std::size_t p = *at;
  for (++p; p < text.size() && text[p] != '"'; ++p) {
    if (text[p] != '\\' || p + 1 >= text.size()) {
      value += text[p];
      continue;
    }
    const char e = text[++p];
    if (e == 'r') value += '\r';
    else if (e == 'n') value += '\n';
    else if (e == 't') value += '\t';
    else if (e == 'x' && p + 2 < text.size()) {
      value += static_cast<char>(std::stoi(text.substr(p + 1, 2), nullptr, 16));
      p += 2;
    } else {
      value += e;
    }
  }
  *at = p + 1;
  return value;
}

std::map<std::string, std::string> log_fields(const std::string& text) {
  std::map<std::string, std::string> f;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && text[p] == ' ') ++p;
    const auto eq = text.find('=', p);
    if (eq == std::string::npos) break;
    const std::string key = text.substr(p, eq - p);
    p = eq + 1;
    std::string value;
    if (p < text.size() && text[p] == '"') {
      value = unquote(text, &p);
    } else {
      while (p < text.size() && text[p] != ' ') value += text[p++];
    }
    f[key] = value;
  }
  return f;
}

long long Transcript::value(const std::string& key) const {
  auto it = values.find(key);
  // -999999 marks a key that was not recorded; text that is no number gives 0.
  return it == values.end() ? -999999 : std::atoll(it->second.c_str());
}

Started start(const Options& opt, const std::function<void(World&)>& setup,
              const std::function<void(World&)>& body) {
  Started st;
  st.real_seconds = opt.real_seconds;
  int fds[2];
  if (::pipe(fds) != 0) {
    st.failure = "pipe";
    return st;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    st.failure = "fork";
    return st;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Far from the descriptors a run may set up as the program's own.
    g_pipe = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 100);
    ::close(fds[1]);
    g_opt = &opt;
    ::signal(SIGALRM, on_alarm);
    ::alarm(static_cast<unsigned>(opt.real_seconds));
    char tmpl[] = "/tmp/ringbak-run-XXXXXX";
    if (!::mkdtemp(tmpl)) ::_exit(126);
    g_dir = tmpl;
    for (const auto& [name, content] : opt.files) {
      const auto path = std::filesystem::path(g_dir) / name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << content;
    }
    if (::chdir(g_dir.c_str()) != 0) ::_exit(126);
    sim::VirtualClock clock(opt.year, opt.month, opt.day, opt.hour, opt.minute, opt.second);
    pc::Machine machine(clock);
    pc::bind_door_machine(machine);
    if (opt.monochrome) machine.video().set_mode(7);
    machine.set_port_log(opt.port_log);
    machine.set_deadline_sleep(opt.deadline_sleep);
    machine.set_time_limit(opt.virtual_limit, kVirtualLimitCode);
    g_machine = &machine;
    machine.set_exit_handler([&machine](int code) { finish(machine, code, false); });
    machine.record().set_verified_exit(opt.verified_exit);
    MemorySink memory_log;
    std::unique_ptr<pc::RecordSink> file_log;
    if (opt.log_file.empty()) {
      g_log = &memory_log;
      machine.record().set_sink(&memory_log);
    } else {
      file_log = host::open_run_log(opt.log_file, [](const std::string& w) { record("log_warning", w); });
      machine.record().set_sink(file_log.get());
    }
    World world{machine};
    g_world = &world;
    install_door_handlers();
    detail::setup_world(world, opt);
    if (setup) setup(world);
    body(world);
    finish(machine, 0, true);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // not for the runs started after this one
  st.pid = pid;
  st.fd = fds[0];
  return st;
}

Transcript collect(Started& st) {
  Transcript t;
  if (st.pid <= 0) {
    t.failure = st.failure.empty() ? "not started" : st.failure;
    return t;
  }
  const pid_t pid = st.pid;
  const int fd = st.fd;
  st.pid = -1;
  st.fd = -1;
  std::string data;
  char buf[65536];
  const int limit_ms = (st.real_seconds + 5) * 1000;
  int waited = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 200);
    if (r == 0) {
      waited += 200;
      if (waited > limit_ms) {
        ::kill(pid, SIGKILL);
        t.failure = "real time limit";
        break;
      }
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && t.failure.empty()) {
    t.failure = "signal " + std::to_string(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 124 && data.empty()) {
    t.failure = "real time limit";
  }
  auto m = parse(data);
  if (m.count("failure")) t.failure = m["failure"];
  if (m.count("exit_code")) {
    t.exited = true;
    t.exit_code = std::atoi(m["exit_code"].c_str());
    t.status = t.exit_code & 0xFF;
  }
  t.returned = m.count("returned") > 0;
  const std::string& sc = m["screen"];
  for (std::size_t i = 0; i < t.screen.size() && 2 * i + 1 < sc.size(); ++i)
    t.screen[i] = {static_cast<std::uint8_t>(sc[2 * i]), static_cast<std::uint8_t>(sc[2 * i + 1])};
  std::sscanf(m["cursor"].c_str(), "%d %d", &t.cursor_row, &t.cursor_col);
  t.virtual_end = std::atoll(m["virtual_end"].c_str());
  const std::string& log = m["port_log"];
  for (std::size_t p = 0; p + sizeof(pc::Machine::PortIo) <= log.size();
       p += sizeof(pc::Machine::PortIo)) {
    pc::Machine::PortIo io;
    std::memcpy(&io, log.data() + p, sizeof io);
    t.port_log.push_back(io);
  }
  t.caller_bytes = m["caller_bytes"];
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    std::string line;
    std::istringstream ss(s);
    while (std::getline(ss, line)) v.push_back(line);
    return v;
  };
  t.caller_rows = split(m["caller_rows"]);
  t.modem_commands = split(m["modem_commands"]);
  t.local_seen = split(m["local_seen"]);
  t.log = split(m["run_log"]);
  for (const auto& [k, v] : m) {
    if (k.rfind("value:", 0) == 0) t.values[k.substr(6)] = v;
    if (k.rfind("file:", 0) == 0) t.files[k.substr(5)] = v;
  }
  if (!t.exited && !t.returned && t.failure.empty()) t.failure = "no transcript";
  // For the benchmarks: how much virtual time the runs covered.
  if (const char* virtual_log = std::getenv("RINGBAK_VIRTUAL_LOG")) {
    if (std::FILE* f = std::fopen(virtual_log, "a")) {
      std::fprintf(f, "%lld\n", static_cast<long long>(t.virtual_end));
      std::fclose(f);
    }
  }
  return t;
}

Transcript run(const Options& opt, const std::function<void(World&)>& setup,
               const std::function<void(World&)>& body) {
  Started st = start(opt, setup, body);
  return collect(st);
}

// Keeps up to `jobs` children going (at least one) but collects them in index order, so `done`
// sees 0, 1, 2 whichever finishes first. With count 5 and jobs 2, runs 0 and 1 start, and run 2
// starts once 0 is collected.
void run_each(std::size_t count, const std::function<Started(std::size_t)>& start_run,
              const std::function<bool(std::size_t, const Transcript&)>& done, int jobs) {
  std::deque<Started> going;
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    while (next < count && going.size() < static_cast<std::size_t>(std::max(jobs, 1)))
      going.push_back(start_run(next++));
    Transcript t = collect(going.front());
    going.pop_front();
    if (!done(i, t)) break;
  }
  // Runs are left here only when `done` returned false. They are killed, and collect closes their
  // pipes and reaps them.
  for (Started& st : going) {
    if (st.pid > 0) ::kill(st.pid, SIGKILL);
    collect(st);
  }
}

}  // namespace harness
