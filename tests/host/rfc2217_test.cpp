// The RFC 2217 codec, the line against a scripted peer on a socketpair, and
// the line against pyserial's RFC 2217 server on loopback.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/rfc2217_peer.h"
#include "host/line_factory.h"
#include "host/rfc2217_codec.h"
#include "host/rfc2217_line.h"
#include "line_rig.h"
#include "pc/machine.h"
#include "sim/virtual_clock.h"

namespace {

using namespace host::rfc2217;
using Bytes = std::vector<std::uint8_t>;

// The left side is taken by value and returned, so neither operand changes and a chain such as
// greeting + state + text builds one wire stream.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Index i holds value i, so the result includes 0x00, 0x0D and 0xFF, the bytes that telnet gives a
// special meaning.
Bytes every_byte() {
  Bytes v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

// Two lower-case digits per byte with single spaces between them: 6B 80 gives "6b 80", and n = 0
// gives an empty string.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// One token per event: d:41, WILL:44, cmd:f1, sb:44[6b 80] (! when truncated).
std::string token(const Event& ev) {
  switch (ev.kind) {
    case Event::Kind::kData:
      return "d:" + hex(&ev.byte, 1);
    case Event::Kind::kOption: {
      const char* names[] = {"WILL", "WONT", "DO", "DONT"};
      // The index works because WILL, WONT, DO and DONT have consecutive codes in the order of the
      // table; kWill itself gives 0.
      return std::string(names[ev.byte - kWill]) + ":" + std::to_string(ev.option);
    }
    case Event::Kind::kCommand:
      return "cmd:" + hex(&ev.byte, 1);
    case Event::Kind::kSubneg:
      return "sb:" + std::to_string(ev.option) + "[" + hex(ev.sub, ev.sub_len) + "]" +
             (ev.truncated ? "!" : "");
  }
  return "?";
}

// Feeds the half-open range [from, to). The decoder belongs to the caller and keeps its state, so
// a sequence cut at the end of one call is finished by the next.
std::string decode(Decoder& d, const Bytes& in, std::size_t from, std::size_t to) {
  std::string out;
  d.feed(in.data() + from, to - from, [&](const Event& ev) {
    if (!out.empty()) out += ' ';
    out += token(ev);
  });
  return out;
}

// A cut can leave one half without events, for example between the two bytes of a doubled IAC; no
// stray space may then enter the comparison.
std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " " + b;
}

// --- the codec

TEST(Rfc2217CodecTest, StreamsCutAtEveryPosition) {
  // A payload of 100 bytes, more than kMaxSub: the expected token lists the first kMaxSub of them
  // and ends in "!". The values stop at 99, so none is an IAC that would need doubling. The 'z'
  // behind it must come out as data, which shows that the cut did not lose the terminator.
  Bytes long_sb = {kIac, kSb, kOptComPort};
  std::string long_expect = "sb:44[";
  for (int i = 0; i < 100; ++i) {
    long_sb.push_back(static_cast<std::uint8_t>(i));
    if (i < static_cast<int>(Decoder::kMaxSub)) {
      const std::uint8_t b = static_cast<std::uint8_t>(i);
      long_expect += (i ? " " : "") + hex(&b, 1);
    }
  }
  long_sb = long_sb + Bytes{kIac, kSe, 'z'};
  long_expect += "]! d:7a";

  struct Case {
    const char* what;
    Bytes in;
    std::string expect;
  };
  // Rules worth knowing here: a doubled IAC inside a subnegotiation is one payload byte, a
  // subnegotiation without an option byte gives no event, and an unfinished one is dropped as soon
  // as another command starts. So IAC SB 44 1 2 IAC WILL 3 'x' gives just WILL:3 and d:78.
  const Case cases[] = {
      {"plain data", {'A', 0x00, 0x7F}, "d:41 d:00 d:7f"},
      {"doubled IAC is data", {kIac, kIac, 'x', kIac, kIac}, "d:ff d:78 d:ff"},
      {"negotiation", {kIac, kWill, 44, kIac, kDo, 0, kIac, kDont, 1, kIac, kWont, 3},
       "WILL:44 DO:0 DONT:1 WONT:3"},
      {"modem state", {kIac, kSb, 44, 107, 0xB0, kIac, kSe}, "sb:44[6b b0]"},
      {"IAC inside a subnegotiation", {kIac, kSb, 44, 101, 0, 0, kIac, kIac, kIac, kIac, kIac, kSe},
       "sb:44[65 00 00 ff ff]"},
      {"empty subnegotiation", {kIac, kSb, 44, kIac, kSe}, "sb:44[]"},
      {"no option byte", {kIac, kSb, kIac, kSe, 'z'}, "d:7a"},
      {"other commands", {kIac, kNop, kIac, kGa, kIac, kAyt, kIac, kSe}, "cmd:f1 cmd:f9 cmd:f6 cmd:f0"},
      {"unterminated subnegotiation gives way",
       {kIac, kSb, 44, 1, 2, kIac, kWill, 3, 'x'}, "WILL:3 d:78"},
      {"a new subnegotiation inside one", {kIac, kSb, 44, 1, kIac, kSb, 44, 2, kIac, kSe}, "sb:44[02]"},
      {"data around subnegotiations", {'a', kIac, kSb, 24, 'b', 'c', kIac, kSe, 'd'},
       "d:61 sb:24[62 63] d:64"},
      {"overlong subnegotiation is cut", long_sb, long_expect},
      {"a lone IAC at the end waits", {'q', kIac}, "d:71"},
  };
  for (const Case& c : cases) {
    // The cut runs from 0 to the full length, so the first or the second call may get nothing. A
    // fresh decoder per cut keeps the runs independent. With IAC IAC 'x' cut at 1, the first call
    // gives nothing and the second gives "d:ff d:78".
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      Decoder d;
      const std::string first = decode(d, c.in, 0, cut);
      const std::string second = decode(d, c.in, cut, c.in.size());
      EXPECT_EQ(join(first, second), c.expect) << c.what << ", cut at " << cut;
    }
  }
}

// The encoders append to the buffer, which is why it is cleared before a new expectation and why
// the two put_data calls add up.
TEST(Rfc2217CodecTest, EncodersEscapeIac) {
  Bytes out;
  put_data(out, 'a');
  put_data(out, 0xFF);
  EXPECT_EQ(out, (Bytes{'a', 0xFF, 0xFF}));

  out.clear();
  put_option(out, kWill, kOptComPort);
  EXPECT_EQ(out, (Bytes{kIac, kWill, 44}));

  struct Case {
    std::uint32_t bps;
    Bytes wire;
  };
  // The rate travels as four bytes, highest first: 38400 is 0x9600, so 00 00 96 00. In 65535 both
  // low bytes are 0xFF and are doubled, so the four bytes take six on the wire.
  const Case cases[] = {
      {38400, {kIac, kSb, 44, 1, 0x00, 0x00, 0x96, 0x00, kIac, kSe}},
      {300, {kIac, kSb, 44, 1, 0x00, 0x00, 0x01, 0x2C, kIac, kSe}},
      {65535, {kIac, kSb, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, kIac, kSe}},
  };
  for (const Case& c : cases) {
    out.clear();
    put_baudrate(out, c.bps);
    EXPECT_EQ(out, c.wire) << c.bps;
  }

  // Whatever is encoded comes back as it was.
  out.clear();
  // The 256 values take 257 bytes, since 0xFF is doubled. The mask value 0xFF behind them puts the
  // same escaping inside a subnegotiation, where a bare 0xFF would be read as the start of its
  // end.
  for (std::uint8_t b : every_byte()) put_data(out, b);
  put_com_port(out, kSetModemstateMask, 0xFF);
  Decoder d;
  Bytes data;
  std::string subs;
  d.feed(out.data(), out.size(), [&](const Event& ev) {
    if (ev.kind == Event::Kind::kData) data.push_back(ev.byte);
    if (ev.kind == Event::Kind::kSubneg) subs = token(ev);
  });
  EXPECT_EQ(data, every_byte());
  EXPECT_EQ(subs, "sb:44[0b ff]");
}

// --- against a scripted peer on a socketpair

const Bytes kGreeting = {kIac, kDo, 44, kIac, kDo, 0, kIac, kWill, 0, kIac, kDo, 3, kIac, kWill, 3};

// The high half of v holds the line levels: 0x80 carrier, 0x40 ring, 0x20 DSR, 0x10 CTS, so 0xB0
// is all but the ring. The low half marks changes. v goes out unescaped and so must not be 0xFF.
Bytes modem_state(std::uint8_t v) { return {kIac, kSb, 44, 107, v, kIac, kSe}; }
// A COM-PORT command without a value, as used for the server's flow control messages.
Bytes com_port(std::uint8_t cmd) { return {kIac, kSb, 44, cmd, kIac, kSe}; }

// Plays the server by hand on one end of a socketpair, in the same thread as the line. Nothing
// runs in the background: what the test sends is seen at the next pump, and what the line sends
// stays in the socket until heard() reads it.
class ScriptedPeerTest : public host_test::LineRig {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The peer end is made non-blocking because heard() reads until nothing is left and would
    // otherwise hang there.
    peer_ = sv[0];
    client_ = sv[1];
    ::fcntl(peer_, F_SETFL, O_NONBLOCK);
  }
  // The client end is closed once, by the line if there is one and here if not. A test that closes
  // the peer end itself sets peer_ to -1 so that it is not closed again.
  void TearDown() override {
    if (line_)
      line_.reset();  // it owns the client end
    else
      ::close(client_);
    if (peer_ >= 0) ::close(peer_);
  }

  // Expects the whole buffer to fit in one send; a stream larger than the socket buffer needs a
  // loop that pumps in between.
  void peer_send(const Bytes& b) { ASSERT_EQ(::send(peer_, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }

  // Connects the line; the peer's answers are already waiting.
  void connect(const Bytes& greeting, host::Rfc2217Options opt = {}) {
    // This has to come first: over() negotiates before it returns, and with a single thread nobody
    // could answer it meanwhile.
    peer_send(greeting);
    std::string err;
    line_ = host::Rfc2217Line::over(m_, client_, &err, opt);
    ASSERT_TRUE(line_) << err;
    line_->attach(&port_);
  }

  // What the client sent since the last call: telnet tokens, and its data.
  std::string heard() {
    std::string out;
    for (;;) {
      std::uint8_t buf[4096];
      const ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
      // Ends on an empty socket as well as on a closed one, so silence gives an empty string.
      if (n <= 0) break;
      // Data is kept out of the tokens and piles up in data_ over all calls. A test that cares
      // about the negotiation alone can ignore it.
      dec_.feed(buf, static_cast<std::size_t>(n), [&](const Event& ev) {
        if (ev.kind == Event::Kind::kData) {
          data_.push_back(ev.byte);
          return;
        }
        if (!out.empty()) out += ' ';
        out += token(ev);
      });
    }
    return out;
  }

  int peer_ = -1;
  int client_ = -1;
  // Lives as long as the fixture, so a telnet sequence split between two heard() calls is still
  // decoded whole.
  Decoder dec_;
  Bytes data_;
  std::unique_ptr<host::Rfc2217Line> line_;
};

TEST_F(ScriptedPeerTest, NegotiatesWithoutEchoingAnswers) {
  connect(kGreeting + modem_state(0xB0));
  EXPECT_TRUE(line_->com_port_agreed());
  EXPECT_TRUE(line_->modem_state_known());
  // Our requests, then (the server agreed) the masks and a modem-state poll.
  // Its DO/WILL answer our own requests and get no reply.
  EXPECT_EQ(heard(), "WILL:44 WILL:0 DO:0 WILL:3 DO:3 sb:44[0b ff] sb:44[0a 00] sb:44[07]");
  // The mask keeps the levels in the high half and drops the change bits in the low half.
  EXPECT_EQ(line_->modem_status() & 0xF0, pc::kLineDcd | pc::kLineDsr | pc::kLineCts);

  // Repeats change nothing; what we do not support is refused, once each.
  peer_send({kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, 24, kIac, kWill, 1, kIac, kDo, 24});
  pump();
  // The repeated DO 0 and WILL 3 match what is already agreed and stay unanswered, which keeps two
  // ends from acknowledging each other without end. Each unsupported request gets its own refusal,
  // so DO 24 sent twice gives WONT:24 twice.
  EXPECT_EQ(heard(), "WONT:24 DONT:1 WONT:24");
  // Switching an agreed option off is acknowledged once.
  peer_send({kIac, kDont, 3, kIac, kWont, 0, kIac, kDont, 3});
  pump();
  // The second DONT 3 finds the option already off and gets no reply.
  EXPECT_EQ(heard(), "WONT:3 DONT:0");
}

TEST_F(ScriptedPeerTest, SettingsAndControlLinesAreSentWhenTheyChange) {
  connect(kGreeting + modem_state(0xB0));
  // Reads away the negotiation, so that the next heard() shows the settings alone.
  heard();
  line_->configure({38400, 8, 'N', 1, false});
  // The first configure sends rate, data bits, parity and stop bits. Break is off already and is
  // not mentioned.
  EXPECT_EQ(heard(), "sb:44[01 00 00 96 00] sb:44[02 08] sb:44[03 01] sb:44[04 01]");
  line_->configure({38400, 8, 'N', 1, false});
  EXPECT_EQ(heard(), "");
  line_->configure({38400, 7, 'E', 2, false});
  // The rate is unchanged and therefore missing; 7 data bits, parity code 3 for even and 2 stop
  // bits are sent.
  EXPECT_EQ(heard(), "sb:44[02 07] sb:44[03 03] sb:44[04 02]");
  line_->configure({0, 7, 'E', 2, true});  // divisor 0: the rate stays
  EXPECT_EQ(heard(), "sb:44[05 05]");
  line_->configure({65535, 7, 'E', 2, false});
  // The decoder has undone the escaping, so the rate shows ff ff and not four ff. Break going from
  // on to off is sent as 06, after 05 for on.
  EXPECT_EQ(heard(), "sb:44[01 00 00 ff ff] sb:44[05 06]");
  const std::pair<char, std::uint8_t> parities[] = {{'O', 2}, {'M', 4}, {'S', 5}, {'N', 1}};
  for (const auto& [p, code] : parities) {
    line_->configure({65535, 7, p, 2, false});
    EXPECT_EQ(heard(), "sb:44[03 0" + std::to_string(code) + "]") << p;
  }

  line_->set_control(pc::kLineDtr | pc::kLineRts);
  // DTR and RTS have separate commands: 08 and 09 switch DTR on and off, 0b and 0c do so for RTS.
  // A line that keeps its level gives no message, so dropping DTR alone sends just 09.
  EXPECT_EQ(heard(), "sb:44[05 08] sb:44[05 0b]");
  line_->set_control(pc::kLineRts);
  EXPECT_EQ(heard(), "sb:44[05 09]");
  line_->set_control(0);
  EXPECT_EQ(heard(), "sb:44[05 0c]");
  line_->set_control(0);
  EXPECT_EQ(heard(), "");
}

TEST_F(ScriptedPeerTest, ServersThatDoNotServe) {
  struct Case {
    const char* what;
    Bytes greeting;
    bool close;
    const char* error;
  };
  const Case cases[] = {
      {"silent", {}, false, "did not answer"},
      {"refuses COM-PORT", {kIac, kDont, 44, kIac, kWont, 44}, false, "refused"},
      {"plain telnet", {kIac, kWill, 1, kIac, kWill, 3}, false, "does not offer"},
      {"hangs up", {}, true, "closed"},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (!c.greeting.empty()) {
      ASSERT_GT(::send(sv[0], c.greeting.data(), c.greeting.size(), 0), 0);
    }
    if (c.close) ::close(sv[0]);
    // The greeting is there before the line looks: the wait for more of it
    // need not be long.
    host::Rfc2217Options opt;
    opt.timeout = 30 * pc::kMillisecond;
    std::string err;
    EXPECT_FALSE(host::Rfc2217Line::over(m_, sv[1], &err, opt)) << c.what;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ": " << err;
    if (!c.close) ::close(sv[0]);
  }
}

TEST_F(ScriptedPeerTest, WithoutModemStateTheConnectionIsTheCarrier) {
  host::Rfc2217Options opt;
  opt.modem_state_wait = 20 * pc::kMillisecond;
  connect(kGreeting, opt);
  EXPECT_FALSE(line_->modem_state_known());
  // With no report from the server, an open connection is shown as carrier, DSR and CTS all up.
  EXPECT_EQ(line_->modem_status() & 0xF0, pc::kLineDcd | pc::kLineDsr | pc::kLineCts);
  // The first report takes over.
  peer_send(modem_state(0x30));
  pump();
  EXPECT_TRUE(line_->modem_state_known());
  EXPECT_EQ(line_->modem_status() & pc::kLineDcd, 0);
}

TEST_F(ScriptedPeerTest, ModemStateNotifications) {
  connect(kGreeting + modem_state(0xB0));
  const int before = port_.status_changes;
  peer_send(modem_state(0x30));  // the caller hung up
  pump();
  // One report gives exactly one notification. 0x30 has lost the 0x80 of 0xB0, so carrier is down
  // while DSR stays up.
  EXPECT_EQ(port_.status_changes, before + 1);
  EXPECT_EQ(line_->modem_status() & (pc::kLineDcd | pc::kLineDsr), pc::kLineDsr);
  // The 8 in the low half marks the carrier as changed; the levels are still taken from the B.
  peer_send(modem_state(0xB8));
  pump();
  EXPECT_NE(line_->modem_status() & pc::kLineDcd, 0);
  EXPECT_EQ(port_.status_changes, before + 2);
}

TEST_F(ScriptedPeerTest, ARingTheUartDidNotSeeShowsOnce) {
  connect(kGreeting + modem_state(0xB0));
  struct Case {
    const char* what;
    Bytes reports;
  };
  // 0xF4 is 0xB4 with the ring level added. Both have 4 in the low half, the mark that a ring has
  // ended, and in the second case that mark is the sole evidence of the ring.
  const Case cases[] = {
      {"on and off in one read", modem_state(0xF4) + modem_state(0xB4)},
      {"only the trailing edge", modem_state(0xB4)},
  };
  for (const Case& c : cases) {
    peer_send(c.reports);
    pump();
    // The latest report already has the ring level off, yet the status still shows it, so a ring
    // too short to be sampled is not lost.
    EXPECT_NE(line_->modem_status() & pc::kLineRi, 0) << c.what;
    const int changes = port_.status_changes;
    pump();
    // No new report came in; this notification makes the UART read the status again and see the
    // ring drop. Without it the ring would look as if it went on.
    EXPECT_GT(port_.status_changes, changes) << c.what << ": asked to look again";
    EXPECT_EQ(line_->modem_status() & pc::kLineRi, 0) << c.what;
    EXPECT_EQ(line_->modem_status() & pc::kLineRi, 0) << c.what;
  }
  // A ring still on reads on until it ends.
  peer_send(modem_state(0xF4));
  pump();
  EXPECT_NE(line_->modem_status() & pc::kLineRi, 0);
  // Read twice on purpose: a level that is really on is not used up by reading it.
  EXPECT_NE(line_->modem_status() & pc::kLineRi, 0);
}

TEST_F(ScriptedPeerTest, CtsReadsOnWhereNothingWouldRaiseIt) {
  connect(kGreeting + modem_state(0x80));  // carrier, CTS low
  EXPECT_EQ(line_->modem_status() & pc::kLineCts, 0);
  // One nanosecond short of the limit. There is no pump between these readings, so the answer
  // follows from the clock at the time of the reading and not from a timer.
  clk_.advance_to(clk_.now() + host::HostLine::kCtsStallLimit - 1);
  EXPECT_EQ(line_->modem_status() & pc::kLineCts, 0) << "a modem may hold us back a while";
  clk_.advance_to(clk_.now() + 1);
  EXPECT_NE(line_->modem_status() & pc::kLineCts, 0) << "but not for good";
  peer_send(modem_state(0x90));
  pump();
  EXPECT_NE(line_->modem_status() & pc::kLineCts, 0);
  // CTS had been high in between, so the time is counted afresh and the low level is shown again,
  // although the earlier limit is long past.
  peer_send(modem_state(0x80));
  pump();
  EXPECT_EQ(line_->modem_status() & pc::kLineCts, 0) << "a new stretch starts";
  // Without carrier CTS reads high at once, with no waiting for the limit.
  peer_send(modem_state(0x00));
  pump();
  EXPECT_NE(line_->modem_status() & pc::kLineCts, 0) << "no carrier, nobody to hold us back";
}

TEST_F(ScriptedPeerTest, EveryByteValueBothWays) {
  connect(kGreeting + modem_state(0xB0));
  heard();
  send_all(*line_, every_byte());
  // Called for its side effect: it moves what arrived into data_, with the doubled 0xFF already
  // undone.
  heard();
  EXPECT_EQ(data_, every_byte());

  Bytes wire;
  for (std::uint8_t b : every_byte()) put_data(wire, b);
  peer_send(wire);
  // Stops at 256 bytes or after 100 pumps, so a lost byte fails the comparison instead of hanging
  // the test.
  for (int i = 0; i < 100 && port_.rx.size() < 256; ++i) pump();
  EXPECT_EQ(port_.rx_bytes(), every_byte());
}

TEST_F(ScriptedPeerTest, WithoutBinaryCrCarriesANul) {
  // A server that keeps NVT mode both ways.
  connect(Bytes{kIac, kDo, 44, kIac, kDont, 0, kIac, kWont, 0} + modem_state(0xB0));
  heard();
  send_all(*line_, {'a', '\r', 'b'});
  heard();
  // Outside binary mode a CR that is not part of a line end is followed by NUL, so three bytes
  // become four on the wire.
  EXPECT_EQ(data_, (Bytes{'a', '\r', 0, 'b'}));
  peer_send({'x', '\r', 0, 'y', '\r', '\n'});
  for (int i = 0; i < 20 && port_.rx.size() < 5; ++i) pump();
  // On the way in the NUL after a CR is dropped, while CR LF passes as both bytes: six bytes
  // arrive and five reach the UART.
  EXPECT_EQ(port_.rx_bytes(), (Bytes{'x', '\r', 'y', '\r', '\n'}));
}

TEST_F(ScriptedPeerTest, FlowControlFromTheServer) {
  connect(kGreeting + modem_state(0xB0));
  peer_send(com_port(kServerOffset + kFlowSuspend));
  pump();
  EXPECT_TRUE(line_->suspended());
  EXPECT_FALSE(line_->try_send('a'));
  // kNever means that no point in time will free the line; it takes an event, here the server's
  // resume. That is reported through tx_ready, so the UART need not keep trying.
  EXPECT_EQ(line_->tx_ready_at(), pc::kNever);
  peer_send(com_port(kServerOffset + kFlowResume));
  pump();
  EXPECT_EQ(port_.tx_ready, 1);
  EXPECT_TRUE(line_->try_send('a'));

  // Held back for good: after the stall limit the line carries on.
  peer_send(com_port(kServerOffset + kFlowSuspend));
  pump();
  EXPECT_FALSE(line_->try_send('b'));
  // The server sends no resume this time. Moving the clock is not enough: the timer that lifts the
  // hold runs at the boundary.
  clk_.advance_to(clk_.now() + host::HostLine::kStallLimit);
  m_.boundary();
  EXPECT_EQ(port_.tx_ready, 2);
  EXPECT_TRUE(line_->try_send('b'));
}

TEST_F(ScriptedPeerTest, HostileStreamsEndNothing) {
  connect(kGreeting + modem_state(0xB0));
  // A fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 rng(2217);
  Bytes noise(200000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  Bytes flood;
  for (int round = 0; round < 20; ++round)
    for (int opt = 0; opt < 256; ++opt) flood = flood + Bytes{kIac, static_cast<std::uint8_t>(kWill + (opt & 3)), static_cast<std::uint8_t>(opt)};
  // Filled up with 'A' and without a terminator, so the decoder has to get through some 300000
  // payload bytes in one subnegotiation.
  Bytes endless_sb = {kIac, kSb, 44};
  endless_sb.resize(300000, 0x41);
  // A modem state without its value, an empty subnegotiation, and one that is left open at the
  // end.
  Bytes bad_state = {kIac, kSb, 44, 107, kIac, kSe, kIac, kSb, 44, kIac, kSe, kIac, kSb, 44, 108};

  const Bytes streams[] = {noise, flood, endless_sb, bad_state};
  // Whatever state a stream leaves the decoder in, this brings it back.
  const Bytes resync = {'x', 'x', kIac, kNop};
  for (const Bytes& s : streams) {
    std::size_t off = 0;
    while (off < s.size()) {
      // The send may take part of the stream or nothing when the socket is full. The pump then
      // makes room, and the loop goes on from what was taken.
      const ssize_t n = ::send(peer_, s.data() + off, s.size() - off, MSG_DONTWAIT);
      if (n > 0) off += static_cast<std::size_t>(n);
      pump();
      heard();  // keep reading the line's answers so it never backs up
    }
    // The two x complete a command or option left half read, and IAC NOP breaks off an open
    // subnegotiation. The two reports then put the carrier in a known state, whatever the noise
    // had set it to.
    peer_send(resync + modem_state(0x30) + modem_state(0xB0) + Bytes{'o', 'k'});
    for (int i = 0; i < 50; ++i) {
      pump();
      heard();
    }
    ASSERT_FALSE(line_->vanished());
    EXPECT_NE(line_->modem_status() & pc::kLineDcd, 0);
    // How many data bytes a stream yields is not fixed, so just the last two are checked.
    ASSERT_GE(port_.rx.size(), 2u);
    EXPECT_EQ(port_.rx[port_.rx.size() - 2], 'o');
    EXPECT_EQ(port_.rx.back(), 'k');
  }
  EXPECT_TRUE(line_->com_port_agreed());
}

TEST_F(ScriptedPeerTest, ALostConnectionIsALostCarrier) {
  connect(kGreeting + modem_state(0xB0));
  ::close(peer_);
  peer_ = -1;
  for (int i = 0; i < 100 && !line_->vanished(); ++i) pump();
  ASSERT_TRUE(line_->vanished());
  EXPECT_EQ(line_->modem_status() & pc::kLineDcd, 0);
  EXPECT_GE(port_.status_changes, 1);
  // Once the connection is gone, bytes are accepted and dropped. The clock stands still here, so
  // there is no rate limit either, and a program that keeps sending is not held up.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(line_->try_send(static_cast<std::uint8_t>(i)));
  EXPECT_TRUE(line_->tx_empty());
  // There is nothing to compare: these calls just have to return with no connection behind them.
  line_->set_control(0);
  line_->configure({2400, 8, 'N', 1, false});
}

TEST_F(ScriptedPeerTest, AServerThatStopsReadingIsALostCarrier) {
  // Small buffers on both ends fill after little data. They are set before connecting, so the
  // whole session runs with them.
  const int small = 4096;
  ::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  connect(kGreeting + modem_state(0xB0));
  line_->configure({115200, 8, 'N', 1, false});
  std::size_t sent = 0;
  // The peer end is not read in this test. While tx_ready_at() names a time, the line is merely
  // pacing itself; kNever shows that the socket is full. At 115200 with ten bits per byte, 20 ms
  // is about 230 bytes.
  for (int step = 0; step < 100000 && line_->tx_ready_at() != pc::kNever; ++step) {
    clk_.advance_to(clk_.now() + 20 * pc::kMillisecond);
    while (line_->try_send('z')) ++sent;
    pump(0);
  }
  ASSERT_EQ(line_->tx_ready_at(), pc::kNever) << "never blocked after " << sent;
  EXPECT_FALSE(line_->try_send('z'));
  // One millisecond short of the limit the connection still counts as alive. Unlike a suspend from
  // the server, after which the line carries on, a socket that stays full this long is given up as
  // lost.
  clk_.advance_to(clk_.now() + host::HostLine::kStallLimit - pc::kMillisecond);
  m_.boundary();
  EXPECT_FALSE(line_->vanished());
  clk_.advance_to(clk_.now() + pc::kMillisecond);
  m_.boundary();
  EXPECT_TRUE(line_->vanished());
  EXPECT_EQ(line_->modem_status() & pc::kLineDcd, 0);
  // The UART was waiting for room and has to be told, or it would wait for ever; from then on its
  // bytes are dropped.
  EXPECT_GE(port_.tx_ready, 1);
  EXPECT_TRUE(line_->try_send('z'));
}

// --- TCP

// A TCP socket bound to a free loopback port; -1 when that fails.
int bound_loopback_socket(std::string& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the kernel picks a free one, and getsockname reads back which it
  // was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  port = std::to_string(ntohs(a.sin_port));
  return s;
}

TEST(Rfc2217ConnectTest, NoServerGivesAnError) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  // A port nobody listens on: bind one, then close it.
  std::string port;
  const int s = bound_loopback_socket(port);
  ASSERT_GE(s, 0);
  ::close(s);
  std::string err;
  EXPECT_FALSE(host::open_line(m, "rfc2217://127.0.0.1:" + port, &err));
  EXPECT_NE(err.find("cannot connect"), std::string::npos) << err;
}

TEST(Rfc2217ConnectTest, AServerThatNeverAnswersGivesAnError) {
  sim::VirtualClock clk;
  pc::Machine m(clk);
  // Listening (the kernel completes the connection) but never speaking.
  std::string port;
  const int s = bound_loopback_socket(port);
  ASSERT_GE(s, 0);
  ASSERT_EQ(::listen(s, 1), 0);
  // Nothing ever comes: the wait for the greeting need not be long.
  host::Rfc2217Options opt;
  opt.timeout = 50 * pc::kMillisecond;
  std::string err;
  EXPECT_FALSE(host::Rfc2217Line::connect(m, "127.0.0.1", port, &err, opt));
  EXPECT_NE(err.find("did not answer"), std::string::npos) << err;
  ::close(s);
}

// --- against pyserial's server

class PyserialServerTest : public host_test::LineRig {
 protected:
  // Runs the server script as a child process with two pipes: commands go to its standard input,
  // and its report lines come from its standard output. The first report names the port, which the
  // line then connects to.
  void SetUp() override {
    const std::string py = fakes::python_with_pyserial();
    if (py.empty()) GTEST_SKIP() << "python3 with pyserial (serial.rfc2217) not found";
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    const std::string script = fakes::rfc2217_peer_script();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The child must not return into the test framework: it becomes the script, or leaves through
    // _exit if that fails. The parent then gets no "port" line and the wait below runs out.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp(py.c_str(), py.c_str(), script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    from_server_ = out[0];
    ::fcntl(from_server_, F_SETFL, O_NONBLOCK);
    std::string line;
    // line_ is still null, so this wait sleeps a millisecond per round instead of pumping, about
    // five seconds at most.
    ASSERT_TRUE(wait_for("port ", &line)) << "server did not start";
    const std::string where = "rfc2217://127.0.0.1:" + line.substr(5);
    std::string err;
    line_ = host::open_line(m_, where, &err);
    ASSERT_TRUE(line_) << err;
    line_->attach(&port_);
    rfc_ = static_cast<host::Rfc2217Line*>(line_.get());
  }
  // Also runs after a skipped or half-finished SetUp; the -1 values tell which parts there are to
  // close.
  void TearDown() override {
    line_.reset();
    stop_server();
    if (to_server_ >= 0) ::close(to_server_);
    if (from_server_ >= 0) ::close(from_server_);
  }

  // Waiting for the child means that it is really gone on return and leaves no zombie. Setting
  // pid_ to -1 lets a test call this before TearDown does.
  void stop_server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // Reads the server's report lines, pumping the machine meanwhile, until
  // one starts with `prefix` (bounded: a dead server fails the test).
  bool wait_for(const std::string& prefix, std::string* found = nullptr) {
    for (int i = 0; i < 5000; ++i) {
      // The search starts behind the last match, and lines skipped on the way to a match are
      // passed for good. Waits therefore have to follow the order of the server's reports. A
      // search that fails leaves the cursor where it was.
      for (std::size_t j = cursor_; j < lines_.size(); ++j) {
        if (lines_[j].rfind(prefix, 0) == 0) {
          cursor_ = j + 1;
          if (found) *found = lines_[j];
          return true;
        }
      }
      if (line_)
        pump(1);  // the line must keep talking to the server meanwhile
      else
        ::usleep(1000);
      read_lines();
    }
    return false;
  }
  void read_lines() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(from_server_, buf, sizeof buf);
      if (n <= 0) break;
      partial_.append(buf, static_cast<std::size_t>(n));
    }
    // A read may end in the middle of a line; the rest stays in partial_ until its newline comes.
    // "po" and then "rt 5000" with a newline give one line.
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
  }

  void command(const std::string& cmd) {
    const std::string l = cmd + "\n";
    ASSERT_EQ(::write(to_server_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    // The "ok" tells that the server took the command, not that the line has seen its effect; a
    // test must wait for that itself.
    ASSERT_TRUE(wait_for("ok")) << cmd;
  }

  int count(const std::string& prefix) const {
    int n = 0;
    // Looks at all lines since the start, including those wait_for has passed.
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  Bytes data_seen() const {
    Bytes all;
    for (const auto& l : lines_) {
      if (l.rfind("data ", 0) != 0) continue;
      // Two hex digits per byte from position 5, behind "data ": "data 6162" gives 0x61 and 0x62.
      for (std::size_t i = 5; i + 1 < l.size(); i += 2)
        all.push_back(static_cast<std::uint8_t>(std::stoi(l.substr(i, 2), nullptr, 16)));
    }
    return all;
  }

  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t cursor_ = 0;
  std::unique_ptr<pc::SerialLine> line_;
  host::Rfc2217Line* rfc_ = nullptr;
};

TEST_F(PyserialServerTest, NegotiatesAndReportsTheModem) {
  EXPECT_TRUE(rfc_->com_port_agreed());
  EXPECT_TRUE(rfc_->modem_state_known());
  EXPECT_EQ(line_->modem_status() & 0xF0, pc::kLineDcd | pc::kLineDsr | pc::kLineCts);
}

TEST_F(PyserialServerTest, RateFormatAndControlLinesReachTheServer) {
  line_->configure({38400, 7, 'E', 2, false});
  EXPECT_TRUE(wait_for("baud 38400"));
  EXPECT_TRUE(wait_for("datasize 7"));
  EXPECT_TRUE(wait_for("parity E"));
  EXPECT_TRUE(wait_for("stopsize 2"));
  line_->set_control(pc::kLineDtr | pc::kLineRts);
  EXPECT_TRUE(wait_for("dtr 1"));
  EXPECT_TRUE(wait_for("rts 1"));
  line_->set_control(pc::kLineRts);
  EXPECT_TRUE(wait_for("dtr 0"));
  line_->set_control(pc::kLineDtr | pc::kLineRts);
  EXPECT_TRUE(wait_for("dtr 1"));
  // RTS was on in all three calls, so it was reported once, while DTR went on, off and on again.
  EXPECT_EQ(count("rts "), 1) << "RTS never changed again";
  EXPECT_EQ(count("baud "), 1);
}

TEST_F(PyserialServerTest, ModemStateReachesTheUart) {
  struct Step {
    const char* command;
    std::uint8_t mask;
    std::uint8_t expect;
  };
  const Step steps[] = {
      {"dcd 0", pc::kLineDcd, 0},
      {"dcd 1", pc::kLineDcd, pc::kLineDcd},
      {"ri 1", pc::kLineRi, pc::kLineRi},
      {"dsr 0", pc::kLineDsr, 0},
  };
  for (const Step& s : steps) {
    // Taken before the command, because command() pumps the machine and may already bring the
    // notification in.
    const int before = port_.status_changes;
    command(s.command);
    // Reports of the state before (answers to the opening poll) may still
    // be on their way: wait for this one.
    for (int i = 0; i < 2000 && (line_->modem_status() & s.mask) != s.expect; ++i) pump(1);
    EXPECT_EQ(line_->modem_status() & s.mask, s.expect) << s.command;
    EXPECT_GT(port_.status_changes, before) << s.command;
  }
}

TEST_F(PyserialServerTest, EveryByteValueBothWays) {
  send_all(*line_, every_byte());
  for (int i = 0; i < 5000 && port_.rx.size() < 256; ++i) {
    // Both directions have to be kept moving: the report lines are read as well, so that the
    // server does not block on a full pipe.
    pump(1);
    read_lines();
  }
  EXPECT_EQ(port_.rx_bytes(), every_byte()) << "echoed back through the server";
  EXPECT_EQ(data_seen(), every_byte()) << "as the server's modem got them";

  // Cleared so that the count of 6 below means new bytes, not the 256 from before.
  port_.rx.clear();
  // Starts at the server's modem this time. The values include 0xFF and CR LF, which telnet could
  // alter on the way.
  command("send ff00fffe0d0a");
  for (int i = 0; i < 2000 && port_.rx.size() < 6; ++i) pump(1);
  EXPECT_EQ(port_.rx_bytes(), (Bytes{0xFF, 0x00, 0xFF, 0xFE, 0x0D, 0x0A}));
}

TEST_F(PyserialServerTest, TheServerVanishingIsALostCarrierNotAHang) {
  line_->configure({38400, 8, 'N', 1, false});
  // Shows that the connection works before the server is killed, so the loss below comes from the
  // kill.
  EXPECT_TRUE(wait_for("baud 38400"));
  stop_server();
  for (int i = 0; i < 5000 && !rfc_->vanished(); ++i) {
    pump(1);
    // Sending into a dead connection is one way of finding out.
    line_->try_send('x');
    // Moves virtual time on, so that the line's pacing lets further bytes go out and its timers
    // come due.
    clk_.advance_to(clk_.now() + pc::kMillisecond);
  }
  ASSERT_TRUE(rfc_->vanished());
  EXPECT_EQ(line_->modem_status() & pc::kLineDcd, 0);
  EXPECT_GE(port_.status_changes, 1);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(line_->try_send(static_cast<std::uint8_t>(i)));
  EXPECT_TRUE(line_->tx_empty());
}

}  // namespace
