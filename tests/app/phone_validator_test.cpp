// The number check of the entry field: which position editing resumes on,
// and when the bell goes with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/callback.h"
#include "door/dropfile.h"
#include "fakes/com_rig.h"
#include "harness/harness.h"
#include "serial/com.h"

namespace {

struct Case {
  const char* what;
  const char* text;  // the field as edited, 13 characters
  int result;        // 0, or the 1-based position where editing resumes
  bool bell;
};

const Case kCases[] = {
    {"a whole number", "(212)555-1234", 0, false},
    {"an empty field", "(   )   -    ", 2, true},
    {"a blank in the exchange", "(212)5 5-1234", 7, true},
    {"a blank at the end", "(212)555-123 ", 13, true},
    {"a short number, the rest blank", "(212)555-    ", 10, true},
    {"an area code of equal digits", "(222)555-1234", 2, false},
    {"an area code of zeros", "(000)555-1234", 2, false},
    {"a letter in the line number", "(212)555-12A4", 12, true},
    {"a letter in the area code", "(2B2)555-1234", 3, true},
    {"a blank wins over equal digits", "(222)555-12 4", 12, true},
    {"the punctuation is not looked at", "x212y555z1234", 0, false},
    {"a digit where the parenthesis goes", "1212)555-1234", 0, false},
    // the plan's rules, after those: the bell, and the code typed again
    {"area code 225 is a real one", "(225)555-1234", 0, false},
    {"an area code starting 1", "(123)555-1234", 2, true},
    {"an N11 area code", "(411)555-1234", 2, true},
    {"the emergency number as the exchange", "(217)911-1234", 6, true},
    {"directory assistance", "(217)411-1234", 6, true},
    {"the international prefix", "(217)011-4420", 6, true},
    {"equal digits win over an N11 exchange", "(222)911-1234", 2, false},
};

TEST(PhoneValidator, ResumesOnTheFirstRefusedPositionAndBellsForABadCharacter) {
  harness::Options opt;
  // The tones are counted from the log of port accesses, so it must be switched on before the run.
  opt.port_log = true;
  const harness::Transcript t = harness::run(opt, nullptr, [](harness::World& w) {
    auto& rig = com_test::plug(w, 0x3F8, 4);
    com_test::caller_on_line(0, 2400);
    caller_info.page_bell = 1;
    open_comm_port();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      // Both logs grow through the whole run. Their lengths before the call mark where this case
      // begins, so earlier bells are not counted again.
      const std::size_t sent = rig.line.sent.size();
      const std::size_t logged = w.machine.port_log().size();
      harness::record("result" + std::to_string(i), phone_validator(kCases[i].text));
      const std::string after = rig.line.sent.substr(sent);
      harness::record("bel" + std::to_string(i), std::count(after.begin(), after.end(), '\a'));
      // The two-tone beep: the speaker gate on port 0x61 opened twice.
      const auto& log = w.machine.port_log();
      const auto tones = std::count_if(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end(),
                                       [](const pc::Machine::PortIo& io) {
                                         // On port 0x61, bit 0 gates timer channel 2 and bit 1
                                         // lets it through to the speaker; a tone needs both.
                                         return io.out && io.port == 0x61 && (io.value & 3) == 3;
                                       });
      harness::record("tones" + std::to_string(i), tones);
    }
    com_close();
  });
  ASSERT_TRUE(t.returned) << t.failure;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t.value("result" + std::to_string(i)), c.result) << c.text;
    // A bell is one BEL to the caller and two tones on the local speaker. Without a bell both must
    // stay silent.
    EXPECT_EQ(t.value("bel" + std::to_string(i)), c.bell ? 1 : 0) << c.text;
    EXPECT_EQ(t.value("tones" + std::to_string(i)), c.bell ? 2 : 0) << c.text;
  }
}

}  // namespace
