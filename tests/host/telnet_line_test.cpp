// The telnet line on a socket the BBS hands over: the door's offers, the
// caller's bytes through the filter however the reads fall, the door's bytes
// out, the connection closing as the carrier, the descriptor given back as
// it came; fd:N on the same socket passing bytes as they are; and Debian's
// telnet client as the caller.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_poll.h"
#include "host/line_factory.h"
#include "host/telnet_line.h"
#include "line_rig.h"
#include "pc/run_log.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24;

const Bytes kOffers = {IAC, WILL, kEcho, IAC, WILL, kSga, IAC, WILL, kBinary, IAC, DO, kBinary};

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// What the far end has to read now, waiting briefly for the first of it.
Bytes read_now(int fd, int wait_ms = 200) {
  Bytes got;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return got;
  for (;;) {
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

void write_bytes(int fd, const Bytes& b) {
  ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

class TelnetLineTest : public host_test::LineRig {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    bbs_ = sv[0];
    caller_ = sv[1];
  }
  void TearDown() override {
    line_.reset();
    if (bbs_ >= 0) ::close(bbs_);
    if (caller_ >= 0) ::close(caller_);
  }
  void open(const std::string& kind = "telnet-fd:") {
    std::string err;
    line_ = host::open_line(m_, kind + std::to_string(bbs_), &err);
    ASSERT_TRUE(line_) << err;
    line_->attach(&port_);
  }
  // Host I/O and time until the port holds `n` bytes (or a bound of pumps).
  void pump_until(std::size_t n) {
    for (int i = 0; i < 400 && port_.rx.size() < n; ++i) {
      clk_.advance_to(clk_.now() + pc::kMillisecond);
      pump(1);
    }
  }
  // Host I/O until the line has read everything the caller sent, then the
  // boundary after it.
  void pump_until_read() {
    for (int i = 0; i < 400; ++i) {
      int unread = 0;
      ASSERT_EQ(::ioctl(bbs_, FIONREAD, &unread), 0) << std::strerror(errno);
      if (unread == 0) break;
      pump(1);
    }
    pump(0);
  }
  host::TelnetLine& telnet() { return dynamic_cast<host::TelnetLine&>(*line_); }

  int bbs_ = -1;     // the BBS's end, handed to the door
  int caller_ = -1;  // the caller's
  std::unique_ptr<pc::SerialLine> line_;
};

TEST_F(TelnetLineTest, OffersGoOutAtOnce) {
  open();
  EXPECT_EQ(read_now(caller_), kOffers);
  EXPECT_NE(dynamic_cast<host::TelnetLine*>(line_.get()), nullptr);
}

// The caller's bytes reach the port the same wherever the reads split them.
TEST_F(TelnetLineTest, CallersBytesThroughTheFilterHoweverTheReadsFall) {
  struct Case {
    const char* label;
    Bytes in;
    std::string out;
  } cases[] = {
      {"a subnegotiation", Bytes{'a', IAC, SB, kTtype, 0, 'v', 't', '1', '0', '0', IAC, SE, 'b'}, "ab"},
      {"commands and options", Bytes{IAC, DO, kEcho, 'x', IAC, 241, IAC, IAC, IAC, WILL, kSga, 'y'},
       "x\xffy"},
      {"an Enter of each kind", Bytes{'1', '\r', 0, '2', '\r', '\n', '3'}, "1\r2\r3"},
  };
  for (const Case& c : cases) {
    for (std::size_t split = 1; split < c.in.size(); ++split) {
      SCOPED_TRACE(std::string(c.label) + ", split at " + std::to_string(split));
      TearDown();
      SetUp();
      open();
      read_now(caller_);
      port_.rx.clear();
      write_bytes(caller_, Bytes(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(split)));
      pump_until_read();
      write_bytes(caller_, Bytes(c.in.begin() + static_cast<std::ptrdiff_t>(split), c.in.end()));
      pump_until(c.out.size());
      pump_until_read();
      EXPECT_EQ(port_.rx, c.out);
    }
  }
}

TEST_F(TelnetLineTest, AnswersAndTheDoorsBytes) {
  open();
  read_now(caller_);
  // Before binary is agreed a CR goes as CR NUL, and 255 is always doubled.
  send_all(*line_, {'a', '\r', 0xFF});
  EXPECT_EQ(read_now(caller_), (Bytes{'a', '\r', 0, 0xFF, 0xFF}));
  write_bytes(caller_, {IAC, DO, kBinary, IAC, WILL, 39, IAC, DO, kEcho});
  for (int i = 0; i < 10; ++i) pump(2);
  EXPECT_EQ(read_now(caller_), (Bytes{IAC, DONT, 39}));
  send_all(*line_, {'\r', '\n'});
  EXPECT_EQ(read_now(caller_), text("\r\n"));
  EXPECT_TRUE(telnet().telnet().door_does(kEcho));
  EXPECT_TRUE(port_.rx.empty());
}

TEST_F(TelnetLineTest, TheConnectionClosingIsTheCarrierGoing) {
  open();
  line_->set_control(0);  // no modem to hang up: the caller stays
  const std::uint8_t st = line_->modem_status();
  EXPECT_EQ(st & (pc::kLineDcd | pc::kLineDsr | pc::kLineCts), pc::kLineDcd | pc::kLineDsr | pc::kLineCts);
  EXPECT_NE(line_->modem_status() & pc::kLineDcd, 0);
  EXPECT_EQ(read_now(caller_), kOffers);
  ::close(caller_);
  caller_ = -1;
  for (int i = 0; i < 200 && (line_->modem_status() & pc::kLineDcd); ++i) pump(5);
  EXPECT_EQ(line_->modem_status() & pc::kLineDcd, 0);
  EXPECT_GE(port_.status_changes, 1);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(line_->try_send('x'));
  EXPECT_EQ(m_.record().trouble(), "telnet-fd:" + std::to_string(bbs_) + ": the other side closed the connection");
}

TEST_F(TelnetLineTest, TheDescriptorIsTheBbssAgainAfterwards) {
  const int before = ::fcntl(bbs_, F_GETFL);
  ASSERT_EQ(before & O_NONBLOCK, 0);
  open();
  EXPECT_NE(::fcntl(bbs_, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(read_now(caller_), kOffers);
  line_.reset();
  EXPECT_EQ(::fcntl(bbs_, F_GETFL), before);
  // Still open and still the caller's.
  write_bytes(bbs_, text("back"));
  EXPECT_EQ(read_now(caller_), text("back"));
}

TEST_F(TelnetLineTest, TheDescriptorIsPutBackEvenIfTheLineIsNeverClosed) {
  const int before = ::fcntl(bbs_, F_GETFL);
  std::fflush(nullptr);  // the child's exit must not repeat our buffered output
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string err;
    auto line = host::open_line(m_, "telnet-fd:" + std::to_string(bbs_), &err);
    if (!line) ::_exit(2);
    line.release();  // the program ends without closing it
    m_.exit(5);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 5);
  EXPECT_EQ(::fcntl(bbs_, F_GETFL), before) << "blocking again, as the BBS left it";
  EXPECT_EQ(read_now(caller_), kOffers);
}

TEST_F(TelnetLineTest, OnlyAConnectionSpeaksTelnet) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int dgram[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
  struct Case {
    int fd;
    const char* error;
  } cases[] = {
      {p[0], " is not a connection (telnet needs the caller's stream socket)"},
      {dgram[0], " is not a connection (telnet needs the caller's stream socket)"},
      {1000000, " is not an open descriptor"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(host::open_line(m_, "telnet-fd:" + std::to_string(c.fd), &err), nullptr);
    EXPECT_EQ(err, "telnet-fd:" + std::to_string(c.fd) + c.error);
  }
  for (int fd : {p[0], p[1], dgram[0], dgram[1]}) ::close(fd);
}

// fd:N on the same kind of socket is a plain pass-through: no offers, IAC
// reaches the door as it came, and the door's 255 goes out once.
TEST_F(TelnetLineTest, FdStaysAPassThrough) {
  open("fd:");
  EXPECT_TRUE(read_now(caller_, 50).empty());
  write_bytes(caller_, {IAC, DO, kEcho, '\r', 0});
  pump_until(5);
  EXPECT_EQ(port_.rx_bytes(), (Bytes{IAC, DO, kEcho, '\r', 0}));
  send_all(*line_, {0xFF, '\r'});
  EXPECT_EQ(read_now(caller_), (Bytes{0xFF, '\r'}));
}

// --- Debian's telnet client as the caller, on a pty of its own, connected
// to a listener whose accepted socket is the door's line.

struct TelnetClient {
  pid_t pid = -1;
  int pty = -1;   // the client's terminal: what it shows, what is typed
  int conn = -1;  // the accepted connection, the BBS's end
  std::string screen;

  ~TelnetClient() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
    if (pty >= 0) ::close(pty);
    if (conn >= 0) ::close(conn);
  }
  // False with `why` when no client could be started and connected.
  bool start(std::string& why) {
    const char* program = "/usr/bin/telnet";
    if (::access(program, X_OK) != 0) {
      why = "no telnet client (the Debian package telnet)";
      return false;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      why = std::string("listener: ") + std::strerror(errno);
      if (listener >= 0) ::close(listener);
      return false;
    }
    const std::string port = std::to_string(ntohs(a.sin_port));
    winsize ws{24, 80, 0, 0};
    pid = ::forkpty(&pty, nullptr, nullptr, &ws);
    if (pid == 0) {
      ::execl(program, "telnet", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) {
      why = std::string("forkpty: ") + std::strerror(errno);
      ::close(listener);
      return false;
    }
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) == 1) conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (conn < 0) why = "the client did not connect";
    return conn >= 0;
  }
  void read_screen() {
    for (;;) {
      pollfd p{pty, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
      char buf[1024];
      const ssize_t n = ::read(pty, buf, sizeof buf);
      if (n <= 0) return;
      screen.append(buf, static_cast<std::size_t>(n));
    }
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(pty, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
};

class TelnetClientTest : public host_test::LineRig {
 protected:
  // Host I/O (in real time, briefly) and the line's time, until `done`, or a
  // bound far beyond any client's answer.
  template <typename F>
  bool pump_while_not(F done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      clk_.advance_to(clk_.now() + pc::kMillisecond);
      pump(5);
      client_.read_screen();
    }
    return done();
  }
  TelnetClient client_;
};

TEST_F(TelnetClientTest, NegotiationSettlesAndKeysArriveAsTyped) {
  std::string why;
  if (!client_.start(why)) GTEST_SKIP() << why;
  std::string err;
  auto line = host::open_line(m_, "telnet-fd:" + std::to_string(client_.conn), &err);
  ASSERT_TRUE(line) << err;
  line->attach(&port_);
  const host::TelnetFilter& t = dynamic_cast<host::TelnetLine&>(*line).telnet();

  ASSERT_TRUE(pump_while_not([&] { return t.settled(); })) << "the client never answered";
  EXPECT_TRUE(t.door_does(kEcho));
  EXPECT_TRUE(t.door_does(kSga));

  // The door echoes, so the client does not: a key goes as it is typed,
  // without Enter, and shows only when the door sends it back.
  const std::size_t shown = client_.screen.size();
  client_.type("k");
  ASSERT_TRUE(pump_while_not([&] { return !port_.rx.empty(); })) << "the key never came";
  EXPECT_EQ(port_.rx, "k");
  EXPECT_EQ(client_.screen.find('k', shown), std::string::npos) << client_.screen;
  send_all(*line, text("k"));
  EXPECT_TRUE(pump_while_not([&] { return client_.screen.find('k', shown) != std::string::npos; }));

  // Enter comes as one CR, an arrow key as its escape sequence, and a 255
  // typed on the keyboard as 255.
  port_.rx.clear();
  client_.type("\r");
  client_.type("\x1b[A");
  client_.type("\xff");
  ASSERT_TRUE(pump_while_not([&] { return port_.rx.size() >= 5; })) << "got '" << port_.rx << "'";
  for (int i = 0; i < 20; ++i) pump(5);
  EXPECT_EQ(port_.rx, "\r\x1b[A\xff");

  // The door's line ends at the client's.
  send_all(*line, text("\r\nBye.\r\n"));
  EXPECT_TRUE(pump_while_not([&] { return client_.screen.find("Bye.") != std::string::npos; }));
}

}  // namespace
