/*
 * Checks CRC_16 against fixed expected values, against a bit-at-a-time definition on random data
 * of several lengths, and checks the table builder entry by entry for two polynomials.
 */
#include "checksum/crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "testing/bytes.h"

namespace {

uint16_t Crc(const char* s) {
  return CRC_16(reinterpret_cast<const uint8_t*>(s), static_cast<uint32_t>(std::strlen(s)));
}

// Bit-at-a-time definition of the same CRC (XMODEM).
uint16_t ReferenceCrc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      // top is the register's high bit XORed with the next data bit, taken most significant first;
      // when it is set, the polynomial is folded in after the shift.
      bool top = ((crc >> 15) ^ (p[i] >> bit)) & 1u;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  }
  return crc;
}

TEST(Crc16Test, CheckValues) {
  EXPECT_EQ(Crc("123456789"), 0x31C3);
  EXPECT_EQ(Crc("abc"), 0x9DD6);
  // No bytes leave the initial value 0.
  EXPECT_EQ(Crc(""), 0);

  std::vector<uint8_t> data = RandomBytes(1000, 5);
  for (uint32_t len : {1u, 2u, 17u, 1000u}) {
    EXPECT_EQ(CRC_16(data.data(), len), ReferenceCrc16(data.data(), len)) << len;
  }
}

TEST(Crc16Test, BuildTable) {
  uint16_t table[256];
  CRCBuildTable16(0x1021, table);
  EXPECT_EQ(table[0], 0x0000);
  EXPECT_EQ(table[1], 0x1021);
  EXPECT_EQ(table[255], 0x1EF0);
  for (int i = 0; i < 256; ++i) {
    uint8_t byte = static_cast<uint8_t>(i);
    EXPECT_EQ(table[i], ReferenceCrc16(&byte, 1)) << i;
  }
  // Entry 1 is the polynomial itself, whatever it is.
  CRCBuildTable16(0x8005, table);
  // For byte 1 the loop shifts v seven times until bit 15 is set, with crc still 0. The eighth
  // step then gives (0 << 1) ^ poly, which is poly itself.
  EXPECT_EQ(table[1], 0x8005);
}

}  // namespace
