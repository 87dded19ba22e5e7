// Recognising and checking any file the tool writes: a loader image (with,
// for an "LDR " image, its two new-format heads), a legacy or new-format ID
// block, plain or scrambled per sector, and any of them spread over 2048-byte
// pages with a blank page after each. Works on any bytes; nothing is read
// outside them.
#ifndef LDRFORGE_EXAMINE_IDB_EXAMINATION_H_
#define LDRFORGE_EXAMINE_IDB_EXAMINATION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "examine/loader_examination.h"
#include "idb/new_idb_head.h"

// A new-format head and how its digests compare.
struct NewIdbHeadCheck {
  NewIdbHead head;
  bool header_digest_ok = false;
  std::array<bool, 4> digest_ok{};  // of the first image_count images
  // What the digests should be: of the images in the block, or of the
  // entries a loader image's head covers; zero for an image not there.
  std::array<std::array<uint8_t, 32>, 4> computed{};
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

// Recognises `bytes` by content and checks them. The bytes are used as
// scratch space (blank pages removed, sectors descrambled in place), so they
// hold no meaning afterwards.
Examination ExamineBytes(std::vector<uint8_t>& bytes);

// The same for a plain loader image of which only `kept` is held: the bytes
// at their offsets that the examination reads (header, tables, trailer and
// the first bytes of entries; see loader_stream.h), with the CRC and digests
// computed as the image streamed past.
Examination ExamineKeptLoader(std::span<const uint8_t> kept, const StreamedDigests& streamed);

#endif  // LDRFORGE_EXAMINE_IDB_EXAMINATION_H_
