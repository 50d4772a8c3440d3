#include "sms/code.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sms {
namespace {

constexpr std::uint32_t kCodes = 1000000;
// The largest multiple of kCodes below 2^32: draws at or above it would
// make the lowest codes likelier.
constexpr std::uint32_t kAcceptBelow = static_cast<std::uint32_t>((std::uint64_t{1} << 32) / kCodes * kCodes);
// A working source rejects a draw with chance 1 in 4400; this many in a row
// is a source that is not random at all.
constexpr int kMaxDraws = 64;

}  // namespace

RandomSource system_random() {
  return [](void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
      const ssize_t got = ::getrandom(p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  };
}

bool new_code(Code& out, const RandomSource& random) {
  out.fill(0);
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    std::uint32_t v = 0;
    if (!random || !random(&v, sizeof v)) return false;
    if (v >= kAcceptBelow) continue;
    v %= kCodes;
    for (int i = kCodeDigits - 1; i >= 0; --i, v /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    return true;
  }
  return false;
}

}  // namespace sms
