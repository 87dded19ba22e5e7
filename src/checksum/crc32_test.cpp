/*
 * Holds every CRC-32 path to a bit-at-a-time shift-register definition. The table is checked entry
 * by entry, fixed strings against known results, and each formulation in the internal header
 * through a suite over all lengths up to 600 at 16 alignments. The tests also cover continuing a
 * split running value, the zero remainder after appending the CRC, and file reading with short,
 * empty and unopenable files. The suite skips the carry-less variant on CPUs without it; the last
 * test checks the zero-run shortcut against real zero buffers.
 */
#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "checksum/crc32_internal.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kPoly = 0x04C10DB7;

// The definition, one bit at a time: a 32-bit shift register fed most
// significant bit first, initial value 0, no final inversion.
uint32_t ReferenceCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      // The feedback bit is the register's top bit XORed with the current data bit, taken from bit
      // 7 down to bit 0.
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

TEST(Crc32Test, CheckValuesAndTable) {
  EXPECT_EQ(Crc("123456789"), 0x889A9615u);
  EXPECT_EQ(Crc("abc"), 0x3A06543Eu);
  EXPECT_EQ(Crc(""), 0u);
  // A null buffer with zero length must give 0 without being read.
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

// One formulation under test: name labels the instance, update is the function called, and
// needs_clmul marks which instance to skip on CPUs without carry-less multiplication.
struct Formulation {
  const char* name;
  uint32_t (*update)(uint32_t, const uint8_t*, size_t);
  bool needs_clmul;
};

// Lets gtest print a parameter by its name instead of as raw bytes.
void PrintTo(const Formulation& f, std::ostream* os) { *os << f.name; }

class Crc32FormulationTest : public testing::TestWithParam<Formulation> {
 protected:
  void SetUp() override {
    if (GetParam().needs_clmul && !Crc32ClmulAvailable()) {
      GTEST_SKIP() << "no carry-less multiplication on this CPU";
    }
  }
};

// Every length up to a few hundred bytes at every alignment, then a few long
// ones, so that any block loop, its tail and its start-up are all crossed.
TEST_P(Crc32FormulationTest, MatchesDefinitionForEveryLengthAndAlignment) {
  auto update = GetParam().update;
  std::vector<uint8_t> data = RandomBytes(70000, 1);
  // Offsets 0 to 15 start the data at every position within a 16-byte load.
  for (size_t offset = 0; offset < 16; ++offset) {
    // Lengths up to 600 cross the 64-byte start of the carry-less path, several 64-byte folds, the
    // 16-byte loop and every 8-byte slicing tail.
    for (size_t len = 0; len <= 600; ++len) {
      ASSERT_EQ(update(0, data.data() + offset, len), ReferenceCrc(data.data() + offset, len))
          << "offset " << offset << " len " << len;
    }
  }
  // At offset 1, a length of 69999 ends exactly at the 70000th byte, the end of the buffer.
  for (size_t len : {1023u, 1024u, 4096u, 4099u, 65536u, 69999u}) {
    EXPECT_EQ(update(0, data.data() + 1, len), ReferenceCrc(data.data() + 1, len)) << len;
  }
}

// A running CRC carried from one call into the next equals one call.
TEST_P(Crc32FormulationTest, ContinuesRunningCrc) {
  auto update = GetParam().update;
  std::vector<uint8_t> data = RandomBytes(3000, 2);
  uint32_t whole = ReferenceCrc(data.data(), data.size());
  // Splits 0 and 3000 leave one piece empty, while 63 and 64 fall on either side of the 64-byte
  // carry-less threshold.
  for (size_t split : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 100u, 1024u, 2999u, 3000u}) {
    uint32_t first = update(0, data.data(), split);
    EXPECT_EQ(update(first, data.data() + split, data.size() - split), whole) << split;
  }
  // An all-ones running value and zero data: the carried CRC alone counts.
  std::vector<uint8_t> zeros(200, 0);
  // The reference here is Crc32Bytewise, because ReferenceCrc always starts from 0 and cannot take
  // a running value.
  EXPECT_EQ(update(0xFFFFFFFFu, zeros.data(), zeros.size()),
            Crc32Bytewise(0xFFFFFFFFu, zeros.data(), zeros.size()));
}

INSTANTIATE_TEST_SUITE_P(All, Crc32FormulationTest,
                         testing::Values(Formulation{"Bytewise", Crc32Bytewise, false},
                                         Formulation{"Slicing", Crc32Slicing, false},
                                         Formulation{"Clmul", Crc32Clmul, true},
                                         Formulation{"Dispatch", Crc32Update, false}),
                         [](const testing::TestParamInfo<Formulation>& p) {
                           // The instance names become the suffixes of the test names, such as
                           // Slicing or Clmul.
                           return std::string(p.param.name);
                         });

TEST(Crc32Test, PublicCrcOverLongBuffers) {
  std::vector<uint8_t> data = RandomBytes(1 << 20, 9);
  for (size_t len : {64u, 1000u, 65537u, 1u << 20}) {
    EXPECT_EQ(CRC_32(data.data(), static_cast<uint32_t>(len)), ReferenceCrc(data.data(), len))
        << len;
  }
}

// Appending the CRC most significant byte first gives a remainder of 0.
TEST(Crc32Test, BufferFollowedByItsCrcGivesZero) {
  for (size_t len : {1u, 9u, 100u, 5000u}) {
    std::vector<uint8_t> data = RandomBytes(len, static_cast<uint32_t>(len));
    uint32_t crc = CRC_32(data.data(), static_cast<uint32_t>(len));
    // The CRC is appended most significant byte first, the same order in which the register takes
    // in data.
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(crc >> shift));
    EXPECT_EQ(CRC_32(data.data(), static_cast<uint32_t>(data.size())), 0u) << len;
  }
}

TEST(Crc32FileTest, EqualsBufferCrc) {
  TempDir dir;
  std::vector<uint8_t> data = RandomBytes(5000, 7);
  std::string path = dir.WriteFile("image.bin", data);
  for (int64_t len : {1, 9, 1023, 1024, 1025, 2048, 3000, 5000}) {
    // The lengths 1023, 1024, 1025 and 2048 fall around and on the 1024-byte chunk edges of
    // CRC_32_File.
    EXPECT_EQ(CRC_32_File(path.c_str(), len), CRC_32(data.data(), static_cast<uint32_t>(len)))
        << len;
  }
  // A shorter file than asked for: the CRC of what it holds.
  EXPECT_EQ(CRC_32_File(path.c_str(), 5001), CRC_32(data.data(), 5000));
  EXPECT_EQ(CRC_32_File(path.c_str(), 1 << 20), CRC_32(data.data(), 5000));
  std::string empty = dir.WriteFile("empty.bin", {});
  // An empty file yields no bytes, so the running value stays 0.
  EXPECT_EQ(CRC_32_File(empty.c_str(), 100), 0u);
}

TEST(Crc32FileTest, FailuresGiveZero) {
  TempDir dir;
  std::string path = dir.WriteFile("image.bin", RandomBytes(100, 3));
  EXPECT_EQ(CRC_32_File(path.c_str(), 0), 0u);
  EXPECT_EQ(CRC_32_File(path.c_str(), -5), 0u);
  // A file that does not exist cannot be opened, so the result is 0.
  EXPECT_EQ(CRC_32_File(dir.Join("missing").c_str(), 100), 0u);
  // A directory is no file.
  EXPECT_EQ(CRC_32_File(dir.path().c_str(), 100), 0u);
}

}  // namespace

TEST(Crc32Test, ZerosEqualsZeroBuffer) {
  const std::vector<uint8_t> zeros(70000, 0);
  for (uint32_t start : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{4095}, size_t{70000}}) {
      // With n = 0 both calls return start unchanged; the starting values include one with its top
      // bit set.
      EXPECT_EQ(CRC_32_Zeros(start, n), CRC_32_Continue(start, zeros.data(), n))
          << start << " " << n;
    }
  }
}
