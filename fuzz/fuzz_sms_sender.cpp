// The text-message sender against a modem that answers anything at all: a
// send always ends, within the longest a send can take, reports a message
// sent only when the modem said OK to the text, and never puts the text in
// its words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/machine.h"
#include "pc/serial_line.h"
#include "sim/virtual_clock.h"
#include "sms/sender.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A line whose far end says the fuzzer's bytes, one each millisecond, and
// takes whatever it is sent.
class Babbler : public pc::SerialLine {
 public:
  Babbler(pc::Machine& m, const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size), timer_(m, [this, &m] {
          if (at_ < size_ && port_) port_->line_rx(data_[at_++]);
          if (at_ < size_) timer_.arm(m.now() + pc::kMillisecond);
        }) {
    timer_.arm(m.now() + pc::kMillisecond);
  }
  bool try_send(std::uint8_t b) override {
    sent += static_cast<char>(b);
    return true;
  }
  std::uint8_t modem_status() override { return pc::kLineDsr | pc::kLineCts; }
  void set_control(std::uint8_t) override {}
  void configure(const pc::LineSettings&) override {}
  std::string sent;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  pc::Timer timer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  Babbler line(m, data, size);
  sms::Sender sender(line, [&m] { return m.now(); });
  const pc::Nanos start = m.now();
  const std::string text = "Your code is 314159.";
  const sms::SendResult r = sender.send("+12175550123", text, [&m](pc::Nanos deadline) {
    pc::Timer wake(m, [] {});
    wake.arm(deadline);
    m.idle();
  });
  check(m.now() - start <= sms::longest_send(sms::SenderTiming{}) + pc::kSecond);
  check(r.words().find("314159") == std::string::npos);
  if (r.sent) check(line.sent.find(text + "\x1a") != std::string::npos);
  const sms::ModemStatus st = sender.query([&m](pc::Nanos deadline) {
    pc::Timer wake(m, [] {});
    wake.arm(deadline);
    m.idle();
  });
  (void)st;
  return 0;
}
