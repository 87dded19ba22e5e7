// A loader image taken apart for showing and checking, without the reader's
// stop-at-the-first-fault: every field that is there is decoded and every
// fault is listed, the two new-format heads of an "LDR " image included.
// Works on any bytes: nothing is read outside them.
#ifndef LDRFORGE_EXAMINE_LOADER_EXAMINATION_H_
#define LDRFORGE_EXAMINE_LOADER_EXAMINATION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "examine/examination.h"
#include "loader/loader_format.h"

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

// When LooksLikeLoaderImage(bytes): true, with the whole check of the image
// in `out`, spread over 2048-byte pages or not (the blank pages are then
// removed from `bytes`): its tables, for an "LDR " image its two heads, and
// its layout against what pack writes. Otherwise false, `out` untouched.
bool ExamineLoader(std::vector<uint8_t>& bytes, Examination& out);

// The same for a plain loader image of which only `kept` is held: the bytes
// at their offsets that the examination reads (header, tables, trailer and
// the first bytes of entries; see loader_stream.h), with the CRC and digests
// computed as the image streamed past.
Examination ExamineKeptLoader(std::span<const uint8_t> kept, const StreamedDigests& streamed);

#endif  // LDRFORGE_EXAMINE_LOADER_EXAMINATION_H_
