/*
 * Encodes and decodes the fixed little-endian loader layouts (time, header, entry record) and
 * supplies small helpers around them: the legacy chip table, entry-name rules, the table walk and
 * per-entry scrambling. Each layout is spelled out once as a Fields template that hands every
 * (offset, member) pair to a visitor. FieldWriter turns those pairs into bytes and FieldReader
 * turns bytes back into members, so the encoder and decoder share one field list. The
 * static_asserts tie each member's type width to the gap between offset constants.
 * WalkLoaderTables decodes records from a caller's body only after bounds checks, and
 * EntryScrambler carries keystream state from one Apply call to the next.
 */
#include "loader/loader_format.h"

#include <algorithm>
#include <concepts>
#include <cstring>
#include <type_traits>

#include "fileutil/byte_order.h"

namespace {

// One legacy chip: its name and its code, searched linearly in both directions.
struct ChipRow {
  const char* name;
  uint32_t code;
};

// Both lookups scan from the front and stop at the first match, so row order would decide which
// row wins if a name or code were repeated.
const ChipRow kLegacyChips[] = {
    {"-ZQAA", 0x30}, {"-ZQAB", 0x31}, {"-ZQBA", 0x20}, {"-ZQBB", 0x21}, {"-ZQBC", 0x22},
    {"-ZQBD", 0x40}, {"-ZQBE", 0x11}, {"-ZQCA", 0x50}, {"-ZQCB", 0x51}, {"-ZQDA", 0x60},
    {"-ZQDB", 0x61}, {"-ZQEA", 0x70}, {"-ZQFA", 0x80},
};

// Writes each field it is handed into `bytes` at the field's offset, in
// the width of the field's type, little-endian.
struct FieldWriter {
  // Must point at a buffer that holds the whole layout; the overload is picked by the member's
  // type, so each uint16_t name character takes two bytes.
  uint8_t* bytes;
  void operator()(uint32_t at, uint8_t v) const { bytes[at] = v; }
  void operator()(uint32_t at, uint16_t v) const { PutLe16(&bytes[at], v); }
  void operator()(uint32_t at, uint32_t v) const { PutLe32(&bytes[at], v); }
};

// Reads each field it is handed from `bytes` the same way.
struct FieldReader {
  // Each overload overwrites `v`, so no member keeps its default after a decode.
  const uint8_t* bytes;
  void operator()(uint32_t at, uint8_t& v) const { v = bytes[at]; }
  void operator()(uint32_t at, uint16_t& v) const { v = GetLe16(&bytes[at]); }
  void operator()(uint32_t at, uint32_t& v) const { v = GetLe32(&bytes[at]); }
};

// FieldWriter and FieldReader take a field's width from the type of its
// member: each member is as wide as the bytes from its offset to the next,
// so widening one does not compile.
template <typename Member>
constexpr bool Spans(uint32_t at, uint32_t next) {
  // The subtraction is unsigned, so offsets given in the wrong order wrap and fail too. Example:
  // year is uint16_t and kTimeMonth - kTimeYear is 2, which holds; a uint32_t year would give 4 !=
  // 2 and stop the build.
  return sizeof(Member) == next - at;
}
static_assert(Spans<decltype(LoaderTime::year)>(kTimeYear, kTimeMonth) &&
              Spans<decltype(LoaderTime::month)>(kTimeMonth, kTimeDay) &&
              Spans<decltype(LoaderTime::day)>(kTimeDay, kTimeHour) &&
              Spans<decltype(LoaderTime::hour)>(kTimeHour, kTimeMinute) &&
              Spans<decltype(LoaderTime::minute)>(kTimeMinute, kTimeSecond) &&
              Spans<decltype(LoaderTime::second)>(kTimeSecond, kLoaderTimeSize));
// release_time is a nested struct, so it is checked by its byte size rather than by Spans. The
// reserved bytes have no member; they stay zero only because Encode fills the buffer first.
static_assert(
    Spans<decltype(LoaderHeader::magic)>(kHdrMagic, kHdrHeaderSize) &&
    Spans<decltype(LoaderHeader::header_size)>(kHdrHeaderSize, kHdrVersion) &&
    Spans<decltype(LoaderHeader::version)>(kHdrVersion, kHdrMergeVersion) &&
    Spans<decltype(LoaderHeader::merge_version)>(kHdrMergeVersion, kHdrReleaseTime) &&
    kHdrSupportDevice - kHdrReleaseTime == kLoaderTimeSize &&
    Spans<decltype(LoaderHeader::support_device)>(kHdrSupportDevice, kHdrEntry471Count) &&
    Spans<decltype(LoaderHeader::entry471_count)>(kHdrEntry471Count, kHdrEntry471Offset) &&
    Spans<decltype(LoaderHeader::entry471_offset)>(kHdrEntry471Offset, kHdrEntry471Size) &&
    Spans<decltype(LoaderHeader::entry471_size)>(kHdrEntry471Size, kHdrEntry472Count) &&
    Spans<decltype(LoaderHeader::entry472_count)>(kHdrEntry472Count, kHdrEntry472Offset) &&
    Spans<decltype(LoaderHeader::entry472_offset)>(kHdrEntry472Offset, kHdrEntry472Size) &&
    Spans<decltype(LoaderHeader::entry472_size)>(kHdrEntry472Size, kHdrEntryLoaderCount) &&
    Spans<decltype(LoaderHeader::entry_loader_count)>(kHdrEntryLoaderCount,
                                                      kHdrEntryLoaderOffset) &&
    Spans<decltype(LoaderHeader::entry_loader_offset)>(kHdrEntryLoaderOffset,
                                                       kHdrEntryLoaderSize) &&
    Spans<decltype(LoaderHeader::entry_loader_size)>(kHdrEntryLoaderSize, kHdrSignFlag) &&
    Spans<decltype(LoaderHeader::sign_flag)>(kHdrSignFlag, kHdrRc4DisableFlag) &&
    Spans<decltype(LoaderHeader::rc4_disable_flag)>(kHdrRc4DisableFlag, kHdrBootRc4Off) &&
    Spans<decltype(LoaderHeader::boot_rc4_off)>(kHdrBootRc4Off, kHdrReserved));
// name is 20 uint16_t, 40 bytes, which matches 0x2D - 0x05.
static_assert(Spans<decltype(LoaderEntryRecord::record_size)>(kRecSize, kRecKind) &&
              Spans<decltype(LoaderEntryRecord::kind)>(kRecKind, kRecName) &&
              Spans<decltype(LoaderEntryRecord::name)>(kRecName, kRecDataOffset) &&
              Spans<decltype(LoaderEntryRecord::data_offset)>(kRecDataOffset, kRecDataSize) &&
              Spans<decltype(LoaderEntryRecord::data_size)>(kRecDataSize, kRecDelay) &&
              Spans<decltype(LoaderEntryRecord::delay)>(kRecDelay, kEntryRecordSize));

// A LoaderTime, LoaderHeader or LoaderEntryRecord, const or not.
template <typename T, typename Record>
concept RecordOf = std::same_as<std::remove_const_t<T>, Record>;

// The layouts, each written once for the encoder and the decoder: `field`
// gets the offset and the member of every field (const members when
// encoding).
// A time stands alone or inside a header, at `at`.
template <RecordOf<LoaderTime> Time, typename Field>
void Fields(Time& t, const Field& field, uint32_t at = 0) {
  // `at` is 0 for a standalone time and kHdrReleaseTime (0x0E) inside a header; every time offset
  // is added to it.
  field(at + kTimeYear, t.year);
  field(at + kTimeMonth, t.month);
  field(at + kTimeDay, t.day);
  field(at + kTimeHour, t.hour);
  field(at + kTimeMinute, t.minute);
  field(at + kTimeSecond, t.second);
}

// The header describes each table in six bytes from `at`: the count (1),
// the offset (4) and the record size (1).
template <typename Count, typename Offset, typename Field>
void TableFields(uint32_t at, Count& count, Offset& offset, Count& size, const Field& field) {
  // Count serves for both the count and the record size, since both are uint8_t. Offset is
  // uint32_t, so it takes the four bytes starting at `at` + 1.
  field(at, count);
  field(at + 1, offset);
  field(at + 5, size);
}
// Keeps TableFields' fixed +1 and +5 in step with the named header offsets.
static_assert(kHdrEntry471Offset == kHdrEntry471Count + 1 &&
              kHdrEntry471Size == kHdrEntry471Count + 5 &&
              kHdrEntry472Offset == kHdrEntry472Count + 1 &&
              kHdrEntry472Size == kHdrEntry472Count + 5 &&
              kHdrEntryLoaderOffset == kHdrEntryLoaderCount + 1 &&
              kHdrEntryLoaderSize == kHdrEntryLoaderCount + 5);

template <RecordOf<LoaderHeader> Header, typename Field>
void Fields(Header& h, const Field& field) {
  field(kHdrMagic, h.magic);
  field(kHdrHeaderSize, h.header_size);
  field(kHdrVersion, h.version);
  field(kHdrMergeVersion, h.merge_version);
  Fields(h.release_time, field, kHdrReleaseTime);
  field(kHdrSupportDevice, h.support_device);
  TableFields(kHdrEntry471Count, h.entry471_count, h.entry471_offset, h.entry471_size, field);
  TableFields(kHdrEntry472Count, h.entry472_count, h.entry472_offset, h.entry472_size, field);
  TableFields(kHdrEntryLoaderCount, h.entry_loader_count, h.entry_loader_offset,
              h.entry_loader_size, field);
  field(kHdrSignFlag, h.sign_flag);
  field(kHdrRc4DisableFlag, h.rc4_disable_flag);
  field(kHdrBootRc4Off, h.boot_rc4_off);
}

template <RecordOf<LoaderEntryRecord> Record, typename Field>
void Fields(Record& r, const Field& field) {
  field(kRecSize, r.record_size);
  field(kRecKind, r.kind);
  // Character i lands at 5 + 2i; the last one (i = 19) occupies 0x2B and 0x2C and ends at
  // kRecDataOffset.
  for (uint32_t i = 0; i < kEntryNameChars; ++i) field(kRecName + 2 * i, r.name[i]);
  field(kRecDataOffset, r.data_offset);
  field(kRecDataSize, r.data_size);
  field(kRecDelay, r.delay);
}

// Every byte of `out`: the fields, and zero between and after them.
template <typename Record, size_t N>
void Encode(const Record& value, std::array<uint8_t, N>& out) {
  // Zeroing first covers the reserved bytes and any byte no field writes; the fields then
  // overwrite their own spans.
  out.fill(0);
  Fields(value, FieldWriter{out.data()});
}

template <typename Record, size_t N>
Record Decode(std::span<const uint8_t, N> in) {
  // Member defaults are only a starting value; Fields assigns every member.
  Record value;
  Fields(value, FieldReader{in.data()});
  return value;
}

}  // namespace

// Null for any code that is not in the table.
const char* LegacyChipName(uint32_t code) {
  for (const ChipRow& row : kLegacyChips) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

// Exact, case-sensitive match on the whole name.
bool LegacyChipCode(const std::string& name, uint32_t& code) {
  for (const ChipRow& row : kLegacyChips) {
    if (name == row.name) {
      code = row.code;
      return true;
    }
  }
  return false;
}

void EncodeLoaderTime(const LoaderTime& t, LoaderTimeBytes& out) { Encode(t, out); }

LoaderTime DecodeLoaderTime(std::span<const uint8_t, kLoaderTimeSize> in) {
  return Decode<LoaderTime>(in);
}

void EncodeLoaderHeader(const LoaderHeader& h, LoaderHeaderBytes& out) { Encode(h, out); }

LoaderHeader DecodeLoaderHeader(std::span<const uint8_t, kLoaderHeaderSize> in) {
  return Decode<LoaderHeader>(in);
}

void EncodeLoaderEntryRecord(const LoaderEntryRecord& r, LoaderEntryRecordBytes& out) {
  Encode(r, out);
}

LoaderEntryRecord DecodeLoaderEntryRecord(std::span<const uint8_t, kEntryRecordSize> in) {
  return Decode<LoaderEntryRecord>(in);
}

// Compares the raw four bytes, with no terminator involved; any other four bytes give false.
bool IsSecureTag(std::span<const uint8_t, kSecureTagSize> tag) {
  return std::memcmp(tag.data(), "RSAK", kSecureTagSize) == 0 ||
         std::memcmp(tag.data(), "ZQSS", kSecureTagSize) == 0;
}

// Example: "out/ddr_v1.2.bin" gives base "ddr_v1", cut at the first dot and not the last. A path
// ending in "/" or a name starting with "." gives an empty string.
std::string LoaderEntryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  if (base.size() > kEntryNameChars) base.resize(kEntryNameChars);
  return base;
}

// A value outside the enum falls through the switch to "?".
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

// Stops after 19 characters (i + 1 < 20) or at the first character whose low byte is zero. High
// bytes are dropped, so 0x0141 reads as 'A'.
std::string RecordEntryName(const LoaderEntryRecord& rec) {
  std::string name;
  for (uint32_t i = 0; i + 1 < kEntryNameChars && (rec.name[i] & 0xFF) != 0; ++i) {
    name += static_cast<char>(rec.name[i] & 0xFF);
  }
  return name;
}

// True only when the first 19 low bytes are all nonzero and the 20th low byte is nonzero as well.
bool RecordNameHasTwentyChars(const LoaderEntryRecord& rec) {
  return RecordEntryName(rec).size() == kEntryNameChars - 1 &&
         (rec.name[kEntryNameChars - 1] & 0xFF) != 0;
}

bool EntryNameIsFileName(const std::string& name) { return name.find('/') == std::string::npos; }

// Same order as kEntryKinds: 471, 472, loader.
std::array<LoaderTable, 3> LoaderTablesOf(const LoaderHeader& h) {
  return {{{BOOTENTRY_471, h.entry471_offset, h.entry471_size, h.entry471_count},
           {BOOTENTRY_472, h.entry472_offset, h.entry472_size, h.entry472_count},
           {BOOTENTRY_LOADER, h.entry_loader_offset, h.entry_loader_size, h.entry_loader_count}}};
}

bool WalkLoaderTables(std::span<const uint8_t> body, const LoaderHeader& h,
                      const std::function<bool(const LoaderTableStep&)>& step) {
  const std::array<LoaderTable, 3> tables = LoaderTablesOf(h);
  for (const LoaderTable& t : tables) {
    LoaderTableStep s;
    s.table = &t;
    // A record size below 57 cannot hold a record. `step` sees one kRecordSize step with index and
    // at still 0, and the walk moves on to the next table.
    if (t.record_size < kEntryRecordSize) {
      s.fault = LoaderTableStep::Fault::kRecordSize;
      if (!step(s)) return false;
      continue;
    }
    for (uint32_t i = 0; i < t.count; ++i) {
      s.index = i;
      // Done in 64 bits, so a 32-bit offset plus up to 254 * 255 cannot wrap. A larger record_size
      // widens the stride, but only the first 57 bytes are decoded.
      s.at = uint64_t{t.offset} + uint64_t{i} * t.record_size;
      // The order of the tests avoids underflow: at <= size is checked before size - at. The first
      // record outside ends its table, and the records after it are never visited.
      if (s.at > body.size() || body.size() - s.at < t.record_size) {
        s.fault = LoaderTableStep::Fault::kRecordOutside;
        if (!step(s)) return false;
        break;
      }
      s.rec = DecodeLoaderEntryRecord(
          std::span<const uint8_t, kEntryRecordSize>(body.data() + s.at, kEntryRecordSize));
      // Checked the same underflow-free way. An empty entry whose offset equals body.size() counts
      // as inside.
      const bool inside =
          s.rec.data_offset <= body.size() && body.size() - s.rec.data_offset >= s.rec.data_size;
      s.fault = inside ? LoaderTableStep::Fault::kNone : LoaderTableStep::Fault::kDataOutside;
      if (!step(s)) return false;
    }
  }
  return true;
}

EntryScrambling ScramblingOf(ENUM_ZQBOOTENTRY kind, bool boot_rc4_off) {
  // The boot ROM descrambles loader data block by block as it loads it;
  // boot_rc4_off concerns the 471/472 data alone.
  if (kind == BOOTENTRY_LOADER) return EntryScrambling::kPerBlock;
  // Only 471/472 reach here: boot_rc4_off set gives kNone, unset gives kWhole.
  return boot_rc4_off ? EntryScrambling::kNone : EntryScrambling::kWhole;
}

// kWhole keeps the keystream running across calls. kPerBlock example: with block_pos_ at 500 and
// len 30, the first 12 bytes finish the block and block_pos_ wraps to 0. Restart then gives the
// last 18 bytes a fresh keystream, leaving block_pos_ at 18. The same test at 0 also restarts
// before an entry's first byte.
void EntryScrambler::Apply(uint8_t* buf, size_t len) {
  switch (scrambling_) {
    case EntryScrambling::kNone:
      return;
    case EntryScrambling::kWhole:
      stream_.Xor(buf, len);
      return;
    case EntryScrambling::kPerBlock:
      while (len != 0) {
        if (block_pos_ == 0) stream_.Restart();
        size_t n = std::min<size_t>(len, kLoaderRc4Block - block_pos_);
        stream_.Xor(buf, n);
        block_pos_ = static_cast<uint32_t>((block_pos_ + n) % kLoaderRc4Block);
        buf += n;
        len -= n;
      }
      return;
  }
}
