// CRC-32 that closes every loader image. The generator is 0x04C10DB7, one
// bit away from the common 0x04C11DB7; images on devices carry this value, so
// it stays. Initial value 0, most significant bit first, no final inversion.
#ifndef LDRFORGE_CHECKSUM_CRC32_H_
#define LDRFORGE_CHECKSUM_CRC32_H_

#include <cstddef>
#include <cstdint>

extern const uint32_t gTable_Crc32[256];

// CRC-32 of `len` bytes at `buf`; 0 for no bytes.
uint32_t CRC_32(const uint8_t* buf, uint32_t len);

// CRC_32 continued: with `crc` the CRC_32 of the bytes before, the CRC_32 of
// them followed by the `len` bytes at `buf`. Pieces of any length, so that an
// image streamed in chunks is checked without being held whole.
uint32_t CRC_32_Continue(uint32_t crc, const uint8_t* buf, size_t len);

// CRC_32_Continue over `n` zero bytes, in time that grows with log n: the
// CRC is linear, so the CRC of an image with a few bytes changed follows from
// the old one and the CRC of the change followed by zeros.
uint32_t CRC_32_Zeros(uint32_t crc, uint64_t n);

// CRC-32 of the first `len` bytes of the file at `path`. 0 when the file
// cannot be opened, a read fails or `len` <= 0; a shorter file gives the CRC
// of the bytes it holds. For callers of the library: the commands compute
// the CRC of the bytes they write or have read (CRC_32_Continue), not of a file
// read again.
uint32_t CRC_32_File(const char* path, int64_t len);

#endif  // LDRFORGE_CHECKSUM_CRC32_H_
