/*
 * Computes the CRC-16 described in the header. A 256-entry table is built MSB-first from the
 * polynomial, then one look-up per byte folds each byte into the register. CRC_16 rebuilds the
 * table on every call, so no state is shared between calls.
 */
#include "checksum/crc16.h"

void CRCBuildTable16(uint16_t poly, uint16_t* table) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t crc = 0;
    uint16_t v = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      if ((v ^ crc) & 0x8000) {
        crc = static_cast<uint16_t>((crc << 1) ^ poly);
      } else {
        crc = static_cast<uint16_t>(crc << 1);
      }
      v = static_cast<uint16_t>(v << 1);
    }
    table[i] = crc;
  }
}

uint16_t CRC_16(const uint8_t* buf, uint32_t len) {
  uint16_t table[256];
  CRCBuildTable16(0x1021, table);
  uint16_t crc = 0;
  for (uint32_t i = 0; i < len; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ buf[i]) & 0xFF]);
  }
  return crc;
}
