#include "examine/loader_examination.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "checksum/digest.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"

namespace {

// Entries are descrambled and digested through one buffer of this size.
constexpr size_t kChunkSize = 256u << 10;

// Lists every fault of the tables the reader would stop at, and the names
// unpack refuses.
void ExamineTables(std::span<const uint8_t> body, LoaderExamination& out) {
  WalkLoaderTables(body, out.header, [&out](const LoaderTableStep& s) {
    const char* kind = EntryKindText(s.table->kind);
    switch (s.fault) {
      case LoaderTableStep::Fault::kRecordSize:
        out.layout_problems++;
        out.problems.push_back(StringPrintf("%s table record size %u, below %u", kind,
                                            s.table->record_size, kEntryRecordSize));
        return true;
      case LoaderTableStep::Fault::kRecordOutside:
        out.layout_problems++;
        out.problems.push_back(StringPrintf("%s record %u at 0x%llX outside the file", kind,
                                            s.index, static_cast<unsigned long long>(s.at)));
        return true;
      case LoaderTableStep::Fault::kDataOutside:
        out.layout_problems++;
        out.problems.push_back(StringPrintf("%s entry %u data 0x%X+%u outside the file", kind,
                                            s.index, s.rec.data_offset, s.rec.data_size));
        break;
      case LoaderTableStep::Fault::kNone:
        break;
    }
    LoaderEntryInfo e;
    e.kind = s.table->kind;
    e.index = s.index;
    e.name = RecordEntryName(s.rec);
    e.offset = s.rec.data_offset;
    e.size = s.rec.data_size;
    e.delay = s.rec.delay;
    e.inside = s.fault == LoaderTableStep::Fault::kNone;
    if (!EntryNameIsFileName(e.name)) {
      out.problems.push_back(StringPrintf("%s entry %u name ", kind, s.index) + e.name +
                             " is refused by unpack (a name holds no '/')");
    }
    out.entries.push_back(std::move(e));
    return true;
  });
}

}  // namespace

bool LooksLikeLoaderImage(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  uint32_t magic = GetLe32(bytes.data());
  return magic == kLoaderMagicBoot || magic == kLoaderMagicLdr;
}

std::optional<std::string> ChipNameOf(uint32_t code) {
  if (const char* legacy = LegacyChipName(code)) return legacy;
  std::string chars;
  bool ended = false;  // characters end at the first zero byte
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
  return (LegacyChipCode("-ZQ" + chars, other) ? "-QY" : "-ZQ") + chars;
}

LoaderExamination ExamineLoaderImage(std::span<const uint8_t> bytes,
                                     const StreamedDigests* streamed) {
  LoaderExamination out;
  LoaderHeaderBytes header{};
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kLoaderHeaderSize), header.begin());
  out.header = DecodeLoaderHeader(header);
  out.chip_name = ChipNameOf(out.header.support_device);

  const uint64_t body = bytes.size() >= kLoaderCrcSize ? bytes.size() - kLoaderCrcSize : 0;
  if (bytes.size() >= kLoaderCrcSize) {
    out.crc_stored = GetLe32(bytes.data() + body);
    out.crc_computed =
        streamed != nullptr ? streamed->crc : CRC_32(bytes.data(), static_cast<uint32_t>(body));
  }
  if (out.crc_stored != out.crc_computed) {
    out.layout_problems++;
    out.problems.push_back(
        StringPrintf("CRC stored 0x%08X, computed 0x%08X", out.crc_stored, out.crc_computed));
  }
  if (out.header.magic == kLoaderMagicLdr && out.header.merge_version > kLoaderMergeVersion) {
    out.layout_problems++;
    out.problems.push_back(StringPrintf("merge version 0x%08X above 0x%08X",
                                        out.header.merge_version, kLoaderMergeVersion));
  }
  if (body < kLoaderHeaderSize) {
    out.layout_problems++;
    out.problems.push_back(StringPrintf("header cut short: %llu bytes before the CRC, %u needed",
                                        static_cast<unsigned long long>(body), kLoaderHeaderSize));
    return out;
  }
  ExamineTables(bytes.first(body), out);
  const LoaderHeader& h = out.header;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    LoaderEntryInfo& e = out.entries[i];
    if (streamed != nullptr) {
      if (i < streamed->sha256.size()) {
        e.sha256 = streamed->sha256[i];
        e.sm3 = streamed->sm3[i];
      }
    } else if (e.inside) {
      e.sha256 = DescrambledEntryDigest(bytes, e, h.boot_rc4_off != 0, false);
    }
  }
  return out;
}

Sha256Digest DescrambledEntryDigest(std::span<const uint8_t> image, const LoaderEntryInfo& e,
                                    bool boot_rc4_off, bool sm3) {
  Sha256Digest digest{};
  const EntryScrambling scrambling = ScramblingOf(e.kind, boot_rc4_off);
  DigestContext ctx;
  ctx.Start(sm3 ? DigestContext::Algorithm::kSm3 : DigestContext::Algorithm::kSha256);
  const uint8_t* stored = image.data() + e.offset;
  if (scrambling == EntryScrambling::kNone) {
    ctx.Feed(stored, e.size);
  } else {
    std::vector<uint8_t> chunk(std::min<size_t>(kChunkSize, e.size));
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
