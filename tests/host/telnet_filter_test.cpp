// The door's end of telnet: what the caller's bytes become, what the door
// answers, how the door's bytes go out, and negotiations that always end.
#include "host/telnet_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using host::TelnetFilter;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                       SE = 240;
constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3, kTimingMark = 6, kTtype = 24,
                       kNaws = 31;

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Fed {
  Bytes data;
  Bytes reply;
};

Fed feed(TelnetFilter& f, const Bytes& in) {
  Fed out;
  for (std::uint8_t b : in) {
    std::uint8_t d = 0;
    if (f.feed(b, d, out.reply)) out.data.push_back(d);
  }
  return out;
}

// A filter that has made its offers, as a connection starts.
TelnetFilter started() {
  TelnetFilter f;
  Bytes offers;
  f.start(offers);
  return f;
}

TEST(TelnetFilter, OffersEchoSuppressGoAheadAndBinary) {
  TelnetFilter f;
  Bytes offers;
  f.start(offers);
  EXPECT_EQ(offers, (Bytes{IAC, WILL, kEcho, IAC, WILL, kSga, IAC, WILL, kBinary, IAC, DO, kBinary}));
  EXPECT_FALSE(f.settled());
  Bytes again;
  f.start(again);
  EXPECT_TRUE(again.empty()) << "asked twice";
}

TEST(TelnetFilter, WhatTheCallerSendsBecomes) {
  struct Case {
    const char* label;
    Bytes in;
    Bytes data;
    Bytes reply = {};
  };
  const Bytes all_bytes_but_iac_cr = [] {
    Bytes v;
    for (int i = 0; i < 255; ++i)
      if (i != '\r') v.push_back(static_cast<std::uint8_t>(i));
    return v;
  }();
  // The same, with DEL as the door's Backspace.
  const Bytes all_bytes_as_keys = [&] {
    Bytes v = all_bytes_but_iac_cr;
    for (auto& b : v)
      if (b == 0x7F) b = 0x08;
    return v;
  }();
  const Case cases[] = {
      {"a stream with no IAC", all_bytes_but_iac_cr, all_bytes_as_keys},
      {"DEL and Erase Character are Backspace", {'1', 0x7F, '2', IAC, 247, '3'}, {'1', 8, '2', 8, '3'}},
      {"IAC IAC is a data 255", {'a', IAC, IAC, 'b'}, {'a', 255, 'b'}},
      {"IAC IAC IAC IAC", {IAC, IAC, IAC, IAC}, {255, 255}},
      {"every command between data (Erase Character a Backspace)",
       {'a', IAC, 241, IAC, 242, IAC, 243, IAC, 244, IAC, 245, IAC, 246, IAC, 247, IAC, 248, IAC, 249,
        'b'},
       {'a', 8, 'b'}},
      {"a stray SE", {'a', IAC, SE, 'b'}, {'a', 'b'}},
      {"a subnegotiation", text("a") + Bytes{IAC, SB, kTtype, 0} + text("xterm") + Bytes{IAC, SE} + text("b"),
       text("ab")},
      {"a subnegotiation holding IAC IAC and SE", {IAC, SB, kNaws, 0, IAC, IAC, SE, 24, IAC, SE, 'z'}, {'z'}},
      {"a subnegotiation ended by another command", {IAC, SB, kNaws, 0, 80, IAC, 241, 'q'}, {'q'}},
      {"a subnegotiation longer than its buffer", Bytes{IAC, SB, kTtype} + Bytes(500, 'x') + Bytes{IAC, SE, '!'},
       {'!'}},
      {"CR NUL", {'1', '\r', 0, '2'}, {'1', '\r', '2'}},
      {"CR LF", {'1', '\r', '\n', '2'}, {'1', '\r', '2'}},
      {"CR CR NUL", {'\r', '\r', 0}, {'\r', '\r'}},
      {"CR then a key", {'\r', 'x'}, {'\r', 'x'}},
      {"CR at the end", {'x', '\r'}, {'x', '\r'}},
      {"LF and NUL alone", {'\n', 0, 'a'}, {'\n', 0, 'a'}},
      {"CR IAC IAC", {'\r', IAC, IAC}, {'\r', 255}},
      {"an escape sequence", {27, '[', 'A'}, {27, '[', 'A'}},
      {"the caller agrees to what the door asked", {IAC, DO, kEcho, IAC, DO, kSga, IAC, DO, kBinary, IAC, WILL, kBinary},
       {}},
      {"the caller refuses what the door asked", {IAC, DONT, kEcho, IAC, DONT, kBinary, IAC, WONT, kBinary}, {}},
      {"the caller offers its window size and terminal type", {IAC, WILL, kNaws, IAC, WILL, kTtype},
       {}, {IAC, DONT, kNaws, IAC, DONT, kTtype}},
      {"the caller offers to echo itself", {IAC, WILL, kEcho}, {}, {IAC, DONT, kEcho}},
      {"the caller suppresses its go-aheads", {IAC, WILL, kSga}, {}, {IAC, DO, kSga}},
      {"the caller asks for a timing mark", {IAC, DO, kTimingMark, 'k'}, {'k'}, {IAC, WONT, kTimingMark}},
      {"the caller asks for what is already so", {IAC, DO, kEcho, IAC, DO, kEcho, IAC, WILL, kSga, IAC, WILL, kSga},
       {}, {IAC, DO, kSga}},
      {"echo taken back and asked for again", {IAC, DO, kEcho, IAC, DONT, kEcho, IAC, DO, kEcho}, {},
       {IAC, WONT, kEcho, IAC, WILL, kEcho}},
      {"binary from the caller taken back", {IAC, WILL, kBinary, IAC, WONT, kBinary, IAC, WONT, kBinary}, {},
       {IAC, DONT, kBinary}},
      {"an option the door never heard of", {IAC, DO, 99, IAC, WONT, 99, IAC, DONT, 99}, {}, {IAC, WONT, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TelnetFilter f = started();
    const Fed got = feed(f, c.in);
    EXPECT_EQ(got.data, c.data);
    EXPECT_EQ(got.reply, c.reply);
  }
}

TEST(TelnetFilter, AgreedOptionsAreKnown) {
  TelnetFilter f = started();
  feed(f, {IAC, DO, kEcho, IAC, DO, kSga, IAC, DO, kBinary});
  EXPECT_FALSE(f.settled()) << "binary from the caller is still asked";
  feed(f, {IAC, WONT, kBinary});
  EXPECT_TRUE(f.settled());
  EXPECT_TRUE(f.door_does(kEcho));
  EXPECT_TRUE(f.door_does(kSga));
  EXPECT_TRUE(f.door_does(kBinary));
  EXPECT_FALSE(f.caller_does(kBinary));
  feed(f, {IAC, DONT, kEcho});
  EXPECT_FALSE(f.door_does(kEcho));
}

TEST(TelnetFilter, TheDoorsBytesGoOut) {
  struct Case {
    const char* label;
    Bytes caller_said;  // before the door's bytes
    Bytes door;
    Bytes out;
  } cases[] = {
      {"plain text", {}, text("Hi!\n"), text("Hi!\n")},
      {"a 255 doubled", {}, {'a', 255, 'b'}, {'a', 255, 255, 'b'}},
      {"CR outside binary mode", {}, text("a\r\nb\r"), {'a', '\r', 0, '\n', 'b', '\r', 0}},
      {"CR while binary is only asked", {IAC, DO, kEcho}, {'\r'}, {'\r', 0}},
      {"CR in binary mode", {IAC, DO, kBinary}, text("a\r\n"), text("a\r\n")},
      {"CR after binary was taken back", {IAC, DO, kBinary, IAC, DONT, kBinary}, {'\r'}, {'\r', 0}},
      {"eight-bit text", {IAC, DO, kBinary}, {0xB0, 0xDB, 0xFF}, {0xB0, 0xDB, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TelnetFilter f = started();
    feed(f, c.caller_said);
    Bytes out;
    for (std::uint8_t b : c.door) f.encode(b, out);
    EXPECT_EQ(out, c.out);
  }
}

// The caller's end, answering every request as a simple client would: an
// answer for each, agreed or refused. Negotiation between them ends.
TEST(TelnetFilter, NegotiationEnds) {
  struct Peer {
    const char* label;
    bool agrees;
  } peers[] = {{"a caller that agrees to everything", true}, {"a caller that refuses everything", false}};
  for (const Peer& p : peers) {
    SCOPED_TRACE(p.label);
    TelnetFilter f;
    Bytes to_caller;
    f.start(to_caller);
    int rounds = 0;
    while (!to_caller.empty() && rounds < 20) {
      ++rounds;
      Bytes answers;
      for (std::size_t i = 0; i + 2 < to_caller.size(); ++i) {
        if (to_caller[i] != IAC) continue;
        const std::uint8_t cmd = to_caller[i + 1], opt = to_caller[i + 2];
        if (cmd == WILL) answers = answers + Bytes{IAC, p.agrees ? DO : DONT, opt};
        if (cmd == DO) answers = answers + Bytes{IAC, p.agrees ? WILL : WONT, opt};
        if (cmd == WONT) answers = answers + Bytes{IAC, DONT, opt};
        if (cmd == DONT) answers = answers + Bytes{IAC, WONT, opt};
        i += 2;
      }
      to_caller = feed(f, answers).reply;
    }
    EXPECT_EQ(rounds, 1) << "the door answered its own answers";
    EXPECT_TRUE(f.settled());
    EXPECT_EQ(f.door_does(kEcho), p.agrees);
    EXPECT_EQ(f.caller_does(kBinary), p.agrees);
  }
}

}  // namespace
