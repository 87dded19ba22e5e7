// The formulations behind CRC_32, each reachable on its own so that tests
// hold them to the same values and the benchmark can compare them. All of
// them continue a running `crc`: passing the result of one call as `crc` of
// the next over the following bytes equals one call over all of them.
#ifndef LDRFORGE_CHECKSUM_CRC32_INTERNAL_H_
#define LDRFORGE_CHECKSUM_CRC32_INTERNAL_H_

#include <cstddef>
#include <cstdint>

// One gTable_Crc32 look-up per byte: the definition.
uint32_t Crc32Bytewise(uint32_t crc, const uint8_t* buf, size_t len);

// Slicing-by-8: eight table look-ups per eight bytes, no chain between them.
uint32_t Crc32Slicing(uint32_t crc, const uint8_t* buf, size_t len);

// True when this CPU has carry-less multiplication (and SSE4.1).
bool Crc32ClmulAvailable();

// Folding with carry-less multiplication. REQUIRES: Crc32ClmulAvailable().
uint32_t Crc32Clmul(uint32_t crc, const uint8_t* buf, size_t len);

// The fastest of the above this CPU runs.
uint32_t Crc32Update(uint32_t crc, const uint8_t* buf, size_t len);

#endif  // LDRFORGE_CHECKSUM_CRC32_INTERNAL_H_
