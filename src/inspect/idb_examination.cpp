/*
 * Examines a file's bytes and reports what they hold: a loader image, a new-format ID block (plain
 * or RC4-scrambled per sector), a legacy ID block, or nothing it recognises. ExamineBytes tests
 * for these kinds in that order and passes the bytes to one examiner. That examiner may strip
 * interleaved blank pages, descramble, decode the head and compare stored digests with recomputed
 * ones, adding a readable string to the Examination for each problem. The caller's vector is
 * changed in place: blank pages are removed, and a scrambled new block is descrambled.
 */
#include "inspect/idb_examination.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "checksum/rc4.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"
#include "idb/new_idb.h"
#include "loader/crc32_stream.h"

namespace {

// An interleaved file alternates a data page with a blank page of this size; kShownBytes limits
// the hex dump for unrecognised input.
constexpr uint64_t kPage = kIdbBlockSize;
constexpr size_t kShownBytes = 16;

using Digest = std::array<uint8_t, 32>;

// Page pairs: a file of whole 4096-byte pairs, or nothing to remove.
bool CanBeInterleaved(const std::vector<uint8_t>& bytes) {
  // Empty input is excluded, so zero bytes never count as interleaved.
  return !bytes.empty() && bytes.size() % (2 * kPage) == 0;
}

// Index (in the interleaved file) of every second page that is not blank.
std::vector<uint64_t> FilledBlankPages(const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> filled;
  // Starts at the second page and steps one pair at a time, so only odd page indexes are checked;
  // a partial page at the end is skipped. With four pages, indexes 1 and 3 are checked.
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
  // Output page k comes from input page 2k, and page 0 is already in place. Going from front to
  // back, each destination lies before its source, so no page is overwritten before it moves. With
  // three pairs, input pages 0, 2 and 4 become pages 0, 1 and 2.
  for (uint64_t k = 1; k < pairs; ++k) {
    std::memmove(bytes.data() + k * kPage, bytes.data() + 2 * k * kPage, kPage);
  }
  bytes.resize(pairs * kPage);
}

void ReportFilledBlankPages(const std::vector<uint64_t>& filled,
                            std::vector<std::string>& problems) {
  if (filled.empty()) return;
  // One problem, however many pages are filled: it gives the first filled index and the count.
  problems.push_back(StringPrintf("blank page %llu is not blank (%zu such pages)",
                                  static_cast<unsigned long long>(filled.front()), filled.size()));
}

void ReportBlockEnd(uint64_t block_end, uint64_t size, std::vector<std::string>& problems) {
  // Compares the end the head implies with the file size; an exact match adds no problem.
  if (block_end > size) {
    problems.push_back(StringPrintf("the block ends at byte %llu, past the end of the file (%llu)",
                                    static_cast<unsigned long long>(block_end),
                                    static_cast<unsigned long long>(size)));
  } else if (block_end < size) {
    problems.push_back(StringPrintf("%llu bytes after the end of the block",
                                    static_cast<unsigned long long>(size - block_end)));
  }
}

// A copy of the first `n` bytes (zeros past the end), descrambled per sector
// when `scrambled`.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n, bool scrambled) {
  // Zero padding lets the decoders read a fixed size even from a short file. Descrambling works on
  // the copy and leaves `bytes` untouched.
  std::vector<uint8_t> copy(n, 0);
  std::copy_n(bytes.begin(), std::min(n, bytes.size()), copy.begin());
  if (scrambled) IdbPerSectorRc4(copy.data(), copy.size());
  return copy;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const char* magic) {
  // Input shorter than four bytes never matches.
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += StringPrintf("%s%02x", out.empty() ? "" : " ", b);
  return out;
}

// Why DecodeNewIdbHead refuses `bytes`.
std::string HeadFault(std::span<const uint8_t> bytes) {
  // Decodes again only to obtain the reason string; the decoded head is thrown away.
  NewIdbHead unused;
  std::string why;
  DecodeNewIdbHead(bytes, unused, &why);
  return why;
}

// Bytes covered by the head and its images, from the table alone.
uint64_t NewBlockEnd(const NewIdbHead& head) {
  // Starts from the head's own size, so a table with no images still covers the head. Each image
  // extends the end to its last sector, summed in 64 bits. An image at sector offset 4 with 2
  // sectors ends at 6 times kIdbSectorSize.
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
  // `what` names the head in loader reports and is empty for a standalone block.
  if (NewIdbHeaderDigest(head_bytes, head.sm3) == head.header_digest) return true;
  problems.push_back(what + "header digest does not match");
  return false;
}

void ExamineNewIdb(std::vector<uint8_t>& bytes, bool scrambled, Examination& out) {
  IdbExamination idb;
  idb.scrambled = scrambled;
  std::vector<std::string>& problems = out.problems;
  // The table lies in the first page whether or not blank pages follow.
  std::vector<uint8_t> first =
      Prefix(bytes, std::max<size_t>(kNewIdbHeadSize, std::min<size_t>(bytes.size(), 2 * kPage)),
             scrambled);
  NewIdbHead head;
  // If the head cannot be decoded here, the examination ends. The reason comes from no more than
  // the file's real length but no fewer than four bytes, and block_size is the raw file size.
  if (!DecodeNewIdbHead(first, head)) {
    problems.push_back(HeadFault(std::span<const uint8_t>(first).first(
        std::max<size_t>(std::min<size_t>(bytes.size(), first.size()), 4))));
    idb.block_size = bytes.size();
    out.idb = idb;
    return;
  }
  const uint64_t end = NewBlockEnd(head);
  // Blank pages are assumed only when the file is exactly twice the block described by the table
  // from the first decode and consists of whole page pairs.
  if (bytes.size() == 2 * end && CanBeInterleaved(bytes)) {
    out.interleaved = true;
    ReportFilledBlankPages(FilledBlankPages(bytes), problems);
    RemoveBlankPages(bytes);
  }
  // The whole block is descrambled in place only after the blank pages are gone, so sectors are
  // counted over the compacted bytes.
  if (scrambled) IdbPerSectorRc4(bytes.data(), bytes.size());
  idb.block_size = bytes.size();
  // Decodes again over the full compacted block; from here on, block_size is the compacted size.
  if (bytes.size() < kNewIdbHeadSize || !DecodeNewIdbHead(bytes, head)) {
    problems.push_back(HeadFault(bytes));
    out.idb = idb;
    return;
  }
  NewIdbHeadCheck check;
  check.head = head;
  check.header_digest_ok = HeaderDigestOk(bytes, head, "", problems);
  // Only reported: an end past the sector limit does not stop the image checks.
  if (end > uint64_t{kIdbMaxSectors} * kIdbSectorSize) {
    problems.push_back(StringPrintf("the images end at sector %llu, beyond %u",
                                    static_cast<unsigned long long>(end / kIdbSectorSize),
                                    kIdbMaxSectors));
  }
  for (uint32_t i = 0; i < head.image_count; ++i) {
    const NewIdbHeadImage& image = head.images[i];
    const uint64_t at = uint64_t{image.offset_sectors} * kIdbSectorSize;
    const uint64_t length = uint64_t{image.sectors} * kIdbSectorSize;
    // An image outside the file is reported and skipped, so its slots in `check` keep their
    // initial values.
    if (!RangeInside(at, length, bytes.size())) {
      problems.push_back(StringPrintf("image %u (sectors %u+%u) outside the file", i + 1,
                                      image.offset_sectors, image.sectors));
      continue;
    }
    check.computed[i] = NewIdbDigest(std::span<const uint8_t>(bytes).subspan(at, length), head.sm3);
    check.digest_ok[i] = check.computed[i] == image.digest;
    if (!check.digest_ok[i])
      problems.push_back(StringPrintf("image %u digest does not match", i + 1));
  }
  // Bytes past the end given by the table, or a table reaching past the file, add one more
  // problem.
  ReportBlockEnd(end, bytes.size(), problems);
  idb.head = check;
  out.idb = idb;
}

void ExamineLegacyIdb(std::vector<uint8_t>& bytes, Examination& out) {
  IdbExamination idb;
  idb.legacy = true;
  std::vector<std::string>& problems = out.problems;
  // The padded copy of sector 0 is descrambled with P_RC4, and the counts and mark are read from
  // it little-endian.
  std::vector<uint8_t> sector0 = Prefix(bytes, kIdbSectorSize, false);
  P_RC4(sector0.data(), kIdbSectorSize);
  idb.data_sectors = GetLe16(&sector0[kLegacyIdbDataSectorsOffset]);
  idb.total_sectors = GetLe16(&sector0[kLegacyIdbTotalSectorsOffset]);
  idb.rc4_mark = GetLe32(&sector0[kLegacyIdbMarkOffset]);
  // The block is the fixed head sectors plus total_sectors; data_sectors does not enter into it.
  const uint64_t end = (uint64_t{kLegacyIdbHeadSectors} + idb.total_sectors) * kIdbSectorSize;
  if (bytes.size() == 2 * end && CanBeInterleaved(bytes)) {
    out.interleaved = true;
    ReportFilledBlankPages(FilledBlankPages(bytes), problems);
    RemoveBlankPages(bytes);
  }
  idb.block_size = bytes.size();
  if (idb.total_sectors < idb.data_sectors) {
    problems.push_back(StringPrintf("FlashData sectors %u above the total %u", idb.data_sectors,
                                    idb.total_sectors));
  }
  ReportBlockEnd(end, bytes.size(), problems);
  std::array<uint8_t, kIdbSectorSize> sector1{};
  make_idb_sector1(sector1.data());
  // Sector 1 must equal the sector make_idb_sector1 builds; a file too short to hold it gets the
  // same problem.
  if (!RangeInside(kIdbSectorSize, kIdbSectorSize, bytes.size()) ||
      !std::equal(sector1.begin(), sector1.end(), bytes.begin() + kIdbSectorSize)) {
    problems.push_back("sector 1 is not the plain header sector");
  }
  out.idb = idb;
}

// True, with the blank pages removed, when `bytes` hold whole page pairs
// whose first pages carry a loader image with a good CRC.
bool RemoveLoaderBlankPages(std::vector<uint8_t>& bytes) {
  // A filled blank page means the file is treated as an ordinary loader, not an interleaved one.
  if (!CanBeInterleaved(bytes) || !FilledBlankPages(bytes).empty()) return false;
  const size_t body = bytes.size() - kLoaderCrcSize;
  // If the CRC over the whole file, minus its trailing CRC field, already matches that field, the
  // file is an ordinary loader and is left as it is.
  if (CRC_32(bytes.data(), static_cast<uint32_t>(body)) == GetLe32(bytes.data() + body)) {
    return false;
  }
  Crc32Stream crc;
  const uint64_t pairs = bytes.size() / (2 * kPage);
  for (uint64_t k = 0; k < pairs; ++k) {
    // The CRC covers only the first page of each pair. The last first page leaves out its final
    // kLoaderCrcSize bytes, which hold the trailer read below.
    const uint32_t n = static_cast<uint32_t>(k + 1 < pairs ? kPage : kPage - kLoaderCrcSize);
    crc.Update(bytes.data() + 2 * k * kPage, n);
  }
  const uint8_t* trailer = bytes.data() + 2 * (pairs - 1) * kPage + kPage - kLoaderCrcSize;
  if (crc.value() != GetLe32(trailer)) return false;
  RemoveBlankPages(bytes);
  return true;
}

// The head entry `name` of `kind` and the digests of the entries it covers.
std::optional<NewIdbHeadCheck> CheckLoaderHead(std::span<const uint8_t> bytes,
                                               const LoaderExamination& loader, const char* name,
                                               ENUM_ZQBOOTENTRY kind,
                                               std::vector<std::string>& problems) {
  const bool boot_rc4_off = loader.header.boot_rc4_off != 0;
  const LoaderEntryInfo* head_entry = nullptr;
  std::vector<const LoaderEntryInfo*> covered;
  // The first entry matching both kind and name is the head. For BOOTENTRY_471, every other entry
  // not of the loader kind is covered; otherwise, every other entry of the loader kind is. Covered
  // entries keep file order, which is matched to image order.
  for (const LoaderEntryInfo& e : loader.entries) {
    if (head_entry == nullptr && e.kind == kind && e.name == name) {
      head_entry = &e;
    } else if (kind == BOOTENTRY_471 ? e.kind != BOOTENTRY_LOADER : e.kind == BOOTENTRY_LOADER) {
      covered.push_back(&e);
    }
  }
  const std::string what = std::string(name) + " ";
  if (head_entry == nullptr) {
    problems.push_back(StringPrintf("no %s entry", name));
    return std::nullopt;
  }
  if (!head_entry->inside) return std::nullopt;  // already a problem of the image
  // The head entry is descrambled unless the loader header turns boot RC4 off.
  std::vector<uint8_t> plain = DescrambledEntry(bytes, *head_entry, boot_rc4_off);
  NewIdbHeadCheck check;
  if (!DecodeNewIdbHead(plain, check.head)) {
    problems.push_back(what + HeadFault(plain));
    return std::nullopt;
  }
  const NewIdbHead& head = check.head;
  check.header_digest_ok = HeaderDigestOk(plain, head, what, problems);
  // A count mismatch is reported, but the loop still checks the pairs that exist on both sides.
  if (head.image_count != covered.size()) {
    problems.push_back(StringPrintf("%s lists %u image%s, the image holds %zu entr%s for it", name,
                                    head.image_count, head.image_count == 1 ? "" : "s",
                                    covered.size(), covered.size() == 1 ? "y" : "ies"));
  }
  for (uint32_t i = 0; i < head.image_count && i < covered.size(); ++i) {
    const LoaderEntryInfo& e = *covered[i];
    if (!e.inside) continue;
    // Sizes compare in bytes, so an entry that is not a whole number of sectors always mismatches.
    if (uint64_t{head.images[i].sectors} * kIdbSectorSize != e.size) {
      problems.push_back(StringPrintf("%s image %u: %u sectors, its entry holds %u bytes", name,
                                      i + 1, head.images[i].sectors, e.size));
    }
    Digest digest{};  // an empty image's digest field stays zero
    if (e.size > 0) {
      // The head's sm3 flag picks the digest: SM3 computed over the descrambled entry, or else the
      // SHA-256 held in the entry info.
      digest = head.sm3 ? DescrambledEntryDigest(bytes, e, boot_rc4_off, true) : e.sha256;
    }
    check.computed[i] = digest;
    check.digest_ok[i] = digest == head.images[i].digest;
    if (!check.digest_ok[i]) {
      problems.push_back(StringPrintf("%s image %u digest does not match", name, i + 1));
    }
  }
  return check;
}

void ExamineLoader(std::vector<uint8_t>& bytes, Examination& out) {
  out.kind = ExaminedKind::kLoader;
  // Blank pages are removed before parsing, so entry offsets refer to the compacted bytes.
  out.interleaved = RemoveLoaderBlankPages(bytes);
  LoaderExamination loader = ExamineLoaderImage(bytes);
  out.problems = loader.problems;
  // The head checks run only when the loader header carries kLoaderMagicLdr.
  if (loader.header.magic == kLoaderMagicLdr) {
    out.usb_head = CheckLoaderHead(bytes, loader, "UsbHead", BOOTENTRY_471, out.problems);
    out.flash_head = CheckLoaderHead(bytes, loader, "FlashHead", BOOTENTRY_LOADER, out.problems);
  }
  out.loader = std::move(loader);
}

}  // namespace

Examination ExamineBytes(std::vector<uint8_t>& bytes) {
  Examination out;
  // The order of the tests: loader image, then the new block magic in plain bytes or after
  // descrambling the first four, then the legacy tag after P_RC4.
  if (LooksLikeLoaderImage(bytes)) {
    ExamineLoader(bytes, out);
    return out;
  }
  const bool plain_head = StartsWith(bytes, kNewIdbMagic);
  // When the magic appears only after descrambling, the whole block is examined as scrambled.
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
  // Unrecognised input gets one problem showing up to kShownBytes leading bytes in hex; kind is
  // not set on this path.
  if (bytes.empty()) {
    out.problems.push_back("not recognised: the file is empty");
  } else {
    out.problems.push_back(
        "not recognised: first bytes " +
        Hex(std::span<const uint8_t>(bytes).first(std::min(bytes.size(), kShownBytes))));
  }
  return out;
}
