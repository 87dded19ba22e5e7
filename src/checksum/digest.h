// SHA-256 (FIPS 180-4) and SM3 (GB/T 32905-2016) digests of the new ID block.
#ifndef LDRFORGE_CHECKSUM_DIGEST_H_
#define LDRFORGE_CHECKSUM_DIGEST_H_

#include <cstdint>

// Writes the 32-byte digest of `length` bytes at `data` to `out`. False, and
// `out` untouched, when a pointer is null or `length` is 0.
bool DoHash256(uint8_t* out, const uint8_t* data, uint64_t length);
bool DoSM3(uint8_t* out, const uint8_t* data, uint64_t length);

#endif  // LDRFORGE_CHECKSUM_DIGEST_H_
