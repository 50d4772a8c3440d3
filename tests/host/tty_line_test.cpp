// The tty line against a pty pair, the send budget and the UUCP lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/lock_fixtures.h"
#include "host/host_poll.h"
#include "host/line_factory.h"
#include "host/tty_line.h"
#include "host/uucp_lock.h"
#include "line_rig.h"
#include "pc/machine.h"
#include "pc/run_log.h"
#include "pc/uart.h"
#include "sim/virtual_clock.h"

namespace {

using host::TtyLine;

// A pseudo-terminal pair of which just the master is opened. The slave is kept as a path, and it
// stays empty if granting or unlocking fails, so a user has to check both the descriptor and the
// path before relying on the pair.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
  }
  ~Pty() { close_master(); }
  // May be called more than once: the descriptor is reset to -1, so the destructor after an
  // explicit close doesn't close a number that something else has been given since.
  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
};

// A descriptor end opened raw, so that every byte passes unchanged.
int open_raw(const std::string& path) {
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process. A failed
  // open comes back as -1 and the caller has to check for it.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// All 256 values in order, which takes in the ones a terminal could treat specially: 0x00, the
// control characters, XON and XOFF, and 0xFF, the byte that introduces a mark.
std::vector<std::uint8_t> every_byte() {
  std::vector<std::uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// Writes to a non-blocking descriptor until all is taken. A short write moves the offset on; any
// other result waits up to 10 ms for room and tries again. The guard counts attempts, so a stuck
// pty ends in a failure instead of a hang. The assertion leaves just this helper, and the calling
// test runs on with the failure recorded.
void write_all(int fd, const std::vector<std::uint8_t>& data) {
  std::size_t off = 0;
  for (int guard = 0; off < data.size() && guard < 10000; ++guard) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }
  ASSERT_EQ(off, data.size());
}

// Up to `want` bytes, waiting at most max_waits times 10 ms for them.
std::vector<std::uint8_t> read_some(int fd, std::size_t want, int max_waits = 200) {
  std::vector<std::uint8_t> got;
  // A read that brings bytes uses up a round too, so max_waits also limits the number of reads: 0
  // means a single read of at most 4096 bytes. The result can be longer than `want`, because each
  // read asks for a whole buffer.
  for (int i = 0; got.size() < want && i <= max_waits; ++i) {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      got.insert(got.end(), buf, buf + n);
      continue;
    }
    // Leaves before the poll in the last round, so that max_waits = 0 takes what is there now and
    // doesn't block.
    if (i == max_waits) break;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return got;
}

using harness::put_file;
using harness::slurp;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string pid_text(pid_t pid) { return harness::uucp_lock_text(pid); }
using harness::dead_pid;

// The run log's lines, as a sink keeps them.
struct Notes : pc::RecordSink {
  std::vector<std::string> lines;
  void write(const pc::RecordLine& l) override { lines.emplace_back(l.text); }
};

// Gives each test its own pty and its own lock directory on top of the rig's machine, clock and
// port. The directory has to be set before a line is opened, since the lock file is placed at
// opening.
class LineFixture : public host_test::LineRig {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ringbak-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    lock_dir_ = tmpl;
    host::set_uucp_lock_dir(lock_dir_);
    ASSERT_GE(pty_.master, 0);
    ASSERT_FALSE(pty_.slave.empty());
  }
  void TearDown() override {
    // The lock directory is a setting of the whole process, so it must not go on pointing at the
    // temporary directory that is removed next.
    host::set_uucp_lock_dir("/var/lock");
    std::string cmd = "rm -rf '" + lock_dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  // Where the line's lock for this pty is expected. Tests also write foreign lock files here
  // before opening the line.
  std::string lock_path() const { return lock_dir_ + "/" + host::uucp_lock_name(pty_.slave); }

  Pty pty_;
  std::string lock_dir_;
};

// --- both ends of a pty: the line on the slave (a device path) or on the
// master (an inherited descriptor)

enum class End { kSlave, kMaster };

// Runs each test twice, with the line on one end of the pty and the test on the other. far_ is the
// test's end in both cases. It is a borrowed copy of either the master or far_slave_, so it is not
// closed through this name.
class PtyLineTest : public LineFixture, public ::testing::WithParamInterface<End> {
 protected:
  void SetUp() override {
    LineFixture::SetUp();
    std::string err;
    if (GetParam() == End::kSlave) {
      line_ = host::open_line(m_, pty_.slave, &err);
      far_ = pty_.master;
    } else {
      // The far end has to be raw here: a slave left in its default mode would echo the line's
      // bytes back and translate some of them, and the comparisons of whole byte sequences would
      // fail.
      far_slave_ = open_raw(pty_.slave);
      ASSERT_GE(far_slave_, 0);
      line_ = host::open_line(m_, "fd:" + std::to_string(pty_.master), &err);
      far_ = far_slave_;
    }
    ASSERT_TRUE(line_) << err;
    line_->attach(&port_);
  }
  void TearDown() override {
    // The line goes first, while its descriptor is still open and the lock directory still exists.
    // In the master case it works on pty_.master, which belongs to pty_ and is closed later.
    line_.reset();
    if (far_slave_ >= 0) ::close(far_slave_);
    LineFixture::TearDown();
  }
  // Hangs up on the line by closing whichever end the test holds. Both branches leave -1 behind,
  // so the teardown doesn't close it again.
  void close_far() {
    if (GetParam() == End::kSlave) {
      pty_.close_master();
    } else {
      ::close(far_slave_);
      far_slave_ = -1;
    }
  }

  std::unique_ptr<pc::SerialLine> line_;
  int far_ = -1;
  int far_slave_ = -1;
};

TEST_P(PtyLineTest, EveryByteValueBothWays) {
  line_->configure({115200, 8, 'N', 1, false});
  const auto all = every_byte();
  send_all(*line_, all);
  EXPECT_EQ(read_some(far_, all.size()), all);

  write_all(far_, all);
  // The bytes may arrive in several portions, so the loop pumps until all 256 are there. The round
  // limit turns a lost byte into a failed comparison instead of an endless wait.
  for (int i = 0; i < 500 && port_.rx.size() < all.size(); ++i) pump(5);
  EXPECT_EQ(port_.rx_bytes(), all);
}

TEST_P(PtyLineTest, CarrierWhileTheFarSideIsOpenLostWhenItCloses) {
  const std::uint8_t st = line_->modem_status();
  EXPECT_EQ(st & (pc::kLineDcd | pc::kLineCts | pc::kLineDsr),
            pc::kLineDcd | pc::kLineCts | pc::kLineDsr);
  EXPECT_EQ(st & pc::kLineRi, 0);

  close_far();
  // The hangup shows in the status once the line has been polled, so the test pumps until DCD
  // drops. The port must then have heard both of the status change and of being able to send
  // again; a sender waiting for the old device would otherwise stay stuck.
  for (int i = 0; i < 200 && (line_->modem_status() & pc::kLineDcd); ++i) pump(5);
  EXPECT_EQ(line_->modem_status() & pc::kLineDcd, 0);
  EXPECT_GE(port_.status_changes, 1);
  EXPECT_GE(port_.tx_ready, 1);
  // Bytes are taken and dropped from now on, so a sending door never waits.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(line_->try_send(static_cast<std::uint8_t>(i)));
  EXPECT_TRUE(line_->tx_empty());
  // CTS reads on: nothing is left that could hold the door's output back.
  EXPECT_NE(line_->modem_status() & pc::kLineCts, 0);
}

TEST_P(PtyLineTest, ReceiveWaitsWhileTheUartIsFull) {
  port_.limited = true;
  port_.room = 3;
  std::vector<std::uint8_t> data(100);
  // 7 and 256 share no factor, so the 100 values all differ, and a byte lost, doubled or out of
  // place shows in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  write_all(far_, data);
  for (int i = 0; i < 20; ++i) pump(5);
  // The port took its three bytes and no more. The other 97 wait in the line or in the pty, and
  // the loop below has to get them out in order.
  EXPECT_EQ(port_.rx.size(), 3u);

  // The driver reads one byte at a time: each read makes room for one more.
  for (int i = 0; i < 500 && port_.rx.size() < data.size(); ++i) {
    port_.room = 1;
    // The room is set before the call, so that the line can hand over a waiting byte as soon as it
    // is told about the space.
    line_->rx_space_freed();
    pump(1);
  }
  EXPECT_EQ(port_.rx_bytes(), data);
}

INSTANTIATE_TEST_SUITE_P(Ends, PtyLineTest, ::testing::Values(End::kSlave, End::kMaster),
                         [](const auto& c) {
                           return std::string(c.param == End::kSlave ? "DevicePath" : "InheritedFd");
                         });

// --- the line on the slave, opened by path

class TtyLineTest : public LineFixture {
 protected:
  // Opens the concrete type, because the tests below look at fd(), budget() and lock(). On failure
  // it records the error text and returns null, so each caller still has to assert on the result
  // before using it.
  std::unique_ptr<TtyLine> open_slave() {
    std::string err;
    auto line = TtyLine::open(m_, pty_.slave, &err);
    EXPECT_TRUE(line) << err;
    if (line) line->attach(&port_);
    return line;
  }
};

TEST_F(TtyLineTest, StopsReadingTheDeviceWhileItsBufferIsFull) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  port_.limited = true;
  port_.room = 0;
  // The port takes nothing, so the line can fill its own buffer and has to leave exactly 1500
  // bytes in the device.
  const std::size_t total = TtyLine::kRxBuffer + 1500;
  std::vector<std::uint8_t> data(total);
  // The pattern repeats every 251 bytes, which doesn't divide a power of two. A lost block of 256
  // or 4096 bytes therefore shifts the values and is noticed.
  for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  write_all(pty_.master, data);
  // The pty hands its bytes over when it gets round to it; the line can never
  // take more than its buffer, so the device never holds fewer than the rest.
  int unread = -1;
  for (int i = 0; i < 500; ++i) {
    pump(2);
    ASSERT_EQ(::ioctl(line->fd(), FIONREAD, &unread), 0);
    if (unread <= 1500) break;
  }
  // Gives the line a further chance to read. If it took more than its buffer holds, the count
  // would now fall below 1500.
  pump(10);
  ASSERT_EQ(::ioctl(line->fd(), FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 1500) << "the rest stays in the device";

  port_.room = 1u << 20;
  // This single notice has to be enough: the loop after it just pumps, so the line must empty its
  // buffer and take up reading the device again without being told a second time.
  line->rx_space_freed();
  for (int i = 0; i < 100 && port_.rx.size() < total; ++i) pump(2);
  EXPECT_EQ(port_.rx_bytes(), data);
}

TEST_F(TtyLineTest, OpensRawWithClocalAndWithoutHupcl) {
  termios t{};
  // On a pty, termios calls on the master act on the slave's settings. That lets the test put the
  // slave into the opposite of the wanted state before the line opens it, so each flag checked
  // below has to have been changed by the line or was off already.
  ASSERT_EQ(::tcgetattr(pty_.master, &t), 0);
  t.c_cflag |= HUPCL;
  t.c_cflag &= ~CLOCAL;
  t.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(pty_.master, TCSANOW, &t), 0);

  auto line = open_slave();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->is_tty());
  // The slave is a terminal, but a pty has no modem control lines, so the two answers differ here.
  EXPECT_FALSE(line->has_modem_lines());
  ASSERT_EQ(::tcgetattr(line->fd(), &t), 0);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_NE(::fcntl(line->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(TtyLineTest, LineSettingsBecomeTermios) {
  struct Case {
    pc::LineSettings s;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // of PARENB | PARODD | CMSPAR
    bool two_stops;
  };
  const Case cases[] = {
      {{38400, 8, 'N', 1, false}, B38400, CS8, 0, false},
      {{2400, 7, 'E', 1, false}, B2400, CS7, PARENB, false},
      {{300, 7, 'O', 2, false}, B300, CS7, PARENB | PARODD, true},
      {{16457, 5, 'M', 1, false}, B19200, CS5, PARENB | PARODD | CMSPAR, false},
      {{9600, 6, 'S', 2, false}, B9600, CS6, PARENB | CMSPAR, true},
      {{0, 8, 'N', 1, false}, B1200, CS8, 0, false},  // divisor 0: the rate stays
  };
  termios base{};
  ::cfmakeraw(&base);
  // The base starts with parity and two stop bits switched on, so the 8N1 cases pass only if the
  // old bits are cleared as well as new ones set. Its 1200 baud is what the case with rate 0
  // expects to find again.
  base.c_cflag |= CLOCAL | CREAD | CS7 | PARENB | PARODD | CSTOPB;
  ::cfsetispeed(&base, B1200);
  ::cfsetospeed(&base, B1200);
  for (const Case& c : cases) {
    const termios t = host::tty_settings(base, c.s);
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.s.bps;
    EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.s.bps;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.s.bps;
    // Mark and space parity are told apart by PARODD: with PARENB and CMSPAR set, PARODD makes it
    // mark and its absence makes it space.
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity) << c.s.bps;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stops) << c.s.bps;
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  }
}

TEST_F(TtyLineTest, ConfigureReachesTheDevice) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  // A pty keeps rates and stop bits (it forces 8 bits, no parity).
  const std::pair<pc::LineSettings, speed_t> cases[] = {
      {{38400, 8, 'N', 1, false}, B38400},
      {{2400, 8, 'N', 2, false}, B2400},
      {{0, 8, 'N', 1, false}, B2400},
  };
  // The cases run in order on one open line. The third has rate 0 and expects the 2400 left by the
  // second, while its stop bits still go back from two to one.
  for (const auto& [s, speed] : cases) {
    line->configure(s);
    termios t{};
    ASSERT_EQ(::tcgetattr(line->fd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed) << s.bps;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, s.stop_bits == 2) << s.bps;
    // Each configure writes the flags anew, so it must not lose CLOCAL or bring back HUPCL, which
    // the opening had settled.
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  }
}

TEST_F(TtyLineTest, SpeedIsTheNearestTermiosRate) {
  // Rates between two termios speeds go to the closer one: 12800 is 3200 from 9600 and 6400 from
  // 19200, so it becomes 9600. 14400 is 4800 away from both, and the tie goes to the higher rate,
  // 19200.
  const std::pair<std::uint32_t, speed_t> cases[] = {
      {300, B300},     {1200, B1200},   {38400, B38400}, {115200, B115200},
      {57600, B57600}, {16457, B19200}, {12800, B9600},  {14400, B19200},
  };
  for (const auto& [bps, speed] : cases) EXPECT_EQ(host::tty_speed(bps), speed) << bps;
}

TEST_F(TtyLineTest, SendingWaitsForTheDeviceWhenItIsFull) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  line->configure({115200, 8, 'N', 1, false});
  // Nobody reads the master: send until the pty stops taking bytes.
  std::size_t sent = 0;
  // tx_ready_at() has two kinds of answer: a time when the budget allows more, or kNever when the
  // line waits for the descriptor. Advancing 20 ms each step refills the credit, so what finally
  // stops the sending is the full pty.
  for (int step = 0; step < 100000 && line->tx_ready_at() != pc::kNever; ++step) {
    clk_.advance_to(clk_.now() + 20 * pc::kMillisecond);
    while (line->try_send(static_cast<std::uint8_t>(sent))) ++sent;
  }
  ASSERT_EQ(line->tx_ready_at(), pc::kNever) << "the pty never filled";
  EXPECT_FALSE(line->try_send(0)) << "the byte stays with the UART";
  EXPECT_FALSE(line->tx_empty());
  EXPECT_EQ(port_.tx_ready, 0);

  // Draining the far side makes the descriptor writable: the UART hears.
  std::vector<std::uint8_t> got = read_some(pty_.master, sent, 20);
  // Reading and pumping take turns, because the line still holds accepted bytes that move into the
  // pty as room appears. Whatever is read on the way is kept for the comparison at the end.
  for (int i = 0; i < 200 && port_.tx_ready == 0; ++i) {
    pump(5);
    auto more = read_some(pty_.master, 1, 1);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_GE(port_.tx_ready, 1);
  // Fresh credit, so that the budget can't be the reason if the next byte is refused.
  clk_.advance_to(clk_.now() + 20 * pc::kMillisecond);
  EXPECT_TRUE(line->try_send(static_cast<std::uint8_t>(sent)));
  ++sent;
  // Pushes the last bytes out now; a part batch would otherwise wait for the flush timer or for
  // the machine to go idle.
  line->flush();
  for (int i = 0; i < 200 && got.size() < sent; ++i) {
    auto more = read_some(pty_.master, sent - got.size(), 1);
    got.insert(got.end(), more.begin(), more.end());
    pump(1);
  }
  ASSERT_EQ(got.size(), sent) << "no byte lost or doubled";
  // Each byte was sent with its own index modulo 256 as its value, so this checks the order as
  // well as the count.
  for (std::size_t i = 0; i < sent; ++i)
    ASSERT_EQ(got[i], static_cast<std::uint8_t>(i)) << "at " << i;
}

TEST_F(TtyLineTest, SendsAtTheConfiguredRate) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  const std::uint32_t rates[] = {300, 2400, 9600, 38400, 115200};
  for (std::uint32_t bps : rates) {
    line->configure({bps, 8, 'N', 1, false});
    // Idle long enough to start with full credit.
    clk_.advance_to(clk_.now() + pc::kSecond);
    // The measured span starts with the credit full, which is why the upper limit below has to
    // allow for one burst on top of the steady rate.
    const pc::Nanos start = clk_.now();
    std::size_t accepted = 0;
    const pc::Nanos span = 2 * pc::kSecond;
    // Sends until the budget refuses, then jumps the virtual clock to the time the line names. The
    // pty is emptied each round so that the rate, and not a full device, sets the pace.
    while (clk_.now() - start < span) {
      while (line->try_send('x')) ++accepted;
      const pc::Nanos at = line->tx_ready_at();
      ASSERT_NE(at, pc::kNever);
      // The time named must lie ahead of the clock; otherwise the clock would not move and this
      // loop would not end.
      ASSERT_GT(at, clk_.now());
      // The UART is called back in batches of about 10 ms, not per byte.
      ASSERT_LE(at - clk_.now(), std::max<pc::Nanos>(10 * pc::kMillisecond, line->budget().char_time()) +
                                     line->budget().char_time());
      clk_.advance_to(std::min(at, start + span));
      read_some(pty_.master, 1 << 20, 0);
    }
    // Ten bits a character over two seconds: 38400 gives 7680 bytes.
    const std::size_t per_span = bps / 10 * 2;
    // The burst held at the start is 20 ms worth of characters, rounded up by one. At 38400 that
    // is 76 + 1, so at most 7758 bytes pass; at 300 a character takes longer than 20 ms and just
    // the 1 remains.
    const std::size_t credit = 20 * pc::kMillisecond / line->budget().char_time() + 1;
    EXPECT_GE(accepted, per_span) << bps;
    EXPECT_LE(accepted, per_span + credit + 1) << bps;
    // Clears the line and the pty before the next rate, so that leftovers of this one don't fill
    // the device.
    line->flush();
    read_some(pty_.master, 1 << 20, 2);
  }
}

// Every character takes its whole frame: a second stop bit or a parity bit
// slows the line down.
TEST_F(TtyLineTest, SendsAtTheRateOfTheWholeFrame) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  struct Case {
    pc::LineSettings s;
    // Start bit, data bits, a parity bit if there is one, and the stop bits: 7E2 is 1 + 7 + 1 + 2
    // = 11.
    std::size_t bits;
  };
  const Case cases[] = {
      {{9600, 8, 'N', 1, false}, 10}, {{9600, 8, 'N', 2, false}, 11}, {{9600, 7, 'E', 2, false}, 11},
      {{9600, 7, 'E', 1, false}, 10}, {{9600, 8, 'O', 1, false}, 11}, {{9600, 8, 'M', 2, false}, 12},
      {{9600, 5, 'N', 1, false}, 7},
  };
  for (const Case& c : cases) {
    line->configure(c.s);
    clk_.advance_to(clk_.now() + pc::kSecond);
    const pc::Nanos start = clk_.now();
    const pc::Nanos span = 2 * pc::kSecond;
    std::size_t accepted = 0;
    while (clk_.now() - start < span) {
      while (line->try_send('x')) ++accepted;
      clk_.advance_to(std::min(line->tx_ready_at(), start + span));
      read_some(pty_.master, 1 << 20, 0);
    }
    // Fewer characters fit as the frame grows: 19200 bits in two seconds carry 1920 characters of
    // 10 bits but 1600 of 12.
    const std::size_t per_span = 9600 * 2 / c.bits;
    const std::size_t credit = 20 * pc::kMillisecond / line->budget().char_time() + 1;
    EXPECT_GE(accepted, per_span) << c.bits;
    EXPECT_LE(accepted, per_span + credit + 1) << c.bits;
    line->flush();
    read_some(pty_.master, 1 << 20, 2);
  }
}

// The line keeps going when the host refuses a setting, and the run log hears
// of it once.
TEST_F(TtyLineTest, RefusedSettingsAreReported) {
  Notes notes;
  m_.record().set_sink(&notes);
  auto line = open_slave();
  ASSERT_TRUE(line);
  line->set_label("COM-TEST");
  // What stands behind the descriptor now is no terminal.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // dup2 puts the pipe under the descriptor number the line already uses. The line notices nothing
  // until a terminal call on it fails.
  ASSERT_GE(::dup2(p[0], line->fd()), 0);
  line->configure({2400, 8, 'N', 2, false});
  line->configure({4800, 8, 'N', 2, false});
  // The last field asks for a break. All three calls run into the refused settings, which may give
  // one record in total; the break is a different refusal and gets a record of its own.
  line->configure({4800, 8, 'N', 2, true});
  std::size_t settings = 0, brk = 0;
  for (const std::string& l : notes.lines) {
    if (l.find("COM-TEST: cannot read the line settings: ") == 0) ++settings;
    if (l.find("COM-TEST: cannot start a break: ") == 0) ++brk;
  }
  EXPECT_EQ(settings, 1u);
  EXPECT_EQ(brk, 1u);
  // A device that refuses a setting is not a device that is gone, so the line must not treat this
  // as a hangup.
  EXPECT_FALSE(line->vanished());
  // The sink is a local of this test while the machine belongs to the fixture, so the pointer has
  // to be taken back before notes is destroyed.
  m_.record().set_sink(nullptr);
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(TtyLineTest, SmallWritesGoOutWithoutWaitingForABatch) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  line->configure({38400, 8, 'N', 1, false});
  // One byte is far less than a batch, so it stays in the line until something other than the
  // batch size sends it.
  ASSERT_TRUE(line->try_send('k'));
  // The machine going idle (the door waits for the next key) sends it.
  m_.idle();
  EXPECT_EQ(read_some(pty_.master, 1), std::vector<std::uint8_t>{'k'});
  // So does the short flush timer while the door stays busy.
  ASSERT_TRUE(line->try_send('m'));
  // Advancing the clock makes the flush timer due, and the boundary gives the machine the chance
  // to act on it without going idle.
  clk_.advance_to(clk_.now() + TtyLine::kFlushDelay);
  m_.boundary();
  EXPECT_EQ(read_some(pty_.master, 1), std::vector<std::uint8_t>{'m'});
}

TEST_F(TtyLineTest, InheritedDescriptorIsPutBackAsItWas) {
  // Opened blocking on purpose: the line switches the descriptor to non-blocking, and the test can
  // then see whether that is undone.
  const int fd = ::open(pty_.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_cflag |= HUPCL;
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
  // Read back after setting, because a driver may keep just part of what it was asked for. The
  // comparison at the end needs the state the descriptor really had.
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  const int flags = ::fcntl(fd, F_GETFL);
  {
    std::string err;
    // The line lives just for this block; its destructor has to restore the settings and flags
    // before the checks that follow.
    auto line = TtyLine::adopt(m_, fd, &err);
    ASSERT_TRUE(line) << err;
    EXPECT_EQ(line->lock(), nullptr) << "the BBS holds the port, not us";
    termios during{};
    ASSERT_EQ(::tcgetattr(fd, &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(during.c_cflag & HUPCL, 0u);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(::fcntl(fd, F_GETFL), flags);
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "an inherited descriptor stays open";
  ::close(fd);
}

TEST_F(TtyLineTest, InheritedDescriptorIsPutBackEvenIfTheLineIsNeverClosed) {
  const int fd = ::open(pty_.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  const int flags = ::fcntl(fd, F_GETFL);
  std::fflush(nullptr);  // the child's exit must not repeat our buffered output
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child shares the terminal and the open file description with the parent, so the termios
  // and the O_NONBLOCK flag it leaves behind are visible to the parent afterwards. With release()
  // the destructor doesn't run, which leaves the restoring to the machine's exit.
  if (child == 0) {
    auto line = TtyLine::adopt(m_, fd, nullptr);
    // _exit skips the test framework's own cleanup in the child, and the code 2 tells a failed
    // adoption from the expected 5.
    if (!line) ::_exit(2);
    line.release();  // the program ends without closing it
    m_.exit(5);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 5);
  termios after{};
  ASSERT_EQ(::tcgetattr(fd, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::fcntl(fd, F_GETFL), flags) << "blocking again, as the BBS left it";
  ::close(fd);
}

TEST_F(TtyLineTest, BadDescriptorsAreRefused) {
  std::string err;
  EXPECT_FALSE(host::open_line(m_, "fd:987", &err));
  EXPECT_NE(err.find("fd:987"), std::string::npos);
  const char* bad[] = {"fd:", "fd:x1", "fd:-1", "sim", "", "rfc2217://nohostport", "rfc2217://h:0",
                       "rfc2217://::1:23"};
  for (const char* name : bad) {
    err.clear();
    EXPECT_FALSE(host::open_line(m_, name, &err)) << name;
    EXPECT_FALSE(err.empty()) << name;
  }
  bool in_use = true;
  EXPECT_FALSE(host::open_line(m_, "/dev/ringbak-no-such-device", &err, &in_use));
  EXPECT_NE(err.find("ringbak-no-such-device"), std::string::npos);
  EXPECT_FALSE(in_use) << "nobody holds a device that is not there";
  const int rd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(host::open_line(m_, "fd:" + std::to_string(rd), &err)) << "read-only descriptor";
  ::close(rd);
}

TEST_F(TtyLineTest, BehindAUart) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  pc::Uart uart(m_);
  uart.set_line(line.get());
  // As the driver opens the port: 38400 8N1, FIFOs, DTR RTS OUT2.
  uart.write(pc::Uart::kLcr, 0x80);
  // With bit 7 of the LCR set, the first two registers hold the divisor: 115200 / 3 = 38400. The
  // next LCR write selects 8N1 and clears that bit, which makes the THR and RBR reachable again.
  uart.write(pc::Uart::kDll, 0x03);
  uart.write(pc::Uart::kDlm, 0x00);
  uart.write(pc::Uart::kLcr, 0x03);
  uart.write(pc::Uart::kFcr, 0xC7);
  uart.write(pc::Uart::kMcr, 0x0B);
  // The registers have to reach the line as a whole frame: ten bit times at 38400.
  EXPECT_EQ(line->budget().char_time(), 10 * pc::kSecond / 38400);
  // The upper half of the MSR holds the line states. The lower half holds the change bits, which
  // are masked out here.
  EXPECT_EQ(uart.read(pc::Uart::kMsr) & 0xF0, pc::kLineDcd | pc::kLineDsr | pc::kLineCts);

  // Polled sending: wait for THRE, write the THR; the machine idles meanwhile.
  std::vector<std::uint8_t> text(3840);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::uint8_t> got;
  const pc::Nanos start = clk_.now();
  for (std::uint8_t b : text) {
    // The guard limits the idle rounds for each byte, so a UART that stops becoming ready fails
    // the test instead of hanging it. Idling moves the virtual clock on, and the far side is
    // emptied meanwhile so the pty can't fill up.
    for (int guard = 0; !(uart.read(pc::Uart::kLsr) & pc::Uart::kLsrThre); ++guard) {
      ASSERT_LT(guard, 1000);
      m_.idle();
      auto more = read_some(pty_.master, 1 << 20, 0);
      got.insert(got.end(), more.begin(), more.end());
    }
    uart.write(pc::Uart::kThr, b);
  }
  // TEMT and not THRE: the last character has to have left the shift register too, or the time
  // measured below would stop short.
  for (int guard = 0; !(uart.read(pc::Uart::kLsr) & pc::Uart::kLsrTemt); ++guard) {
    ASSERT_LT(guard, 1000);
    m_.idle();
  }
  // 3840 characters of ten bits at 38400 make exactly one second, and the limits below allow 10 ms
  // less and 30 ms more.
  const pc::Nanos took = clk_.now() - start;
  auto rest = read_some(pty_.master, text.size() - got.size(), 50);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, text);
  // A second of bytes at 38400 takes a second of the machine's time.
  EXPECT_GE(took, 990 * pc::kMillisecond);
  EXPECT_LE(took, 1030 * pc::kMillisecond);

  // Receiving: the far side's bytes come out of the RBR in order.
  write_all(pty_.master, text);
  std::vector<std::uint8_t> in;
  for (int guard = 0; in.size() < text.size() && guard < 100000; ++guard) {
    if (uart.read(pc::Uart::kLsr) & pc::Uart::kLsrDr) {
      in.push_back(uart.read(pc::Uart::kRbr));
    } else {
      m_.idle();
      host::host_poll(m_).poll(pc::kMillisecond);  // the pty hands bytes over in its own time
    }
  }
  EXPECT_EQ(in, text);

  // The far side hanging up drops DCD, with its delta.
  pty_.close_master();
  // Reading the MSR clears its change bits. The loop therefore keeps the latest value, so that the
  // read which first shows DCD off is also the one that carries the change bit.
  std::uint8_t msr = uart.read(pc::Uart::kMsr);
  for (int guard = 0; (msr & pc::kLineDcd) && guard < 1000; ++guard) {
    m_.idle();
    host::host_poll(m_).poll(pc::kMillisecond);
    msr = uart.read(pc::Uart::kMsr);
  }
  EXPECT_EQ(msr & (pc::kLineDcd | pc::Uart::kMsrDdcd), pc::Uart::kMsrDdcd);
  uart.write(pc::Uart::kThr, 'x');
  EXPECT_NE(uart.read(pc::Uart::kLsr) & pc::Uart::kLsrTemt, 0) << "a dead line takes everything";
  uart.set_line(nullptr);
}

// --- UUCP locks

TEST_F(TtyLineTest, LockNames) {
  // Below /dev the rest of the path is used with its slashes turned into underscores, so two
  // devices with the same last part get different locks. A path elsewhere gives just its last
  // part.
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/ringbak-absent-ttyS0", "LCK..ringbak-absent-ttyS0"},
      {"/dev/ringbak-absent/pts/3", "LCK..ringbak-absent_pts_3"},
      {"/tmp/ringbak-absent/ttyV0", "LCK..ttyV0"},
  };
  for (const auto& [dev, name] : cases) EXPECT_EQ(host::uucp_lock_name(dev), name) << dev;
  // A symbolic link locks the device it points to.
  const std::string link = lock_dir_ + "/modem";
  ASSERT_EQ(::symlink(pty_.slave.c_str(), link.c_str()), 0);
  EXPECT_EQ(host::uucp_lock_name(link), host::uucp_lock_name(pty_.slave));
  // rfind with position 0 tests the start of the name, since the number of the pty differs from
  // run to run.
  EXPECT_EQ(host::uucp_lock_name(pty_.slave).rfind("LCK..pts_", 0), 0u);
}

TEST_F(TtyLineTest, LockHoldsThePidAndGoesAwayWithTheLine) {
  {
    auto line = open_slave();
    ASSERT_TRUE(line);
    ASSERT_NE(line->lock(), nullptr);
    EXPECT_EQ(line->lock()->path(), lock_path());
    // Read while the line is open: the file must name this process as the holder.
    EXPECT_EQ(slurp(lock_path()), pid_text(::getpid()));

    // Held: the same port cannot be opened again.
    std::string err;
    // The lock counts as held even though its pid is our own, so a process can't open one port
    // twice either.
    EXPECT_FALSE(host::open_line(m_, pty_.slave, &err));
    EXPECT_NE(err.find("in use"), std::string::npos) << err;
  }
  EXPECT_FALSE(exists(lock_path()));
}

TEST_F(TtyLineTest, LockFilesOfOthers) {
  const pid_t live = ::getppid();
  const pid_t dead = dead_pid();
  std::string binary_live(4, '\0');
  const std::int32_t lp = live;
  std::memcpy(binary_live.data(), &lp, 4);
  struct Case {
    const char* what;
    std::string content;
    bool old;  // last written a minute ago
    bool opens;
  };
  const Case cases[] = {
      {"live process", pid_text(live), false, false},
      {"live, unpadded", std::to_string(live) + "\n", false, false},
      {"live, binary", binary_live, false, false},
      {"dead process", pid_text(dead), false, true},
      {"empty, being written", "", false, false},
      {"empty, left behind", "", true, true},
      {"garbage, left behind", "hello", true, true},
  };
  for (const Case& c : cases) {
    put_file(lock_path(), c.content);
    if (c.old) {
      utimbuf t{::time(nullptr) - 60, ::time(nullptr) - 60};
      ::utime(lock_path().c_str(), &t);
    }
    std::string err;
    bool in_use = !c.opens;
    auto line = host::open_line(m_, pty_.slave, &err, &in_use);
    EXPECT_EQ(line != nullptr, c.opens) << c.what << ": " << err;
    // Every lock here that keeps the door out is held, for now, by somebody.
    EXPECT_EQ(in_use, !c.opens) << c.what;
    if (line) {
      EXPECT_EQ(slurp(lock_path()), pid_text(::getpid())) << c.what;
      line.reset();
      EXPECT_FALSE(exists(lock_path())) << c.what;
    } else {
      EXPECT_EQ(slurp(lock_path()), c.content) << c.what << ": somebody else's lock stays";
    }
    ::unlink(lock_path().c_str());
  }
}

TEST_F(TtyLineTest, NoLockDirectoryStillOpens) {
  host::set_uucp_lock_dir(lock_dir_ + "/missing");
  auto line = open_slave();
  ASSERT_TRUE(line);
  ASSERT_NE(line->lock(), nullptr);
  // An empty path on a lock object that still exists means that no file was made, so locking is
  // given up here without failing the open.
  EXPECT_TRUE(line->lock()->path().empty());
}

TEST_F(TtyLineTest, ProgramEndFlushesReleasesAndKeepsTheLine) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    std::string err;
    auto line = TtyLine::open(m_, pty_.slave, &err);
    if (!line) ::_exit(2);
    line->configure({38400, 8, 'N', 1, false});
    // These three bytes are accepted but not flushed, and the machine doesn't go idle after them.
    // They can reach the far side only if the exit sends them.
    for (char c : std::string("bye")) line->try_send(static_cast<std::uint8_t>(c));
    const char ok = 'k';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
    // Ends the child through _exit, so that the test framework's cleanup doesn't run a second time
    // in the forked copy.
    m_.set_exit_handler([](int code) { ::_exit(code); });
    m_.exit(7);
  }
  ::close(ready[1]);
  char c = 0;
  // Waits until the child has queued its bytes. The parent closed its own write end first, so a
  // child that dies early makes this read return 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 7);
  // The parent still holds the master, so bytes written before the child closed the slave can be
  // read after it has ended.
  EXPECT_EQ(read_some(pty_.master, 3), (std::vector<std::uint8_t>{'b', 'y', 'e'}));
  EXPECT_FALSE(exists(lock_path()));
  termios t{};
  ASSERT_EQ(::tcgetattr(pty_.master, &t), 0);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
}

// --- the budget on its own

// --- marked input: errors and breaks as a tty with PARMRK reads them

// --- modem lines that only a look tells

// A host line whose modem lines the test sets, read the way a tty's are: a
// look at the device each time, the watch told of it.
class LookedAtLine : public host::HostLine {
 public:
  LookedAtLine(pc::Machine& m, int fd) : HostLine(m, fd, false, true) {
    start();
    look();
  }
  std::uint8_t modem_status() override { return report_status(lines); }
  void set_control(std::uint8_t) override {}
  void configure(const pc::LineSettings&) override {}
  // A look the door's own reads make.
  bool look() {
    looks.push_back(m_.now());
    modem_lines_read();
    const bool changed = lines != seen_;
    seen_ = lines;
    return changed;
  }
  std::uint8_t lines = pc::kLineDcd | pc::kLineDsr | pc::kLineCts;
  std::vector<pc::Nanos> looks;

 private:
  void on_input(const std::uint8_t*, std::size_t) override {}
  bool read_modem_lines() override { return look(); }
  std::uint8_t seen_ = 0;
};

TEST(ModemWatch, LooksOnceASecondWhileTheMachineSleepsAndAfterEachLook) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  sim::VirtualClock clk;
  pc::Machine m(clk);
  fakes::FakePort port(m);
  {
    LookedAtLine line(m, sv[0]);
    line.attach(&port);
    m.rest(60 * pc::kSecond);  // asleep: the watch wakes it
    m.boundary();
    EXPECT_EQ(line.looks, (std::vector<pc::Nanos>{0, pc::kSecond}));
    clk.advance_to(1500 * pc::kMillisecond);
    line.look();  // the door read the lines: the next look is a second after it
    m.rest(60 * pc::kSecond);
    m.boundary();
    EXPECT_EQ(line.looks.back(), 2500 * pc::kMillisecond);
    EXPECT_EQ(port.status_changes, 0);
    line.lines = pc::kLineDsr | pc::kLineCts;  // the carrier drops
    m.rest(60 * pc::kSecond);
    m.boundary();
    EXPECT_EQ(line.looks.back(), 3500 * pc::kMillisecond);
    EXPECT_EQ(port.status_changes, 1) << "the UART hears of the change";
  }
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(MarkedInputTest, MarksBecomeLineStatus) {
  using C = host::MarkedInput::Char;
  constexpr std::uint8_t kPe = pc::Uart::kLsrPe, kFe = pc::Uart::kLsrFe, kBi = pc::Uart::kLsrBi;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> in;
    // The same mark, 0xFF 0x00 and the byte, stands for either error. It is taken as a parity
    // error when parity is in use and as a framing error when it is not.
    bool parity_on;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;  // byte, LSR errors
  };
  const Case cases[] = {
      {"plain bytes", {'a', 0x00, 0xFE}, false, {{'a', 0}, {0x00, 0}, {0xFE, 0}}},
      {"a doubled 0xFF is one", {0xFF, 0xFF, 'x'}, false, {{0xFF, 0}, {'x', 0}}},
      {"a parity error", {0xFF, 0x00, 'q'}, true, {{'q', kPe}}},
      {"a framing error", {0xFF, 0x00, 'q'}, false, {{'q', kFe}}},
      {"a break", {'a', 0xFF, 0x00, 0x00, 'b'}, true, {{'a', 0}, {0x00, kBi}, {'b', 0}}},
      {"an error on 0xFF", {0xFF, 0x00, 0xFF, 'z'}, false, {{0xFF, kFe}, {'z', 0}}},
      {"a lone 0xFF", {0xFF, 'k'}, false, {{0xFF, 0}, {'k', 0}}},
  };
  for (const Case& c : cases) {
    // A fresh decoder for each case, since it remembers a half-read mark between bytes.
    host::MarkedInput m;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> got;
    // A byte at a time: marks split over reads.
    for (std::uint8_t b : c.in) {
      // Room for two, because one byte fed in can settle two characters. In the last case 0xFF
      // gives nothing at first, as it could begin a mark; the 'k' then shows that it did not, and
      // both come out together.
      C out[2];
      const int k = m.feed(b, c.parity_on, out);
      for (int j = 0; j < k; ++j) got.emplace_back(out[j].byte, out[j].lsr_errors);
    }
    EXPECT_EQ(got, c.out) << c.what;
  }
}

// A device end reads marked; every byte value still passes unchanged (the
// pty doubles 0xFF for it), as the test of both ends shows.
TEST_F(TtyLineTest, ErrorsAndBreaksAreReadMarked) {
  auto line = open_slave();
  ASSERT_TRUE(line);
  termios t{};
  ASSERT_EQ(::tcgetattr(line->fd(), &t), 0);
  // INPCK turns on the checking of received parity and PARMRK has errors and breaks marked in the
  // data. The flags in the next check would drop, hide or alter such input before the line could
  // see the marks.
  EXPECT_EQ(t.c_iflag & (PARMRK | INPCK), tcflag_t(PARMRK | INPCK));
  EXPECT_EQ(t.c_iflag & (IGNPAR | IGNBRK | BRKINT | ISTRIP), 0u);
  const int far = pty_.master;
  // These bytes look like a mark for an error on 0xFF. The terminal doubles each real 0xFF, and
  // the line has to turn the pairs back into single bytes instead of reporting an error.
  write_all(far, {0xFF, 0x00, 0xFF});
  for (int i = 0; i < 200 && port_.rx.size() < 3; ++i) pump(5);
  EXPECT_EQ(port_.rx_bytes(), (std::vector<std::uint8_t>{0xFF, 0x00, 0xFF}));
}

TEST(TxBudgetTest, CreditIsCappedAtTwoBatches) {
  // The cap is 20 ms of characters, rounded down, with at least one: 38400 sends 3840 a second,
  // 76.8 in 20 ms, so 76. At 300 not even one fits and the minimum applies. A rate of 0 counts as
  // 115200.
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {38400, 76}, {9600, 19}, {115200, 230}, {300, 1}, {0, 230}};
  for (const auto& [bps, burst] : cases) {
    host::TxBudget b(0, bps);
    // However long the line was quiet, at most the cap goes at once.
    pc::Nanos now = 100 * pc::kSecond;
    std::size_t n = 0;
    while (b.take(now)) ++n;
    EXPECT_EQ(n, burst) << bps;
    EXPECT_FALSE(b.drained(now)) << bps;
    // Taking a byte doesn't mean it has left: the whole burst needs its count times the character
    // time on the wire, and one nanosecond before that the line is still busy.
    EXPECT_FALSE(b.drained(now + static_cast<pc::Nanos>(burst) * b.char_time() - 1)) << bps;
    EXPECT_TRUE(b.drained(now + static_cast<pc::Nanos>(burst) * b.char_time())) << bps;
  }
}

TEST(TxBudgetTest, CharacterTimeIsTheWholeFrame) {
  const std::pair<pc::LineSettings, pc::Nanos> cases[] = {
      {{1200, 8, 'N', 1, false}, 10 * pc::kSecond / 1200},
      {{1200, 8, 'N', 2, false}, 11 * pc::kSecond / 1200},
      {{1200, 7, 'E', 2, false}, 11 * pc::kSecond / 1200},
      {{1200, 8, 'S', 2, false}, 12 * pc::kSecond / 1200},
      {{1200, 5, 'N', 1, false}, 7 * pc::kSecond / 1200},
      {{0, 7, 'O', 2, false}, 11 * pc::kSecond / 115200},
  };
  for (const auto& [s, expected] : cases) {
    // Built with another rate on purpose, so the expected times come out only if set_frame
    // replaces the rate along with the frame. A rate of 0 becomes 115200 here, whereas the termios
    // settings keep the rate they had.
    host::TxBudget b(0, 9600);
    b.set_frame(s);
    EXPECT_EQ(b.char_time(), expected) << int(s.data_bits) << s.parity << int(s.stop_bits);
  }
}

TEST(TxBudgetTest, RefillComesInBatches) {
  host::TxBudget b(0, 38400);
  pc::Nanos now = 0;
  // Uses up the credit present at the start, so that each round below sees nothing but its refill.
  while (b.take(now)) {
  }
  for (int round = 0; round < 50; ++round) {
    // ready_at() names the time when a whole batch is available, not the next single byte. Over 50
    // rounds each refill has to be exactly one batch, so rounding must not add or lose a byte
    // along the way.
    now = b.ready_at();
    std::size_t n = 0;
    while (b.take(now)) ++n;
    EXPECT_EQ(n, b.batch_bytes()) << round;
  }
  // 10 ms at 38400 is 38.4 characters, rounded down.
  EXPECT_EQ(b.batch_bytes(), 38u);
}

}  // namespace
