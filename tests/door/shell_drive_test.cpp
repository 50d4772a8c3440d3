// The sysop's DOS shell (F5) on a machine with two drives: whatever drive and
// folder the sysop goes to, the door comes back to its own.
#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "door/keys.h"
#include "door_fixture.h"
#include "pc/dos_files.h"
#include "pc/pc.h"

namespace door_test {
namespace {

TEST(DosShell, TheDriveAndFolderArePutBackAfterTheShell) {
  DoorRun r;
  r.drop.local();
  r.file("SUB/x", "").file("DDRIVE/WORK/x", "");
  const auto t = run(
      r,
      [](Child& c) {
        door_start();
        pc::dos_chdir("SUB");
        char before[80];
        pc::dos_get_cwd(before, sizeof before);
        harness::record("drive_before", pc::dos_get_drive());
        harness::record("cwd_before", before);
        c.key(0x3F, 0);
        harness::record("key", get_key());
        char after[80];
        pc::dos_get_cwd(after, sizeof after);
        harness::record("drive_after", pc::dos_get_drive());
        harness::record("cwd_after", after);
      },
      [](Child& c) {
        ASSERT_TRUE(c.m().files().map_drive('D', "DDRIVE"));
        c.m().set_shell_runner([](const char*) {
          // The sysop goes to drive D and into a folder there.
          pc::dos_set_drive(3);
          pc::dos_chdir("WORK");
          char where[80];
          pc::dos_get_cwd(where, sizeof where);
          harness::record("drive_in_shell", pc::dos_get_drive());
          harness::record("cwd_in_shell", where);
          return 0;
        });
      });
  ASSERT_TRUE(t.returned) << t.failure;
  EXPECT_EQ(t.value("key"), 13);
  ASSERT_EQ(t.value("drive_in_shell"), 3) << "the shell did not reach drive D";
  EXPECT_EQ(t.values.at("cwd_in_shell"), "WORK");
  EXPECT_NE(t.value("drive_before"), 3);
  EXPECT_EQ(t.value("drive_after"), t.value("drive_before"));
  EXPECT_EQ(t.values.at("cwd_after"), t.values.at("cwd_before"));
  EXPECT_NE(t.values.at("cwd_before").find("SUB"), std::string::npos) << t.values.at("cwd_before");
}

}  // namespace
}  // namespace door_test
