// CRC-32 of a byte stream fed in pieces, on top of the one-shot CRC_32.
//
// CRC_32 starts from 0 and ends without an inversion, so the register after
// a prefix equals the CRC of that prefix, and continuing from register r over
// a piece P equals CRC_32 of P with r XORed, most significant byte first, into
// its first four bytes. Each piece must therefore hold at least four bytes.
#ifndef LDRFORGE_LOADER_CRC32_STREAM_H_
#define LDRFORGE_LOADER_CRC32_STREAM_H_

#include <cstdint>

class Crc32Stream {
 public:
  // REQUIRES: len == 0 or len >= 4. `buf` is modified during the call and
  // restored before it returns.
  void Update(uint8_t* buf, uint32_t len);
  // The same for bytes that may not be touched (an image mapped read-only),
  // of any length.
  void Update(const uint8_t* buf, uint32_t len);
  uint32_t value() const { return crc_; }

 private:
  uint32_t crc_ = 0;
};

#endif  // LDRFORGE_LOADER_CRC32_STREAM_H_
