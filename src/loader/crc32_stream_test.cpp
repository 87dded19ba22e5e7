// Piecewise CRC-32 equals the one-shot CRC_32 over the same bytes.
#include "loader/crc32_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "checksum/crc32.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

TEST(Crc32StreamTest, PiecesEqualOneShot) {
  std::vector<uint8_t> data = Pattern(10000, 7);
  const uint32_t whole = CRC_32(data.data(), static_cast<uint32_t>(data.size()));
  // The splits put short pieces at the start and at the end, include zero-length pieces and one
  // whole-buffer piece, and each sums to 10000.
  const std::vector<std::vector<uint32_t>> splits = {
      {10000},           {4, 9996}, {102, 57, 57, 57, 2048, 7679},
      {5000, 0, 5000},   {9996, 4}, {1, 2, 3, 9993, 1},
      {3, 0, 1, 9995, 1}};
  for (const auto& pieces : splits) {
    // A fresh stream for each split, so each split starts from the initial CRC.
    Crc32Stream crc;
    uint32_t at = 0;
    for (uint32_t len : pieces) {
      crc.Update(data.data() + at, len);
      at += len;
    }
    EXPECT_EQ(crc.value(), whole) << pieces.size() << " pieces";
  }
}

}  // namespace
