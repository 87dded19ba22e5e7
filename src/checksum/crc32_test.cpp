#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fileutil/test_dir.h"

namespace {

constexpr uint32_t kPoly = 0x04C10DB7;

// The definition, one bit at a time: a 32-bit shift register fed most
// significant bit first, initial value 0, no final inversion.
uint32_t ReferenceCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      uint32_t top = (crc >> 31) ^ ((p[i] >> bit) & 1u);
      crc <<= 1;
      if (top != 0) crc ^= kPoly;
    }
  }
  return crc;
}

uint32_t Crc(const std::string& s) {
  return CRC_32(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Crc32Test, CheckValuesAndTable) {
  EXPECT_EQ(Crc("123456789"), 0x889A9615u);
  EXPECT_EQ(Crc("abc"), 0x3A06543Eu);
  EXPECT_EQ(Crc(""), 0u);
  EXPECT_EQ(CRC_32(nullptr, 0), 0u);

  EXPECT_EQ(gTable_Crc32[0], 0x00000000u);
  EXPECT_EQ(gTable_Crc32[1], 0x04C10DB7u);
  EXPECT_EQ(gTable_Crc32[2], 0x09821B6Eu);
  EXPECT_EQ(gTable_Crc32[3], 0x0D4316D9u);
  for (int i = 0; i < 256; ++i) {
    uint8_t byte = static_cast<uint8_t>(i);
    EXPECT_EQ(gTable_Crc32[i], ReferenceCrc(&byte, 1)) << i;
  }
}

// Every length up to a few hundred bytes at every alignment, then a few long
// ones, so that any block loop, its tail and its start-up are all crossed.
TEST(Crc32Test, MatchesDefinitionForEveryLengthAndAlignment) {
  std::vector<uint8_t> data = RandomBytes(70000, 1);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t len = 0; len <= 600; ++len) {
      ASSERT_EQ(CRC_32(data.data() + offset, static_cast<uint32_t>(len)),
                ReferenceCrc(data.data() + offset, len))
          << "offset " << offset << " len " << len;
    }
  }
  for (size_t len : {1023u, 1024u, 4096u, 4099u, 65536u, 69999u}) {
    EXPECT_EQ(CRC_32(data.data() + 1, static_cast<uint32_t>(len)),
              ReferenceCrc(data.data() + 1, len))
        << len;
  }
}

// Appending the CRC most significant byte first gives a remainder of 0.
TEST(Crc32Test, BufferFollowedByItsCrcGivesZero) {
  for (size_t len : {1u, 9u, 100u, 5000u}) {
    std::vector<uint8_t> data = RandomBytes(len, static_cast<uint32_t>(len));
    uint32_t crc = CRC_32(data.data(), static_cast<uint32_t>(len));
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(crc >> shift));
    EXPECT_EQ(CRC_32(data.data(), static_cast<uint32_t>(data.size())), 0u) << len;
  }
}

TEST(Crc32FileTest, EqualsBufferCrc) {
  TestDir dir;
  std::vector<uint8_t> data = RandomBytes(5000, 7);
  std::string path = dir.WriteFile("image.bin", data);
  for (int64_t len : {1, 9, 1023, 1024, 1025, 2048, 3000, 5000}) {
    EXPECT_EQ(CRC_32_File(path.c_str(), len), CRC_32(data.data(), static_cast<uint32_t>(len)))
        << len;
  }
  // A shorter file than asked for: the CRC of what it holds.
  EXPECT_EQ(CRC_32_File(path.c_str(), 5001), CRC_32(data.data(), 5000));
  EXPECT_EQ(CRC_32_File(path.c_str(), 1 << 20), CRC_32(data.data(), 5000));
  std::string empty = dir.WriteFile("empty.bin", {});
  EXPECT_EQ(CRC_32_File(empty.c_str(), 100), 0u);
}

TEST(Crc32FileTest, FailuresGiveZero) {
  TestDir dir;
  std::string path = dir.WriteFile("image.bin", RandomBytes(100, 3));
  EXPECT_EQ(CRC_32_File(path.c_str(), 0), 0u);
  EXPECT_EQ(CRC_32_File(path.c_str(), -5), 0u);
  EXPECT_EQ(CRC_32_File(dir.Join("missing").c_str(), 100), 0u);
  // A directory opens but every read fails.
  EXPECT_EQ(CRC_32_File(dir.path().c_str(), 100), 0u);
}

}  // namespace
