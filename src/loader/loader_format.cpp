#include "loader/loader_format.h"

#include <algorithm>
#include <cstring>

#include "fileutil/byte_order.h"

namespace {

struct ChipRow {
  const char* name;
  uint32_t code;
};

const ChipRow kLegacyChips[] = {
    {"-ZQAA", 0x30}, {"-ZQAB", 0x31}, {"-ZQBA", 0x20}, {"-ZQBB", 0x21}, {"-ZQBC", 0x22},
    {"-ZQBD", 0x40}, {"-ZQBE", 0x11}, {"-ZQCA", 0x50}, {"-ZQCB", 0x51}, {"-ZQDA", 0x60},
    {"-ZQDB", 0x61}, {"-ZQEA", 0x70}, {"-ZQFA", 0x80},
};

}  // namespace

const char* LegacyChipName(uint32_t code) {
  for (const ChipRow& row : kLegacyChips) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

bool LegacyChipCode(const std::string& name, uint32_t& code) {
  for (const ChipRow& row : kLegacyChips) {
    if (name == row.name) {
      code = row.code;
      return true;
    }
  }
  return false;
}

void EncodeLoaderTime(const LoaderTime& t, LoaderTimeBytes& out) {
  out.fill(0);
  PutLe16(&out[kTimeYear], t.year);
  out[kTimeMonth] = t.month;
  out[kTimeDay] = t.day;
  out[kTimeHour] = t.hour;
  out[kTimeMinute] = t.minute;
  out[kTimeSecond] = t.second;
}

LoaderTime DecodeLoaderTime(std::span<const uint8_t, kLoaderTimeSize> in) {
  LoaderTime t;
  t.year = GetLe16(&in[kTimeYear]);
  t.month = in[kTimeMonth];
  t.day = in[kTimeDay];
  t.hour = in[kTimeHour];
  t.minute = in[kTimeMinute];
  t.second = in[kTimeSecond];
  return t;
}

void EncodeLoaderHeader(const LoaderHeader& h, LoaderHeaderBytes& out) {
  out.fill(0);
  PutLe32(&out[kHdrMagic], h.magic);
  PutLe16(&out[kHdrHeaderSize], h.header_size);
  PutLe32(&out[kHdrVersion], h.version);
  PutLe32(&out[kHdrMergeVersion], h.merge_version);
  LoaderTimeBytes time;
  EncodeLoaderTime(h.release_time, time);
  for (uint32_t i = 0; i < kLoaderTimeSize; ++i) out[kHdrReleaseTime + i] = time[i];
  PutLe32(&out[kHdrSupportDevice], h.support_device);
  out[kHdrEntry471Count] = h.entry471_count;
  PutLe32(&out[kHdrEntry471Offset], h.entry471_offset);
  out[kHdrEntry471Size] = h.entry471_size;
  out[kHdrEntry472Count] = h.entry472_count;
  PutLe32(&out[kHdrEntry472Offset], h.entry472_offset);
  out[kHdrEntry472Size] = h.entry472_size;
  out[kHdrEntryLoaderCount] = h.entry_loader_count;
  PutLe32(&out[kHdrEntryLoaderOffset], h.entry_loader_offset);
  out[kHdrEntryLoaderSize] = h.entry_loader_size;
  out[kHdrSignFlag] = h.sign_flag;
  out[kHdrRc4DisableFlag] = h.rc4_disable_flag;
  out[kHdrBootRc4Off] = h.boot_rc4_off;
}

LoaderHeader DecodeLoaderHeader(std::span<const uint8_t, kLoaderHeaderSize> in) {
  LoaderHeader h;
  h.magic = GetLe32(&in[kHdrMagic]);
  h.header_size = GetLe16(&in[kHdrHeaderSize]);
  h.version = GetLe32(&in[kHdrVersion]);
  h.merge_version = GetLe32(&in[kHdrMergeVersion]);
  h.release_time = DecodeLoaderTime(in.subspan<kHdrReleaseTime, kLoaderTimeSize>());
  h.support_device = GetLe32(&in[kHdrSupportDevice]);
  h.entry471_count = in[kHdrEntry471Count];
  h.entry471_offset = GetLe32(&in[kHdrEntry471Offset]);
  h.entry471_size = in[kHdrEntry471Size];
  h.entry472_count = in[kHdrEntry472Count];
  h.entry472_offset = GetLe32(&in[kHdrEntry472Offset]);
  h.entry472_size = in[kHdrEntry472Size];
  h.entry_loader_count = in[kHdrEntryLoaderCount];
  h.entry_loader_offset = GetLe32(&in[kHdrEntryLoaderOffset]);
  h.entry_loader_size = in[kHdrEntryLoaderSize];
  h.sign_flag = in[kHdrSignFlag];
  h.rc4_disable_flag = in[kHdrRc4DisableFlag];
  h.boot_rc4_off = in[kHdrBootRc4Off];
  return h;
}

void EncodeLoaderEntryRecord(const LoaderEntryRecord& r, LoaderEntryRecordBytes& out) {
  out.fill(0);
  out[kRecSize] = r.record_size;
  PutLe32(&out[kRecKind], r.kind);
  for (uint32_t i = 0; i < kEntryNameChars; ++i) PutLe16(&out[kRecName + 2 * i], r.name[i]);
  PutLe32(&out[kRecDataOffset], r.data_offset);
  PutLe32(&out[kRecDataSize], r.data_size);
  PutLe32(&out[kRecDelay], r.delay);
}

LoaderEntryRecord DecodeLoaderEntryRecord(std::span<const uint8_t, kEntryRecordSize> in) {
  LoaderEntryRecord r;
  r.record_size = in[kRecSize];
  r.kind = GetLe32(&in[kRecKind]);
  for (uint32_t i = 0; i < kEntryNameChars; ++i) r.name[i] = GetLe16(&in[kRecName + 2 * i]);
  r.data_offset = GetLe32(&in[kRecDataOffset]);
  r.data_size = GetLe32(&in[kRecDataSize]);
  r.delay = GetLe32(&in[kRecDelay]);
  return r;
}

bool IsSecureTag(std::span<const uint8_t, kSecureTagSize> tag) {
  return std::memcmp(tag.data(), "RSAK", kSecureTagSize) == 0 ||
         std::memcmp(tag.data(), "ZQSS", kSecureTagSize) == 0;
}

std::string LoaderEntryName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  if (base.size() > kEntryNameChars) base.resize(kEntryNameChars);
  return base;
}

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

std::string RecordEntryName(const LoaderEntryRecord& rec) {
  std::string name;
  for (uint32_t i = 0; i + 1 < kEntryNameChars && (rec.name[i] & 0xFF) != 0; ++i) {
    name += static_cast<char>(rec.name[i] & 0xFF);
  }
  return name;
}

bool RecordNameHasTwentyChars(const LoaderEntryRecord& rec) {
  return RecordEntryName(rec).size() == kEntryNameChars - 1 &&
         (rec.name[kEntryNameChars - 1] & 0xFF) != 0;
}

bool EntryNameIsFileName(const std::string& name) { return name.find('/') == std::string::npos; }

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
    if (t.record_size < kEntryRecordSize) {
      s.fault = LoaderTableStep::Fault::kRecordSize;
      if (!step(s)) return false;
      continue;
    }
    for (uint32_t i = 0; i < t.count; ++i) {
      s.index = i;
      s.at = uint64_t{t.offset} + uint64_t{i} * t.record_size;
      if (s.at > body.size() || body.size() - s.at < t.record_size) {
        s.fault = LoaderTableStep::Fault::kRecordOutside;
        if (!step(s)) return false;
        break;
      }
      s.rec = DecodeLoaderEntryRecord(
          std::span<const uint8_t, kEntryRecordSize>(body.data() + s.at, kEntryRecordSize));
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
  return boot_rc4_off ? EntryScrambling::kNone : EntryScrambling::kWhole;
}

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
