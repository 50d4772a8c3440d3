// Doors at rest, each run twice on the virtual clock: once with the machine
// sleeping until the door's next deadline, once waking at every tick as it
// did before the door gave deadlines. Nothing the door does may tell the two
// apart: both screens, every byte the caller got, the run log, and when each
// thing happened, to the nanosecond (the door's calls of the video BIOS and
// its writes to the ports, with their times). Where the door waits for a key
// the sleeping machine must also have slept far less often.
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "pc/machine.h"
#include "pc/regs.h"
#include "scenarios/remote_bbs.h"

namespace {

using pc::kSecond;
using remote_bbs::entry;

// Every INT 10h call with its time, in front of the BIOS (the door's video
// guard goes in front of this at door start and passes everything on).
std::string* g_video = nullptr;
pc::Isr g_bios = nullptr;

void record_video(pc::Regs& r) {
  char line[64];
  std::snprintf(line, sizeof line, "%lld %04x %04x %04x %04x\n",
                static_cast<long long>(pc::Machine::of_handler().now()), r.ax, r.bx, r.cx, r.dx);
  *g_video += line;
  g_bios(r);
}

// In the child: the video calls and the port writes, kept as values at the end.
void watch_the_door(harness::World& w) {
  g_video = new std::string;
  g_bios = w.machine.vector(0x10);
  w.machine.set_vector(0x10, record_video);
  w.on_exit([&w](int) {
    harness::record("video", *g_video);
    std::string writes;
    for (const auto& io : w.machine.port_log()) {
      if (!io.out) continue;
      char line[48];
      std::snprintf(line, sizeof line, "%lld %03x %02x\n", static_cast<long long>(io.t), io.port, io.value);
      writes += line;
    }
    harness::record("port_writes", writes);
    // The reads differ (the sleeping door polls less): they are not compared.
    w.machine.clear_port_log();
    harness::record("sleeps", static_cast<long long>(w.machine.sleeps()));
  });
}

// The run log without the process id, which differs between the two runs.
std::vector<std::string> log_lines(const harness::Transcript& t) {
  static const std::regex pid(R"(ringbak\[[0-9]+\])");
  std::vector<std::string> v;
  for (const auto& l : t.log) v.push_back(std::regex_replace(l, pid, "ringbak[]"));
  return v;
}

std::string local_config(int mode = 0, int passkey = 0) {
  return ".\r\nExample BBS\r\n0\r\n4\r\n3F8\r\n" + std::to_string(mode) + "\r\n" + std::to_string(passkey) +
         "\r\nCALLBACK\r\n10\r\nACCESS.LST\r\nATDT\r\n0\r\n212\r\n3\r\n";
}

// Thirty lines: the MORE prompt comes after the 24th.
std::string long_welcome() {
  std::string s;
  for (int i = 1; i <= 30; ++i) s += "Line " + std::to_string(i) + " of the welcome screen.\r\n";
  return s;
}

struct Case {
  const char* label;
  bool remote;
  int minutes_left = 60;
  std::string config;                              // empty: no access check
  std::string welcome = "Welcome.\r\n";
  int hour = 14, minute = 0, second = 0;
  std::function<void(harness::World&)> people{};   // what caller and sysop do meanwhile
  int rest_seconds = 200;                          // how long at least the door waits at prompts
  const char* ends_with = "no response in 4 minutes";
};

harness::Options options(const Case& c, bool deadline_sleep) {
  harness::Options opt;
  opt.deadline_sleep = deadline_sleep;
  opt.port_log = true;
  opt.hour = c.hour;
  opt.minute = c.minute;
  opt.second = c.second;
  if (c.remote) {
    opt.com = 2;
    opt.files["RINGBAK.CNF"] = c.config.empty() ? remote_bbs::config(1) : c.config;
    opt.files["DOOR.SYS"] = remote_bbs::door_sys("COM2:", "GR", c.minutes_left);
  } else {
    opt.files["RINGBAK.CNF"] = c.config.empty() ? local_config() : c.config;
    opt.files["DOOR.SYS"] = remote_bbs::door_sys("COM0:", "GR", c.minutes_left);
  }
  opt.files["WELCOME"] = c.welcome;
  return opt;
}

// A key at the console at `t`, and a byte from the caller.
void sysop_at(harness::World& w, pc::Nanos t, std::uint8_t scan, std::uint8_t ch) { w.key_at(t, scan, ch); }
void caller_at(harness::World& w, pc::Nanos t, const std::string& text) {
  w.script->at(t).type(*w.caller, text);
}

const Case kCases[] = {
    {"at the callback question, local: the clock each minute, then the inactivity end", false},
    {"at the callback question, on line", true},
    {"at the MORE prompt of the welcome screen, on line", true, 60, "", long_welcome()},
    {"at the MORE prompt of the welcome screen, local", false, 60, "", long_welcome()},
    {"the time limit's warning at five minutes left and its end, on line",
     true,
     8,
     "",
     "Welcome.\r\n",
     14,
     0,
     0,
     [](harness::World& w) {
       sysop_at(w, 5 * kSecond, 0x4F, 0);  // End: no clock, whose minutes would hide the limit's
       caller_at(w, 150 * kSecond, "\b");  // keys the field ignores keep the caller in
       caller_at(w, 330 * kSecond, "\b");
     },
     450,
     "the caller's time ran out"},
    {"the time limit in local mode, five minutes more from the sysop",
     false,
     3,
     "",
     "Welcome.\r\n",
     14,
     0,
     0,
     [](harness::World& w) {
       sysop_at(w, 5 * kSecond, 0x4F, 0);
       sysop_at(w, 100 * kSecond, 0x48, 0);  // Up
     }},
    {"the time limit in local mode, five minutes less from the sysop",
     false,
     7,
     "",
     "Welcome.\r\n",
     14,
     0,
     0,
     [](harness::World& w) {
       sysop_at(w, 5 * kSecond, 0x4F, 0);
       sysop_at(w, 70 * kSecond, 0x50, 0);  // Down
     },
     110,
     "the caller's time ran out"},
    {"the key help shown, then the caller page again: the clock stops and goes on",
     false,
     60,
     "",
     "Welcome.\r\n",
     14,
     0,
     0,
     [](harness::World& w) {
       sysop_at(w, 30 * kSecond, 0x4F, 0);   // End
       sysop_at(w, 150 * kSecond, 0x47, 0);  // Home
     }},
    {"over midnight", false, 60, "", "Welcome.\r\n", 23, 58, 30},
    {"the sysop's chat, long and quiet, then the question again",
     true,
     60,
     "",
     "Welcome.\r\n",
     14,
     0,
     0,
     [](harness::World& w) {
       sysop_at(w, 10 * kSecond, 0x44, 0);  // F10
       sysop_at(w, 100 * kSecond, 0x23, 'h');
       sysop_at(w, 300 * kSecond, 0x01, 0x1B);  // Esc ends it
     },
     150},
    {"the passkey never typed: the budget runs out", true, 60, remote_bbs::access_config(3, 65), "Welcome.\r\n",
     14, 0, 0, {}, 0, "Bad or No Passkey"},
    {"the passkey typed late in its budget, then nothing at the password prompt",
     true,
     60,
     remote_bbs::access_config(2, 65),
     "Welcome.\r\n",
     14,
     0,
     0,
     [](harness::World& w) { caller_at(w, 1700 * pc::kMillisecond, "A"); }},
};

TEST(AtRest, TheDeadlineSleepChangesNothingTheDoorDoes) {
  std::vector<harness::Transcript> runs(2 * std::size(kCases));
  harness::run_each(
      runs.size(),
      [](std::size_t i) {
        const Case& c = kCases[i / 2];
        return harness::start(
            options(c, i % 2 == 0),
            [&c](harness::World& w) {
              watch_the_door(w);
              if (c.people) c.people(w);
            },
            entry);
      },
      [&runs](std::size_t i, const harness::Transcript& t) {
        runs[i] = t;
        return true;
      });
  for (std::size_t k = 0; k < std::size(kCases); ++k) {
    const Case& c = kCases[k];
    const harness::Transcript& on = runs[2 * k];
    const harness::Transcript& off = runs[2 * k + 1];
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(on.exited) << on.failure << "\n" << on.local_text();
    ASSERT_TRUE(off.exited) << off.failure << "\n" << off.local_text();
    EXPECT_NE(on.log_text().find(c.ends_with), std::string::npos) << on.log_text();
    EXPECT_EQ(on.exit_code, off.exit_code);
    EXPECT_EQ(on.virtual_end, off.virtual_end);
    EXPECT_EQ(on.local_text(), off.local_text());
    EXPECT_TRUE(on.screen == off.screen) << "the local screen's attributes";
    EXPECT_EQ(on.caller_bytes, off.caller_bytes);
    EXPECT_EQ(on.caller_rows, off.caller_rows);
    EXPECT_EQ(on.modem_commands, off.modem_commands);
    EXPECT_EQ(log_lines(on), log_lines(off));
    EXPECT_EQ(on.values.at("video"), off.values.at("video")) << "when the local screen changed";
    EXPECT_EQ(on.values.at("port_writes"), off.values.at("port_writes")) << "when the caller's bytes left";
    // At a prompt the ticks of those seconds were slept through, bar a few;
    // a wait that counts ticks wakes at each.
    const long long slept = on.value("sleeps"), ticked = off.value("sleeps");
    if (c.rest_seconds > 0) {
      EXPECT_GE(ticked - slept, c.rest_seconds * 18) << slept << " sleeps against " << ticked;
    } else {
      EXPECT_EQ(slept, ticked);
    }
  }
}

}  // namespace
