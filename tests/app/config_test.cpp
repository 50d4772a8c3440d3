#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "app/config.h"
#include "app/flow.h"
#include "harness/harness.h"

namespace {

// Reads a configuration file in a fresh program and records every field.
harness::Transcript read_config(const std::string& text) {
  harness::Options opt;
  opt.files["RINGBAK.CNF"] = text;
  return harness::run(opt, nullptr, [](harness::World&) {
    pc::DosFile* f = read_port_settings("RINGBAK.CNF");
    read_callback_settings(f);
    pc::dos_fclose(f);
    const PortSettings& p = port_settings;
    const CallbackSettings& c = callback_settings;
    harness::record("drop_dir", p.drop_dir.c_str());
    harness::record("bbs_name", p.bbs_name.c_str());
    harness::record("pcboard_mode", p.pcboard_mode);
    harness::record("irq", p.irq);
    harness::record("base", p.base);
    harness::record("access_mode", c.access_mode);
    harness::record("passkey", c.passkey);
    harness::record("door_password", c.door_password.c_str());
    harness::record("min_level", c.min_level);
    harness::record("access_list", c.access_list.c_str());
    harness::record("dial_prefix", c.dial_prefix.c_str());
    harness::record("connect_delay", c.connect_delay);
    harness::record("local_area", c.local_area.c_str());
    harness::record("dial_attempts", c.dial_attempts);
  });
}

const char* kFull =
    "C:\\BBS\\NODE1   drop folder\r\n"
    "The Example BBS \r\n"
    "0\r\n"
    "5    irq\r\n"
    "2E8  base\r\n"
    "2\r\n"
    "65   passkey A\r\n"
    "SECRET \r\n"
    "10\r\n"
    "ACCESS.LST\r\n"
    "ATDT\r\n"
    "3\r\n"
    "212\r\n"
    "4\r\n";

TEST(Config, ReadsEveryLineInOrder) {
  auto t = read_config(kFull);
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.values["drop_dir"], "C:\\BBS\\NODE1");
  EXPECT_EQ(t.values["bbs_name"], "The Example BBS ");
  EXPECT_EQ(t.value("pcboard_mode"), 0);
  EXPECT_EQ(t.value("irq"), 5);
  EXPECT_EQ(t.value("base"), 0x2E8);
  EXPECT_EQ(t.value("access_mode"), 2);
  EXPECT_EQ(t.value("passkey"), 65);
  EXPECT_EQ(t.values["door_password"], "SECRET ");  // a blank at the end is part of it
  EXPECT_EQ(t.value("min_level"), 10);
  EXPECT_EQ(t.values["access_list"], "ACCESS.LST");
  EXPECT_EQ(t.values["dial_prefix"], "ATDT");
  EXPECT_EQ(t.value("connect_delay"), 3);
  EXPECT_EQ(t.values["local_area"], "212");
  EXPECT_EQ(t.value("dial_attempts"), 4);
}

TEST(Config, LfLineEndsAndHexWithPrefix) {
  auto t = read_config("DROP\nBBS\n0\n4\n0x2e8\n0\n0\nPW\n0\nL\nATD\n0\n1\n1\n");
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("base"), 0x2E8);
  EXPECT_EQ(t.values["bbs_name"], "BBS");
  EXPECT_EQ(t.values["door_password"], "PW");
}

TEST(Config, PcboardFlagIsAnyNonZeroNumber) {
  for (const char* v : {"0", "1", "7", "-1"}) {
    auto t = read_config(std::string("D\r\nB\r\n") + v + "\r\n");
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.value("pcboard_mode"), std::string(v) == "0" ? 0 : 1) << v;
  }
}

TEST(Config, CommentWordAfterModeLeavesPasskeyAndTakesNextLineAsPassword) {
  auto t = read_config("D\r\nB\r\n0\r\n4\r\n3F8\r\n2 mode\r\nPASS\r\n10\r\n");
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("access_mode"), 2);
  EXPECT_EQ(t.value("passkey"), 0);
  EXPECT_EQ(t.values["door_password"], "PASS");
  EXPECT_EQ(t.value("min_level"), 10);
}

TEST(Config, ModeAndPasskeyMayShareALine) {
  auto t = read_config("D\r\nB\r\n0\r\n4\r\n3F8\r\n2 66\r\nPASS\r\n10\r\n");
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("passkey"), 66);
  EXPECT_EQ(t.values["door_password"], "PASS");
}

TEST(Config, ShortFileLeavesTheRestEmpty) {
  auto t = read_config("D\r\n\r\n0\r\n4\r\n3F8\r\n");
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.values["bbs_name"], "");
  EXPECT_EQ(t.value("access_mode"), 0);
  EXPECT_EQ(t.values["door_password"], "");
  EXPECT_EQ(t.values["dial_prefix"], "");
  EXPECT_EQ(t.value("dial_attempts"), 0);
}

TEST(Config, LastLineWithoutLineEndKeepsItsLastCharacter) {
  auto t = read_config("D\r\nB\r\n0\r\n4\r\n3F8\r\n0\r\n0\r\nSECRET");
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.values["door_password"], "SECRET");
}

TEST(Config, LongValuesAreCutToTheirFields) {
  const std::string drop(80, 'D'), name(90, 'N'), list(40, 'L'), prefix(40, 'P');
  auto t = read_config(drop + "\r\n" + name + "\r\n0\r\n4\r\n3F8\r\n0\r\n0\r\nPW\r\n0\r\n" + list +
                       "\r\n" + prefix + "\r\n1\r\n212\r\n2\r\n");
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.values["drop_dir"], std::string(49, 'D'));
  EXPECT_EQ(t.values["bbs_name"], std::string(69, 'N'));
  EXPECT_EQ(t.values["access_list"], std::string(19, 'L'));
  EXPECT_EQ(t.values["dial_prefix"], std::string(24, 'P'));
  // The long words are passed over whole, so the later values are in place.
  EXPECT_EQ(t.value("connect_delay"), 1);
  EXPECT_EQ(t.value("dial_attempts"), 2);
}

// A word is passed over whole as far as one read takes (kConfigReadMax,
// far beyond any value), so the next value is in place; past that the read
// stops and the rest of the word is the next read's, so a file of any size
// is read in bounded time.
TEST(Config, AWordIsPassedOverAsFarAsAReadTakes) {
  struct Case {
    const char* what;
    std::size_t length;
    std::string bbs_name;
  };
  const Case cases[] = {
      {"a word of 60 KiB", 60 * 1024, "Board"},
      {"a word just within a read", static_cast<std::size_t>(kConfigReadMax) - 1, "Board"},
      {"a word of 100 KiB", 100 * 1024, std::string(69, 'D')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = read_config(std::string(c.length, 'D') + "\r\nBoard\r\n0\r\n4\r\n3F8\r\n");
    ASSERT_TRUE(t.returned) << t.failure;
    EXPECT_EQ(t.values["drop_dir"], std::string(49, 'D'));
    EXPECT_EQ(t.values["bbs_name"], c.bbs_name);
  }
}

// The layout table is what the door reads by: for each read, a comment after
// its value is passed over exactly when the table says its rest is skipped
// (or the read takes the whole line, or nothing comes after it), and a word
// in place of a number is left for the next read.
TEST(Config, TheLayoutTableIsHowTheLinesAreRead) {
  auto value_of = [](const ConfigRead& r) {
    return r.kind == ConfigKind::word ? std::string("W") : r.kind == ConfigKind::whole_line ? std::string("TEXT") : "1";
  };
  auto file = [&](int changed, const std::string& text) {
    std::string s;
    for (int k = 1; k <= kConfigReads; ++k) s += (k == changed ? text : value_of(config_read(k))) + "\r\n";
    return s;
  };
  harness::Options opt;
  for (int k = 1; k <= kConfigReads; ++k) {
    opt.files["C" + std::to_string(k)] = file(k, value_of(config_read(k)) + " extra");
    opt.files["N" + std::to_string(k)] = file(k, "x");
  }
  auto t = harness::run(opt, nullptr, [](harness::World&) {
    for (const char* form : {"C", "N"}) {
      for (int k = 1; k <= kConfigReads; ++k) {
        ConfigTrace trace{};
        trace_config_reads(&trace);
        pc::DosFile* f = read_port_settings((form + std::to_string(k)).c_str());
        read_callback_settings(f);
        pc::dos_fclose(f);
        trace_config_reads(nullptr);
        std::string where;
        for (int j = 1; j <= kConfigReads; ++j)
          where += (j > 1 ? " " : "") + (trace.took[j] ? std::to_string(trace.line[j]) : "-" + std::to_string(trace.line[j]));
        harness::record(form + std::to_string(k), where);
      }
    }
  });
  ASSERT_TRUE(t.returned) << t.failure;
  // "7" the read took a value on line 7, "-7" it met line 7 and took nothing.
  auto where = [&](const std::string& key, int read) {
    std::istringstream in(t.values.at(key));
    std::string w;
    for (int j = 1; j <= read; ++j) in >> w;
    return w;
  };
  auto met = [&](const std::string& key, int read) { return std::abs(std::stoi(where(key, read))); };
  for (int k = 1; k <= kConfigReads; ++k) {
    const ConfigRead& r = config_read(k);
    SCOPED_TRACE(r.name);
    const std::string c = "C" + std::to_string(k), n = "N" + std::to_string(k);
    const bool passed_over = r.skips_rest || r.kind == ConfigKind::whole_line || k == kConfigReads;
    if (passed_over) {
      for (int j = 1; j <= kConfigReads; ++j) EXPECT_EQ(where(c, j), std::to_string(j)) << t.values.at(c);
    } else {
      EXPECT_EQ(met(c, k + 1), k) << "the comment is the next read's: " << t.values.at(c);
    }
    const bool number = r.kind == ConfigKind::decimal || r.kind == ConfigKind::hexadecimal;
    EXPECT_EQ(where(n, k), (number ? "-" : "") + std::to_string(k)) << t.values.at(n);
    if (number && k < kConfigReads && !r.skips_rest) {
      EXPECT_EQ(met(n, k + 1), k) << "the word is left for the next read: " << t.values.at(n);
    }
  }
}

TEST(Config, MissingFileEndsWithStatusOne) {
  harness::Options opt;
  auto t = harness::run(opt, nullptr, [](harness::World&) {
    char arg0[] = "RINGBAK", arg1[] = "NOSUCH.CNF";
    char* argv[] = {arg0, arg1, nullptr};
    ringbak_main(2, argv);
  });
  ASSERT_TRUE(t.exited) << t.failure;
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.local_text().find("Could Not Read NOSUCH.CNF"), std::string::npos) << t.local_text();
}

}  // namespace
