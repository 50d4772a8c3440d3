// Smoke runs: the door program itself on the real clock, once over each kind
// of host line: a pty standing in for the modem tty, a network serial port
// (pyserial's RFC 2217 server) with a Hayes modem of our own behind it, and a
// caller's own telnet connection with Debian's telnet client at its end.
// The door runs as its own process in a BBS folder of its own; the test plays
// the caller and the modem in real time. Each run is short: the caller goes
// at the first prompt. The door's behaviour over these lines is tested at
// length, in-process on the virtual clock, in tests/scenarios.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/rfc2217_peer.h"
#include "scenarios/remote_bbs.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Guards, not measurements: a run that needs longer than these has hung.
constexpr Clock::duration kPromptLimit = seconds(20);  // until the next prompt shows
constexpr Clock::duration kEndLimit = seconds(20);     // from a fault to the door's end

constexpr int kLostCarrier = 157;  // -99 as the BBS sees it

using remote_bbs::shown;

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
  // One dial attempt, a second's settle time; a caller on COM2 at 38400 with
  // ANSI (at 2400 the screens around the prompt alone take most of a second).
  void write_bbs() {
    ASSERT_FALSE(bbs_->path().empty()) << "no temporary folder";
    bbs_->write("RINGBAK.CNF", remote_bbs::config(1, 1));
    bbs_->write("DOOR.SYS", remote_bbs::door_sys("COM2:", "GR", 60, 38400));
    bbs_->write("WELCOME", "Welcome.\r\n");
  }
  void start_door(const std::string& line) {
    ASSERT_TRUE(door_->start({RINGBAK_BINARY, "--headless", "--com2=" + line}, bbs_->path(), false));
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

class TtySmoke : public DoorRun {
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

// The caller's modem hangs up (the master closed) at the question.
TEST_F(TtySmoke, HangUpAtTheQuestionIsALostCarrier) {
  ASSERT_NO_FATAL_FAILURE(write_bbs());
  ASSERT_NO_FATAL_FAILURE(start_door(slave_));
  ASSERT_TRUE(caller_sees("(Y/n)")) << why();
  hang_up();
  ASSERT_TRUE(door_ends(kEndLimit)) << "door still running after the line went\n" << why();
  EXPECT_EQ(door_->status(), kLostCarrier) << why();
  EXPECT_TRUE(said(door_->output(), "COM2 lost the carrier: " + slave_ + ": ", " (exit 157)"));
  EXPECT_EQ(caller_.got.find("Returning to"), std::string::npos);
}

// --- the RFC 2217 line: pyserial's server with our Hayes modem behind it

class Rfc2217Smoke : public DoorRun {
 protected:
  void SetUp() override {
    python_ = fakes::python_with_pyserial();
    if (python_.empty()) GTEST_SKIP() << "python3 with pyserial (serial.rfc2217) not found";
  }

  // Starts the modem; the caller stops typing at `hold` when it is given.
  void start_modem(const std::string& hold = "") {
    std::vector<std::string> argv = {python_, fakes::rfc2217_peer_script(), "--hayes"};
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

TEST_F(Rfc2217Smoke, ServerGoneAtAPromptIsALostCarrier) {
  ASSERT_NO_FATAL_FAILURE(start_modem("number to call:"));
  ASSERT_NO_FATAL_FAILURE(write_bbs());
  ASSERT_NO_FATAL_FAILURE(start_door(url_));
  ASSERT_TRUE(modem_reports("at number to call:")) << why();
  modem_.signal(SIGKILL);
  ASSERT_TRUE(door_ends(kEndLimit)) << "door still running after the server went\n" << why();
  EXPECT_EQ(door_->status(), kLostCarrier) << why();
  EXPECT_TRUE(said(door_->output(), "COM2 lost the carrier: " + url_ + ": ", " (exit 157)"));
}

// --- the telnet line: Debian's telnet client on a pty of its own, its
// connection accepted and handed to the door as a BBS hands it over

class TelnetSmoke : public DoorRun {
 protected:
  void SetUp() override {
    if (::access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client (the Debian package telnet)";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    winsize ws{24, 80, 0, 0};
    client_ = ::forkpty(&screen_.fd, nullptr, nullptr, &ws);
    if (client_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execl(kTelnet, "telnet", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(client_, 0) << std::strerror(errno);
    ::fcntl(screen_.fd, F_SETFL, O_NONBLOCK);
    pollfd p{listener, POLLIN, 0};
    // Inherited by the door (no close-on-exec), as the BBS's socket is.
    if (::poll(&p, 1, 10000) == 1) conn_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(conn_, 0) << "the client did not connect";
  }
  void TearDown() override {
    if (conn_ >= 0) ::close(conn_);
    if (client_ > 0) {
      ::kill(client_, SIGKILL);
      ::waitpid(client_, nullptr, 0);
    }
    if (screen_.fd >= 0) ::close(screen_.fd);
  }

  void pump() override { screen_.read_all(); }
  std::vector<pollfd> poll_fds() const override { return {{screen_.fd, POLLIN, 0}}; }
  bool client_shows(const std::string& text, Clock::duration limit = kPromptLimit) {
    return pump_until([&] { return screen_.got.find(text) != std::string::npos; }, limit);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(screen_.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  std::string why() const { return "door said: " + door_->output() + "\nclient showed:\n" + shown(screen_.got); }

  static constexpr const char* kTelnet = "/usr/bin/telnet";
  pid_t client_ = -1;
  Reader screen_;  // the client's terminal
  int conn_ = -1;  // the BBS's end of the connection
};

// The caller answers the question and goes back to the BBS, still connected.
// No callback is offered on a telnet line: the question is the text message's.
TEST_F(TelnetSmoke, TheCallerAnswersAndIsBackAtTheBbs) {
  ASSERT_NO_FATAL_FAILURE(write_bbs());
  bbs_->write("RINGBAK.INI", "[gsm]\nline = sim\n");
  ASSERT_NO_FATAL_FAILURE(start_door("telnet-fd:" + std::to_string(conn_)));
  ASSERT_TRUE(client_shows("(Y/n)")) << why();
  EXPECT_TRUE(client_shows("sent a code by text message? (Y/n)")) << why();
  type("n\r");
  ASSERT_TRUE(client_shows("Returning to Example BBS.")) << why();
  ASSERT_TRUE(door_ends(kEndLimit)) << why();
  EXPECT_EQ(door_->status(), 0) << why();
  EXPECT_TRUE(said(door_->output(), "text message declined by JOHN Q PUBLIC", " (exit 0)"));
  // The door echoed the key (in capitals); the client, told so, did not.
  const std::size_t question = screen_.got.find("(Y/n)") + 5;
  const std::string answer = screen_.got.substr(question, screen_.got.find("\r\n", question) - question);
  EXPECT_NE(answer.find('N'), std::string::npos) << shown(answer);
  EXPECT_EQ(answer.find('n'), std::string::npos) << shown(answer);
  // The connection is the BBS's again, blocking as it came.
  EXPECT_EQ(::fcntl(conn_, F_GETFL) & O_NONBLOCK, 0);
  const std::string back = "Back at the BBS.\r\n";
  ASSERT_EQ(::send(conn_, back.data(), back.size(), MSG_NOSIGNAL), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(client_shows("Back at the BBS.")) << why();
}

// The caller's client goes away at the question: the carrier is lost.
TEST_F(TelnetSmoke, TheClientGoneIsALostCarrier) {
  ASSERT_NO_FATAL_FAILURE(write_bbs());
  bbs_->write("RINGBAK.INI", "[gsm]\nline = sim\n");
  ASSERT_NO_FATAL_FAILURE(start_door("telnet-fd:" + std::to_string(conn_)));
  ASSERT_TRUE(client_shows("(Y/n)")) << why();
  ::kill(client_, SIGKILL);
  ::waitpid(client_, nullptr, 0);
  client_ = -1;
  ASSERT_TRUE(door_ends(kEndLimit)) << "door still running after the client went\n" << why();
  EXPECT_EQ(door_->status(), kLostCarrier) << why();
  EXPECT_TRUE(said(door_->output(), "COM2 lost the carrier: telnet-fd:" + std::to_string(conn_) + ": ",
                   " (exit 157)"));
}

// A GSM modem on a pty, as the door's [gsm] line: it answers the text-mode
// commands of a send and keeps the text, so that the caller can type the
// code the phone would have shown.
struct GsmOnPty {
  int master = -1;
  std::string device;
  std::string in;    // what came from the door, not yet taken
  std::string text;  // the last text sent
  bool taking_text = false;

  bool open() {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    device = ::ttyname(slave);
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    return true;
  }
  ~GsmOnPty() {
    if (master >= 0) ::close(master);
  }
  void say(const std::string& s) const {
    if (::write(master, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return;
  }
  void pump() {
    char buf[1024];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
    for (;;) {
      if (taking_text) {
        const auto z = in.find('\x1a');
        if (z == std::string::npos) return;
        text = in.substr(0, z);
        in.erase(0, z + 1);
        taking_text = false;
        say("\r\n+CMGS: 5\r\n\r\nOK\r\n");
        continue;
      }
      const auto cr = in.find('\r');
      if (cr == std::string::npos) return;
      std::string line = in.substr(0, cr);
      in.erase(0, cr + 1);
      line.erase(std::remove(line.begin(), line.end(), '\x1b'), line.end());
      if (line.rfind("AT+CMGS=", 0) == 0) {
        taking_text = true;
        say("\r\n> ");
      } else if (line.rfind("AT", 0) == 0) {
        say("\r\nOK\r\n");
      }
    }
  }
  std::string code() const {
    const auto at = text.find("code is ");
    return at == std::string::npos ? std::string() : text.substr(at + 8, 6);
  }
};

class TelnetTextSmoke : public TelnetSmoke {
 protected:
  void pump() override {
    TelnetSmoke::pump();
    gsm_.pump();
  }
  std::vector<pollfd> poll_fds() const override {
    auto fds = TelnetSmoke::poll_fds();
    fds.push_back({gsm_.master, POLLIN, 0});
    return fds;
  }
  GsmOnPty gsm_;
};

// The whole of it with the real program: DOOR32.SYS naming the caller's own
// TCP connection, Debian's telnet client at its far end, the code sent
// through a GSM modem on a device of its own and typed back.
TEST_F(TelnetTextSmoke, VerifiedByACodeSentThroughTheGsmModem) {
  ASSERT_TRUE(gsm_.open()) << std::strerror(errno);
  bbs_->write("RINGBAK.CNF", remote_bbs::config(1, 1));
  bbs_->write("DOOR32.SYS", "2\n" + std::to_string(conn_) +
                                "\n38400\nExample BBS\n42\nJohn Q Public\nJohnny\n100\n60\n1\n1\n");
  bbs_->write("WELCOME", "Welcome.\r\n");
  bbs_->write("RINGBAK.INI", "[gsm]\nline = " + gsm_.device + "\n[telnet]\nspeak_telnet = yes\n");
  ASSERT_TRUE(door_->start({RINGBAK_BINARY, "--headless"}, bbs_->path(), false));
  ASSERT_TRUE(client_shows("code by text message? (Y/n)")) << why();
  type("y\r");
  ASSERT_TRUE(client_shows("mobile number:")) << why();
  type("2125551234\r");
  ASSERT_TRUE(client_shows("code you were sent:")) << why() << "\nthe modem got: " << shown(gsm_.in);
  ASSERT_EQ(gsm_.code().size(), 6u) << gsm_.text;
  type(gsm_.code() + "\r");
  ASSERT_TRUE(client_shows("Returning to Example BBS.")) << why();
  ASSERT_TRUE(door_ends(kEndLimit)) << why();
  EXPECT_EQ(door_->status(), 0) << why();
  EXPECT_NE(door_->output().find("ringbak: verified by text: John Q Public at (212)555-1234 (exit 0)\n"),
            std::string::npos)
      << why();
  // The client showed dots where the code was typed, never the code.
  EXPECT_EQ(screen_.got.find(gsm_.code()), std::string::npos) << why();
  const std::string log = [&] {
    std::ifstream f(bbs_->path() + "/RINGBAK.LOG", std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }();
  EXPECT_NE(log.find("line=telnet-fd:" + std::to_string(conn_)), std::string::npos) << log;
  EXPECT_EQ(log.find(gsm_.code()), std::string::npos) << log;
}

}  // namespace
