/*
 * Decodes a new-format ID-block head from raw bytes and computes the digests it should carry.
 * DecodeNewIdbHead checks the fixed header fields in order and copies the boot words and all four
 * table entries. It then asks HeadSizeOf for the head's length, which the header never stores.
 * Both digest functions hash with SM3 or SHA-256 as the caller chooses, so a decoded head's `sm3`
 * must be passed back in to check its digests.
 */
#include "idb/new_idb_head.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "checksum/digest.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"

namespace {

// HeadSizeOf recognises the keep-key head by a first image offset of exactly this many sectors.
static_assert(kNewIdbKeepKeyHeadSize / kIdbSectorSize == 8, "keep-key head is 8 sectors");

uint32_t HeadSizeOf(std::span<const uint8_t> bytes, const NewIdbHead& head) {
  // Fewer than 4096 bytes cannot hold a keep-key head, whatever the table says.
  if (bytes.size() < kNewIdbKeepKeyHeadSize) return kNewIdbHeadSize;
  // The builders place the first image right after the head, so its offset tells the size: offset
  // 8 gives 4096, any other (4 for a plain head) gives 2048.
  if (head.image_count > 0) {
    return head.images[0].offset_sectors == kNewIdbKeepKeyHeadSize / kIdbSectorSize
               ? kNewIdbKeepKeyHeadSize
               : kNewIdbHeadSize;
  }
  // Without images, bytes 2048-4095 are the key slot, which a keep-key head leaves zero; a plain
  // head followed by zero bytes therefore also reads as 4096.
  auto key_slot = bytes.subspan(kNewIdbHeadSize, kNewIdbKeepKeyHeadSize - kNewIdbHeadSize);
  return std::all_of(key_slot.begin(), key_slot.end(), [](uint8_t b) { return b == 0; })
             ? kNewIdbKeepKeyHeadSize
             : kNewIdbHeadSize;
}

}  // namespace

bool DecodeNewIdbHead(std::span<const uint8_t> bytes, NewIdbHead& head, std::string* why) {
  auto refuse = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return false;
  };
  if (bytes.size() < kNewIdbHeadSize) {
    return refuse(
        StringPrintf("head cut short: %zu bytes, %u needed", bytes.size(), kNewIdbHeadSize));
  }
  const uint8_t* p = bytes.data();
  if (std::memcmp(p + kNewIdbMagicOffset, kNewIdbMagic, kNewIdbMagicSize) != 0) {
    return refuse(StringPrintf("head magic is not %s", kNewIdbMagic));
  }
  if (uint16_t c = GetLe16(p + kNewIdbHeaderConstantOffset); c != kNewIdbHeaderConstant) {
    return refuse(StringPrintf("header constant %u, not %u", c, kNewIdbHeaderConstant));
  }
  uint16_t count = GetLe16(p + kNewIdbImageCountOffset);
  if (count > kNewIdbMaxImages) {
    return refuse(StringPrintf("image count %u, at most %u", count, kNewIdbMaxImages));
  }
  uint32_t mode = GetLe32(p + kNewIdbHashModeOffset);
  if (mode != kNewIdbHashSha256 && mode != kNewIdbHashSm3) {
    return refuse(StringPrintf("hash mode %u, neither %u (SHA-256) nor %u (SM3)", mode,
                               kNewIdbHashSha256, kNewIdbHashSm3));
  }

  // Fills a local copy and assigns `head` only at the end, so every refusal leaves the caller's
  // head as it was.
  NewIdbHead decoded;
  decoded.sm3 = mode == kNewIdbHashSm3;
  decoded.image_count = count;
  for (uint32_t k = 0; k < kNewIdbBoot0Words; ++k) {
    decoded.boot0[k] = GetLe32(p + kNewIdbBoot0Offset + size_t{4} * k);
  }
  for (uint32_t k = 0; k < kNewIdbBoot1Words; ++k) {
    decoded.boot1[k] = GetLe32(p + kNewIdbBoot1Offset + size_t{4} * k);
  }
  for (uint32_t i = 0; i < kNewIdbMaxImages; ++i) {
    const uint8_t* entry = p + kNewIdbTableOffset + size_t{kNewIdbEntrySize} * i;
    NewIdbHeadImage& image = decoded.images[i];
    image.offset_sectors = GetLe16(entry + kNewIdbEntryOffsetField);
    image.sectors = GetLe16(entry + kNewIdbEntrySectorsField);
    image.load_address = GetLe32(entry + kNewIdbEntryLoadField);
    image.flag = GetLe32(entry + kNewIdbEntryFlagField);
    image.number = GetLe32(entry + kNewIdbEntryNumberField);
    std::memcpy(image.digest.data(), entry + kNewIdbEntryDigestOffset, kNewIdbDigestSize);
  }
  std::memcpy(decoded.header_digest.data(), p + kNewIdbHeadDigestOffset, kNewIdbDigestSize);
  // Must run after the table is decoded, since the size is taken from images[0].
  decoded.head_size = HeadSizeOf(bytes, decoded);
  head = decoded;
  return true;
}

std::array<uint8_t, 32> NewIdbDigest(std::span<const uint8_t> bytes, bool sm3) {
  std::array<uint8_t, 32> digest{};
  // Empty input gives the all-zero digest, the same value the builders leave in an empty image's
  // field.
  if (bytes.empty()) return digest;
  if (sm3) {
    DoSM3(digest.data(), bytes.data(), bytes.size());
  } else {
    DoHash256(digest.data(), bytes.data(), bytes.size());
  }
  return digest;
}

std::array<uint8_t, 32> NewIdbHeaderDigest(std::span<const uint8_t> head_bytes, bool sm3) {
  // Covers bytes 0x000-0x5FF, stopping just before the digest stored at 0x600; shorter input gives
  // all zero.
  if (head_bytes.size() < kNewIdbHeadDigestOffset) return {};
  return NewIdbDigest(head_bytes.first(kNewIdbHeadDigestOffset), sm3);
}
