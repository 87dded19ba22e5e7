#include "examine/idb_examination.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "checksum/rc4.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"
#include "loader/crc32_stream.h"
#include "packer/pack_layout.h"

namespace {

constexpr uint64_t kPage = kIdbBlockSize;
constexpr size_t kShownBytes = 16;

using Digest = std::array<uint8_t, 32>;

// Page pairs: a file of whole 4096-byte pairs, or nothing to remove.
bool CanBeInterleaved(const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && bytes.size() % (2 * kPage) == 0;
}

// Index (in the interleaved file) of every second page that is not blank.
std::vector<uint64_t> FilledBlankPages(const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> filled;
  for (uint64_t at = kPage; at + kPage <= bytes.size(); at += 2 * kPage) {
    const uint8_t* page = bytes.data() + at;
    if (std::any_of(page, page + kPage, [](uint8_t b) { return b != 0; })) {
      filled.push_back(at / kPage);
    }
  }
  return filled;
}

// Keeps every first page of a pair, in place.
void RemoveBlankPages(std::vector<uint8_t>& bytes) {
  const uint64_t pairs = bytes.size() / (2 * kPage);
  for (uint64_t k = 1; k < pairs; ++k) {
    std::memmove(bytes.data() + k * kPage, bytes.data() + 2 * k * kPage, kPage);
  }
  bytes.resize(pairs * kPage);
}

void ReportFilledBlankPages(const std::vector<uint64_t>& filled,
                            std::vector<std::string>& problems) {
  if (filled.empty()) return;
  problems.push_back(StringPrintf("blank page %llu is not blank (%zu such pages)",
                                  static_cast<unsigned long long>(filled.front()), filled.size()));
}

// True when the first `end` bytes have a blank page after every page, as the
// start of a 2K-interleaved file has: padding after them may be its cut tail.
bool LooksCutFromInterleave(const std::vector<uint8_t>& bytes, uint64_t end) {
  if (end < 2 * kPage) return false;
  for (uint64_t at = kPage; at + kPage <= end; at += 2 * kPage) {
    const uint8_t* page = bytes.data() + at;
    if (std::any_of(page, page + kPage, [](uint8_t b) { return b != 0; })) return false;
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
  for (uint64_t page = 0; page * kPage < n && 2 * page * kPage < bytes.size(); ++page) {
    const size_t from = 2 * page * kPage;
    const size_t len = std::min<size_t>({kPage, n - page * kPage, bytes.size() - from});
    std::copy_n(bytes.begin() + static_cast<long>(from), len,
                copy.begin() + static_cast<long>(page * kPage));
  }
  if (scrambled) IdbPerSectorRc4(copy.data(), copy.size());
  return copy;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const char* magic) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += StringPrintf("%s%02x", out.empty() ? "" : " ", b);
  return out;
}

// Why DecodeNewIdbHead refuses `bytes`.
std::string HeadFault(std::span<const uint8_t> bytes) {
  NewIdbHead unused;
  std::string why;
  DecodeNewIdbHead(bytes, unused, &why);
  return why;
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

bool HeaderDigestOk(std::span<const uint8_t> head_bytes, const NewIdbHead& head,
                    const std::string& what, std::vector<std::string>& problems) {
  if (NewIdbHeaderDigest(head_bytes, head.sm3) == head.header_digest) return true;
  problems.push_back(what + "header digest does not match");
  return false;
}

// What a head is rebuilt from besides its own hash, head size and parameter
// words: each image's sector count and digest, and the load address and
// flag pairs (null: the builders' defaults).
struct HeadImages {
  size_t count = 0;
  std::array<uint32_t, 4> sectors{};
  std::array<Digest, 4> digests{};
  const uint32_t* loader_param = nullptr;
};

// The head the builders write for `head`'s settings and `images`, each
// image placed where the layout puts it.
std::vector<uint8_t> RebuiltHead(const NewIdbHead& head, const HeadImages& images) {
  NewIdbHeadBuilder builder(images.count, head.sm3, head.head_size == kNewIdbKeepKeyHeadSize,
                            head.boot0.data(), head.boot1.data());
  for (uint32_t i = 0; i < images.count; ++i) {
    builder.AddImageDigest(i, images.sectors[i], images.loader_param, images.digests[i]);
  }
  std::vector<uint8_t> rebuilt;
  // A digest that cannot be had leaves it unlike any head: reported as a
  // difference.
  std::string why;
  builder.Head(rebuilt, &why);
  return rebuilt;
}

// The load address and flag pairs of a decoded table.
std::array<uint32_t, 8> LoaderParamOf(const NewIdbHead& head) {
  std::array<uint32_t, 8> words{};
  for (size_t i = 0; i < 4; ++i) {
    words[2 * i] = head.images[i].load_address;
    words[2 * i + 1] = head.images[i].flag;
  }
  return words;
}

// Names the byte at `off`, where the plain head `a` differs from the
// rebuilt `e`; empty for a digest field, which the digest checks name.
std::string HeadFieldDifference(const uint8_t* a, const uint8_t* e, size_t off, uint32_t count) {
  constexpr size_t kTableEnd = kNewIdbTableOffset + size_t{4} * kNewIdbEntrySize;
  if (off >= kNewIdbTableOffset && off < kTableEnd) {
    const size_t row = (off - kNewIdbTableOffset) / kNewIdbEntrySize;
    const size_t field = (off - kNewIdbTableOffset) % kNewIdbEntrySize;
    const uint8_t* ar = a + kNewIdbTableOffset + row * kNewIdbEntrySize;
    const uint8_t* er = e + kNewIdbTableOffset + row * kNewIdbEntrySize;
    const unsigned n = static_cast<unsigned>(row + 1);
    if (row >= count) {
      return StringPrintf("table row %u, after the last image, is not zero (byte 0x%03zX)", n, off);
    }
    if (field < kNewIdbEntrySectorsField) {
      return StringPrintf("image %u offset is sector %u, the layout gives %u", n,
                          GetLe16(ar + kNewIdbEntryOffsetField),
                          GetLe16(er + kNewIdbEntryOffsetField));
    }
    if (field < kNewIdbEntryLoadField) {
      return StringPrintf("image %u sector count is %u, the layout gives %u", n,
                          GetLe16(ar + kNewIdbEntrySectorsField),
                          GetLe16(er + kNewIdbEntrySectorsField));
    }
    if (field < kNewIdbEntryFlagField) {
      return StringPrintf("image %u load address is 0x%08X, the builders write 0x%08X", n,
                          GetLe32(ar + kNewIdbEntryLoadField), GetLe32(er + kNewIdbEntryLoadField));
    }
    if (field < kNewIdbEntryNumberField) {
      return StringPrintf("image %u flag is 0x%08X, the builders write 0x%08X", n,
                          GetLe32(ar + kNewIdbEntryFlagField), GetLe32(er + kNewIdbEntryFlagField));
    }
    if (field < kNewIdbEntryNumberField + 4) {
      return StringPrintf("image %u number is %u, the builders write %u", n,
                          GetLe32(ar + kNewIdbEntryNumberField),
                          GetLe32(er + kNewIdbEntryNumberField));
    }
    if (field < kNewIdbEntryDigestOffset) {
      return StringPrintf("image %u reserved byte 0x%03zX is not zero", n, off);
    }
    if (field < kNewIdbEntryDigestOffset + kNewIdbDigestSize) return "";
    return StringPrintf("image %u digest field byte 0x%03zX, past the digest, is not zero", n, off);
  }
  if (off >= kNewIdbHeadDigestOffset && off < kNewIdbHeadDigestOffset + kNewIdbDigestSize) {
    return "";
  }
  if (off == kNewIdbMagicOffset + 4) {
    return StringPrintf("reserved word at 0x004 is 0x%08X, the builders write 0", GetLe32(a + 4));
  }
  const char* area = "header";
  if (off >= kNewIdbKeepKeyHeadSize / 2) {
    area = "keep-key half 0x800-0xFFF";
  } else if (off >= kNewIdbHeadDigestOffset) {
    area = "zero area 0x620-0x7FF";
  } else if (off >= kNewIdbHeaderSize) {
    area = "zero area 0x200-0x5FF";
  }
  return StringPrintf("byte 0x%03zX of the %s is 0x%02X, the builders write 0x%02X", off, area,
                      a[off], e[off]);
}

// The first difference between the plain head `actual` and `rebuilt`,
// digest fields left out; empty when there is none.
// `actual` may be the first bytes of a longer head, of `actual_size` bytes.
std::string HeadDifference(std::span<const uint8_t> actual, size_t actual_size,
                           std::span<const uint8_t> rebuilt, uint32_t count) {
  const size_t n = std::min(actual.size(), rebuilt.size());
  for (size_t off = 0; off < n; ++off) {
    if (actual[off] == rebuilt[off]) continue;
    std::string field = HeadFieldDifference(actual.data(), rebuilt.data(), off, count);
    if (!field.empty()) return field;
  }
  if (actual_size != rebuilt.size()) {
    return StringPrintf("the head is %zu bytes, its table gives %zu", actual_size, rebuilt.size());
  }
  return "";
}

void ExamineNewIdb(std::vector<uint8_t>& bytes, bool scrambled, Examination& out) {
  IdbExamination idb;
  idb.scrambled = scrambled;
  std::vector<std::string>& problems = out.problems;
  // The table lies in the first page whether or not blank pages follow; a
  // keep-key head without images is told by its second page, which in an
  // interleaved file is the third.
  const size_t head_view =
      std::max<size_t>(kNewIdbHeadSize, std::min<size_t>(bytes.size(), 2 * kPage));
  NewIdbHead head;
  bool interleaved = false;
  if (CanBeInterleaved(bytes)) {
    std::vector<uint8_t> first = DeinterleavedPrefix(
        bytes, std::max<size_t>(kNewIdbHeadSize, std::min<size_t>(bytes.size() / 2, 2 * kPage)),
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

void ExamineLegacyIdb(std::vector<uint8_t>& bytes, Examination& out) {
  IdbExamination idb;
  idb.legacy = true;
  std::vector<std::string>& problems = out.problems;
  std::vector<uint8_t> sector0 = Prefix(bytes, kIdbSectorSize, false);
  P_RC4(sector0.data(), kIdbSectorSize);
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
}

// True, with the blank pages removed, when `bytes` hold whole page pairs
// whose first pages carry a loader image with a good CRC.
bool RemoveLoaderBlankPages(std::vector<uint8_t>& bytes) {
  if (!CanBeInterleaved(bytes) || !FilledBlankPages(bytes).empty()) return false;
  const size_t body = bytes.size() - kLoaderCrcSize;
  if (CRC_32(bytes.data(), static_cast<uint32_t>(body)) == GetLe32(bytes.data() + body)) {
    return false;
  }
  Crc32Stream crc;
  const uint64_t pairs = bytes.size() / (2 * kPage);
  for (uint64_t k = 0; k < pairs; ++k) {
    const uint32_t n = static_cast<uint32_t>(k + 1 < pairs ? kPage : kPage - kLoaderCrcSize);
    crc.Update(bytes.data() + 2 * k * kPage, n);
  }
  const uint8_t* trailer = bytes.data() + 2 * (pairs - 1) * kPage + kPage - kLoaderCrcSize;
  if (crc.value() != GetLe32(trailer)) return false;
  RemoveBlankPages(bytes);
  return true;
}

// The bytes of head entry `e` that decoding and rebuilding look at: its
// first kNewIdbKeepKeyHeadSize, the most any head holds, plain. Read with
// `scrambling`. A longer entry is judged by its size, so nothing past these is
// needed (an image read as it streams past keeps only these).
std::vector<uint8_t> HeadPrefix(std::span<const uint8_t> bytes, const LoaderEntryInfo& e,
                                EntryScrambling scrambling) {
  const size_t n = std::min<size_t>(e.size, kNewIdbKeepKeyHeadSize);
  const std::span<const uint8_t> head = bytes.subspan(e.offset, n);
  std::vector<uint8_t> plain(head.begin(), head.end());
  ScrambleEntry(scrambling, plain.data(), plain.size());
  return plain;
}

// What CheckLoaderHead saw of a head entry.
enum class HeadSeen { kChecked, kMissing, kOutside, kUndecodable };

// The head entry `name` of `kind` and the digests of the entries it covers,
// compared whole with the head the head-file step builds from those entries
// and the parameter words stored in the head.
std::optional<NewIdbHeadCheck> CheckLoaderHead(std::span<const uint8_t> bytes,
                                               const LoaderExamination& loader, const char* name,
                                               ENUM_ZQBOOTENTRY kind,
                                               std::vector<std::string>& problems, HeadSeen& seen) {
  const bool boot_rc4_off = loader.header.boot_rc4_off != 0;
  const LoaderEntryInfo* head_entry = nullptr;
  std::vector<const LoaderEntryInfo*> covered;
  for (const LoaderEntryInfo& e : loader.entries) {
    if (head_entry == nullptr && e.kind == kind && e.name == name) {
      head_entry = &e;
    } else if (kind == BOOTENTRY_471 ? e.kind != BOOTENTRY_LOADER : e.kind == BOOTENTRY_LOADER) {
      covered.push_back(&e);
    }
  }
  const std::string what = std::string(name) + " ";
  seen = HeadSeen::kMissing;
  if (head_entry == nullptr) {
    problems.push_back(StringPrintf("no %s entry", name));
    return std::nullopt;
  }
  seen = HeadSeen::kOutside;
  if (!head_entry->inside) return std::nullopt;  // already a problem of the image
  std::vector<uint8_t> plain = HeadPrefix(bytes, *head_entry, ScramblingOf(kind, boot_rc4_off));
  NewIdbHeadCheck check;
  seen = HeadSeen::kUndecodable;
  if (!DecodeNewIdbHead(plain, check.head)) {
    problems.push_back(what + HeadFault(plain));
    return std::nullopt;
  }
  seen = HeadSeen::kChecked;
  if (head_entry->index != 0) {
    problems.push_back(StringPrintf("%s is %s entry %u; the head-file step puts it first", name,
                                    EntryKindText(kind), head_entry->index));
  }
  const NewIdbHead& head = check.head;
  check.header_digest_ok = HeaderDigestOk(plain, head, what, problems);
  if (head.image_count != covered.size()) {
    problems.push_back(StringPrintf("%s lists %u image%s, the image holds %zu entr%s for it", name,
                                    head.image_count, head.image_count == 1 ? "" : "s",
                                    covered.size(), covered.size() == 1 ? "y" : "ies"));
  }
  HeadImages images;
  images.count = covered.size();
  for (uint32_t i = 0; i < head.image_count && i < covered.size(); ++i) {
    const LoaderEntryInfo& e = *covered[i];
    if (!e.inside) continue;
    images.sectors[i] = IdbSectorCount(e.size);
    if (uint64_t{head.images[i].sectors} * kIdbSectorSize != e.size) {
      problems.push_back(StringPrintf("%s image %u: %u sectors, its entry holds %u bytes", name,
                                      i + 1, head.images[i].sectors, e.size));
    }
    Digest digest{};  // an empty image's digest field stays zero
    if (e.size > 0) {
      if (!head.sm3) {
        digest = e.sha256;
      } else {
        digest = e.sm3 ? *e.sm3 : DescrambledEntryDigest(bytes, e, boot_rc4_off, true);
      }
    }
    check.computed[i] = digest;
    images.digests[i] = digest;
    check.digest_ok[i] = digest == head.images[i].digest;
    if (!check.digest_ok[i]) {
      problems.push_back(StringPrintf("%s image %u digest does not match", name, i + 1));
    }
  }
  // Rebuilt only when the head-file step could have built it from these
  // entries: the count problem above says why not otherwise.
  const std::array<uint32_t, 8> loader_param = LoaderParamOf(head);
  images.loader_param = kind == BOOTENTRY_LOADER ? loader_param.data() : nullptr;
  const bool all_inside = std::all_of(covered.begin(), covered.end(),
                                      [](const LoaderEntryInfo* e) { return e->inside; });
  if (head.image_count == covered.size() && all_inside) {
    if (std::string diff =
            HeadDifference(plain, head_entry->size, RebuiltHead(head, images), head.image_count);
        !diff.empty()) {
      problems.push_back(std::string(name) + ": " + diff);
    }
  }
  return check;
}

// True when the stored bytes of `e` decode as a head when read with
// `scrambling`.
bool DecodesAs(std::span<const uint8_t> bytes, const LoaderEntryInfo& e,
               EntryScrambling scrambling) {
  NewIdbHead head;
  return DecodeNewIdbHead(HeadPrefix(bytes, e, scrambling), head);
}

// Both heads were found but neither decodes: the image was likely
// scrambled otherwise than its header says, or with another key.
void HintAtScrambling(std::span<const uint8_t> bytes, const LoaderExamination& loader,
                      Examination& out) {
  const LoaderEntryInfo* heads[2] = {};
  for (const LoaderEntryInfo& e : loader.entries) {
    if (heads[0] == nullptr && e.kind == BOOTENTRY_471 && e.name == "UsbHead") heads[0] = &e;
    if (heads[1] == nullptr && e.kind == BOOTENTRY_LOADER && e.name == "FlashHead") heads[1] = &e;
  }
  if (heads[0] == nullptr || heads[1] == nullptr) return;
  const bool boot_rc4_off = loader.header.boot_rc4_off != 0;
  const EntryScrambling all[] = {EntryScrambling::kNone, EntryScrambling::kWhole,
                                 EntryScrambling::kPerBlock};
  bool other_state = true;
  for (const LoaderEntryInfo* e : heads) {
    const EntryScrambling expected = ScramblingOf(e->kind, boot_rc4_off);
    bool decodes = false;
    for (EntryScrambling s : all) {
      if (s != expected && DecodesAs(bytes, *e, s)) decodes = true;
    }
    other_state = other_state && decodes;
  }
  out.hints.push_back(other_state
                          ? "both heads decode when read with another scrambling state: the "
                            "image may have been packed with other rc4 flags than it records"
                          : "neither head decodes with any scrambling state: the image may have "
                            "been packed with another scrambling key");
}

// A plain loader image, with `streamed` as ExamineLoaderImage takes it.
void ExamineLoaderBytes(std::span<const uint8_t> bytes, const StreamedDigests* streamed,
                        Examination& out) {
  out.kind = ExaminedKind::kLoader;
  LoaderExamination loader = ExamineLoaderImage(bytes, streamed);
  out.problems = loader.problems;
  if (loader.header.magic == kLoaderMagicLdr) {
    HeadSeen usb = HeadSeen::kMissing;
    HeadSeen flash = HeadSeen::kMissing;
    out.usb_head = CheckLoaderHead(bytes, loader, "UsbHead", BOOTENTRY_471, out.problems, usb);
    out.flash_head =
        CheckLoaderHead(bytes, loader, "FlashHead", BOOTENTRY_LOADER, out.problems, flash);
    if (out.usb_head && out.flash_head) {
      const NewIdbHead& u = out.usb_head->head;
      const NewIdbHead& f = out.flash_head->head;
      if (!HeadsShareSettings(u, f)) {
        out.problems.push_back(
            "UsbHead and FlashHead differ in hash, head size or boot words; the head-file step "
            "makes both from one setting");
      }
    }
    if (usb == HeadSeen::kUndecodable && flash == HeadSeen::kUndecodable) {
      HintAtScrambling(bytes, loader, out);
    }
  }
  if (loader.layout_problems == 0) {
    if (std::string diff = PackLayoutDifference(bytes); !diff.empty()) {
      out.notes.push_back("layout differs from what pack writes (" + diff +
                          "); update and info --ini cannot re-create it");
    }
  }
  out.loader = std::move(loader);
}

void ExamineLoader(std::vector<uint8_t>& bytes, Examination& out) {
  out.interleaved = RemoveLoaderBlankPages(bytes);
  ExamineLoaderBytes(bytes, nullptr, out);
}

}  // namespace

Examination ExamineKeptLoader(std::span<const uint8_t> kept, const StreamedDigests& streamed) {
  Examination out;
  ExamineLoaderBytes(kept, &streamed, out);
  return out;
}

Examination ExamineBytes(std::vector<uint8_t>& bytes) {
  Examination out;
  if (LooksLikeLoaderImage(bytes)) {
    ExamineLoader(bytes, out);
    return out;
  }
  const bool plain_head = StartsWith(bytes, kNewIdbMagic);
  if (plain_head || (bytes.size() >= 4 && StartsWith(Prefix(bytes, 4, true), kNewIdbMagic))) {
    out.kind = ExaminedKind::kIdBlock;
    ExamineNewIdb(bytes, !plain_head, out);
    return out;
  }
  if (bytes.size() >= 4) {
    std::vector<uint8_t> tag = Prefix(bytes, 4, false);
    P_RC4(tag.data(), 4);
    if (GetLe32(tag.data()) == kLegacyIdbTag) {
      out.kind = ExaminedKind::kIdBlock;
      ExamineLegacyIdb(bytes, out);
      return out;
    }
  }
  if (bytes.empty()) {
    out.problems.push_back("not recognised: the file is empty");
  } else {
    out.problems.push_back(
        "not recognised: first bytes " +
        Hex(std::span<const uint8_t>(bytes).first(std::min(bytes.size(), kShownBytes))));
  }
  return out;
}
