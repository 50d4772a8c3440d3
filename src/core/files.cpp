#include "core/files.h"

#include <cstdint>

#include "pc/pc.h"

int file_missing(const char* path) {
  std::uint16_t handle = 0;
  const int err = pc::dos_open(path, pc::kOpenReadDenyNone, &handle);
  if (err == 0) {
    pc::dos_close(handle);
    return 0;
  }
  // There, but not ours to open: present all the same.
  if (err == pc::kDosAccessDenied) return 0;
  return 1;
}
