// A caller who floods the line. In-process: a megabyte of NULs at every
// prompt of a full callback, arriving as fast as the UART takes it (a host
// line with bytes always waiting), with the receive FIFO at each trigger
// level; the answer typed after each flood is taken within a second of the
// line going quiet, and the run ends as a plain full callback does. And the
// real program on ptys, many doors flooded at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/flood_line.h"
#include "harness/harness.h"
#include "pc/uart.h"
#include "scenarios/flooded_doors.h"
#include "scenarios/remote_bbs.h"
#include "serial/com.h"
#include "sim/script.h"

namespace {

using namespace remote_bbs;

constexpr std::size_t kFlood = 1 << 20;

struct Prompt {
  const char* shows;  // what the caller's screen shows when the prompt waits
  const char* answer;
};
// Every wait of a full callback for the caller's key.
const Prompt kPrompts[] = {
    {"MORE", " "},
    {"(Y/n)", "y\r"},
    {"number to call:", "2125551234\r"},
    {"To Continue", " "},
    {"password:", "callback\r"},
};
constexpr int kPromptCount = sizeof kPrompts / sizeof kPrompts[0];

// A welcome screen of 30 lines: the caller's 24-line page ends in a MORE.
std::string long_welcome() {
  std::string s;
  for (int i = 1; i <= 30; ++i) s += "Line " + std::to_string(i) + " of the welcome screen.\r\n";
  return s;
}

// Notes, for each flood, when its answer was all on the UART (the line gone
// quiet) and when the door had taken every byte up to it.
class Watch {
 public:
  Watch(harness::World& w, fakes::FloodLine& line) : w_(w), line_(line) {}

  void flood(std::size_t answer_length) {
    line_.flood(kFlood);
    floods_.push_back({line_.handed() + line_.waiting() + answer_length, -1, -1});
  }
  // From the machine's idle hook: the door waits, and time moves only now.
  void look() {
    if (floods_.empty()) return;
    Flood& f = floods_.back();
    const pc::Nanos now = w_.machine.now();
    if (f.quiet < 0 && line_.handed() >= f.until) f.quiet = now;
    const bool drained = rx_ring.read == rx_ring.write && w_.port->uart().rx_count() == 0;
    if (f.quiet >= 0 && f.taken < 0 && drained) f.taken = now;
  }
  void record() const {
    for (std::size_t i = 0; i < floods_.size(); ++i) {
      const Flood& f = floods_[i];
      harness::record("taken " + std::to_string(i), f.taken < 0 ? -1 : f.taken - f.quiet);
    }
  }

 private:
  struct Flood {
    std::uint64_t until;  // handed() once the answer's last byte is on the UART
    pc::Nanos quiet, taken;
  };
  harness::World& w_;
  fakes::FloodLine& line_;
  std::vector<Flood> floods_;
};

class Flood : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(Flood, EveryAnswerAfterAFloodIsTakenAtOnce) {
  const std::uint8_t fcr = GetParam();
  harness::Options opt = remote();
  opt.files["WELCOME"] = long_welcome();
  opt.real_seconds = 120;
  auto t = harness::run(
      opt,
      [fcr](harness::World& w) {
        // Both live until the child ends.
        auto* line = new fakes::FloodLine(w.modem);
        line->plug(*w.port);
        auto* watch = new Watch(w, *line);
        bool fifo_set = false;
        w.on_idle([&w, watch, fcr, fifo_set]() mutable {
          // The door opens the port with its own trigger level: this one instead.
          if (!fifo_set && w.port->uart().fifo_enabled()) {
            w.port->uart().write(pc::Uart::kFcr, fcr);
            fifo_set = true;
          }
          watch->look();
          return false;
        });
        w.modem->add_callee("5551234", sim::Callee::answers(*w.caller, 2));
        for (const Prompt& p : kPrompts) {
          const std::string answer = p.answer;
          w.script->when_caller_gets(*w.caller, p.shows)
              .run([watch, answer] { watch->flood(answer.size()); })
              .type(*w.caller, answer);
        }
        w.on_exit([watch](int) { watch->record(); });
      },
      entry);
  ASSERT_TRUE(t.exited) << t.failure << "\n" << t.local_text();
  EXPECT_EQ(t.status, 0) << t.local_text();
  EXPECT_EQ(t.modem_commands, (std::vector<std::string>{"ATH1", "ATH0", "ATDT5551234"}));
  EXPECT_EQ(t.caller_bytes.find("No Response"), std::string::npos);
  EXPECT_EQ(t.caller_bytes.find("Wrong Password!"), std::string::npos);
  EXPECT_NE(t.caller_text().find("Returning to Example BBS."), std::string::npos) << t.caller_text();
  for (int i = 0; i < kPromptCount; ++i) {
    SCOPED_TRACE(kPrompts[i].shows);
    const long long taken = t.value("taken " + std::to_string(i));
    EXPECT_GE(taken, 0) << "the answer was never taken";
    EXPECT_LT(taken, pc::kSecond);
  }
}

// FCR values: FIFO off, then receive trigger levels 1, 4, 8 and 14.
INSTANTIATE_TEST_SUITE_P(Fifo, Flood, ::testing::Values(0x00, 0x01, 0x41, 0x81, 0xC1),
                         [](const auto& c) {
                           switch (c.param) {
                             case 0x00: return std::string("FifoOff");
                             case 0x01: return std::string("Trigger1");
                             case 0x41: return std::string("Trigger4");
                             case 0x81: return std::string("Trigger8");
                             default: return std::string("Trigger14");
                           }
                         });

// The real program: twenty doors on ptys at once, each flooded at the
// callback question and at the number field, each answer taken, and the
// caller's hang-up after them noticed.
TEST(FloodOnAPty, EveryDoorTakesItsAnswersAndNoticesTheHangUp) {
  constexpr int kDoors = 20;
  constexpr std::size_t kPtyFlood = 100 * 1024;
  constexpr int kLostCarrier = 157;
  // A guard, not a measurement: a door that wedges waits out its four
  // minutes of inactivity, far beyond this.
  const auto outcomes = flooded_doors::run(RINGBAK_BINARY, kDoors, kPtyFlood, 60);
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kDoors));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE("door " + std::to_string(i));
    const flooded_doors::DoorResult& o = outcomes[i];
    EXPECT_EQ(o.failure, "") << "caller got: " << o.output.substr(0, 2000);
    EXPECT_EQ(o.answers, 2);
    EXPECT_EQ(o.status, kLostCarrier);
  }
}

}  // namespace
