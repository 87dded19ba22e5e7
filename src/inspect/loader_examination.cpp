/*
 * Examines a loader image held in memory and records each inconsistency as text in `problems`,
 * carrying on wherever the bytes still allow it. ExamineLoaderImage decodes the header, checks the
 * trailing CRC and the merge version, then walks the 471, 472 and loader tables in that order
 * through ExamineTable. ExamineTable appends one LoaderEntryInfo per readable record. Entries
 * whose data lies inside the CRC-covered body then get a digest of their descrambled bytes.
 */
#include "inspect/loader_examination.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "checksum/digest.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"

namespace {

// Entries are descrambled and digested through one buffer of this size.
constexpr size_t kChunkSize = 256u << 10;

// The name as CZQBoot::GetEntryProperty gives it to unpack.
std::string EntryName(const LoaderEntryRecord& rec) {
  std::string name;
  // At most kEntryNameChars - 1 elements are read, stopping at the first element whose low byte is
  // zero; only the low byte of each element becomes a character.
  for (uint32_t i = 0; i + 1 < kEntryNameChars && (rec.name[i] & 0xFF) != 0; ++i) {
    name += static_cast<char>(rec.name[i] & 0xFF);
  }
  return name;
}

struct TableView {
  ENUM_ZQBOOTENTRY kind;
  uint32_t offset;
  uint8_t record_size;
  uint8_t count;
};

void ExamineTable(std::span<const uint8_t> bytes, uint64_t body, const TableView& t,
                  LoaderExamination& out) {
  const char* kind = EntryKindText(t.kind);
  // A record shorter than kEntryRecordSize cannot be decoded, so the whole table is skipped with
  // one problem; a longer record is accepted and only its first kEntryRecordSize bytes are read.
  if (t.record_size < kEntryRecordSize) {
    out.problems.push_back(
        StringPrintf("%s table record size %u, below %u", kind, t.record_size, kEntryRecordSize));
    return;
  }
  for (uint32_t i = 0; i < t.count; ++i) {
    // Computed in 64 bits so that offset plus index times size cannot wrap; e.g. offset 0x100,
    // record size 0x39 and index 2 give 0x172.
    uint64_t at = uint64_t{t.offset} + uint64_t{i} * t.record_size;
    if (!RangeInside(at, t.record_size, body)) {
      out.problems.push_back(StringPrintf("%s record %u at 0x%llX outside the file", kind, i,
                                          static_cast<unsigned long long>(at)));
      return;
    }
    LoaderEntryRecord rec = DecodeLoaderEntryRecord(
        std::span<const uint8_t, kEntryRecordSize>(bytes.data() + at, kEntryRecordSize));
    LoaderEntryInfo e;
    e.kind = t.kind;
    e.index = i;
    e.name = EntryName(rec);
    e.offset = rec.data_offset;
    e.size = rec.data_size;
    e.delay = rec.delay;
    // An entry whose data runs past the body is still listed, with `inside` false, and
    // ExamineLoaderImage later leaves it without a digest.
    e.inside = RangeInside(rec.data_offset, rec.data_size, body);
    if (!e.inside) {
      out.problems.push_back(StringPrintf("%s entry %u data 0x%X+%u outside the file", kind, i,
                                          rec.data_offset, rec.data_size));
    }
    if (e.name.find('/') != std::string::npos) {
      out.problems.push_back(StringPrintf("%s entry %u name ", kind, i) + e.name +
                             " is refused by unpack (a name holds no '/')");
    }
    out.entries.push_back(std::move(e));
  }
}

}  // namespace

const char* EntryKindText(ENUM_ZQBOOTENTRY kind) {
  switch (kind) {
    case BOOTENTRY_471:
      return "471";
    case BOOTENTRY_472:
      return "472";
    case BOOTENTRY_LOADER:
      return "loader";
  }
  return "?";
}

bool LooksLikeLoaderImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  uint32_t magic = GetLe32(bytes.data());
  return magic == kLoaderMagicBoot || magic == kLoaderMagicLdr;
}

std::optional<std::string> ChipNameOf(uint32_t code) {
  if (const char* legacy = LegacyChipName(code)) return legacy;
  std::string chars;
  bool ended = false;  // characters end at the first zero byte
  // Bytes are read most significant first, so 0x31320000 gives "12"; zero bytes may only trail, so
  // a nonzero byte after a zero, or any byte outside printable ASCII, gives no name, and
  // 0x00313200 fails at its '1'.
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto c = static_cast<uint8_t>(code >> shift);
    if (c == 0) {
      ended = true;
    } else if (ended || c < 0x20 || c > 0x7E) {
      return std::nullopt;
    } else {
      chars += static_cast<char>(c);
    }
  }
  if (chars.empty()) return std::nullopt;
  uint32_t other = 0;
  // The prefix becomes "-QY" when LegacyChipCode accepts the "-ZQ" spelling of the same
  // characters; `other` only receives the code LegacyChipCode yields and is not read.
  return (LegacyChipCode("-ZQ" + chars, other) ? "-QY" : "-ZQ") + chars;
}

LoaderExamination ExamineLoaderImage(std::span<const uint8_t> bytes) {
  LoaderExamination out;
  LoaderHeaderBytes header{};
  // An image shorter than the header is decoded from the bytes it has, followed by zeros.
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kLoaderHeaderSize), header.begin());
  out.header = DecodeLoaderHeader(header);
  out.chip_name = ChipNameOf(out.header.support_device);

  // body is everything before the trailing CRC; an image shorter than the CRC gets a body of 0,
  // and neither CRC field is set from it.
  const uint64_t body = bytes.size() >= kLoaderCrcSize ? bytes.size() - kLoaderCrcSize : 0;
  if (bytes.size() >= kLoaderCrcSize) {
    out.crc_stored = GetLe32(bytes.data() + body);
    out.crc_computed = CRC_32(bytes.data(), static_cast<uint32_t>(body));
  }
  if (out.crc_stored != out.crc_computed) {
    out.problems.push_back(
        StringPrintf("CRC stored 0x%08X, computed 0x%08X", out.crc_stored, out.crc_computed));
  }
  // The merge version is checked only for images with the kLoaderMagicLdr magic.
  if (out.header.magic == kLoaderMagicLdr && out.header.merge_version > kLoaderMergeVersion) {
    out.problems.push_back(StringPrintf("merge version 0x%08X above 0x%08X",
                                        out.header.merge_version, kLoaderMergeVersion));
  }
  if (body < kLoaderHeaderSize) {
    out.problems.push_back(StringPrintf("header cut short: %llu bytes before the CRC, %u needed",
                                        static_cast<unsigned long long>(body), kLoaderHeaderSize));
    return out;
  }
  const LoaderHeader& h = out.header;
  const TableView tables[] = {
      {BOOTENTRY_471, h.entry471_offset, h.entry471_size, h.entry471_count},
      {BOOTENTRY_472, h.entry472_offset, h.entry472_size, h.entry472_count},
      {BOOTENTRY_LOADER, h.entry_loader_offset, h.entry_loader_size, h.entry_loader_count}};
  for (const TableView& t : tables) ExamineTable(bytes, body, t, out);

  for (LoaderEntryInfo& e : out.entries) {
    // SHA-256 is used here (sm3 false); entries outside the body get no digest, since their bytes
    // cannot be read.
    if (e.inside) e.sha256 = DescrambledEntryDigest(bytes, e, h.boot_rc4_off != 0, false);
  }
  return out;
}

std::vector<uint8_t> DescrambledEntry(std::span<const uint8_t> image, const LoaderEntryInfo& e,
                                      bool boot_rc4_off) {
  // The caller must make sure that offset plus size lies within `image`, as `inside` records; the
  // copy reads that range directly.
  std::vector<uint8_t> data(image.begin() + e.offset, image.begin() + e.offset + e.size);
  ScrambleEntry(ScramblingOf(e.kind, boot_rc4_off), data.data(), data.size());
  return data;
}

Sha256Digest DescrambledEntryDigest(std::span<const uint8_t> image, const LoaderEntryInfo& e,
                                    bool boot_rc4_off, bool sm3) {
  Sha256Digest digest{};
  // With scrambling kNone the stored bytes are digested in place; otherwise they pass through one
  // reusable buffer of at most kChunkSize bytes.
  const EntryScrambling scrambling = ScramblingOf(e.kind, boot_rc4_off);
  DigestContext ctx;
  ctx.Start(sm3 ? DigestContext::Algorithm::kSm3 : DigestContext::Algorithm::kSha256);
  const uint8_t* stored = image.data() + e.offset;
  if (scrambling == EntryScrambling::kNone) {
    ctx.Feed(stored, e.size);
  } else {
    std::vector<uint8_t> chunk(std::min<size_t>(kChunkSize, e.size));
    // One scrambler object serves all chunks, so any state it keeps carries across chunk
    // boundaries; e.g. 600 KiB is fed as 256, 256 and 88 KiB, and a zero-size entry digests no
    // bytes.
    EntryScrambler scrambler(scrambling);
    for (uint32_t pos = 0; pos < e.size;) {
      size_t n = std::min<size_t>(chunk.size(), e.size - pos);
      std::memcpy(chunk.data(), stored + pos, n);
      scrambler.Apply(chunk.data(), n);
      ctx.Feed(chunk.data(), n);
      pos += static_cast<uint32_t>(n);
    }
  }
  ctx.Finish(digest.data());
  return digest;
}
