// The RFC 2217 decoder, and the line behind it, on arbitrary server streams.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_poll.h"
#include "host/rfc2217_codec.h"
#include "host/rfc2217_line.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"

namespace {

using namespace host::rfc2217;

// A failed check aborts, which the fuzzer records as a crash. It does not depend on assert, so it
// also works in builds that define NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// The far end of the line: it counts the bytes delivered and reports no room at counts 3, 10, 17
// and so on. Only line_rx moves the count, so the port stays full until another byte is delivered.
struct Port : pc::SerialPortSide {
  std::size_t got = 0;
  void line_rx(std::uint8_t) override { ++got; }
  std::size_t rx_space() const override { return got % 7 == 3 ? 0 : 16; }
  void line_status_changed() override {}
  void line_tx_ready() override {}
};

// MSG_DONTWAIT ends the loop once the socket is empty. Without this draining, what the line writes
// would pile up in the socket, since nothing else reads that end.
void drain(int fd) {
  std::uint8_t buf[4096];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// The line survives whatever the server sends and ends only by losing it.
void run_line(const std::uint8_t* data, std::size_t size) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  // The server's opening words must be in the socket before the line is built: one thread plays
  // both ends, so nobody could answer while over() runs.
  const std::uint8_t greeting[] = {kIac, kDo, 44, kIac, kWill, 0, kIac, kSb, 44, 107, 0xB0, kIac, kSe};
  if (::send(sv[0], greeting, sizeof greeting, 0) != static_cast<ssize_t>(sizeof greeting)) return;
  std::string err;
  host::Rfc2217Options opt;
  opt.timeout = 100 * pc::kMillisecond;
  auto line = host::Rfc2217Line::over(m, sv[1], &err, opt);
  check(line != nullptr);
  Port port;
  line->attach(&port);
  line->configure({38400, 8, 'N', 1, false});
  line->set_control(pc::kLineDtr | pc::kLineRts);
  std::size_t off = 0;
  // A full socket makes send fail or take only part, so off moves by what was really taken and the
  // rest waits for a later round. The round limit ends the run even if the line stops reading.
  for (int round = 0; round < 10000 && off < size; ++round) {
    const ssize_t n = ::send(sv[0], data + off, size - off, MSG_DONTWAIT);
    if (n > 0) off += static_cast<std::size_t>(n);
    host::host_poll(m).poll(0);
    // Time is virtual: each round is one millisecond, however long it really takes.
    clk.advance_to(clk.now() + pc::kMillisecond);
    m.boundary();
    line->try_send(static_cast<std::uint8_t>(round));
    line->rx_space_freed();
    (void)line->modem_status();
    drain(sv[0]);
  }
  // A few more polls for bytes still waiting in the socket, before judging that the stream alone
  // has not ended the line.
  for (int round = 0; round < 4; ++round) {
    host::host_poll(m).poll(0);
    m.boundary();
    line->rx_space_freed();
    drain(sv[0]);
  }
  check(!line->vanished());
  ::close(sv[0]);
  // The close is noticed by polling, so the line gets up to 100 polls to see it.
  for (int round = 0; round < 100 && !line->vanished(); ++round) {
    host::host_poll(m).poll(pc::kMillisecond);
    m.boundary();
  }
  check(line->vanished());
  check((line->modem_status() & pc::kLineDcd) == 0);
  // A lost line must still accept a byte to send.
  check(line->try_send('x'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Decoder d;
  Event ev;
  for (std::size_t i = 0; i < size; ++i) {
    // feed returns false while a sequence is still incomplete, and ev is looked at only once it
    // returns true.
    if (!d.feed(data[i], ev)) continue;
    switch (ev.kind) {
      case Event::Kind::kOption:
        check(ev.byte >= kWill && ev.byte <= kDont);
        break;
      case Event::Kind::kSubneg:
        check(ev.sub_len <= Decoder::kMaxSub);
        check(ev.sub != nullptr);
        break;
      case Event::Kind::kCommand:
        // A command event may not carry a byte that opens a longer sequence: those belong to the
        // option and subnegotiation events.
        check(ev.byte != kIac && ev.byte != kSb && (ev.byte < kWill || ev.byte > kDont));
        break;
      case Event::Kind::kData:
        break;
    }
  }

  // Anything sent as data comes back as that data.
  std::vector<std::uint8_t> wire;
  // A data byte equal to kIac would read as the start of a command, so this holds only if put_data
  // escapes it and the decoder undoes that.
  for (std::size_t i = 0; i < size; ++i) put_data(wire, data[i]);
  Decoder back;
  std::size_t at = 0;
  back.feed(wire.data(), wire.size(), [&](const Event& e) {
    check(e.kind == Event::Kind::kData && at < size && e.byte == data[at]);
    ++at;
  });
  // The callback catches wrong or surplus bytes; this catches missing ones.
  check(at == size);

  run_line(data, size);
  return 0;
}
