#include <gtest/gtest.h>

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
