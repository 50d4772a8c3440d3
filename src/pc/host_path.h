// Host paths as the sysop reads them: whole from the root.
#pragma once

#include <string>

namespace pc {

// `path` from the root: a relative one is taken from the current folder,
// leading "./" dropped ("." is the folder itself). An absolute or empty path,
// or one whose folder cannot be found out, is given back as it is.
std::string absolute_host_path(const std::string& path);

}  // namespace pc
