#include "loader/crc32_stream.h"

#include <cassert>

#include "checksum/crc32.h"
#include "checksum/crc32_internal.h"

void Crc32Stream::Update(uint8_t* buf, uint32_t len) {
  if (len == 0) return;
  assert(len >= 4);
  uint8_t r[4] = {static_cast<uint8_t>(crc_ >> 24), static_cast<uint8_t>(crc_ >> 16),
                  static_cast<uint8_t>(crc_ >> 8), static_cast<uint8_t>(crc_)};
  for (int i = 0; i < 4; ++i) buf[i] ^= r[i];
  crc_ = CRC_32(buf, len);
  for (int i = 0; i < 4; ++i) buf[i] ^= r[i];
}

void Crc32Stream::Update(const uint8_t* buf, uint32_t len) { crc_ = Crc32Update(crc_, buf, len); }
