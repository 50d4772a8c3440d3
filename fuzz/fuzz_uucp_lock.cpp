// Bytes as a UUCP lock file: the PID read from them is a PID or none, and a
// text PID is the number the file starts with.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/uucp_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const long pid = host::parse_uucp_lock_pid(s);
  if (pid < 0 || pid > INT_MAX) __builtin_trap();
  const bool binary = size == 4 && s.find('\0') != std::string_view::npos;
  if (pid > 0 && !binary) {
    // Leading blanks, then exactly that number, then anything but a digit.
    const std::size_t at = s.find_first_not_of(" \t");
    const std::string digits = std::to_string(pid);
    std::size_t zeros = 0;
    while (at + zeros < s.size() && s[at + zeros] == '0') ++zeros;
    if (s.compare(at + zeros, digits.size(), digits) != 0) __builtin_trap();
    const std::size_t end = at + zeros + digits.size();
    if (end < s.size() && s[end] >= '0' && s[end] <= '9') __builtin_trap();
  }
  return 0;
}
