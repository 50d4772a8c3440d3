// Whole runs of the door program over real host lines: a pty standing in for
// the modem tty, and a network serial port (pyserial's RFC 2217 server) with a
// Hayes modem of our own behind it. The door runs as its own process on the
// real clock, in a BBS folder of its own; the test plays the caller and the
// modem in real time, answering each prompt as soon as it shows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Guards, not measurements: a run that needs longer than these has hung.
constexpr Clock::duration kPromptLimit = seconds(20);  // until the next prompt shows
constexpr Clock::duration kEndLimit = seconds(20);     // from a fault to the door's end

constexpr int kLostCarrier = 157;  // -99 as the BBS sees it

// One dial attempt, a second's settle time; the BBS is in area 212, so the
// number below is dialed as a local call.
std::string config() {
  return ".\r\nExample BBS\r\n0\r\n4\r\n3F8\r\n0\r\n0\r\nCALLBACK\r\n10\r\nACCESS.LST\r\nATDT\r\n"
         "1\r\n212\r\n1\r\n";
}

// A caller on COM2 at 2400 with ANSI.
std::string door_sys(int minutes_left = 60) {
  return "COM2:\r\n2400\r\n8\r\n1\r\nN\r\nY\r\nN\r\nN\r\nY\r\nJOHN Q PUBLIC\r\n"
         "Springfield\r\n217-555-0100\r\n217-555-0199\r\nSECRET\r\n100\r\n42\r\n12/20/26\r\n"
         "3600\r\n" + std::to_string(minutes_left) + "\r\nGR\r\n24\r\nN\r\n1\r\n1\r\n12/31/27\r\n"
         "17\r\nZ\r\n3\r\n12\r\n0\r\n9999\r\n01/01/70\r\nC:\\BBS\r\nC:\\BBS\\GEN\r\nSysop Sam\r\n";
}

// A welcome screen without paging that takes the line several seconds at 2400.
std::string long_welcome() {
  std::string s = "{";
  for (int i = 1; i <= 30; ++i) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "Line %02d of the welcome screen, long enough to keep the line busy.\r\n", i);
    s += line;
  }
  return s;
}

// Bytes as C string escapes, for failure messages.
std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class BbsFolder {
 public:
  BbsFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ringbak-hostrun-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~BbsFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  BbsFolder(const BbsFolder&) = delete;
  BbsFolder& operator=(const BbsFolder&) = delete;

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a non-blocking descriptor brings, kept as it came.
struct Reader {
  int fd = -1;
  std::string got;
  bool eof = false;

  void read_all() {
    if (fd < 0 || eof) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // A pty master reads EIO while no slave is open: nothing yet.
      if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EIO)) eof = true;
      return;
    }
  }
};

// A program run as a child of the test: standard input from /dev/null or a
// pipe the test holds, standard output and error into one pipe the test reads.
// The child dies with the test.
class Child {
 public:
  ~Child() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) ::close(to_);
    if (from_.fd >= 0) ::close(from_.fd);
  }
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool start(const std::vector<std::string>& argv, const std::string& dir, bool stdin_pipe) {
    int out[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(stdin_pipe ? in[0] : null, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    from_.fd = out[0];
    ::fcntl(from_.fd, F_SETFL, O_NONBLOCK);
    if (stdin_pipe) {
      ::close(in[0]);
      to_ = in[1];
    }
    return true;
  }

  bool running() const { return pid_ > 0 && !ended_; }
  // Reaps the child if it has ended; true once it has.
  bool check() {
    from_.read_all();
    if (!running()) return ended_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
      from_.read_all();
    }
    return ended_;
  }
  void signal(int sig) const {
    if (running()) ::kill(pid_, sig);
  }

  // The exit status, or 1000 plus the signal that ended it.
  int status() const { return status_; }
  const std::string& output() const { return from_.got; }
  int output_fd() const { return from_.fd; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  int to_ = -1;  // the child's standard input, when it is a pipe
  Reader from_;
};

// The door's one line on standard error at its end: "ringbak: " + `start`,
// then anything, then `end` and a line feed, and nothing else.
::testing::AssertionResult said(const std::string& output, const std::string& start, const std::string& end) {
  const std::string head = "ringbak: " + start, tail = end + "\n";
  if (output.size() >= head.size() + tail.size() && output.rfind(head, 0) == 0 &&
      output.compare(output.size() - tail.size(), tail.size(), tail) == 0 &&
      output.find('\n') == output.size() - 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the door said: '" << output << "'";
}

// The door program in a BBS folder of its own, headless, COM2 on `line`.
class DoorRun : public ::testing::Test {
 protected:
  void write_bbs(int minutes_left = 60, const std::string& welcome = "Welcome.\r\n") {
    ASSERT_FALSE(bbs_->path().empty()) << "no temporary folder";
    bbs_->write("RINGBAK.CNF", config());
    bbs_->write("DOOR.SYS", door_sys(minutes_left));
    bbs_->write("WELCOME", welcome);
  }
  void start_door(const std::string& line) {
    ASSERT_TRUE(door_->start({RINGBAK_BINARY, "--headless", "--com2=" + line}, bbs_->path(), false));
  }
  // Another run in the same test: a fresh folder (the last door is gone).
  void next_run() {
    door_ = std::make_unique<Child>();
    bbs_ = std::make_unique<BbsFolder>();
  }

  // Reads what the test's descriptors bring.
  virtual void pump() = 0;

  // Pumps until `done` holds, at most `limit`. False when it never did.
  bool pump_until(const std::function<bool()>& done, Clock::duration limit) {
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
      pump();
      door_->check();
      if (done()) return true;
      if (Clock::now() >= end) return false;
      std::vector<pollfd> fds = poll_fds();
      fds.push_back({door_->output_fd(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 10) > 0) {
        // A hung-up descriptor keeps poll() from waiting: wait anyway.
        const bool input =
            std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return (p.revents & POLLIN) != 0; });
        if (!input) ::usleep(10000);
      }
    }
  }
  virtual std::vector<pollfd> poll_fds() const = 0;

  // Waits for the door's end; false (the door then killed) when it has not
  // ended within `limit`.
  bool door_ends(Clock::duration limit) {
    if (pump_until([this] { return !door_->running(); }, limit)) return true;
    door_->signal(SIGKILL);
    pump_until([this] { return !door_->running(); }, seconds(5));
    return false;
  }

  std::unique_ptr<BbsFolder> bbs_ = std::make_unique<BbsFolder>();
  std::unique_ptr<Child> door_ = std::make_unique<Child>();
};

// --- the tty line: a pty pair, the door on the slave, the caller on the master

class TtyRun : public DoorRun {
 protected:
  void SetUp() override { open_pty(); }
  void TearDown() override {
    if (bbs_tty_ >= 0) ::close(bbs_tty_);
    hang_up();
  }

  // A new pair; the BBS holds its own handle on the tty across the door's run.
  void open_pty() {
    hang_up();
    if (bbs_tty_ >= 0) ::close(bbs_tty_);
    caller_ = Reader{};
    caller_.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(caller_.fd, 0) << std::strerror(errno);
    ASSERT_EQ(::grantpt(caller_.fd), 0);
    ASSERT_EQ(::unlockpt(caller_.fd), 0);
    slave_ = ::ptsname(caller_.fd);
    bbs_tty_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(bbs_tty_, 0) << slave_ << ": " << std::strerror(errno);
  }

  void pump() override { caller_.read_all(); }
  std::vector<pollfd> poll_fds() const override {
    if (caller_.fd < 0) return {};
    return {{caller_.fd, POLLIN, 0}};
  }

  bool caller_sees(const std::string& text, Clock::duration limit = kPromptLimit) {
    return pump_until([&] { return caller_.got.find(text) != std::string::npos; }, limit);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(caller_.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The caller's modem drops the line: the master goes.
  void hang_up() {
    if (caller_.fd >= 0) ::close(caller_.fd);
    caller_.fd = -1;
  }

  std::string why() const {
    return "door said: " + door_->output() + "\ncaller got:\n" + shown(caller_.got);
  }

  Reader caller_;
  std::string slave_;
  int bbs_tty_ = -1;
};

TEST_F(TtyRun, DeclinedCallbackReturnsWithTheLineUp) {
  ASSERT_NO_FATAL_FAILURE(write_bbs());
  ASSERT_NO_FATAL_FAILURE(start_door(slave_));
  ASSERT_TRUE(caller_sees("(Y/n)")) << why();
  type("N\r");
  ASSERT_TRUE(door_ends(seconds(30))) << "door still running after the answer\n" << why();
  EXPECT_EQ(door_->status(), 0) << why();
  EXPECT_EQ(door_->output(), "ringbak: callback declined by JOHN Q PUBLIC (exit 0)\n");
  pump();
  const std::string& got = caller_.got;
  EXPECT_EQ(got.rfind("\x1b[2J", 0), 0u) << why();
  const std::size_t welcome = got.find("Welcome.");
  const std::size_t question = got.find("Do you wish to be called back? (Y/n) ");
  const std::size_t banner = got.find("Ringbak v1.1  \r\nCompile Date - 08/28/90");
  const std::size_t back = got.find("Returning to Example BBS.");
  ASSERT_NE(welcome, std::string::npos) << why();
  ASSERT_NE(question, std::string::npos) << why();
  ASSERT_NE(banner, std::string::npos) << why();
  ASSERT_NE(back, std::string::npos) << why();
  EXPECT_LT(welcome, question);
  EXPECT_LT(question, banner);
  EXPECT_LT(banner, back);
  EXPECT_FALSE(caller_.eof);

  // The line is the BBS's again: left so that its last close will not hang
  // the caller up, and still passing bytes both ways in the BBS's own mode.
  termios t{};
  ASSERT_EQ(::tcgetattr(bbs_tty_, &t), 0);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(bbs_tty_, TCSANOW, &t), 0);
  const std::string bbs_says = "Back at the BBS.\r\n";
  ASSERT_EQ(::write(bbs_tty_, bbs_says.data(), bbs_says.size()), static_cast<ssize_t>(bbs_says.size()));
  EXPECT_TRUE(caller_sees(bbs_says, seconds(5))) << why();
  type("x");
  Reader bbs_in{bbs_tty_};
  EXPECT_TRUE(pump_until([&] {
    bbs_in.read_all();
    return bbs_in.got == "x";
  }, seconds(5))) << shown(bbs_in.got);
}

// The line going away: the caller's modem hanging up (the master closed), or
// the device itself gone, as a USB adapter unplugged (the tty hung up under
// every descriptor while the master stays), at the question or while the door
// sends its welcome screen.
TEST_F(TtyRun, LosingTheLineEndsAsALostCarrier) {
  enum class Fault { kCallerHangsUp, kDeviceGone };
  struct Case {
    const char* what;
    Fault fault;
    const char* after;  // the fault comes when the caller has seen this
    bool sending;       // a welcome screen that keeps the line busy
  };
  const Case cases[] = {
      {"hang-up at the question", Fault::kCallerHangsUp, "(Y/n)", false},
      {"hang-up while the welcome screen is sent", Fault::kCallerHangsUp, "Line 03", true},
      {"device gone at the question", Fault::kDeviceGone, "(Y/n)", false},
      {"device gone while the welcome screen is sent", Fault::kDeviceGone, "Line 03", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next_run();
    ASSERT_NO_FATAL_FAILURE(open_pty());
    ASSERT_NO_FATAL_FAILURE(write_bbs(60, c.sending ? long_welcome() : "Welcome.\r\n"));
    ASSERT_NO_FATAL_FAILURE(start_door(slave_));
    ASSERT_TRUE(caller_sees(c.after)) << why();
    if (c.fault == Fault::kCallerHangsUp) {
      hang_up();
    } else {
      if (::ioctl(bbs_tty_, TIOCVHANGUP) != 0) {
        const int e = errno;
        // Hanging a tty up takes CAP_SYS_ADMIN.
        std::printf("  (%s skipped: TIOCVHANGUP: %s)\n", c.what, std::strerror(e));
        door_->signal(SIGKILL);
        door_ends(seconds(5));
        continue;
      }
    }
    ASSERT_TRUE(door_ends(kEndLimit)) << "door still running after the line went\n" << why();
    EXPECT_EQ(door_->status(), kLostCarrier) << why();
    EXPECT_TRUE(said(door_->output(), "COM2 lost the carrier: " + slave_ + ": ", " (exit 157)"));
    EXPECT_EQ(caller_.got.find("Returning to"), std::string::npos);
  }
}

// --- the RFC 2217 line: pyserial's server with our Hayes modem behind it

std::string find_python() {
  for (const char* py : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (::access(py, X_OK) != 0) continue;
    const std::string cmd = std::string(py) + " -c 'import serial.rfc2217' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return py;
  }
  return "";
}

class Rfc2217Run : public DoorRun {
 protected:
  void SetUp() override {
    python_ = find_python();
    if (python_.empty()) GTEST_SKIP() << "python3 with pyserial (serial.rfc2217) not found";
  }

  // Starts the modem; the caller stops typing at `hold` when it is given.
  void start_modem(const std::string& hold = "") {
    std::vector<std::string> argv = {python_,
                                     std::string(RINGBAK_SOURCE_DIR) + "/tests/scenarios/hayes_peer.py"};
    if (!hold.empty()) argv.insert(argv.end(), {"--hold", hold});
    ASSERT_TRUE(modem_.start(argv, "", true));
    std::string port;
    ASSERT_TRUE(pump_until([&] {
      for (const std::string& l : lines())
        if (l.rfind("port ", 0) == 0) port = l.substr(5);
      return !port.empty() || !modem_.running();
    }, seconds(10)));
    ASSERT_FALSE(port.empty()) << "the modem did not start: " << modem_.output();
    url_ = "rfc2217://127.0.0.1:" + port;
  }

  void pump() override { modem_.check(); }
  std::vector<pollfd> poll_fds() const override { return {{modem_.output_fd(), POLLIN, 0}}; }

  // The modem's report, line by line (the last, unfinished one left out).
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    const std::string& s = modem_.output();
    for (std::size_t at = 0, nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
      v.push_back(s.substr(at, nl - at));
    return v;
  }
  // The words after `what` on every report line that starts with it.
  std::vector<std::string> reports(const std::string& what) const {
    std::vector<std::string> v;
    for (const std::string& l : lines()) {
      if (l.rfind(what + " ", 0) == 0) {
        v.push_back(l.substr(what.size() + 1));
      } else if (l == what) {
        v.push_back("");
      }
    }
    return v;
  }
  std::string caller_got() const {
    std::string s;
    for (const std::string& hex : reports("caller"))
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
  }
  bool modem_reports(const std::string& line, Clock::duration limit = kPromptLimit) {
    return pump_until([&] {
      for (const std::string& l : lines())
        if (l == line) return true;
      return false;
    }, limit);
  }

  std::string why() const {
    return "door said: " + door_->output() + "\nmodem said:\n" + modem_.output() + "caller got:\n" +
           shown(caller_got());
  }

  std::string python_;
  Child modem_;
  std::string url_;
};

TEST_F(Rfc2217Run, FullCallbackThroughTheModem) {
  ASSERT_NO_FATAL_FAILURE(start_modem());
  ASSERT_NO_FATAL_FAILURE(write_bbs());
  ASSERT_NO_FATAL_FAILURE(start_door(url_));
  // The whole run: about ten seconds off hook, the dial, the banner.
  ASSERT_TRUE(door_ends(seconds(60))) << "door still running\n" << why();
  EXPECT_EQ(door_->status(), 0) << why();
  EXPECT_EQ(door_->output(), "ringbak: callback verified: JOHN Q PUBLIC at (212)555-1234 on attempt 1 (exit 0)\n");
  EXPECT_TRUE(modem_reports("closed online", seconds(5))) << why();

  EXPECT_EQ(reports("cmd"), (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"})) << why();
  EXPECT_EQ(reports("hangup").size(), 1u) << "the caller hung up by DTR once\n" << why();
  const std::vector<std::string> dtr = reports("dtr");
  ASSERT_FALSE(dtr.empty());
  EXPECT_EQ(dtr.back(), "1") << "DTR left down at the end\n" << why();
  EXPECT_EQ(std::count(dtr.begin(), dtr.end(), "0"), 1)
      << "DTR dropped other than for the callback\n" << why();
  EXPECT_EQ(reports("baud"), (std::vector<std::string>{"2400"}));

  const std::string got = caller_got();
  EXPECT_EQ(got.rfind("\x1b[2J", 0), 0u) << why();
  const std::size_t asked = got.find("Please enter password:");
  const std::size_t back = got.find("Returning to Example BBS.");
  ASSERT_NE(asked, std::string::npos) << why();
  ASSERT_NE(back, std::string::npos) << why();
  EXPECT_LT(asked, back);
  EXPECT_EQ(got.find("Wrong Password!"), std::string::npos) << why();
}

TEST_F(Rfc2217Run, ServerGoneAtAPromptIsALostCarrier) {
  ASSERT_NO_FATAL_FAILURE(start_modem("number to call:"));
  ASSERT_NO_FATAL_FAILURE(write_bbs());
  ASSERT_NO_FATAL_FAILURE(start_door(url_));
  ASSERT_TRUE(modem_reports("at number to call:")) << why();
  modem_.signal(SIGKILL);
  ASSERT_TRUE(door_ends(kEndLimit)) << "door still running after the server went\n" << why();
  EXPECT_EQ(door_->status(), kLostCarrier) << why();
  EXPECT_TRUE(said(door_->output(), "COM2 lost the carrier: " + url_ + ": ", " (exit 157)"));
}

// A server that stops (reading, answering, everything) while the door waits
// for the number: its socket still takes the door's few bytes, so the line
// cannot tell it from a caller who types nothing. The door ends by its own
// limits: here the caller's minute runs out ("Your Time Has Expired!", exit 0)
// well before the four minutes of inactivity would. What it sent meanwhile
// reaches the caller once the server goes on.
TEST_F(Rfc2217Run, ServerStalledAtAPromptEndsByTheTimeLimit) {
  ASSERT_NO_FATAL_FAILURE(start_modem("number to call:"));
  ASSERT_NO_FATAL_FAILURE(write_bbs(1));
  ASSERT_NO_FATAL_FAILURE(start_door(url_));
  ASSERT_TRUE(modem_reports("at number to call:")) << why();
  modem_.signal(SIGSTOP);
  ASSERT_TRUE(door_ends(seconds(90))) << "door still running after its minute\n" << why();
  EXPECT_EQ(door_->status(), 0) << why();
  EXPECT_EQ(door_->output(), "ringbak: the caller's time ran out (exit 0)\n");

  modem_.signal(SIGCONT);
  EXPECT_TRUE(modem_reports("closed online", seconds(10))) << why();
  const std::string got = caller_got();
  const std::size_t expired = got.find("Your Time Has Expired!");
  ASSERT_NE(expired, std::string::npos) << why();
  EXPECT_NE(got.find("Returning to Example BBS.", expired), std::string::npos) << why();
  EXPECT_TRUE(reports("cmd").empty()) << why();
}

}  // namespace
