// Bytes as command lines for the simulated modem's parser and its dial
// strings: every line parses to something and nothing runs away.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/at_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  (void)sim::parse_at_line(s);
  (void)sim::parse_dial_string(s);
  return 0;
}
