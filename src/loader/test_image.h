// Test support: loader images made by hand in memory, with entry data stored
// exactly as given (no scrambling, no padding), so tests can build images the
// packer would never write. Header-only; used by tests and fuzz seeds alone.
#ifndef LDRFORGE_LOADER_TEST_IMAGE_H_
#define LDRFORGE_LOADER_TEST_IMAGE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "loader/loader_format.h"

struct TestEntry {
  ENUM_ZQBOOTENTRY kind;
  std::string name;
  std::vector<uint8_t> data;
  uint32_t delay = 0;
};

// Byte pokes for corruption tests; out-of-range offsets are ignored.
inline void SetByte(std::vector<uint8_t>& image, size_t at, uint8_t value) {
  if (at < image.size()) image[at] = value;
}
inline void SetLe32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) SetByte(image, at + i, static_cast<uint8_t>(value >> (8 * i)));
}

// Recomputes the trailer over everything before it.
inline void FixCrc(std::vector<uint8_t>& image) {
  if (image.size() < kLoaderCrcSize) return;
  uint32_t body = static_cast<uint32_t>(image.size() - kLoaderCrcSize);
  PutLe32(&image[body], CRC_32(image.data(), body));
}

// An image of `entries` (grouped by kind in the order 471, 472, loader, each
// kind keeping its order) under `header`, whose counts and table offsets are
// filled in here; everything else in `header` is written as given.
inline std::vector<uint8_t> BuildTestImage(const std::vector<TestEntry>& entries,
                                           LoaderHeader header = {}) {
  std::vector<const TestEntry*> order;
  for (ENUM_ZQBOOTENTRY kind : {BOOTENTRY_471, BOOTENTRY_472, BOOTENTRY_LOADER}) {
    for (const TestEntry& e : entries) {
      if (e.kind == kind) order.push_back(&e);
    }
  }
  auto count = [&](ENUM_ZQBOOTENTRY kind) {
    uint8_t n = 0;
    for (const TestEntry& e : entries) n = static_cast<uint8_t>(n + (e.kind == kind));
    return n;
  };
  header.entry471_count = count(BOOTENTRY_471);
  header.entry472_count = count(BOOTENTRY_472);
  header.entry_loader_count = count(BOOTENTRY_LOADER);
  header.entry471_offset = kLoaderHeaderSize;
  header.entry472_offset = header.entry471_offset + kEntryRecordSize * header.entry471_count;
  header.entry_loader_offset = header.entry472_offset + kEntryRecordSize * header.entry472_count;

  std::vector<uint8_t> image(kLoaderHeaderSize);
  LoaderHeaderBytes hb;
  EncodeLoaderHeader(header, hb);
  std::memcpy(image.data(), hb.data(), hb.size());
  uint32_t data_at = kLoaderHeaderSize + kEntryRecordSize * static_cast<uint32_t>(order.size());
  for (const TestEntry* e : order) {
    LoaderEntryRecord rec;
    rec.kind = e->kind;
    for (size_t i = 0; i < e->name.size() && i < kEntryNameChars; ++i) {
      rec.name[i] = static_cast<uint8_t>(e->name[i]);
    }
    rec.data_offset = data_at;
    rec.data_size = static_cast<uint32_t>(e->data.size());
    rec.delay = e->delay;
    data_at += rec.data_size;
    LoaderEntryRecordBytes rb;
    EncodeLoaderEntryRecord(rec, rb);
    image.insert(image.end(), rb.begin(), rb.end());
  }
  for (const TestEntry* e : order) image.insert(image.end(), e->data.begin(), e->data.end());
  image.resize(image.size() + kLoaderCrcSize);
  FixCrc(image);
  return image;
}

// The head of an image whose one 471 entry claims `data_size` bytes at
// `data_offset`: the header and its record alone, no data and no trailer, so
// the claim may reach past anything that follows.
inline std::vector<uint8_t> HeadClaiming(uint32_t data_offset, uint32_t data_size) {
  LoaderHeader header;
  header.entry471_count = 1;
  LoaderHeaderBytes hb;
  EncodeLoaderHeader(header, hb);
  LoaderEntryRecord rec;
  rec.kind = BOOTENTRY_471;
  rec.data_offset = data_offset;
  rec.data_size = data_size;
  LoaderEntryRecordBytes rb;
  EncodeLoaderEntryRecord(rec, rb);
  std::vector<uint8_t> head(hb.begin(), hb.end());
  head.insert(head.end(), rb.begin(), rb.end());
  return head;
}

// `bytes` as an entry stores them under `scrambling` (no padding added).
inline std::vector<uint8_t> Scrambled(EntryScrambling scrambling, std::vector<uint8_t> bytes) {
  ScrambleEntry(scrambling, bytes.data(), bytes.size());
  return bytes;
}

// `bytes` zero-padded to the size an entry takes in the image.
inline std::vector<uint8_t> PaddedEntry(std::vector<uint8_t> bytes) {
  bytes.resize(PaddedEntrySize(bytes.size()), 0);
  return bytes;
}

// A heap copy for CZQBoot, which takes ownership of its buffer.
inline std::unique_ptr<uint8_t[]> HeapCopy(const std::vector<uint8_t>& bytes) {
  auto buf = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(buf.get(), bytes.data(), bytes.size());
  return buf;
}

#endif  // LDRFORGE_LOADER_TEST_IMAGE_H_
