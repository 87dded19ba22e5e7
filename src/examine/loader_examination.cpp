/*
 * Takes a loader image apart for checking and lists every fault instead of stopping at the first.
 * ExamineLoaderImage decodes the header and then the CRC trailer, the merge version and the
 * tables. It digests each entry whose data lies inside the image, unless digests streamed in
 * earlier are given. ExamineLoaderBytes adds, for an "LDR " image, a check of the UsbHead and
 * FlashHead against the entries each covers, and it compares the layout with what pack writes.
 * ExamineLoader first joins an image spread over 2048-byte pages, and ExamineKeptLoader runs the
 * same path on held bytes with CRC and digests taken from the stream.
 */
#include "examine/loader_examination.h"

#include <algorithm>
#include <cstring>

#include "checksum/crc32.h"
#include "checksum/digest.h"
#include "examine/blank_pages.h"
#include "examine/new_idb_head_check.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"
#include "loader/crc32_stream.h"
#include "packer/pack_layout.h"

namespace {

// Entries are descrambled and digested through one buffer of this size.
constexpr size_t kChunkSize = 256u << 10;

// Lists every fault of the tables the reader would stop at, and the names
// unpack refuses.
void ExamineTables(std::span<const uint8_t> body, LoaderExamination& out) {
  // A record-size or record-outside fault returns before an entry is built, so no entry is listed
  // for that step. A data-outside fault falls through and is listed with `inside` false, so later
  // steps skip its data.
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
    // A refused name is a problem but not a layout problem, so the comparison with pack's layout
    // still runs for it.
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
  // Fewer than 4 bytes cannot hold a magic; the 4 bytes are read little-endian.
  if (bytes.size() < 4) return false;
  uint32_t magic = GetLe32(bytes.data());
  return magic == kLoaderMagicBoot || magic == kLoaderMagicLdr;
}

std::optional<std::string> ChipNameOf(uint32_t code) {
  // The legacy table wins; only an unknown code is read as characters, highest byte first.
  if (const char* legacy = LegacyChipName(code)) return legacy;
  std::string chars;
  // Once a zero byte is seen, any later non-zero byte makes the code nameless. For example,
  // 0x41004200 gives none, while 0x41200000 gives "-ZQA ".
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
  // A zero code has no characters and so no name.
  if (chars.empty()) return std::nullopt;
  uint32_t other = 0;
  // When "-ZQ" with these characters is itself a legacy chip name, "-QY" is used so the two names
  // stay apart. For example, 0x42410000 gives "-QYBA". `other` only receives the legacy code and
  // is not used.
  return (LegacyChipCode("-ZQ" + chars, other) ? "-QY" : "-ZQ") + chars;
}

LoaderExamination ExamineLoaderImage(std::span<const uint8_t> bytes,
                                     const StreamedDigests* streamed) {
  LoaderExamination out;
  LoaderHeaderBytes header{};
  // A short input is zero-padded to a full header, so decoding never reads past `bytes`.
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kLoaderHeaderSize), header.begin());
  out.header = DecodeLoaderHeader(header);
  out.chip_name = ChipNameOf(out.header.support_device);

  // `body` is the part the CRC covers, everything before the trailer. It is 0 when the image
  // cannot hold a trailer.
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
  // Only an "LDR " image has its merge version checked.
  if (out.header.magic == kLoaderMagicLdr && out.header.merge_version > kLoaderMergeVersion) {
    out.layout_problems++;
    out.problems.push_back(StringPrintf("merge version 0x%08X above 0x%08X",
                                        out.header.merge_version, kLoaderMergeVersion));
  }
  // Without a whole header before the trailer, the tables are not walked and no entries are
  // listed.
  if (body < kLoaderHeaderSize) {
    out.layout_problems++;
    out.problems.push_back(StringPrintf("header cut short: %llu bytes before the CRC, %u needed",
                                        static_cast<unsigned long long>(body), kLoaderHeaderSize));
    return out;
  }
  // Tables are walked over `body` only, so entry data reaching into the trailer counts as outside.
  ExamineTables(bytes.first(body), out);
  const LoaderHeader& h = out.header;
  for (size_t i = 0; i < out.entries.size(); ++i) {
    LoaderEntryInfo& e = out.entries[i];
    if (streamed != nullptr) {
      // Streamed digests are matched to entries by position. SM3 comes only from the stream here;
      // without it, SM3 is computed later, only when a head asks for it.
      if (i < streamed->sha256.size()) {
        e.sha256 = streamed->sha256[i];
        e.sm3 = streamed->sm3[i];
      }
    } else if (e.inside) {
      // Only SHA-256 is computed up front; an entry outside the image keeps an empty digest.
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
  // A plain entry is digested straight from the image. A scrambled one is copied chunk by chunk,
  // because `image` is read-only and must stay as stored.
  if (scrambling == EntryScrambling::kNone) {
    ctx.Feed(stored, e.size);
  } else {
    // The buffer is never larger than the entry, and a zero-size entry runs no loop and gets the
    // digest of no bytes.
    std::vector<uint8_t> chunk(std::min<size_t>(kChunkSize, e.size));
    // One scrambler serves every chunk in order, so the chunks are descrambled as one run.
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

namespace {

// True, with the blank pages removed, when `bytes` hold whole page pairs
// whose first pages carry a loader image with a good CRC.
bool RemoveLoaderBlankPages(std::vector<uint8_t>& bytes) {
  // A file that cannot be page pairs, or whose second pages hold data, is not interleaved. `bytes`
  // is left as it is.
  if (!CanBeInterleaved(bytes) || !FilledBlankPages(bytes).empty()) return false;
  const size_t body = bytes.size() - kLoaderCrcSize;
  // When the whole file's own CRC holds, it is read as a plain image, not an interleaved one.
  if (CRC_32(bytes.data(), static_cast<uint32_t>(body)) == GetLe32(bytes.data() + body)) {
    return false;
  }
  Crc32Stream crc;
  // With 2048-byte pages, an 8192-byte file has 2 pairs. The CRC runs over bytes 0..2047, then
  // over 4096..6143 less the trailer that ends the last first page.
  const uint64_t pairs = bytes.size() / (2 * kInterleavePage);
  for (uint64_t k = 0; k < pairs; ++k) {
    const uint32_t n =
        static_cast<uint32_t>(k + 1 < pairs ? kInterleavePage : kInterleavePage - kLoaderCrcSize);
    crc.Update(bytes.data() + 2 * k * kInterleavePage, n);
  }
  const uint8_t* trailer =
      bytes.data() + 2 * (pairs - 1) * kInterleavePage + kInterleavePage - kLoaderCrcSize;
  if (crc.value() != GetLe32(trailer)) return false;
  // Pages are removed only after the CRC of the first pages matched, so on every false return
  // `bytes` is unchanged.
  RemoveBlankPages(bytes);
  return true;
}

// The bytes of head entry `e` that decoding and rebuilding look at: its
// first kNewIdbKeepKeyHeadSize, the most any head holds, plain. Read with
// `scrambling`. A longer entry is judged by its size, so nothing past these is
// needed (an image read as it streams past keeps only these).
std::vector<uint8_t> HeadPrefix(std::span<const uint8_t> bytes, const LoaderEntryInfo& e,
                                EntryScrambling scrambling) {
  // An entry shorter than the largest head yields only its own bytes. `e` must be inside, since
  // subspan needs the range within `bytes`.
  const size_t n = std::min<size_t>(e.size, kNewIdbKeepKeyHeadSize);
  const std::span<const uint8_t> head = bytes.subspan(e.offset, n);
  std::vector<uint8_t> plain(head.begin(), head.end());
  // ScrambleEntry with the entry's own scrambling turns the stored bytes into the plain head.
  ScrambleEntry(scrambling, plain.data(), plain.size());
  return plain;
}

// What CheckLoaderHead saw of a head entry.
enum class HeadSeen { kChecked, kMissing, kOutside, kUndecodable };

// The first entry `name` of `kind` (null: none), and in `covered` the
// entries a head of `kind` describes: the 471 and 472 entries for the
// UsbHead, the other loader entries for the FlashHead.
const LoaderEntryInfo* FindHead(const LoaderExamination& loader, const char* name,
                                ENUM_ZQBOOTENTRY kind,
                                std::vector<const LoaderEntryInfo*>& covered) {
  const LoaderEntryInfo* head_entry = nullptr;
  for (const LoaderEntryInfo& e : loader.entries) {
    // Only the first match is the head. A later entry of the same kind and name lands among the
    // covered entries, as does any entry met before the head.
    if (head_entry == nullptr && e.kind == kind && e.name == name) {
      head_entry = &e;
    } else if (kind == BOOTENTRY_471 ? e.kind != BOOTENTRY_LOADER : e.kind == BOOTENTRY_LOADER) {
      covered.push_back(&e);
    }
  }
  return head_entry;
}

// Each image the head `name` lists against the entry it covers: its sector
// count and digest, into `check` and `images`, with a problem for each
// that differs.
void CheckHeadImages(std::span<const uint8_t> bytes,
                     const std::vector<const LoaderEntryInfo*>& covered, bool boot_rc4_off,
                     const char* name, NewIdbHeadCheck& check, HeadImages& images,
                     std::vector<std::string>& problems) {
  const NewIdbHead& head = check.head;
  // Checks stop at the shorter of the head's list and the covered entries; the count mismatch
  // itself is reported by the caller.
  for (uint32_t i = 0; i < head.image_count && i < covered.size(); ++i) {
    const LoaderEntryInfo& e = *covered[i];
    // An entry outside the image leaves its slots in `check` and `images` as they were.
    if (!e.inside) continue;
    images.sectors[i] = IdbSectorCount(e.size);
    // The product is taken in 64 bits, so a large sector count cannot wrap and match by accident.
    if (uint64_t{head.images[i].sectors} * kIdbSectorSize != e.size) {
      problems.push_back(StringPrintf("%s image %u: %u sectors, its entry holds %u bytes", name,
                                      i + 1, head.images[i].sectors, e.size));
    }
    Sha256Digest digest{};  // an empty image's digest field stays zero
    if (e.size > 0) {
      if (!head.sm3) {
        digest = e.sha256;
      } else {
        // SM3 is taken from the stream when it was kept there, and is otherwise computed now from
        // the image.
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
}

// The head entry `name` of `kind` and the digests of the entries it covers,
// compared whole with the head the head-file step builds from those entries
// and the parameter words stored in the head.
std::optional<NewIdbHeadCheck> CheckLoaderHead(std::span<const uint8_t> bytes,
                                               const LoaderExamination& loader, const char* name,
                                               ENUM_ZQBOOTENTRY kind,
                                               std::vector<std::string>& problems, HeadSeen& seen) {
  const bool boot_rc4_off = loader.header.boot_rc4_off != 0;
  std::vector<const LoaderEntryInfo*> covered;
  const LoaderEntryInfo* head_entry = FindHead(loader, name, kind, covered);
  const std::string what = std::string(name) + " ";
  // `seen` moves forward before each step that can stop. The caller thus learns how far the check
  // got, and whether both heads failed to decode.
  seen = HeadSeen::kMissing;
  if (head_entry == nullptr) {
    problems.push_back(StringPrintf("no %s entry", name));
    return std::nullopt;
  }
  seen = HeadSeen::kOutside;
  // An entry outside the image was already reported by the table walk, so nothing more is added
  // here.
  if (!head_entry->inside) return std::nullopt;  // already a problem of the image
  std::vector<uint8_t> plain = HeadPrefix(bytes, *head_entry, ScramblingOf(kind, boot_rc4_off));
  NewIdbHeadCheck check;
  seen = HeadSeen::kUndecodable;
  if (std::string why; !DecodeNewIdbHead(plain, check.head, &why)) {
    problems.push_back(what + why);
    return std::nullopt;
  }
  seen = HeadSeen::kChecked;
  // The head-file step writes the head as entry 0 of its kind, so any other index is a problem,
  // though the check goes on.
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
  CheckHeadImages(bytes, covered, boot_rc4_off, name, check, images, problems);
  // Rebuilt only when the head-file step could have built it from these
  // entries: the count problem above says why not otherwise.
  const std::array<uint32_t, 8> loader_param = LoaderParamOf(head);
  // Only the FlashHead carries loader parameter words into the rebuild; the UsbHead gets none.
  images.loader_param = kind == BOOTENTRY_LOADER ? loader_param.data() : nullptr;
  const bool all_inside = std::all_of(covered.begin(), covered.end(),
                                      [](const LoaderEntryInfo* e) { return e->inside; });
  // A rebuild needs every listed image to map onto an entry whose data is present; otherwise the
  // compared bytes would differ for reasons already reported.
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
  // Heads are found as CheckLoaderHead finds them, the first entry of each kind and name. Without
  // both, no hint is given.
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
      // The scrambling the header implies is skipped, since that one already failed to decode.
      if (s != expected && DecodesAs(bytes, *e, s)) decodes = true;
    }
    // This is true only when each of the two heads decodes under some other scrambling.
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
  // Head problems are appended to `out.problems`, not to `loader.problems`, so the loader's own
  // list keeps only table and trailer faults.
  out.problems = loader.problems;
  // Only an "LDR " image carries the new-format heads.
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
    // The scrambling hint is given only when both heads exist and neither decodes as stored. A
    // head that is missing or outside gets no hint.
    if (usb == HeadSeen::kUndecodable && flash == HeadSeen::kUndecodable) {
      HintAtScrambling(bytes, loader, out);
    }
  }
  // Layout is compared with pack's only when tables, CRC and merge version hold. Refused names do
  // not count against this.
  if (loader.layout_problems == 0) {
    if (std::string diff = PackLayoutDifference(bytes); !diff.empty()) {
      out.notes.push_back("layout differs from what pack writes (" + diff +
                          "); update and info --ini cannot re-create it");
    }
  }
  // `loader` is moved last, because the head checks above still read it.
  out.loader = std::move(loader);
}

}  // namespace

bool ExamineLoader(std::vector<uint8_t>& bytes, Examination& out) {
  if (!LooksLikeLoaderImage(bytes)) return false;
  // Blank pages are stripped before examining, so every offset below refers to the joined image.
  out.interleaved = RemoveLoaderBlankPages(bytes);
  ExamineLoaderBytes(bytes, nullptr, out);
  return true;
}

Examination ExamineKeptLoader(std::span<const uint8_t> kept, const StreamedDigests& streamed) {
  Examination out;
  // Streamed digests are passed in, so no entry data is read from `kept`. Only the bytes held at
  // their offsets are used.
  ExamineLoaderBytes(kept, &streamed, out);
  return out;
}
