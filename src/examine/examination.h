// What an examination finds in a file, of every kind: a loader image (with,
// for an "LDR " image, its two new-format heads) or an ID block, and the
// problems, notes and hints that go with it.
#ifndef LDRFORGE_EXAMINE_EXAMINATION_H_
#define LDRFORGE_EXAMINE_EXAMINATION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "examine/new_idb_head_check.h"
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

struct IdbExamination {
  bool legacy = false;
  bool scrambled = false;   // new format stored scrambled per sector
  uint64_t block_size = 0;  // bytes, blank pages removed
  // Legacy: the sector counts at 0x1FA and 0x1FC and the RC4-disable mark.
  uint16_t data_sectors = 0;
  uint16_t total_sectors = 0;
  uint32_t rc4_mark = 0;
  // New format: the head, when it could be decoded.
  std::optional<NewIdbHeadCheck> head;
};

enum class ExaminedKind { kUnknown, kLoader, kIdBlock };

struct Examination {
  ExaminedKind kind = ExaminedKind::kUnknown;
  bool interleaved = false;
  std::optional<LoaderExamination> loader;
  // Of an "LDR " image; unset when the entry is missing or is no head.
  std::optional<NewIdbHeadCheck> usb_head;
  std::optional<NewIdbHeadCheck> flash_head;
  std::optional<IdbExamination> idb;
  std::vector<std::string> problems;  // the kind's own included; empty when all is well
  // What the verdict does not rest on: bytes no check covers, padding after
  // a block, a container laid out otherwise than pack writes it.
  std::vector<std::string> notes;
  // Likely causes of the problems, beside them (a different scrambling key).
  std::vector<std::string> hints;
};

#endif  // LDRFORGE_EXAMINE_EXAMINATION_H_
