// Files that are there but may not be read, with the door running as an
// ordinary user (a run as root gives the rights up first): they count as
// present, and the access list that cannot be opened refuses the caller
// without being created again.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "door/dropfile.h"
#include "harness/harness.h"
#include "scenarios/remote_bbs.h"

namespace {

// The file is made unreadable and the rights given up; at the end it is
// made readable again, so that the run can hand it back.
void lock_away(harness::World& w, const std::string& name) {
  harness::record("unprivileged", harness::run_unprivileged({name}) ? 1 : 0);
  ::chmod(name.c_str(), 0);
  w.on_exit([name](int) { ::chmod(name.c_str(), 0644); });
}

TEST(AccessDenied, AFileThatMayNotBeOpenedIsPresent) {
  harness::Options opt;
  opt.files["LOCKED.TXT"] = "secret\r\n";
  const auto t = harness::run(opt, [](harness::World& w) { lock_away(w, "LOCKED.TXT"); },
                              [](harness::World&) {
                                harness::record("locked", file_missing("LOCKED.TXT"));
                                harness::record("absent", file_missing("ABSENT.TXT"));
                              });
  ASSERT_TRUE(t.returned) << t.failure;
  if (t.value("unprivileged") != 1) GTEST_SKIP() << "could not give up root's rights";
  EXPECT_EQ(t.value("locked"), 0);
  EXPECT_EQ(t.value("absent"), 1);
}

TEST(AccessDenied, AnAccessListThatCannotBeOpenedRefusesTheCaller) {
  harness::Options opt;
  opt.files["RINGBAK.CNF"] = remote_bbs::access_config(1);
  opt.files["DOOR.SYS"] = remote_bbs::door_sys("COM0:");
  opt.files["WELCOME"] = "Welcome.\r\n";
  opt.files["ACCESS.LST"] = "JOHN Q PUBLIC\r\n";
  opt.collect = {"ACCESS.LST"};
  const auto t = harness::run(opt, [](harness::World& w) { lock_away(w, "ACCESS.LST"); },
                              remote_bbs::entry);
  ASSERT_TRUE(t.exited) << t.failure;
  if (t.value("unprivileged") != 1) GTEST_SKIP() << "could not give up root's rights";
  EXPECT_EQ(t.status, 157);
  const std::string screen = t.local_text();
  const std::size_t unable = screen.find("Unable to Open Access File!");
  ASSERT_NE(unable, std::string::npos) << screen;
  EXPECT_NE(screen.find("Username Not in Access List", unable), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Unable to Create"), std::string::npos) << screen;
  EXPECT_EQ(t.files.at("ACCESS.LST"), "JOHN Q PUBLIC\r\n") << "the list was written over";
}

}  // namespace
