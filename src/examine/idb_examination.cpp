#include "examine/idb_examination.h"

#include <algorithm>
#include <cstring>

#include "checksum/rc4.h"
#include "examine/blank_pages.h"
#include "examine/new_idb_head_check.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"

namespace {

// True when the first `end` bytes have a blank page after every page, as the
// start of a 2K-interleaved file has: padding after them may be its cut tail.
bool LooksCutFromInterleave(const std::vector<uint8_t>& bytes, uint64_t end) {
  if (end < 2 * kInterleavePage) return false;
  for (uint64_t at = kInterleavePage; at + kInterleavePage <= end; at += 2 * kInterleavePage) {
    const uint8_t* page = bytes.data() + at;
    if (std::any_of(page, page + kInterleavePage, [](uint8_t b) { return b != 0; })) return false;
  }
  return true;
}

// The block ends at byte `end` of the stored `bytes`. What follows may only
// be padding of one value, 0x00 or 0xFF, as a read-back of flash has, and
// not where the block could be the start of a 2K-interleaved file cut short.
void JudgeBlockEnd(const std::vector<uint8_t>& bytes, uint64_t end, Examination& out) {
  const uint64_t size = bytes.size();
  if (end > size) {
    out.problems.push_back(
        StringPrintf("the block ends at byte %llu, past the end of the file (%llu)",
                     static_cast<unsigned long long>(end), static_cast<unsigned long long>(size)));
    return;
  }
  if (end == size) return;
  const uint8_t fill = bytes[end];
  const bool uniform = (fill == 0x00 || fill == 0xFF) &&
                       std::all_of(bytes.begin() + static_cast<long>(end), bytes.end(),
                                   [fill](uint8_t b) { return b == fill; });
  if (uniform && !LooksCutFromInterleave(bytes, end)) {
    out.notes.push_back(StringPrintf("padding: %llu bytes of 0x%02X after the end of the block",
                                     static_cast<unsigned long long>(size - end), fill));
    return;
  }
  out.problems.push_back(StringPrintf("%llu bytes after the end of the block",
                                      static_cast<unsigned long long>(size - end)));
}

// A copy of the first `n` bytes (zeros past the end), descrambled per sector
// when `scrambled`.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n, bool scrambled) {
  std::vector<uint8_t> copy(n, 0);
  std::copy_n(bytes.begin(), std::min(n, bytes.size()), copy.begin());
  if (scrambled) IdbPerSectorRc4(copy.data(), copy.size());
  return copy;
}

// The same from the file as it is after its blank pages are removed.
std::vector<uint8_t> DeinterleavedPrefix(const std::vector<uint8_t>& bytes, size_t n,
                                         bool scrambled) {
  std::vector<uint8_t> copy(n, 0);
  for (uint64_t page = 0; page * kInterleavePage < n && 2 * page * kInterleavePage < bytes.size();
       ++page) {
    const size_t from = 2 * page * kInterleavePage;
    const size_t len =
        std::min<size_t>({kInterleavePage, n - page * kInterleavePage, bytes.size() - from});
    std::copy_n(bytes.begin() + static_cast<long>(from), len,
                copy.begin() + static_cast<long>(page * kInterleavePage));
  }
  if (scrambled) IdbPerSectorRc4(copy.data(), copy.size());
  return copy;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const char* magic) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

// Bytes covered by the head and its images, from the table alone.
uint64_t NewBlockEnd(const NewIdbHead& head) {
  uint64_t end = head.head_size;
  for (uint32_t i = 0; i < head.image_count; ++i) {
    const NewIdbHeadImage& image = head.images[i];
    end =
        std::max<uint64_t>(end, (uint64_t{image.offset_sectors} + image.sectors) * kIdbSectorSize);
  }
  return end;
}

// Names the first byte where header sector `index` (plain, as the builders
// lay it out before scrambling) differs from the rebuilt one; empty when
// none does.
std::string LegacySectorDifference(uint32_t index, const uint8_t* a, const uint8_t* e,
                                   size_t length) {
  const auto* at = std::mismatch(a, a + length, e).first;
  if (at == a + length) return "";
  const size_t off = static_cast<size_t>(at - a);
  if (index == 1) {
    return StringPrintf(
        "sector 1 is not the plain header sector: byte 0x%03zX is 0x%02X, "
        "the builders write 0x%02X",
        off, a[off], e[off]);
  }
  if (index > 1) {
    return StringPrintf("sector %u is not a scrambled zero sector: byte 0x%03zX", index, off);
  }
  if (off >= kLegacyIdbMarkOffset && off < kLegacyIdbMarkOffset + 4) {
    return StringPrintf("RC4-disable mark is %u, the builders write 0 or 1",
                        GetLe32(a + kLegacyIdbMarkOffset));
  }
  if (off >= 0x00C && off < 0x010) {
    return StringPrintf("sector 0 words at 0x00C are 0x%08X, the builders write 0x%08X",
                        GetLe32(a + 0x00C), GetLe32(e + 0x00C));
  }
  return StringPrintf("sector 0 byte 0x%03zX is 0x%02X, the builders write 0x%02X", off, a[off],
                      e[off]);
}

// True when `bytes` begin with a new-format head, plain or (`*scrambled`)
// scrambled per sector.
bool LooksLikeNewIdb(const std::vector<uint8_t>& bytes, bool* scrambled) {
  const bool plain_head = StartsWith(bytes, kNewIdbMagic);
  *scrambled = !plain_head;
  return plain_head || (bytes.size() >= 4 && StartsWith(Prefix(bytes, 4, true), kNewIdbMagic));
}

// REQUIRES: LooksLikeNewIdb(bytes, &scrambled).
void ExamineNewIdb(std::vector<uint8_t>& bytes, bool scrambled, Examination& out) {
  out.kind = ExaminedKind::kIdBlock;
  IdbExamination idb;
  idb.scrambled = scrambled;
  std::vector<std::string>& problems = out.problems;
  // The table lies in the first page whether or not blank pages follow; a
  // keep-key head without images is told by its second page, which in an
  // interleaved file is the third.
  const size_t head_view =
      std::max<size_t>(kNewIdbHeadSize, std::min<size_t>(bytes.size(), 2 * kInterleavePage));
  NewIdbHead head;
  bool interleaved = false;
  if (CanBeInterleaved(bytes)) {
    std::vector<uint8_t> first = DeinterleavedPrefix(
        bytes,
        std::max<size_t>(kNewIdbHeadSize, std::min<size_t>(bytes.size() / 2, 2 * kInterleavePage)),
        scrambled);
    interleaved = DecodeNewIdbHead(first, head) && bytes.size() == 2 * NewBlockEnd(head);
  }
  if (!interleaved) {
    std::vector<uint8_t> first = Prefix(bytes, head_view, scrambled);
    if (!DecodeNewIdbHead(first, head)) {
      problems.push_back(HeadFault(std::span<const uint8_t>(first).first(
          std::max<size_t>(std::min<size_t>(bytes.size(), first.size()), 4))));
      idb.block_size = bytes.size();
      out.idb = idb;
      return;
    }
  }
  const uint64_t end = NewBlockEnd(head);
  if (interleaved) {
    out.interleaved = true;
    ReportFilledBlankPages(FilledBlankPages(bytes), problems);
    RemoveBlankPages(bytes);
  }
  idb.block_size = bytes.size();
  if (bytes.size() < kNewIdbHeadSize) {
    problems.push_back(HeadFault(bytes));
    out.idb = idb;
    return;
  }
  // Judged as stored: blank pages and padding are blank before descrambling.
  const size_t problems_before_end = problems.size();
  JudgeBlockEnd(bytes, end, out);
  std::vector<std::string> end_problems(problems.begin() + static_cast<long>(problems_before_end),
                                        problems.end());
  problems.resize(problems_before_end);
  if (scrambled) IdbPerSectorRc4(bytes.data(), bytes.size());

  NewIdbHeadCheck check;
  check.head = head;
  check.header_digest_ok = HeaderDigestOk(bytes, head, "", problems);
  if (end > uint64_t{kIdbMaxSectors} * kIdbSectorSize) {
    problems.push_back(StringPrintf("the images end at sector %llu, beyond %u",
                                    static_cast<unsigned long long>(end / kIdbSectorSize),
                                    kIdbMaxSectors));
  }
  HeadImages images;
  images.count = head.image_count;
  const std::array<uint32_t, 8> loader_param = LoaderParamOf(head);
  images.loader_param = loader_param.data();
  for (uint32_t i = 0; i < head.image_count; ++i) {
    const NewIdbHeadImage& image = head.images[i];
    images.sectors[i] = image.sectors;
    const uint64_t at = uint64_t{image.offset_sectors} * kIdbSectorSize;
    const uint64_t length = uint64_t{image.sectors} * kIdbSectorSize;
    if (!RangeInside(at, length, bytes.size())) {
      problems.push_back(StringPrintf("image %u (sectors %u+%u) outside the file", i + 1,
                                      image.offset_sectors, image.sectors));
      images.digests[i] = image.digest;  // not judged twice
      continue;
    }
    check.computed[i] = NewIdbDigest(std::span<const uint8_t>(bytes).subspan(at, length), head.sm3);
    images.digests[i] = check.computed[i];
    check.digest_ok[i] = check.computed[i] == image.digest;
    if (!check.digest_ok[i])
      problems.push_back(StringPrintf("image %u digest does not match", i + 1));
  }
  const std::span<const uint8_t> actual =
      std::span<const uint8_t>(bytes).first(std::min<size_t>(bytes.size(), head.head_size));
  if (std::string diff =
          HeadDifference(actual, actual.size(), RebuiltHead(head, images), head.image_count);
      !diff.empty()) {
    problems.push_back(diff);
  }
  for (uint32_t i = 0; i < head.image_count; ++i) {
    if (head.images[i].sectors % kIdbSectorsPerBlock != 0) {
      problems.push_back(StringPrintf("image %u sector count %u is not whole blocks of %u sectors",
                                      i + 1, head.images[i].sectors, kIdbSectorsPerBlock));
    }
  }
  problems.insert(problems.end(), end_problems.begin(), end_problems.end());
  idb.head = check;
  out.idb = idb;
}

// False, `out` untouched, when `bytes` do not begin with the tag of a legacy
// block, which stands in its scrambled first sector.
bool ExamineLegacyIdb(std::vector<uint8_t>& bytes, Examination& out) {
  std::vector<uint8_t> sector0 = Prefix(bytes, kIdbSectorSize, false);
  P_RC4(sector0.data(), kIdbSectorSize);
  if (bytes.size() < 4 || GetLe32(sector0.data()) != kLegacyIdbTag) return false;
  out.kind = ExaminedKind::kIdBlock;
  IdbExamination idb;
  idb.legacy = true;
  std::vector<std::string>& problems = out.problems;
  idb.data_sectors = GetLe16(&sector0[kLegacyIdbDataSectorsOffset]);
  idb.total_sectors = GetLe16(&sector0[kLegacyIdbTotalSectorsOffset]);
  idb.rc4_mark = GetLe32(&sector0[kLegacyIdbMarkOffset]);
  const uint64_t end = (uint64_t{kLegacyIdbHeadSectors} + idb.total_sectors) * kIdbSectorSize;
  if (bytes.size() == 2 * end && CanBeInterleaved(bytes)) {
    out.interleaved = true;
    ReportFilledBlankPages(FilledBlankPages(bytes), problems);
    RemoveBlankPages(bytes);
  }
  idb.block_size = bytes.size();
  const auto boot_sectors = static_cast<uint16_t>(idb.total_sectors - idb.data_sectors);
  if (idb.total_sectors < idb.data_sectors) {
    problems.push_back(StringPrintf("FlashData sectors %u above the total %u", idb.data_sectors,
                                    idb.total_sectors));
  } else {
    const std::pair<const char*, uint16_t> areas[] = {{"FlashData", idb.data_sectors},
                                                      {"FlashBoot", boot_sectors}};
    for (const auto& [name, sectors] : areas) {
      if (sectors % kIdbSectorsPerBlock != 0) {
        problems.push_back(StringPrintf("%s sector count %u is not whole blocks of %u sectors",
                                        name, sectors, kIdbSectorsPerBlock));
      }
    }
  }
  // The four header sectors as the builders write them for these counts
  // and this mark, compared sector by sector in their plain form.
  std::array<uint8_t, size_t{kLegacyIdbHeadSectors} * kIdbSectorSize> rebuilt{};
  MakeLegacyIdbHead(false, rebuilt.data(), idb.data_sectors, boot_sectors);
  if (idb.rc4_mark == 1) {
    P_RC4(rebuilt.data(), kIdbSectorSize);
    PutLe32(rebuilt.data() + kLegacyIdbMarkOffset, 1);
    P_RC4(rebuilt.data(), kIdbSectorSize);
  }
  for (uint32_t k = 0; k < kLegacyIdbHeadSectors; ++k) {
    const size_t at = size_t{k} * kIdbSectorSize;
    if (at >= bytes.size()) {
      if (k == 1) problems.push_back("sector 1 is not the plain header sector: the file ends");
      break;
    }
    const size_t length = std::min<size_t>(kIdbSectorSize, bytes.size() - at);
    std::array<uint8_t, kIdbSectorSize> a{};
    std::array<uint8_t, kIdbSectorSize> e{};
    std::copy_n(bytes.begin() + static_cast<long>(at), length, a.begin());
    std::copy_n(rebuilt.begin() + static_cast<long>(at), kIdbSectorSize, e.begin());
    if (k != 1) {
      P_RC4(a.data(), kIdbSectorSize);
      P_RC4(e.data(), kIdbSectorSize);
    }
    if (std::string diff = LegacySectorDifference(k, a.data(), e.data(), length); !diff.empty()) {
      problems.push_back(diff);
    }
  }
  JudgeBlockEnd(bytes, end, out);
  out.notes.push_back("code areas: not covered by any checksum");
  out.idb = idb;
  return true;
}

}  // namespace

bool ExamineIdBlock(std::vector<uint8_t>& bytes, Examination& out) {
  if (bool scrambled = false; LooksLikeNewIdb(bytes, &scrambled)) {
    ExamineNewIdb(bytes, scrambled, out);
    return true;
  }
  return ExamineLegacyIdb(bytes, out);
}
