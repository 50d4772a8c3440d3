// Host paths made whole, as the check, the run log and the drive map show
// and use them.
#include "pc/host_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

std::string cwd() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

TEST(HostPath, RelativePathsAreTakenFromTheCurrentFolder) {
  struct Case {
    const char* path;
    const char* in_cwd;  // what follows the current folder, or null: the path as it is
  };
  const Case cases[] = {
      {"/var/log/ringbak.log", nullptr},
      {"", nullptr},
      {"RINGBAK.LOG", "/RINGBAK.LOG"},
      {"./RINGBAK.LOG", "/RINGBAK.LOG"},
      {"././NODE1/DOOR.SYS", "/NODE1/DOOR.SYS"},
      {"NODE1/../x", "/NODE1/../x"},
      {".", ""},
      {"./", ""},
  };
  const std::string here = cwd();
  ASSERT_FALSE(here.empty());
  for (const Case& c : cases) {
    EXPECT_EQ(pc::absolute_host_path(c.path), c.in_cwd ? here + c.in_cwd : std::string(c.path)) << c.path;
  }
}

TEST(HostPath, FromTheRootFolder) {
  const std::string here = cwd();
  ASSERT_EQ(::chdir("/"), 0);
  const std::string in_root = pc::absolute_host_path("./tmp"), root = pc::absolute_host_path(".");
  ASSERT_EQ(::chdir(here.c_str()), 0);
  EXPECT_EQ(in_root, "/tmp");
  EXPECT_EQ(root, "/");
}

}  // namespace
