/*
 * Deterministic byte vectors for tests (two generators and a ramp), plus small helpers to pad,
 * slice, and show bytes as hex or text. Each function builds and returns a new vector or string
 * with no shared state, so the same arguments always give the same result.
 */
#include "testing/bytes.h"

#include <random>

// The state starts from the seed mixed by one multiply-add and wraps modulo 2^32; each byte is
// bits 16 to 23 after one more step.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// For example, with mul 3, add 1 and step_shift 8, i = 256 gives 768 + 1 + 1 = 770, which is byte
// 2.
std::vector<uint8_t> Pattern(size_t n, unsigned mul, unsigned add, unsigned step_shift) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    size_t step = step_shift == 0 ? 0 : i >> step_shift;
    v[i] = static_cast<uint8_t>(i * mul + add + step);
  }
  return v;
}

std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

// Clamped to the end, so `at` equal to the size gives an empty vector.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
  if (at > v.size()) return {};
  if (n > v.size() - at) n = v.size() - at;
  return std::vector<uint8_t>(v.begin() + static_cast<long>(at),
                              v.begin() + static_cast<long>(at + n));
}

// Two digits per byte, high nibble first: 0x3a gives "3a".
std::string Hex(const std::vector<uint8_t>& v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
