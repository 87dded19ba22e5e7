// Test support: deterministic filler bytes and small byte-vector helpers.
#ifndef LDRFORGE_TESTING_BYTES_H_
#define LDRFORGE_TESTING_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// `n` pseudo-random bytes (a linear congruential generator), different per
// seed.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// `n` bytes from std::mt19937 seeded with `seed`, one byte per draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// `n` bytes of (i * mul + add + (i >> step_shift)) mod 256, the last term
// left out when step_shift is 0: a ramp without zero runs, so padding shows,
// and with a step shift one that does not repeat every 256 bytes.
std::vector<uint8_t> Pattern(size_t n, unsigned mul, unsigned add, unsigned step_shift = 0);

// `bytes` zero-padded (or cut) to `length`.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t length);

// Up to `n` bytes of `v` from `at`; empty past the end.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n);

// Lower-case hex digits of `v`.
std::string Hex(const std::vector<uint8_t>& v);

// The same bytes as a string.
std::string AsText(const std::vector<uint8_t>& v);

#endif  // LDRFORGE_TESTING_BYTES_H_
