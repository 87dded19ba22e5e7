/*
 * Produces the ordered list of Differences between two examined files of one kind. CompareFiles
 * always starts with the stored form and then branches. Loader images go through header fields,
 * then entries of each kind matched by name and occurrence, then decoded heads field by field, and
 * last the CRC. ID blocks go through the format, then the legacy area digests or the new heads,
 * and last the whole-block digest. The CRC and block-content differences are added only when the
 * earlier checks of that branch found nothing. Helpers turn raw fields into DiffValues, so equal
 * meanings compare equal and print readably.
 */
#include "compare/comparison.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "checksum/crc32.h"
#include "compare/head_comparison.h"
#include "fileutil/console.h"
#include "loader/loader_format.h"

namespace {

// ---- stored form ----

std::string FormText(const ComparableFile& f) {
  const Examination& e = f.examination;
  // Only a new-format block can report per-sector scrambling; legacy blocks and loader images
  // always read "plain". An interleaved, scrambled new block with 512 bytes of padding 0x00 reads
  // "scrambled per sector, 2K interleaved, 512 bytes of 0x00 after the block".
  std::string text = e.idb && !e.idb->legacy && e.idb->scrambled ? "scrambled per sector" : "plain";
  if (e.interleaved) text += ", 2K interleaved";
  if (f.padding > 0) {
    text += StringPrintf(", %llu bytes of 0x%02X after the block",
                         static_cast<unsigned long long>(f.padding), f.padding_byte);
  }
  return text;
}

void CompareForm(const ComparableFile& a, const ComparableFile& b, std::vector<Difference>& out) {
  // The form text is compared as a whole, so any differing part gives a single "form" difference.
  const std::string fa = FormText(a);
  const std::string fb = FormText(b);
  if (fa != fb) {
    out.push_back(FieldDifference(DiffGroup::kForm, "form", "", "form", DiffValue::Text(fa),
                                  DiffValue::Text(fb)));
  }
}

// ---- loader images ----

std::string MagicText(uint32_t magic) {
  std::string out;
  // Takes the magic's four bytes low byte first as characters. Unprintable ones are escaped later,
  // when ValueText prints the text through Printable.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(magic >> (8 * i));
  return out;
}

DiffValue VersionValue(uint32_t version) {
  // A version with anything in its upper 16 bits is shown as hex. Otherwise it is major.minor from
  // bits 15..8 and 7..0, so 0x0102 gives "1.2".
  if ((version >> 16) != 0) return DiffValue::Hex(version);
  return DiffValue::Text(StringPrintf("%u.%u", (version >> 8) & 0xFF, version & 0xFF));
}

DiffValue TimeValue(const LoaderTime& t) {
  return DiffValue::Text(StringPrintf("%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                                      t.hour, t.minute, t.second));
}

DiffValue ChipValue(uint32_t code) {
  // Known chip codes compare and print by name, unknown ones as hex.
  std::optional<std::string> name = ChipNameOf(code);
  return name ? DiffValue::Text(*name) : DiffValue::Hex(code);
}

DiffValue SignValue(uint8_t flag) {
  // The flag equal to kLoaderSignFlag prints as "S", any other value as its decimal number.
  return DiffValue::Text(flag == kLoaderSignFlag ? "S" : std::to_string(flag));
}

bool SameTime(const LoaderTime& a, const LoaderTime& b) {
  // Compares only the six date and time fields.
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) ==
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

void CompareHeader(const LoaderHeader& a, const LoaderHeader& b, const CompareOptions& options,
                   std::vector<Difference>& out) {
  auto field = [&out](const char* name, DiffValue va, DiffValue vb) {
    // Adds a header difference only when the two values differ, so each field below costs one
    // call.
    if (va == vb) return;
    out.push_back(
        FieldDifference(DiffGroup::kHeader, "header", "", name, std::move(va), std::move(vb)));
  };
  field("magic", DiffValue::Text(MagicText(a.magic)), DiffValue::Text(MagicText(b.magic)));
  field("version", VersionValue(a.version), VersionValue(b.version));
  field("merge version", DiffValue::Hex(a.merge_version), DiffValue::Hex(b.merge_version));
  // With ignore_time, the release time is never compared at all.
  if (!options.ignore_time) {
    field("release time", TimeValue(a.release_time), TimeValue(b.release_time));
  }
  field("chip", ChipValue(a.support_device), ChipValue(b.support_device));
  field("sign flag", SignValue(a.sign_flag), SignValue(b.sign_flag));
  field("rc4 disable flag", DiffValue::Number(a.rc4_disable_flag),
        DiffValue::Number(b.rc4_disable_flag));
  field("boot rc4 off", DiffValue::Number(a.boot_rc4_off), DiffValue::Number(b.boot_rc4_off));
}

// An entry of one side: its place among the entries of its kind and name.
struct Keyed {
  // Points into the file's examination, so a Keyed is valid only while that ComparableFile lives.
  const LoaderEntryInfo* entry;
  // 1 for the first entry of this kind and name, 2 for the second, and so on. Entries match across
  // files by name plus this number.
  int occurrence;
};

// The entries of `kind`, heads compared on their own left out.
std::vector<Keyed> EntriesOf(const ComparableFile& f, ENUM_ZQBOOTENTRY kind,
                             const char* skipped_head) {
  std::vector<Keyed> out;
  std::map<std::string, int> seen;
  bool skipped = false;
  for (const LoaderEntryInfo& e : f.examination.loader->entries) {
    if (e.kind != kind) continue;
    // Only the first entry named `skipped_head` is dropped. A second entry of that name is kept as
    // an ordinary entry with occurrence 1, because the skipped one was never counted.
    if (!skipped && skipped_head != nullptr && e.name == skipped_head) {
      skipped = true;
      continue;
    }
    out.push_back({&e, ++seen[e.name]});
  }
  return out;
}

DiffValue DataDigest(const LoaderEntryInfo& e) {
  // An entry whose data lies outside the file has no digest. It compares as the text "outside the
  // file", so two such entries are equal on this field.
  return e.inside ? DiffValue::Digest(e.sha256) : DiffValue::Text("outside the file");
}

DiffRecord Contents(const LoaderEntryInfo& e) {
  // The fields that decide whether an entry's content changed. The index is left out, so a moved
  // entry is not reported as changed for its move alone.
  return {{"size", DiffValue::Number(e.size)},
          {"delay", DiffValue::Number(e.delay)},
          {"sha256", DataDigest(e)}};
}

DiffRecord Whole(const LoaderEntryInfo& e) {
  // Used for added and removed entries, where the index is shown as well.
  DiffRecord r = {{"index", DiffValue::Number(e.index)}};
  DiffRecord c = Contents(e);
  r.insert(r.end(), c.begin(), c.end());
  return r;
}

Difference EntryDifference(const Keyed& k, std::string change, DiffRecord a, DiffRecord b) {
  Difference d = RecordDifference(DiffGroup::kEntry, "entry", EntryKindText(k.entry->kind),
                                  k.entry->name, std::move(change), std::move(a), std::move(b));
  d.occurrence = k.occurrence;
  return d;
}

// Of the matched pairs (index in a, index in b), in a's order, those that
// keep their order: a longest run of increasing b indices. The others moved.
std::vector<bool> KeptOrder(const std::vector<std::pair<size_t, size_t>>& pairs) {
  // A quadratic longest increasing subsequence over the b indices. length[i] is the longest run
  // ending at pair i, before[i] is its predecessor, and n stands for none.
  const size_t n = pairs.size();
  std::vector<size_t> length(n, 1);
  std::vector<size_t> before(n, n);
  size_t best = n;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (pairs[j].second < pairs[i].second && length[j] + 1 > length[i]) {
        length[i] = length[j] + 1;
        before[i] = j;
      }
    }
    // Only a strictly longer run replaces `best`, so among equal lengths the earliest end wins.
    if (best == n || length[i] > length[best]) best = i;
  }
  std::vector<bool> kept(n, false);
  // Walks back from the best end and marks the run; n stops the walk, and with no pairs nothing is
  // marked. For b indices 0,2,1,3 the lengths are 1,2,2,3, the walk goes 3, 1, 0, and the pair
  // with b index 1 counts as moved.
  for (size_t i = best; i < n; i = before[i]) kept[i] = true;
  return kept;
}

void CompareEntriesOfKind(const ComparableFile& a, const ComparableFile& b, ENUM_ZQBOOTENTRY kind,
                          const char* skipped_head, std::vector<Difference>& out) {
  // Matching is by name and occurrence, not by position. Keys are unique within a side, so each b
  // entry is claimed by at most one a entry.
  const std::vector<Keyed> ea = EntriesOf(a, kind, skipped_head);
  const std::vector<Keyed> eb = EntriesOf(b, kind, skipped_head);
  auto same_key = [](const Keyed& x, const Keyed& y) {
    return x.entry->name == y.entry->name && x.occurrence == y.occurrence;
  };
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<bool> b_matched(eb.size(), false);
  for (size_t i = 0; i < ea.size(); ++i) {
    const auto it =
        std::find_if(eb.begin(), eb.end(), [&](const Keyed& y) { return same_key(ea[i], y); });
    if (it == eb.end()) {
      // An a entry with no partner is reported as removed, in a's order, before anything else of
      // this kind.
      out.push_back(EntryDifference(ea[i], "removed", Whole(*ea[i].entry), {}));
      continue;
    }
    const auto j = static_cast<size_t>(it - eb.begin());
    pairs.emplace_back(i, j);
    b_matched[j] = true;
  }
  // Moved and changed entries in b's order.
  const std::vector<bool> kept = KeptOrder(pairs);
  // by_b holds pair numbers sorted by b index, while `kept` stays indexed by pair number, so both
  // loops look pairs up through by_b.
  std::vector<size_t> by_b(pairs.size());
  for (size_t p = 0; p < pairs.size(); ++p) by_b[p] = p;
  std::sort(by_b.begin(), by_b.end(),
            [&](size_t x, size_t y) { return pairs[x].second < pairs[y].second; });
  for (size_t p : by_b) {
    // Only pairs outside the longest kept run count as moved. Moving one entry to the front
    // therefore reports that entry alone, not every entry it shifted.
    if (kept[p]) continue;
    const Keyed& x = ea[pairs[p].first];
    const Keyed& y = eb[pairs[p].second];
    out.push_back(EntryDifference(y, "moved", {{"index", DiffValue::Number(x.entry->index)}},
                                  {{"index", DiffValue::Number(y.entry->index)}}));
  }
  for (size_t p : by_b) {
    const Keyed& x = ea[pairs[p].first];
    const Keyed& y = eb[pairs[p].second];
    // Content is compared apart from position, so an entry can be reported as both moved and
    // changed.
    DiffRecord cx = Contents(*x.entry);
    DiffRecord cy = Contents(*y.entry);
    if (cx != cy) out.push_back(EntryDifference(y, "changed", std::move(cx), std::move(cy)));
  }
  // b entries that no pair claimed are reported last as added, in b's order.
  for (size_t j = 0; j < eb.size(); ++j) {
    if (!b_matched[j]) out.push_back(EntryDifference(eb[j], "added", {}, Whole(*eb[j].entry)));
  }
}

// The release times differ and nothing else found does: true when the
// CRCs differ by exactly what the times change. The CRC is linear, so that
// is the CRC of the times' difference followed by the rest of the image as
// zeros.
bool CrcFollowsFromTime(const ComparableFile& a, const ComparableFile& b) {
  // Images of different sizes differ by more than their time, and an image too short to hold a
  // header and a CRC leaves nothing to check.
  if (a.image_size != b.image_size || a.image_size < kLoaderHeaderSize + kLoaderCrcSize) {
    return false;
  }
  LoaderTimeBytes ta;
  LoaderTimeBytes tb;
  EncodeLoaderTime(a.examination.loader->header.release_time, ta);
  EncodeLoaderTime(b.examination.loader->header.release_time, tb);
  uint8_t delta[kLoaderTimeSize];
  // delta is the byte-wise XOR of the two encoded release times.
  for (size_t i = 0; i < kLoaderTimeSize; ++i) delta[i] = ta[i] ^ tb[i];
  // The bytes from the end of the time field up to the stored CRC, which with an image of N bytes
  // number N − kLoaderCrcSize − kHdrReleaseTime − kLoaderTimeSize, kHdrReleaseTime being the
  // time's offset.
  const uint64_t after = a.image_size - kLoaderCrcSize - kHdrReleaseTime - kLoaderTimeSize;
  const uint32_t change = CRC_32_Zeros(CRC_32_Continue(0, delta, sizeof delta), after);
  return (a.examination.loader->crc_stored ^ b.examination.loader->crc_stored) == change;
}

void CompareLoaderImages(const ComparableFile& a, const ComparableFile& b,
                         const CompareOptions& options, std::vector<Difference>& out) {
  const LoaderExamination& la = *a.examination.loader;
  const LoaderExamination& lb = *b.examination.loader;
  // Header differences come first, then entries kind by kind. An entry whose kind changes shows as
  // removed from one kind and added to the other.
  CompareHeader(la.header, lb.header, options, out);
  // A head both images hold is compared field by field, not as an entry.
  const bool usb = a.examination.usb_head && b.examination.usb_head;
  const bool flash = a.examination.flash_head && b.examination.flash_head;
  CompareEntriesOfKind(a, b, BOOTENTRY_471, usb ? "UsbHead" : nullptr, out);
  CompareEntriesOfKind(a, b, BOOTENTRY_472, nullptr, out);
  CompareEntriesOfKind(a, b, BOOTENTRY_LOADER, flash ? "FlashHead" : nullptr, out);
  // Member pointers let one loop handle both heads. A head missing on either side is skipped here,
  // having already been compared as an entry.
  const std::pair<const char*, const std::optional<NewIdbHeadCheck> Examination::*> heads[] = {
      {"UsbHead", &Examination::usb_head}, {"FlashHead", &Examination::flash_head}};
  for (const auto& [name, member] : heads) {
    const std::optional<NewIdbHeadCheck>& ha = a.examination.*member;
    const std::optional<NewIdbHeadCheck>& hb = b.examination.*member;
    if (!ha || !hb) continue;
    CompareHeads({name, "head", DiffGroup::kHead, "head image", DiffGroup::kHead}, {&ha->head},
                 {&hb->head}, out);
  }
  // `out` here holds only this image comparison's differences, not the form one, so a change of
  // form alone still lets a CRC difference through.
  if (!out.empty() || la.crc_stored == lb.crc_stored) return;
  // A CRC difference is dropped only when ignore_time is set, the release times really differ and
  // they account for the whole CRC change.
  if (options.ignore_time && !SameTime(la.header.release_time, lb.header.release_time) &&
      CrcFollowsFromTime(a, b)) {
    return;
  }
  out.push_back(FieldDifference(DiffGroup::kCrc, "crc", "", "crc", DiffValue::Hex(la.crc_stored),
                                DiffValue::Hex(lb.crc_stored)));
}

// ---- ID blocks ----

DiffRecord AreaRecord(uint32_t sectors, const Sha256Digest& sha256) {
  // Sectors and digest together, so an area counts as changed when either differs.
  return {{"sectors", DiffValue::Number(sectors)}, {"sha256", DiffValue::Digest(sha256)}};
}

void CompareLegacy(const ComparableFile& a, const ComparableFile& b, std::vector<Difference>& out) {
  const IdbExamination& ia = *a.examination.idb;
  const IdbExamination& ib = *b.examination.idb;
  // FlashBoot's sector count is the total less the data sectors, cut to 16 bits: a total of
  // 0x10005 with 3 data sectors gives 2, and a total of 2 with 3 gives 0xFFFF.
  const uint32_t boot_a = static_cast<uint16_t>(ia.total_sectors - ia.data_sectors);
  const uint32_t boot_b = static_cast<uint16_t>(ib.total_sectors - ib.data_sectors);
  if (ia.rc4_mark != ib.rc4_mark) {
    out.push_back(FieldDifference(DiffGroup::kBlock, "block", "", "rc4 mark",
                                  DiffValue::Number(ia.rc4_mark), DiffValue::Number(ib.rc4_mark)));
  }
  const std::pair<const char*, uint32_t> areas[] = {{"FlashData", 0}, {"FlashBoot", 1}};
  for (const auto& [name, i] : areas) {
    // DigestIdBlock pushes the FlashData and FlashBoot digests of a legacy block as
    // image_sha256[0] and [1].
    DiffRecord ra = AreaRecord(i == 0 ? ia.data_sectors : boot_a, a.image_sha256[i]);
    DiffRecord rb = AreaRecord(i == 0 ? ib.data_sectors : boot_b, b.image_sha256[i]);
    if (ra != rb) {
      out.push_back(RecordDifference(DiffGroup::kImage, "image", "", name, "changed", std::move(ra),
                                     std::move(rb)));
    }
  }
}

void CompareIdBlocks(const ComparableFile& a, const ComparableFile& b,
                     std::vector<Difference>& out) {
  const IdbExamination& ia = *a.examination.idb;
  const IdbExamination& ib = *b.examination.idb;
  // Remembers the count so far, which includes the form difference if there is one, so the content
  // check below looks only at block differences.
  const size_t before = out.size();
  // Blocks of different formats share no fields. Only the format is reported, not even the
  // content.
  if (ia.legacy != ib.legacy) {
    out.push_back(FieldDifference(DiffGroup::kBlock, "block", "", "format",
                                  DiffValue::Text(ia.legacy ? "legacy" : "new"),
                                  DiffValue::Text(ib.legacy ? "legacy" : "new")));
    return;
  }
  if (ia.legacy) {
    CompareLegacy(a, b, out);
  } else if (ia.head && ib.head) {
    CompareHeads({"", "block", DiffGroup::kBlock, "image", DiffGroup::kImage},
                 {&ia.head->head, &a.image_sha256}, {&ib.head->head, &b.image_sha256}, out);
  }
  // What no field tells (reserved bytes, a header digest, an undecodable
  // head): the plain bytes of the blocks.
  if (out.size() == before && a.block_sha256 != b.block_sha256) {
    out.push_back(FieldDifference(DiffGroup::kBlock, "block", "", "content",
                                  DiffValue::Digest(a.block_sha256),
                                  DiffValue::Digest(b.block_sha256)));
  }
}

}  // namespace

std::vector<Difference> CompareFiles(const ComparableFile& a, const ComparableFile& b,
                                     const CompareOptions& options) {
  std::vector<Difference> out;
  CompareForm(a, b, out);
  // Only a's kind is checked, and b is taken to be of the same kind.
  if (a.examination.kind == ExaminedKind::kLoader) {
    // A separate vector keeps the form difference out of CompareLoaderImages' emptiness check for
    // the CRC.
    std::vector<Difference> rest;
    CompareLoaderImages(a, b, options, rest);
    out.insert(out.end(), rest.begin(), rest.end());
  } else {
    CompareIdBlocks(a, b, out);
  }
  return out;
}
