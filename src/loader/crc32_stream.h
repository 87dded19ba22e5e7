// CRC-32 of a byte stream fed in pieces of any length: the value after the
// last piece equals CRC_32 over all of them.
#ifndef LDRFORGE_LOADER_CRC32_STREAM_H_
#define LDRFORGE_LOADER_CRC32_STREAM_H_

#include <cstddef>
#include <cstdint>

class Crc32Stream {
 public:
  void Update(const uint8_t* buf, size_t len);
  uint32_t value() const { return crc_; }

 private:
  uint32_t crc_ = 0;
};

#endif  // LDRFORGE_LOADER_CRC32_STREAM_H_
