// CZQBoot: reader of a loader image held whole in memory.
//
// Usage: construct on the image bytes, call ObjectInit() and stop on a
// nonzero result; then read the header through the properties and the
// entries through GetEntryProperty / GetEntryData / GetIndexByName. Entry
// bytes come back exactly as stored: the caller descrambles.
//
// ObjectInit checks every table record and every entry's data against the
// buffer, so after it succeeds no operation can read outside the buffer,
// whatever the image holds.
#ifndef LDRFORGE_LOADER_ZQ_BOOT_H_
#define LDRFORGE_LOADER_ZQ_BOOT_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "loader/Property"
#include "loader/image_buffer.h"
#include "loader/loader_format.h"

// ObjectInit results.
constexpr int kBootInitOk = 0;
constexpr int kBootInitNoBuffer = -1;
constexpr int kBootInitBadCrc = -2;
constexpr int kBootInitBadMagic = -3;
constexpr int kBootInitBadMergeVersion = -4;
constexpr int kBootInitOutOfBounds = -5;

class CZQBoot {
 public:
  // Takes ownership of `buf` (`size` bytes; may be null, and then
  // ObjectInit gives -1). Does not look at the bytes. A raw `buf` must come
  // from new[]: the reader releases it with delete[].
  CZQBoot(uint8_t* buf, uint32_t size);
  CZQBoot(std::unique_ptr<uint8_t[]> buf, uint32_t size);
  CZQBoot(ImageBuffer buf, uint32_t size);
  CZQBoot(const CZQBoot&) = delete;
  CZQBoot& operator=(const CZQBoot&) = delete;
  ~CZQBoot() = default;

  // Validates the image and fills the header fields. First failure decides:
  // -1 no buffer, -2 CRC mismatch (also for fewer than 4 bytes), -3 magic is
  // neither "BOOT" nor "LDR ", -4 "LDR " with merge_version above 0x01000000,
  // -5 header incomplete (under 106 bytes), a table record size below 57, or
  // a table record or entry data outside the bytes before the CRC trailer.
  // 0 when accepted. The fields change only on success, so a rejected image
  // has no entries.
  // REQUIRES: every other operation but the destructor runs only after 0.
  int ObjectInit();

  // ObjectInit without the CRC: the checks after it, in the same order and
  // with the same codes (-2 only for a buffer under 4 bytes). Reads only the
  // header and the table records. For callers that compute the CRC
  // themselves while streaming the image (image_stream.h), whose buffer
  // holds just the bytes they keep.
  int InitLayout();

  bool GetBootRc4Off() const { return boot_rc4_off_; }
  bool GetRc4DisableFlag() const { return rc4_disable_flag_; }
  bool GetSignFlag() const { return sign_flag_; }
  uint32_t GetVersion() const { return version_; }
  uint32_t GetMergeVersion() const { return merge_version_; }
  LoaderTime GetReleaseTime() const { return release_time_; }
  uint32_t GetSupportDevice() const { return support_device_; }
  uint8_t GetEntry471Count() const { return table471_.count; }
  uint8_t GetEntry472Count() const { return table472_.count; }
  uint8_t GetEntryLoaderCount() const { return table_loader_.count; }
  // The count of `kind`'s table; 0 for no kind.
  uint8_t GetEntryCount(ENUM_ZQBOOTENTRY kind) const;

  property<CZQBoot, bool, 1> BootRc4Off;
  property<CZQBoot, bool, 1> Rc4DisableFlag;
  property<CZQBoot, bool, 1> SignFlag;
  property<CZQBoot, uint32_t, 1> Version;
  property<CZQBoot, uint32_t, 1> MergeVersion;
  property<CZQBoot, LoaderTime, 1> ReleaseTime;
  property<CZQBoot, uint32_t, 1> SupportDevice;
  property<CZQBoot, uint8_t, 1> Entry471Count;
  property<CZQBoot, uint8_t, 1> Entry472Count;
  property<CZQBoot, uint8_t, 1> EntryLoaderCount;

  // True when the CRC-32 of all bytes but the last four equals the
  // little-endian value in the last four. Safe before ObjectInit.
  bool CrcCheck() const;

  // Sets `size` and `delay` of entry `index` of `kind` and, when `name` is
  // not null, writes its name there: 20 bytes, 8-bit characters, byte 19
  // forced to zero (a 20-character name loses its last character). False,
  // changing nothing, for an unknown kind or an index past the count.
  bool GetEntryProperty(ENUM_ZQBOOTENTRY kind, uint8_t index, uint32_t& size, uint32_t& delay,
                        char* name) const;

  // Copies the entry's stored bytes (data_size of them) to `data`.
  // REQUIRES: `data` holds the size GetEntryProperty reported.
  bool GetEntryData(ENUM_ZQBOOTENTRY kind, uint8_t index, uint8_t* data) const;

  // Points `data` at the entry's stored bytes inside the image, for callers
  // that copy them out piecewise; valid while the reader lives. False, with
  // `data` unchanged, for a bad kind or index.
  bool GetEntryView(ENUM_ZQBOOTENTRY kind, uint8_t index, std::span<const uint8_t>& data) const;

  // The whole image, trailer included; valid while the reader lives.
  std::span<const uint8_t> GetImage() const { return {buf_.get(), size_}; }

  // Index of the first entry of `kind` named exactly `name` (compared with
  // the stored name's full 20 characters), or -1. The result is 8-bit signed,
  // so an index above 127 comes back negative: test for -1, then read the
  // result as uint8_t.
  int8_t GetIndexByName(ENUM_ZQBOOTENTRY kind, const char* name) const;

  // Writes the entry's stored bytes to `path`. False for a bad kind or index
  // or when the file cannot be created; the write itself is not checked. For
  // callers of the library: `unpack` writes its entry files another way,
  // through complete outputs that are checked.
  bool SaveEntryFile(ENUM_ZQBOOTENTRY kind, uint8_t index, std::string path) const;

  // Zeroes `len` bytes of `dst`, then copies the low byte of each of the
  // first `len` values of `src`. Nothing for len <= 0.
  static void wchar_To_char(const uint16_t* src, char* dst, int len);

 private:
  struct Table {
    uint32_t offset = 0;
    uint8_t record_size = 0;
    uint8_t count = 0;
  };

  // The table of `kind`, or null for a value outside ENUM_ZQBOOTENTRY.
  const Table* TableOf(ENUM_ZQBOOTENTRY kind) const;
  // Decoded record `index` of `kind`; false for a bad kind or index.
  bool ReadRecord(ENUM_ZQBOOTENTRY kind, uint8_t index, LoaderEntryRecord& rec) const;

  bool boot_rc4_off_ = false;
  bool rc4_disable_flag_ = false;
  bool sign_flag_ = false;
  uint32_t version_ = 0;
  uint32_t merge_version_ = 0;
  LoaderTime release_time_;
  uint32_t support_device_ = 0;
  Table table471_;
  Table table472_;
  Table table_loader_;
  ImageBuffer buf_;
  uint32_t size_ = 0;
};

#endif  // LDRFORGE_LOADER_ZQ_BOOT_H_
