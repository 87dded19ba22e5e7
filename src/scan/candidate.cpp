#include "scan/candidate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "checksum/rc4.h"
#include "fileutil/byte_order.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"
#include "loader/loader_format.h"

namespace {

constexpr uint64_t kPage = kIdbBlockSize;
// A loader image's tables lie right after its header; an image laid out
// otherwise is still found when its tables end within this many bytes.
constexpr uint64_t kMaxTablesEnd = uint64_t{1} << 20;
// Where a loader image ends before: its offsets and size are 32-bit.
constexpr uint64_t kMaxLoaderEnd = uint64_t{1} << 32;

uint32_t Scrambled(const char* magic) {
  std::array<uint8_t, kIdbSectorSize> sector{};
  std::memcpy(sector.data(), magic, 4);
  P_RC4(sector.data(), kIdbSectorSize);
  return GetLe32(sector.data());
}

uint32_t Plain(const char* magic) {
  uint8_t bytes[4];
  std::memcpy(bytes, magic, 4);
  return GetLe32(bytes);
}

CandidateMagics MakeMagics() {
  CandidateMagics m;
  uint8_t tag[4];
  PutLe32(tag, kLegacyIdbTag);
  m.legacy = Scrambled(reinterpret_cast<const char*>(tag));
  m.new_plain = Plain(kNewIdbMagic);
  m.new_scrambled = Scrambled(kNewIdbMagic);
  m.zeros_start_nothing = true;
  for (uint32_t word :
       {m.legacy, m.new_plain, m.new_scrambled, kLoaderMagicBoot, kLoaderMagicLdr}) {
    if ((word & 0xFF) == 0) m.zeros_start_nothing = false;
  }
  return m;
}

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

Judgement NeedMore(uint64_t need) { return {Judgement::Verdict::kNeedMore, need, 0}; }
Judgement NotAFind() { return {}; }
Judgement Find(uint64_t extent) { return {Judgement::Verdict::kFind, 0, extent}; }

// A block of `end` bytes whose first `head_pages` pages are its head, and
// which is held in `bytes`: stored 2K interleaved when there is something
// after its head and the page after each head page is blank, as the
// interleave leaves it (a plain block has code there). Wants the bytes up
// to the last of those blank pages, or the block's plain end.
Judgement PlainOrInterleaved(std::span<const uint8_t> bytes, bool ended, uint64_t end,
                             uint64_t head_pages) {
  if (end <= head_pages * kPage) return Find(end);
  const uint64_t need = std::min(2 * head_pages * kPage, 2 * end);
  if (bytes.size() < need && !ended) return NeedMore(need);
  for (uint64_t k = 0; k < head_pages; ++k) {
    const uint64_t at = (2 * k + 1) * kPage;
    if (at + kPage > bytes.size() || !AllZero(bytes.subspan(at, kPage))) return Find(end);
  }
  return Find(2 * end);
}

Judgement JudgeLegacy(std::span<const uint8_t> bytes, bool ended) {
  const uint64_t header = uint64_t{2} * kIdbSectorSize;
  if (bytes.size() < header && !ended) return NeedMore(header);
  std::array<uint8_t, kIdbSectorSize> sector0{};
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kIdbSectorSize), sector0.begin());
  P_RC4(sector0.data(), kIdbSectorSize);
  // Either header sector placing the block is enough: one damaged sector
  // is a problem of the find.
  const bool sector0_holds =
      bytes.size() >= 0x10 && GetLe32(&sector0[4]) == 0 && GetLe32(&sector0[0x00C]) == 0x00040004;
  const uint8_t* s1 = bytes.data() + kIdbSectorSize;
  const bool sector1_holds = bytes.size() >= header && GetLe16(s1) == 0x000C &&
                             GetLe16(s1 + 2) == 0xFFFF &&
                             std::memcmp(s1 + kLegacyIdbNameOffset, kLegacyIdbName, 4) == 0;
  if (!sector0_holds && !sector1_holds) return NotAFind();
  const uint64_t total = GetLe16(&sector0[kLegacyIdbTotalSectorsOffset]);
  const uint64_t end = (kLegacyIdbHeadSectors + total) * kIdbSectorSize;
  return PlainOrInterleaved(bytes, ended, end, 1);
}

Judgement JudgeNewIdb(std::span<const uint8_t> bytes, bool ended, bool scrambled) {
  // The most a head holds: the keep-key head.
  const uint64_t head_view = kNewIdbKeepKeyHeadSize;
  if (bytes.size() < head_view && !ended) return NeedMore(head_view);
  std::vector<uint8_t> plain(bytes.begin(),
                             bytes.begin() + static_cast<long>(std::min(bytes.size(), head_view)));
  if (scrambled) IdbPerSectorRc4(plain.data(), plain.size());
  NewIdbHead head;
  if (!DecodeNewIdbHead(plain, head)) return NotAFind();
  uint64_t end = head.head_size;
  for (uint32_t i = 0; i < head.image_count; ++i) {
    const NewIdbHeadImage& image = head.images[i];
    end =
        std::max<uint64_t>(end, (uint64_t{image.offset_sectors} + image.sectors) * kIdbSectorSize);
  }
  return PlainOrInterleaved(bytes, ended, end, head.head_size / kPage);
}

// The end of a loader header's tables; false when they are no tables pack
// or any tool writes (records too short, before the header, far off) or
// hold no record.
bool LoaderTablesEnd(const LoaderHeader& h, uint64_t& tables_end) {
  tables_end = kLoaderHeaderSize;
  uint32_t records = 0;
  for (const LoaderTable& t : LoaderTablesOf(h)) {
    if (t.count == 0) continue;
    const uint64_t end = uint64_t{t.offset} + uint64_t{t.count} * t.record_size;
    if (t.record_size < kEntryRecordSize || t.offset < kLoaderHeaderSize || end > kMaxTablesEnd) {
      return false;
    }
    tables_end = std::max(tables_end, end);
    records += t.count;
  }
  return records != 0;
}

// The end of the data of the records of `h` held in `bytes`, from `end` on.
// Every record held must be one of its table; those past the end of the
// input make a find cut short, as long as one record is there. False when
// a record is not of its table or none is held.
bool LoaderDataEnd(std::span<const uint8_t> bytes, const LoaderHeader& h, uint64_t& end) {
  uint32_t held = 0;
  for (const LoaderTable& t : LoaderTablesOf(h)) {
    for (uint32_t i = 0; i < t.count; ++i) {
      const uint64_t at = uint64_t{t.offset} + uint64_t{i} * t.record_size;
      if (at + kEntryRecordSize > bytes.size()) break;
      const LoaderEntryRecord rec = DecodeLoaderEntryRecord(
          std::span<const uint8_t, kEntryRecordSize>(bytes.data() + at, kEntryRecordSize));
      if (rec.record_size != t.record_size || rec.kind != static_cast<uint32_t>(t.kind)) {
        return false;
      }
      held++;
      if (rec.data_size > 0) {
        end = std::max<uint64_t>(end, uint64_t{rec.data_offset} + rec.data_size);
      }
    }
  }
  return held != 0;
}

Judgement JudgeLoader(std::span<const uint8_t> bytes, bool ended) {
  if (bytes.size() < kLoaderHeaderSize) {
    return ended ? NotAFind() : NeedMore(kLoaderHeaderSize);
  }
  const LoaderHeader h = DecodeLoaderHeader(
      std::span<const uint8_t, kLoaderHeaderSize>(bytes.data(), kLoaderHeaderSize));
  uint64_t tables_end = 0;
  if (!LoaderTablesEnd(h, tables_end)) return NotAFind();
  if (bytes.size() < tables_end && !ended) return NeedMore(tables_end);
  uint64_t end = tables_end;
  if (!LoaderDataEnd(bytes, h, end)) return NotAFind();
  end += kLoaderCrcSize;
  if (end >= kMaxLoaderEnd) return NotAFind();
  return Find(end);
}

}  // namespace

const CandidateMagics& ScanMagics() {
  static const CandidateMagics magics = MakeMagics();
  return magics;
}

bool IdbCandidateKind(uint32_t word, CandidateKind& kind) {
  const CandidateMagics& m = ScanMagics();
  if (word == m.legacy) {
    kind = CandidateKind::kLegacyIdb;
  } else if (word == m.new_plain) {
    kind = CandidateKind::kNewIdb;
  } else if (word == m.new_scrambled) {
    kind = CandidateKind::kScrambledNewIdb;
  } else {
    return false;
  }
  return true;
}

size_t FindLoaderMagic(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n < 4) return n;
  const uint8_t* p = bytes.data();
  auto at = [p](size_t i) {
    const uint32_t word = GetLe32(p + i);
    return word == kLoaderMagicBoot || word == kLoaderMagicLdr;
  };
  size_t i = 0;
  // Sixteen starts at a time: a start is worth a look when its first two
  // bytes are those of a magic ("BO" or "LD"). Vector extensions, which GCC
  // and Clang turn into the machine's own vector compares.
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  for (; i + 17 + 3 <= n; i += 16) {
    Bytes16 first;
    Bytes16 second;
    std::memcpy(&first, p + i, 16);
    std::memcpy(&second, p + i + 1, 16);
    const auto hit = ((first == 'B') & (second == 'O')) | ((first == 'L') & (second == 'D'));
    uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (size_t k = 0; k < 16; ++k) {
      if (at(i + k)) return i + k;
    }
  }
  for (; i + 4 <= n; ++i) {
    if (at(i)) return i;
  }
  return n;
}

Judgement JudgeCandidate(CandidateKind kind, std::span<const uint8_t> bytes, bool ended) {
  switch (kind) {
    case CandidateKind::kLegacyIdb:
      return JudgeLegacy(bytes, ended);
    case CandidateKind::kNewIdb:
      return JudgeNewIdb(bytes, ended, false);
    case CandidateKind::kScrambledNewIdb:
      return JudgeNewIdb(bytes, ended, true);
    case CandidateKind::kLoader:
      break;
  }
  return JudgeLoader(bytes, ended);
}
