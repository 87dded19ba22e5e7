// A loader image taken apart for showing and checking, without the reader's
// stop-at-the-first-fault: every field that is there is decoded and every
// fault is listed. Works on any bytes: nothing is read outside them.
#ifndef LDRFORGE_EXAMINE_LOADER_EXAMINATION_H_
#define LDRFORGE_EXAMINE_LOADER_EXAMINATION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "loader/loader_format.h"

using Sha256Digest = std::array<uint8_t, 32>;

struct LoaderEntryInfo {
  ENUM_ZQBOOTENTRY kind = BOOTENTRY_471;  // of the table the record is in
  uint32_t index = 0;                     // within its table
  std::string name;                       // as unpack names the file: low bytes, at most 19
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t delay = 0;
  bool inside = false;    // the data lies inside the file; the digest is set
  Sha256Digest sha256{};  // of the data as unpack writes it (descrambled)
  // SM3 of the same, when it was computed as the image streamed past.
  std::optional<Sha256Digest> sm3;
};

// What was computed over an image as it streamed past, for an examination
// of the bytes kept of it (header, tables, the first bytes of entries):
// its CRC and, entry by entry in the order of LoaderExamination::entries,
// the digests. Empty `sha256`: none computed yet.
struct StreamedDigests {
  uint32_t crc = 0;
  std::vector<Sha256Digest> sha256;
  std::vector<std::optional<Sha256Digest>> sm3;
};

struct LoaderExamination {
  LoaderHeader header;  // fields past the end of a short file read as zero
  std::optional<std::string> chip_name;
  uint32_t crc_stored = 0;
  uint32_t crc_computed = 0;
  std::vector<LoaderEntryInfo> entries;  // 471, 472, loader, each in table order
  std::vector<std::string> problems;     // empty when every check passed
  // Of the problems, those the reader refuses the image for (CRC, merge
  // version, header, tables and data outside the file): zero exactly when
  // CZQBoot::ObjectInit accepts the image.
  size_t layout_problems = 0;
};

// True when `bytes` begin with the magic of a loader image ("BOOT", "LDR ").
bool LooksLikeLoaderImage(std::span<const uint8_t> bytes);

// Decodes and checks the image in `bytes`: the CRC trailer, the merge version
// of an "LDR " image, the record size of every table, every record and every
// entry's data before the trailer, entry names unpack refuses.
// REQUIRES: LooksLikeLoaderImage(bytes).
// With `streamed`, its CRC and digests are taken from there instead, and
// entry data is not read.
LoaderExamination ExamineLoaderImage(std::span<const uint8_t> bytes,
                                     const StreamedDigests* streamed = nullptr);

// The chip name of `code`: the legacy table's, or "-ZQ" and the code's
// characters when they are printable ("-QY" when "-ZQ" and them name another
// chip of the legacy table); nothing otherwise.
std::optional<std::string> ChipNameOf(uint32_t code);

// SM3 (when `sm3`) or SHA-256 of entry `e` as unpack writes it, computed
// piece by piece. REQUIRES: e.inside.
Sha256Digest DescrambledEntryDigest(std::span<const uint8_t> image, const LoaderEntryInfo& e,
                                    bool boot_rc4_off, bool sm3);

#endif  // LDRFORGE_EXAMINE_LOADER_EXAMINATION_H_
