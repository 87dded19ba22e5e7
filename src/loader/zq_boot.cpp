/*
 * Reads a loader image held whole in memory. The constructors adopt the bytes and bind each
 * property to its getter. ObjectInit checks the CRC trailer and then runs InitLayout, which checks
 * the magic, the merge version and the tables through WalkLoaderTables before it copies the header
 * fields and the three table locations into members. Every entry operation finds its record
 * through TableOf and ReadRecord, which trust those stored locations without further bounds tests.
 * That is why the entry operations must wait for a 0 from ObjectInit or InitLayout.
 */
#include "loader/zq_boot.h"

#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "fileutil/file.h"

namespace {

// Points a property at the reader and the getter it reads through.
template <typename T>
void Bind(property<CZQBoot, T, 1>& p, CZQBoot* boot, T (CZQBoot::*get)() const) {
  // Both steps are needed: the tests show that reading a property with no container, or with no
  // getter, fails an assertion.
  p.setContainer(boot);
  p.getter(get);
}

}  // namespace

// ImageBuffer takes over the raw array; the header requires it to come from new[].
CZQBoot::CZQBoot(uint8_t* buf, uint32_t size) : CZQBoot(ImageBuffer(buf), size) {}

// release() gives the array to ImageBuffer, so the unique_ptr will not free it a second time.
CZQBoot::CZQBoot(std::unique_ptr<uint8_t[]> buf, uint32_t size)
    : CZQBoot(ImageBuffer(buf.release()), size) {}

// size_ is initialised after buf_ only because buf_ is declared first in the class, so this test
// sees the moved-in buffer. A null buffer gets size 0, which makes GetImage return an empty span
// and CrcCheck return false.
CZQBoot::CZQBoot(ImageBuffer buf, uint32_t size) : buf_(std::move(buf)), size_(buf_ ? size : 0) {
  // The deleted copy constructor also removes the implicit move, so `this` bound here stays the
  // object each property reads through.
  Bind(BootRc4Off, this, &CZQBoot::GetBootRc4Off);
  Bind(Rc4DisableFlag, this, &CZQBoot::GetRc4DisableFlag);
  Bind(SignFlag, this, &CZQBoot::GetSignFlag);
  Bind(Version, this, &CZQBoot::GetVersion);
  Bind(MergeVersion, this, &CZQBoot::GetMergeVersion);
  Bind(ReleaseTime, this, &CZQBoot::GetReleaseTime);
  Bind(SupportDevice, this, &CZQBoot::GetSupportDevice);
  Bind(Entry471Count, this, &CZQBoot::GetEntry471Count);
  Bind(Entry472Count, this, &CZQBoot::GetEntry472Count);
  Bind(EntryLoaderCount, this, &CZQBoot::GetEntryLoaderCount);
}

int CZQBoot::ObjectInit() {
  if (!buf_) return kBootInitNoBuffer;
  // The CRC runs first, so a damaged image reports -2 even when its magic or tables are wrong too.
  if (!CrcCheck()) return kBootInitBadCrc;
  return InitLayout();
}

int CZQBoot::InitLayout() {
  if (!buf_) return kBootInitNoBuffer;
  // What the CRC check rules out first: no trailer, no magic.
  if (size_ < kLoaderCrcSize) return kBootInitBadCrc;
  // The earlier size test guarantees the four trailer bytes, so this four-byte read stays inside
  // the buffer.
  uint32_t magic = GetLe32(&buf_[kHdrMagic]);
  if (magic != kLoaderMagicBoot && magic != kLoaderMagicLdr) return kBootInitBadMagic;
  // Only "LDR " images have a merge-version limit; a "BOOT" image is accepted with any value.
  if (magic == kLoaderMagicLdr) {
    // A buffer too short to hold merge_version cannot be judged on it; it is
    // rejected below as an incomplete header.
    if (RangeInside(kHdrMergeVersion, 4, size_) &&
        GetLe32(&buf_[kHdrMergeVersion]) > kLoaderMergeVersion) {
      return kBootInitBadMergeVersion;
    }
  }
  // Smallest accepted image: a header and a trailer with no entries (106 bytes in the tests).
  if (size_ < kLoaderHeaderSize + kLoaderCrcSize) return kBootInitOutOfBounds;

  LoaderHeader h = DecodeLoaderHeader(
      std::span<const uint8_t, kLoaderHeaderSize>(buf_.get(), kLoaderHeaderSize));
  // Checked in full here so that the entry operations need no bounds tests.
  // Tables and data belong before the trailer; nothing may overlap it.
  const std::span<const uint8_t> body(buf_.get(), size_ - kLoaderCrcSize);
  // The callback accepts a step only when it reports no fault, so any fault in a table record or
  // entry range rejects the image with -5.
  if (!WalkLoaderTables(body, h, [](const LoaderTableStep& s) {
        return s.fault == LoaderTableStep::Fault::kNone;
      })) {
    return kBootInitOutOfBounds;
  }
  const std::array<LoaderTable, 3> tables = LoaderTablesOf(h);

  // Any nonzero byte counts for the two RC4 flags, while the sign flag needs exactly
  // kLoaderSignFlag; the tests show only 'S' counts.
  boot_rc4_off_ = h.boot_rc4_off != 0;
  rc4_disable_flag_ = h.rc4_disable_flag != 0;
  sign_flag_ = h.sign_flag == kLoaderSignFlag;
  version_ = h.version;
  merge_version_ = h.merge_version;
  release_time_ = h.release_time;
  support_device_ = h.support_device;
  table471_ = {tables[0].offset, tables[0].record_size, tables[0].count};
  table472_ = {tables[1].offset, tables[1].record_size, tables[1].count};
  table_loader_ = {tables[2].offset, tables[2].record_size, tables[2].count};
  return kBootInitOk;
}

// For a 106-byte image, the CRC covers bytes 0 to 101 and is compared with the little-endian value
// in bytes 102 to 105.
bool CZQBoot::CrcCheck() const {
  if (!buf_ || size_ < kLoaderCrcSize) return false;
  uint32_t body = size_ - kLoaderCrcSize;
  return CRC_32(buf_.get(), body) == GetLe32(&buf_[body]);
}

uint8_t CZQBoot::GetEntryCount(ENUM_ZQBOOTENTRY kind) const {
  const Table* t = TableOf(kind);
  return t == nullptr ? 0 : t->count;
}

const CZQBoot::Table* CZQBoot::TableOf(ENUM_ZQBOOTENTRY kind) const {
  switch (kind) {
    case BOOTENTRY_471:
      return &table471_;
    case BOOTENTRY_472:
      return &table472_;
    case BOOTENTRY_LOADER:
      return &table_loader_;
  }
  return nullptr;  // A value cast from an integer outside the enumeration.
}

bool CZQBoot::ReadRecord(ENUM_ZQBOOTENTRY kind, uint8_t index, LoaderEntryRecord& rec) const {
  const Table* t = TableOf(kind);
  if (t == nullptr || index >= t->count) return false;
  // The stride is the table's record_size, which may exceed the record that gets decoded. For
  // example, offset 102, record size 57 and index 2 give byte 216. size_t keeps the product in
  // pointer-sized arithmetic.
  const uint8_t* at = buf_.get() + t->offset + size_t{index} * t->record_size;
  rec = DecodeLoaderEntryRecord(std::span<const uint8_t, kEntryRecordSize>(at, kEntryRecordSize));
  return true;
}

bool CZQBoot::GetEntryProperty(ENUM_ZQBOOTENTRY kind, uint8_t index, uint32_t& size,
                               uint32_t& delay, char* name) const {
  LoaderEntryRecord rec;
  if (!ReadRecord(kind, index, rec)) return false;
  size = rec.data_size;
  delay = rec.delay;
  if (name != nullptr) {
    // wchar_To_char always writes kEntryNameChars bytes, so `name` must have room for all of them.
    wchar_To_char(rec.name.data(), name, kEntryNameChars);
    if (name[kEntryNameChars - 1] != 0) name[kEntryNameChars - 1] = 0;
  }
  return true;
}

bool CZQBoot::GetEntryData(ENUM_ZQBOOTENTRY kind, uint8_t index, uint8_t* data) const {
  LoaderEntryRecord rec;
  if (!ReadRecord(kind, index, rec)) return false;
  // A zero-size entry skips the copy and leaves `data` untouched.
  if (rec.data_size > 0) std::memcpy(data, buf_.get() + rec.data_offset, rec.data_size);
  return true;
}

bool CZQBoot::GetEntryView(ENUM_ZQBOOTENTRY kind, uint8_t index,
                           std::span<const uint8_t>& data) const {
  LoaderEntryRecord rec;
  if (!ReadRecord(kind, index, rec)) return false;
  data = std::span<const uint8_t>(buf_.get() + rec.data_offset, rec.data_size);
  return true;
}

int8_t CZQBoot::GetIndexByName(ENUM_ZQBOOTENTRY kind, const char* name) const {
  const Table* t = TableOf(kind);
  if (t == nullptr || name == nullptr) return -1;
  // Lengths are compared first. The stored length stops at the first zero code unit or at 20, so
  // "Flash" (5) never reaches the character loop against "FlashBoot" (9).
  size_t want = std::strlen(name);
  for (uint32_t i = 0; i < t->count; ++i) {
    LoaderEntryRecord rec;
    // The result can be ignored because i is below count, so ReadRecord succeeds.
    ReadRecord(kind, static_cast<uint8_t>(i), rec);
    size_t len = 0;
    while (len < kEntryNameChars && rec.name[len] != 0) ++len;
    if (len != want) continue;
    bool same = true;
    for (size_t k = 0; k < len && same; ++k) {
      // Only the low byte of each stored code unit is compared, so 0x0141 matches 'A'.
      same = static_cast<char>(rec.name[k] & 0xFF) == name[k];
    }
    if (same) return static_cast<int8_t>(i);
  }
  return -1;
}

bool CZQBoot::SaveEntryFile(ENUM_ZQBOOTENTRY kind, uint8_t index, std::string path) const {
  LoaderEntryRecord rec;
  if (!ReadRecord(kind, index, rec)) return false;
  File f;
  // "wb" creates the file or truncates an existing one.
  if (!f.Open(path, "wb")) return false;
  f.Write(buf_.get() + rec.data_offset, rec.data_size);
  f.Close();
  return true;
}

void CZQBoot::wchar_To_char(const uint16_t* src, char* dst, int len) {
  if (len <= 0) return;
  std::memset(dst, 0, static_cast<size_t>(len));
  for (int i = 0; i < len; ++i) dst[i] = static_cast<char>(src[i] & 0xFF);
}
