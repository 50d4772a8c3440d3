// Two nodes sharing one GSM modem: its device taken under its lock, as any
// line is, so that the node that finds it held waits, a bounded time on its
// own clock, and sends once the other has let it go. Each node is a process
// of its own on the virtual clock; the lock and the device between them are
// real, and each node's modem record is its own simulated GSM modem.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "host/line_factory.h"
#include "host/uucp_lock.h"
#include "scenarios/telnet_bbs.h"
#include "sim/lent_line.h"

namespace {

using namespace telnet_bbs;

// A lent modem that holds the GSM modem's device, and so its lock, for as
// long as the sender has it.
class HeldModem : public sim::LentLine {
 public:
  HeldModem(std::unique_ptr<pc::SerialLine> device, pc::SerialLine& modem)
      : sim::LentLine(modem), device_(std::move(device)) {}

 private:
  std::unique_ptr<pc::SerialLine> device_;
};

// Waits (in real time, a bounded while) for a byte on `fd`; false when none came.
bool wait_byte(int fd, int ms = 20000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char c;
  return ::read(fd, &c, 1) == 1;
}

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

TEST(GsmShared, TwoNodesOneModem) {
  char tmpl[] = "/tmp/ringbak-gsmnodes-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string locks = tmpl;
  ::chmod(locks.c_str(), 0777);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string device = ::ttyname(slave);
  ::close(slave);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  // The first node says when it holds the modem; the second when it found
  // it held. The first holds on until then.
  Pipe held, tried;

  const auto start_node = [&](bool first) {
    harness::Options opt = node(first ? "John Q Public" : "Mary Jones");
    opt.files["RINGBAK.CNF"] = remote_bbs::config();
    return harness::start(opt, [&, first](harness::World& w) {
      host::set_uucp_lock_dir(locks);
      remote_bbs::use_policy("");
      auto* modem = new sim::GsmModem(w.machine);
      auto* told = new bool(false);
      set_gsm_line([&w, modem, device, first, told, &held, &tried](std::string* error, bool* in_use)
                       -> std::unique_ptr<pc::SerialLine> {
        // The second node looks only once the first has the modem.
        if (!first && !*told && !wait_byte(held.fd[0])) *error = "the first node never took the modem";
        auto line = host::open_line(w.machine, device, error, in_use);
        if (first && line) {
          if (::write(held.fd[1], "h", 1) != 1 || !wait_byte(tried.fd[0])) harness::record("orchestra", "lost");
        }
        if (!first && *in_use) {
          if (!*told && ::write(tried.fd[1], "t", 1) != 1) harness::record("orchestra", "lost");
          *told = true;
          // Real time for the first node to send and let go.
          ::usleep(20000);
        }
        if (!line) return nullptr;
        return std::make_unique<HeldModem>(std::move(line), *modem);
      }, device);
      caller_asks_for_code(w, *modem, "2125551234", {kRight});
      w.at_end.push_back([modem] { harness::record("sent", static_cast<long long>(modem->sent().size())); });
    }, remote_bbs::entry);
  };
  harness::Started a = start_node(true);
  harness::Started b = start_node(false);
  const harness::Transcript ta = harness::collect(a);
  const harness::Transcript tb = harness::collect(b);
  ::close(master);

  for (const harness::Transcript* t : {&ta, &tb}) {
    ASSERT_TRUE(t->exited) << t->failure;
    EXPECT_EQ(t->values.count("orchestra"), 0u);
    EXPECT_EQ(t->closing().at("outcome"), "verified") << t->log_text();
    EXPECT_EQ(t->value("sent"), 1);
  }
  // The second node waited for the first, on its own clock, far less than
  // the bound, and said so.
  const std::string lb = tb.log_text();
  const auto at = lb.find(": waited ");
  ASSERT_NE(at, std::string::npos) << lb;
  EXPECT_EQ(lb.find(" seconds for the GSM modem " + device + " (another node was using it)", at),
            lb.find(" seconds", at))
      << lb;
  const long waited = std::strtol(lb.c_str() + at + 9, nullptr, 10);
  EXPECT_LT(waited, 90) << lb;
  EXPECT_EQ(ta.log_text().find("for the GSM modem"), std::string::npos);
  // Nothing of the lock is left.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(locks, ec)) << locks;
  std::filesystem::remove_all(locks, ec);
}

}  // namespace
