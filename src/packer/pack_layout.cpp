/*
 * Compares a parsed image with pack's own layout one layer at a time: header fields, then table
 * placement, then each record in walk order, then where the data ends and the sign flag. Each
 * helper returns one line naming the field and both values, and the first non-empty line is
 * returned, so a later layer is checked only when every earlier one matches.
 */
#include "packer/pack_layout.h"

#include <algorithm>
#include <array>
#include <optional>

#include "fileutil/console.h"
#include "loader/loader_format.h"
#include "packer/pack_assembly.h"

namespace {

// What a record's name field holds beyond what pack writes for its name:
// characters widened with a zero high byte, zero after the name.
bool NameFieldAsPacked(const LoaderEntryRecord& rec) {
  // After the first zero every character must be zero, and before it each must fit in one byte, as
  // a widened 8-bit name does; for example "A\0B" fails at B.
  bool ended = false;
  for (uint16_t c : rec.name) {
    if (c == 0) {
      ended = true;
    } else if (ended || c > 0xFF) {
      return false;
    }
  }
  return true;
}

std::string Entry(const LoaderTable& t, uint32_t index) {
  return StringPrintf("%s entry %u", EntryKindText(t.kind), index);
}

// What in the header differs from what pack writes; empty when nothing.
std::string HeaderDifference(const LoaderHeader& h, std::span<const uint8_t> image) {
  if (h.header_size != kLoaderHeaderSize) {
    return StringPrintf("header size is %u, pack writes %u", h.header_size, kLoaderHeaderSize);
  }
  // Pack builds the version as (major & 0xFF) << 8 | (minor & 0xFF), so it never sets anything in
  // the upper half.
  if ((h.version >> 16) != 0) {
    return StringPrintf("version 0x%08X has bits above 15, pack writes major.minor only",
                        h.version);
  }
  if (h.merge_version != kLoaderMergeVersion) {
    return StringPrintf("merge version is 0x%08X, pack writes 0x%08X", h.merge_version,
                        kLoaderMergeVersion);
  }
  if (h.rc4_disable_flag > 1 || h.boot_rc4_off > 1) {
    return StringPrintf("rc4 flags are %u and %u, pack writes 0 or 1", h.rc4_disable_flag,
                        h.boot_rc4_off);
  }
  for (uint32_t at = kHdrReserved; at < kLoaderHeaderSize; ++at) {
    if (image[at] != 0) return StringPrintf("reserved header byte 0x%02X is not zero", at);
  }
  return "";
}

// What in the placement of the tables differs from what pack writes; empty
// when nothing, with the number of records in `records`.
std::string TablesDifference(const std::array<LoaderTable, 3>& tables, uint64_t& records) {
  // The tables must follow the header back to back in kind order, each starting where the previous
  // one's records end; with counts 2, 1 and 3 the offsets are kLoaderHeaderSize, then 2 records
  // later, then 3 records after that.
  uint64_t next_table = kLoaderHeaderSize;
  records = 0;
  for (const LoaderTable& t : tables) {
    if (t.offset != next_table) {
      return StringPrintf("%s table offset is 0x%X, pack writes 0x%llX", EntryKindText(t.kind),
                          t.offset, static_cast<unsigned long long>(next_table));
    }
    if (t.record_size != kEntryRecordSize) {
      return StringPrintf("%s record size is %u, pack writes %u", EntryKindText(t.kind),
                          t.record_size, kEntryRecordSize);
    }
    next_table += uint64_t{kEntryRecordSize} * t.count;
    records += t.count;
  }
  return "";
}

// What in record `s` differs from what pack writes, its data expected at
// `next_data` and its delay at `delay` (of the kind's first entry, when
// there was one); empty when nothing.
std::string RecordDifference(const LoaderTableStep& s, uint64_t next_data,
                             const std::optional<uint32_t>& delay) {
  const LoaderTable& t = *s.table;
  const LoaderEntryRecord& r = s.rec;
  if (r.record_size != kEntryRecordSize) {
    return Entry(t, s.index) + StringPrintf(": record size byte is %u, pack writes %u",
                                            r.record_size, kEntryRecordSize);
  }
  if (r.kind != static_cast<uint32_t>(t.kind)) {
    return Entry(t, s.index) + StringPrintf(": kind is %u, pack writes %u", r.kind, t.kind);
  }
  if (!NameFieldAsPacked(r)) {
    return Entry(t, s.index) + ": the name field holds characters pack does not write";
  }
  if (RecordEntryName(r).find('.') != std::string::npos) {
    return Entry(t, s.index) + ": the name holds a '.', where pack cuts names";
  }
  if (r.data_offset != next_data) {
    return Entry(t, s.index) + StringPrintf(": data offset is 0x%X, pack writes 0x%llX",
                                            r.data_offset,
                                            static_cast<unsigned long long>(next_data));
  }
  if (r.data_size % kEntryDataAlign != 0) {
    return Entry(t, s.index) +
           StringPrintf(": data size %u is not a multiple of %u", r.data_size, kEntryDataAlign);
  }
  if (t.kind == BOOTENTRY_LOADER && r.delay != 0) {
    return Entry(t, s.index) + StringPrintf(": delay is %u, pack writes 0", r.delay);
  }
  // `delay` is empty for a kind's first record, so that record is not compared and becomes the
  // reference.
  if (delay && *delay != r.delay) {
    return Entry(t, s.index) +
           StringPrintf(": delay is %u, entry 0 has %u; pack writes one delay per kind", r.delay,
                        *delay);
  }
  return "";
}

}  // namespace

std::string PackLayoutDifference(std::span<const uint8_t> image) {
  const LoaderHeader h = DecodeLoaderHeader(image.first<kLoaderHeaderSize>());
  if (std::string difference = HeaderDifference(h, image); !difference.empty()) return difference;
  uint64_t records = 0;
  if (std::string difference = TablesDifference(LoaderTablesOf(h), records); !difference.empty()) {
    return difference;
  }

  std::string difference;
  // Data must start right after the last record, and each entry's data must follow the previous
  // one without a gap.
  uint64_t next_data = kLoaderHeaderSize + records * kEntryRecordSize;
  std::optional<uint32_t> delays[3];
  bool secure_tag = false;
  // The CRC trailer is left out, so body.size() is exactly where the last entry's data has to end.
  const std::span<const uint8_t> body = image.first(image.size() - kLoaderCrcSize);
  WalkLoaderTables(body, h, [&](const LoaderTableStep& s) {
    const LoaderEntryRecord& r = s.rec;
    const size_t k = EntryKindSlot(s.table->kind);
    difference = RecordDifference(s, next_data, delays[k]);
    if (!difference.empty()) return false;
    delays[k] = r.delay;
    next_data += r.data_size;
    if (s.table->kind == BOOTENTRY_LOADER) {
      // Loader data is stored with per-block scrambling, and the span input descrambles as it
      // reads, so HasSecureTag sees the plain first bytes; a single tagged loader entry is enough
      // to require the sign flag.
      SpanEntryInput data(image.subspan(r.data_offset, r.data_size), EntryScrambling::kPerBlock);
      secure_tag = secure_tag || data.HasSecureTag();
    }
    return true;
  });
  if (!difference.empty()) return difference;
  if (next_data != body.size()) {
    return StringPrintf("the data ends at 0x%llX, the CRC is at 0x%zX",
                        static_cast<unsigned long long>(next_data), body.size());
  }
  // This mirrors SetSignFlag: the expected flag is kLoaderSignFlag exactly when some loader entry
  // starts with a secure tag, and 0 otherwise.
  const uint8_t sign = secure_tag ? kLoaderSignFlag : 0;
  if (h.sign_flag != sign) {
    return StringPrintf("sign flag is 0x%02X, the loader entries give 0x%02X", h.sign_flag, sign);
  }
  return "";
}
