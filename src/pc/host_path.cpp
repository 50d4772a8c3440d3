#include "pc/host_path.h"

#include <unistd.h>

#include <climits>

namespace pc {

std::string absolute_host_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  const std::string here = cwd;
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  if (rest == "." || rest.empty()) return here;
  return here == "/" ? "/" + rest : here + "/" + rest;
}

}  // namespace pc
