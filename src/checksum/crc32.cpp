#include "checksum/crc32.h"

#include <cstdio>

namespace {

constexpr uint32_t kPoly = 0x04C10DB7;

constexpr uint32_t TableEntry(uint32_t i) {
  uint32_t crc = i << 24;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPoly : crc << 1;
  return crc;
}

struct Table {
  uint32_t v[256];
};

constexpr Table MakeTable() {
  Table t{};
  for (uint32_t i = 0; i < 256; ++i) t.v[i] = TableEntry(i);
  return t;
}

constexpr Table kTable = MakeTable();
static_assert(kTable.v[1] == 0x04C10DB7 && kTable.v[2] == 0x09821B6E && kTable.v[3] == 0x0D4316D9);

uint32_t Update(uint32_t crc, const uint8_t* buf, size_t len) {
  for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ gTable_Crc32[(crc >> 24) ^ buf[i]];
  return crc;
}

}  // namespace

const uint32_t gTable_Crc32[256] = {
#define E(i) kTable.v[i]
#define E8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define E64(i) \
  E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192)
#undef E64
#undef E8
#undef E
};

uint32_t CRC_32(const uint8_t* buf, uint32_t len) { return len == 0 ? 0 : Update(0, buf, len); }

uint32_t CRC_32_File(const char* path, int64_t len) {
  if (len <= 0) return 0;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  uint32_t crc = 0;
  uint8_t chunk[1024];
  while (len > 0) {
    size_t want = len < 1024 ? static_cast<size_t>(len) : 1024;
    size_t got = std::fread(chunk, 1, want, f);
    if (got < want && std::ferror(f)) {
      std::fclose(f);
      return 0;
    }
    crc = Update(crc, chunk, got);
    if (got < want) break;  // End of file before `len`: CRC of what was there.
    len -= static_cast<int64_t>(got);
  }
  std::fclose(f);
  return crc;
}
