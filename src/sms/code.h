// The one-time code a caller is sent: six decimal digits from the system's
// random source (getrandom(2)), every code as likely as every other.
#pragma once

#include <array>
#include <cstddef>
#include <functional>

namespace sms {

constexpr int kCodeDigits = 6;
using Code = std::array<char, kCodeDigits + 1>;  // the digits and a NUL

// Fills `n` bytes with random ones; false when it cannot.
using RandomSource = std::function<bool(void* buf, std::size_t n)>;
// getrandom(2), from the kernel's pool (blocking only while the pool is not
// yet ready, at boot), interrupted calls retried.
RandomSource system_random();

// A new code into `out`. Draws 32-bit numbers and takes one below the
// largest multiple of a million the 32 bits hold (4294000000), the rest
// drawn again, so that no code comes more often than another. False, with
// `out` all NULs, when the source fails: there is then no code, never a
// weaker one.
bool new_code(Code& out, const RandomSource& random = system_random());

}  // namespace sms
