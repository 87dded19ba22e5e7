#include "checksum/crc32.h"

#include <array>
#include <cstddef>

#include "checksum/crc32_internal.h"
#include "fileutil/file.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LDRFORGE_HAVE_CLMUL 1
#endif

namespace {

constexpr uint32_t kPoly = 0x04C10DB7;

constexpr uint32_t TableEntry(uint32_t i) {
  uint32_t crc = i << 24;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPoly : crc << 1;
  return crc;
}

// slice[k][b] is the CRC of byte b followed by k zero bytes, so the bytes of
// an 8-byte group can be looked up independently and the results XORed.
struct SliceTables {
  uint32_t slice[8][256];
};

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (uint32_t i = 0; i < 256; ++i) t.slice[0][i] = TableEntry(i);
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t prev = t.slice[k - 1][i];
      t.slice[k][i] = (prev << 8) ^ t.slice[0][prev >> 24];
    }
  }
  return t;
}

constexpr SliceTables kSlices = MakeSliceTables();
static_assert(kSlices.slice[0][1] == 0x04C10DB7 && kSlices.slice[0][2] == 0x09821B6E &&
              kSlices.slice[0][3] == 0x0D4316D9);

inline uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

#ifdef LDRFORGE_HAVE_CLMUL

// x^n mod P as a 32-bit polynomial (bit i = coefficient of x^i).
constexpr uint32_t XPowModP(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
  return r;
}

// The data is read in 128-bit blocks, byte-reversed so that bit 127 holds the
// first message bit: the register is then the block's polynomial. Moving a
// 128-bit value X = H*x^64 + L forward by d bits is H*(x^(d+64) mod P) +
// L*(x^d mod P) up to a multiple of P, two 64x32-bit carry-less products that
// fit in 128 bits; the CRC only depends on the message modulo P.
constexpr uint64_t kFold512Hi = XPowModP(512 + 64);
constexpr uint64_t kFold512Lo = XPowModP(512);
constexpr uint64_t kFold128Hi = XPowModP(128 + 64);
constexpr uint64_t kFold128Lo = XPowModP(128);

// Below this the set-up costs more than the table loop.
constexpr size_t kClmulMinLen = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Reversed(const uint8_t* p) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t ClmulUpdate(uint32_t crc, const uint8_t* p,
                                                              size_t len) {
  if (len < kClmulMinLen) return Crc32Slicing(crc, p, len);
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  // A running CRC enters as the first 32 message bits: crc*x^(8n) is what the
  // table loop would add to the CRC of the n new bytes.
  __m128i x0 = _mm_xor_si128(Reversed(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i x1 = Reversed(p + 16);
  __m128i x2 = Reversed(p + 32);
  __m128i x3 = Reversed(p + 48);
  p += 64;
  len -= 64;
  // Four independent chains hide the multiplier's latency.
  while (len >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), Reversed(p));
    x1 = _mm_xor_si128(Fold(x1, k512), Reversed(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), Reversed(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), Reversed(p + 48));
    p += 64;
    len -= 64;
  }
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  while (len >= 16) {
    x = _mm_xor_si128(Fold(x, k128), Reversed(p));
    p += 16;
    len -= 16;
  }
  // The table loop over the 16 bytes of the remainder, first byte most
  // significant, gives remainder*x^32 mod P; the tail then continues it.
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, swap));
  return Crc32Slicing(Crc32Slicing(0, rest, sizeof rest), p, len);
}

#endif  // LDRFORGE_HAVE_CLMUL

}  // namespace

const uint32_t gTable_Crc32[256] = {
#define E(i) kSlices.slice[0][i]
#define E8(i) \
  E(i), E((i) + 1), E((i) + 2), E((i) + 3), E((i) + 4), E((i) + 5), E((i) + 6), E((i) + 7)
#define E64(i)                                                                              \
  E8(i), E8((i) + 8), E8((i) + 16), E8((i) + 24), E8((i) + 32), E8((i) + 40), E8((i) + 48), \
      E8((i) + 56)
    E64(0), E64(64), E64(128), E64(192)
#undef E64
#undef E8
#undef E
};

uint32_t Crc32Bytewise(uint32_t crc, const uint8_t* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ gTable_Crc32[(crc >> 24) ^ buf[i]];
  return crc;
}

uint32_t Crc32Slicing(uint32_t crc, const uint8_t* buf, size_t len) {
  const auto& t = kSlices.slice;
  while (len >= 8) {
    uint32_t hi = LoadBe32(buf) ^ crc;
    uint32_t lo = LoadBe32(buf + 4);
    crc = t[7][hi >> 24] ^ t[6][(hi >> 16) & 0xFF] ^ t[5][(hi >> 8) & 0xFF] ^ t[4][hi & 0xFF] ^
          t[3][lo >> 24] ^ t[2][(lo >> 16) & 0xFF] ^ t[1][(lo >> 8) & 0xFF] ^ t[0][lo & 0xFF];
    buf += 8;
    len -= 8;
  }
  return Crc32Bytewise(crc, buf, len);
}

bool Crc32ClmulAvailable() {
#ifdef LDRFORGE_HAVE_CLMUL
  static const bool available =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
#else
  return false;
#endif
}

uint32_t Crc32Clmul(uint32_t crc, const uint8_t* buf, size_t len) {
#ifdef LDRFORGE_HAVE_CLMUL
  return ClmulUpdate(crc, buf, len);
#else
  return Crc32Slicing(crc, buf, len);
#endif
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* buf, size_t len) {
  return Crc32ClmulAvailable() ? Crc32Clmul(crc, buf, len) : Crc32Slicing(crc, buf, len);
}

uint32_t CRC_32(const uint8_t* buf, uint32_t len) {
  return len == 0 ? 0 : Crc32Update(0, buf, len);
}

uint32_t CRC_32_Continue(uint32_t crc, const uint8_t* buf, size_t len) {
  return len == 0 ? crc : Crc32Update(crc, buf, len);
}

namespace {

// A linear map of 32-bit CRC registers: column i is the image of bit i.
using Crc32Map = std::array<uint32_t, 32>;

uint32_t Apply(const Crc32Map& m, uint32_t v) {
  uint32_t out = 0;
  for (int i = 0; v != 0; ++i, v >>= 1) {
    if ((v & 1) != 0) out ^= m[i];
  }
  return out;
}

}  // namespace

uint32_t CRC_32_Zeros(uint32_t crc, uint64_t n) {
  // One zero byte moves the register as the table loop does; squaring the
  // map doubles the bytes it stands for.
  Crc32Map step{};
  for (int i = 0; i < 32; ++i) {
    const uint32_t bit = uint32_t{1} << i;
    step[i] = (bit << 8) ^ kSlices.slice[0][bit >> 24];
  }
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0) crc = Apply(step, crc);
    Crc32Map twice{};
    for (int i = 0; i < 32; ++i) twice[i] = Apply(step, step[i]);
    step = twice;
  }
  return crc;
}

uint32_t CRC_32_File(const char* path, int64_t len) {
  if (len <= 0) return 0;
  File f;
  if (!f.Open(path, "rb")) return 0;
  uint32_t crc = 0;
  uint8_t chunk[1024] = {};
  while (len > 0) {
    size_t want = len < 1024 ? static_cast<size_t>(len) : 1024;
    size_t got = f.Read(chunk, want);
    if (got < want && f.Error()) return 0;
    crc = Crc32Update(crc, chunk, got);
    if (got < want) break;  // End of file before `len`: the CRC of what was there.
    len -= static_cast<int64_t>(got);
  }
  return crc;
}
