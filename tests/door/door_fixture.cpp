#include "door_fixture.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "fakes/com_rig.h"
#include "pc/keyboard.h"
#include "pc/pc.h"
#include "pc/uart.h"
#include "serial/com.h"

namespace door_test {
namespace {

const char* const kDefaultLines[52] = {
    "COM1:",          "2400",          "8",          "3",         "N",
    "Y",              "N",             "Y",          "Y",         "JOHN Q PUBLIC",
    "Springfield, IL", "217-555-1212", "217-555-3434", "SECRET",  "50",
    "123",            "03/14/88",      "3600",       "60",        "GR",
    "24",             "N",             "1,2,3",      "1",         "12/31/99",
    "42",             "Y",             "5",          "7",         "100",
    "1000",           "01/01/70",      "BBS",        "BBS\\GEN",  "Sysop Name",
    "Johnny",         "00:00",         "Y",          "Y",         "Y",
    "7",              "0",             "01/01/90",   "09:00",     "09:30",
    "99",             "3",             "250",        "500",       "comment",
    "12",             "34"};

// Set by the first callback of run and used by the second, so it has to be filled before any body
// starts.
Child* g_child = nullptr;

}  // namespace

DropFile::DropFile() : lines(std::begin(kDefaultLines), std::end(kDefaultLines)) {}

// line must be at least 1. A line past the end first fills the gap with empty ones: set(40, ...)
// on a file of 35 leaves 36 to 39 blank.
DropFile& DropFile::set(int line, const std::string& text) {
  if (static_cast<std::size_t>(line) > lines.size()) lines.resize(static_cast<std::size_t>(line));
  lines[static_cast<std::size_t>(line - 1)] = text;
  return *this;
}

// A count above the present size adds empty lines instead of cutting.
DropFile& DropFile::keep(int count) {
  lines.resize(static_cast<std::size_t>(count));
  return *this;
}

DropFile& DropFile::local() { return set(1, "COM0:"); }

// The last line gets its line end too; a file without lines gives an empty text.
std::string DropFile::text() const {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// Needs a caller, so it does not suit a run with COM0:. Each byte has its own timer: with t at 1 s
// the third byte arrives at 1.004 s. The timers are not deleted here, as they have to live until
// they fire.
void Child::caller_types(pc::Nanos t, const std::string& bytes) {
  CallerLine* line = caller;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    auto* timer = new pc::Timer(world.machine, [line, b] { line->rx(b); });
    timer->arm(t + static_cast<pc::Nanos>(i) * 2 * pc::kMillisecond);
  }
}

void Child::wait_for_caller_byte() {
  // Any service call is an instruction boundary, where the UART's interrupt
  // is delivered; empty polls let time move on.
  while (com_rx_empty()) pc::bios_read_ticks(nullptr);
}

void Child::key(std::uint8_t scan, std::uint8_t ch) { world.machine.keyboard().push(scan, ch); }

harness::Transcript run(const DoorRun& r, const std::function<void(Child&)>& body,
                        const std::function<void(Child&)>& setup) {
  harness::Options opt = r.opt;
  if (r.write_drop) opt.files[r.drop_name] = r.drop.text();
  if (r.sim_caller) opt.com = 1;
  const bool remote = !r.sim_caller && (r.drop.lines.empty() || r.drop.lines[0] != "COM0:");
  return harness::run(
      opt,
      [&](harness::World& w) {
        g_child = new Child{w};
        if (remote)
          g_child->caller = &com_test::plug(w, 0x3F8, 4, pc::UartModel::k16550A, "caller").line;
        if (setup) setup(*g_child);
      },
      [&](harness::World&) {
        port_settings.drop_dir.assign("NODE1");
        port_settings.bbs_name.assign(r.bbs_name.c_str());
        port_settings.pcboard_mode = r.pcboard;
        body(*g_child);
        if (g_child->caller) harness::record("caller", g_child->caller->sent);
      });
}

void expect_fields(const harness::Transcript& t, const Fields& want, const std::string& label) {
  ASSERT_TRUE(t.returned) << label << ": " << t.failure;
  for (const auto& [k, v] : want) {
    auto it = t.values.find(k);
    ASSERT_NE(it, t.values.end()) << label << ": " << k;
    EXPECT_EQ(it->second, v) << label << ": " << k;
  }
}

// Empty both for a run without a caller and for a caller who received nothing.
std::string caller_bytes(const harness::Transcript& t) {
  auto it = t.values.find("caller");
  return it == t.values.end() ? std::string() : it->second;
}

// Moves on by one character after a hit, so overlapping finds count: "aa" is in "aaa" twice.
int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace door_test
