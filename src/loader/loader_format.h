// Layout of a loader image, shared by the packer, the reader and the tests.
//
// A file is, without gaps:
//   header (102) | 471 records | 472 records | loader records | data | CRC-32 (4)
// All integers are little-endian; nothing is aligned.
//
// LoaderHeader, 102 bytes:
//   off  size field                meaning
//   0x00  4   magic                "BOOT", or "LDR " for a new-ID-block image
//   0x04  2   header_size          102
//   0x06  4   version              major << 8 | minor (binary, not BCD)
//   0x0A  4   merge_version        0x01000000
//   0x0E  7   release_time         LoaderTime of packing
//   0x15  4   support_device       chip code
//   0x19  1   entry471_count
//   0x1A  4   entry471_offset      102
//   0x1E  1   entry471_size        57
//   0x1F  1   entry472_count
//   0x20  4   entry472_offset      entry471_offset + 57 * entry471_count
//   0x24  1   entry472_size        57
//   0x25  1   entry_loader_count
//   0x26  4   entry_loader_offset  entry472_offset + 57 * entry472_count
//   0x2A  1   entry_loader_size    57
//   0x2B  1   sign_flag            'S' when a loader input carries a secure tag
//   0x2C  1   rc4_disable_flag     loader entries are meant for the device plain
//   0x2D  1   boot_rc4_off         471/472 data stored unscrambled
//   0x2E 56   reserved             zero
//
// LoaderTime, 7 bytes: year (2), month, day, hour, minute, second (1 each).
//
// LoaderEntryRecord, 57 bytes:
//   0x00  1   record_size          57
//   0x01  4   kind                 ENUM_ZQBOOTENTRY
//   0x05 40   name                 20 16-bit chars, each an 8-bit char widened;
//                                  zero-filled, no terminator at 20 chars
//   0x2D  4   data_offset          absolute file offset
//   0x31  4   data_size            input length rounded up to 2048 (0 if empty)
//   0x35  4   delay                ms: 471/472 sleep setting, 0 for loaders
//
// Data of 471 and 472 entries is RC4-scrambled as one unit unless
// boot_rc4_off; loader data is always scrambled per 512-byte block, since the
// boot ROM descrambles it block by block as it loads. The CRC-32 trailer uses
// the devices' odd polynomial (see checksum/crc32.h).
#ifndef LDRFORGE_LOADER_LOADER_FORMAT_H_
#define LDRFORGE_LOADER_LOADER_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "checksum/rc4.h"

enum ENUM_ZQBOOTENTRY { BOOTENTRY_471 = 1, BOOTENTRY_472 = 2, BOOTENTRY_LOADER = 4 };

// The kinds in the order of their tables and data in an image.
constexpr ENUM_ZQBOOTENTRY kEntryKinds[3] = {BOOTENTRY_471, BOOTENTRY_472, BOOTENTRY_LOADER};

// The place of `kind` in kEntryKinds: 0, 1 or 2.
constexpr size_t EntryKindSlot(ENUM_ZQBOOTENTRY kind) {
  return kind == BOOTENTRY_471 ? 0 : kind == BOOTENTRY_472 ? 1 : 2;
}

constexpr uint32_t kLoaderHeaderSize = 102;
constexpr uint32_t kEntryRecordSize = 57;
constexpr uint32_t kLoaderTimeSize = 7;
constexpr uint32_t kLoaderCrcSize = 4;

constexpr uint32_t kLoaderMagicBoot = 0x544F4F42;  // "BOOT"
constexpr uint32_t kLoaderMagicLdr = 0x2052444C;   // "LDR "
constexpr uint32_t kLoaderMergeVersion = 0x01000000;
constexpr uint8_t kLoaderSignFlag = 'S';
constexpr uint32_t kSecureTagSize = 4;  // "RSAK" or "ZQSS" (IsSecureTag)

constexpr uint32_t kEntryDataAlign = 2048;  // data_size granularity
constexpr uint32_t kLoaderRc4Block = 512;   // loader data scrambling unit
constexpr uint32_t kEntryNameChars = 20;
constexpr uint32_t kMaxEntriesPerKind = 255;  // counts are 8-bit

// LoaderHeader field offsets.
constexpr uint32_t kHdrMagic = 0x00;
constexpr uint32_t kHdrHeaderSize = 0x04;
constexpr uint32_t kHdrVersion = 0x06;
constexpr uint32_t kHdrMergeVersion = 0x0A;
constexpr uint32_t kHdrReleaseTime = 0x0E;
constexpr uint32_t kHdrSupportDevice = 0x15;
constexpr uint32_t kHdrEntry471Count = 0x19;
constexpr uint32_t kHdrEntry471Offset = 0x1A;
constexpr uint32_t kHdrEntry471Size = 0x1E;
constexpr uint32_t kHdrEntry472Count = 0x1F;
constexpr uint32_t kHdrEntry472Offset = 0x20;
constexpr uint32_t kHdrEntry472Size = 0x24;
constexpr uint32_t kHdrEntryLoaderCount = 0x25;
constexpr uint32_t kHdrEntryLoaderOffset = 0x26;
constexpr uint32_t kHdrEntryLoaderSize = 0x2A;
constexpr uint32_t kHdrSignFlag = 0x2B;
constexpr uint32_t kHdrRc4DisableFlag = 0x2C;
constexpr uint32_t kHdrBootRc4Off = 0x2D;
constexpr uint32_t kHdrReserved = 0x2E;
constexpr uint32_t kHdrReservedSize = 56;
static_assert(kHdrReserved + kHdrReservedSize == kLoaderHeaderSize);

// LoaderTime field offsets.
constexpr uint32_t kTimeYear = 0;
constexpr uint32_t kTimeMonth = 2;
constexpr uint32_t kTimeDay = 3;
constexpr uint32_t kTimeHour = 4;
constexpr uint32_t kTimeMinute = 5;
constexpr uint32_t kTimeSecond = 6;
static_assert(kTimeSecond + 1 == kLoaderTimeSize);
static_assert(kHdrReleaseTime + kLoaderTimeSize == kHdrSupportDevice);

// LoaderEntryRecord field offsets.
constexpr uint32_t kRecSize = 0x00;
constexpr uint32_t kRecKind = 0x01;
constexpr uint32_t kRecName = 0x05;
constexpr uint32_t kRecDataOffset = 0x2D;
constexpr uint32_t kRecDataSize = 0x31;
constexpr uint32_t kRecDelay = 0x35;
static_assert(kRecName + 2 * kEntryNameChars == kRecDataOffset);
static_assert(kRecDelay + 4 == kEntryRecordSize);

struct LoaderTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

struct LoaderHeader {
  uint32_t magic = kLoaderMagicBoot;
  uint16_t header_size = kLoaderHeaderSize;
  uint32_t version = 0;
  uint32_t merge_version = kLoaderMergeVersion;
  LoaderTime release_time;
  uint32_t support_device = 0;
  uint8_t entry471_count = 0;
  uint32_t entry471_offset = kLoaderHeaderSize;
  uint8_t entry471_size = kEntryRecordSize;
  uint8_t entry472_count = 0;
  uint32_t entry472_offset = kLoaderHeaderSize;
  uint8_t entry472_size = kEntryRecordSize;
  uint8_t entry_loader_count = 0;
  uint32_t entry_loader_offset = kLoaderHeaderSize;
  uint8_t entry_loader_size = kEntryRecordSize;
  uint8_t sign_flag = 0;
  uint8_t rc4_disable_flag = 0;
  uint8_t boot_rc4_off = 0;
  // The 56 reserved bytes are always written as zero and ignored on reading.
};

struct LoaderEntryRecord {
  uint8_t record_size = kEntryRecordSize;
  uint32_t kind = 0;
  std::array<uint16_t, kEntryNameChars> name{};
  uint32_t data_offset = 0;
  uint32_t data_size = 0;
  uint32_t delay = 0;
};

using LoaderTimeBytes = std::array<uint8_t, kLoaderTimeSize>;
using LoaderHeaderBytes = std::array<uint8_t, kLoaderHeaderSize>;
using LoaderEntryRecordBytes = std::array<uint8_t, kEntryRecordSize>;

// Encoders fill every byte of the array (reserved bytes zero). Decoders take
// fixed-size views, so an array converts directly and a buffer position is
// passed as std::span<const uint8_t, N>(p, N) after a bounds check.
void EncodeLoaderTime(const LoaderTime& t, LoaderTimeBytes& out);
LoaderTime DecodeLoaderTime(std::span<const uint8_t, kLoaderTimeSize> in);
void EncodeLoaderHeader(const LoaderHeader& h, LoaderHeaderBytes& out);
LoaderHeader DecodeLoaderHeader(std::span<const uint8_t, kLoaderHeaderSize> in);
void EncodeLoaderEntryRecord(const LoaderEntryRecord& r, LoaderEntryRecordBytes& out);
LoaderEntryRecord DecodeLoaderEntryRecord(std::span<const uint8_t, kEntryRecordSize> in);

// The entry name of an input path: the base name (after the last "/"), cut
// before its first ".", at most 20 characters.
std::string LoaderEntryName(const std::string& path);

// True when `tag` (the first kSecureTagSize plain bytes of a loader input)
// is a secure tag: such an input sets sign_flag.
bool IsSecureTag(std::span<const uint8_t, kSecureTagSize> tag);

// "471", "472" or "loader"; "?" for a value outside ENUM_ZQBOOTENTRY.
const char* EntryKindText(ENUM_ZQBOOTENTRY kind);

// The name of a record as the reader hands it out (GetEntryProperty): the
// low byte of each character up to the first zero one, at most 19.
std::string RecordEntryName(const LoaderEntryRecord& rec);

// True when the record's name has all 20 characters, of which the reader
// hands out 19.
bool RecordNameHasTwentyChars(const LoaderEntryRecord& rec);

// True when an entry named `name` can be written as `name`.bin inside a
// directory: the name holds no '/'. Unpack, the configuration mode and the
// examination refuse the others alike.
bool EntryNameIsFileName(const std::string& name);

// The three entry tables a header points at, in file order.
struct LoaderTable {
  ENUM_ZQBOOTENTRY kind;
  uint32_t offset;
  uint8_t record_size;
  uint8_t count;
  // The bytes the table spans from `offset`.
  uint64_t length() const { return uint64_t{count} * record_size; }
};
std::array<LoaderTable, 3> LoaderTablesOf(const LoaderHeader& h);

// One step of a walk over the tables: a record, or the fault that ends its
// table.
struct LoaderTableStep {
  enum class Fault {
    kNone,
    kDataOutside,    // the record is read; its data leaves the body
    kRecordSize,     // the table's record size is below 57; no record read
    kRecordOutside,  // the record leaves the body; the table ends here
  };
  const LoaderTable* table = nullptr;
  uint32_t index = 0;
  uint64_t at = 0;  // the record's offset
  Fault fault = Fault::kNone;
  LoaderEntryRecord rec;  // set for kNone and kDataOutside
};

// Walks the tables of an image whose bytes before the CRC trailer are
// `body` (the header included, so body.size() >= 102): every record in table
// order, 471, 472, loader, each checked against the body. The one walk the
// reader, the examination and the configuration printer share. `step`
// returns false to stop the walk; the result is false when it did.
bool WalkLoaderTables(std::span<const uint8_t> body, const LoaderHeader& h,
                      const std::function<bool(const LoaderTableStep&)>& step);

// The table of chips named before chip codes were spelled out in characters
// ("-ZQBA" is 0x20). The name of `code` there, or null.
const char* LegacyChipName(uint32_t code);
// The code of `name` there; false, `code` untouched, when it is not listed.
bool LegacyChipCode(const std::string& name, uint32_t& code);

// Stored length of an entry whose input has `length` bytes: the next multiple
// of 2048, 0 for 0.
constexpr uint64_t PaddedEntrySize(uint64_t length) {
  return length == 0 ? 0 : ((length - 1) & ~uint64_t{kEntryDataAlign - 1}) + kEntryDataAlign;
}

// How the stored data of an entry is scrambled (see the top of this file).
// Scrambling and descrambling are the same operation.
enum class EntryScrambling {
  kNone,      // 471/472 data in an image with boot_rc4_off
  kWhole,     // one keystream over the whole entry: 471/472 data
  kPerBlock,  // keystream restarted at every 512-byte block (a short last
              // block over its own bytes): loader data
};

EntryScrambling ScramblingOf(ENUM_ZQBOOTENTRY kind, bool boot_rc4_off);

// Applies a scrambling to an entry's data piece by piece: Apply over
// consecutive pieces of any sizes gives the bytes of scrambling the whole
// entry at once. One scrambler per entry.
class EntryScrambler {
 public:
  explicit EntryScrambler(EntryScrambling scrambling) : scrambling_(scrambling) {}

  // Scrambles the next `len` bytes of the entry, in place.
  void Apply(uint8_t* buf, size_t len);

 private:
  EntryScrambling scrambling_;
  Rc4Stream stream_;
  uint32_t block_pos_ = 0;  // kPerBlock: bytes of the current block done
};

// The whole of an entry's data at once.
inline void ScrambleEntry(EntryScrambling scrambling, uint8_t* buf, size_t len) {
  EntryScrambler(scrambling).Apply(buf, len);
}

#endif  // LDRFORGE_LOADER_LOADER_FORMAT_H_
