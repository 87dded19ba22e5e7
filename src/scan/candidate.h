// Telling where a loader image or an ID block starts inside a larger input
// (a flash read-back, a disk image) and where it ends, before it is checked.
//
// Why these tests: the checks of `info` judge any bytes they are given, so
// something must first say which bytes are a structure at all. A magic alone
// turns up in random data and in text, so a candidate is a find only when
// the fields that place its parts hold together: a legacy block's header
// sectors, a new-format head that decodes, a loader image whose tables lie
// after its header with records of their own kind. The extent follows from
// those fields; whatever fails later is a problem of the find, not a reason
// to drop it.
#ifndef LDRFORGE_SCAN_CANDIDATE_H_
#define LDRFORGE_SCAN_CANDIDATE_H_

#include <cstddef>
#include <cstdint>
#include <span>

// ID blocks start at sector boundaries; loader images at any byte.
constexpr uint64_t kScanSectorSize = 512;

enum class CandidateKind { kLegacyIdb, kNewIdb, kScrambledNewIdb, kLoader };

// The first four bytes each kind starts with, as stored: the legacy header's
// tag and the new head's magic as they read once scrambled, computed once.
struct CandidateMagics {
  uint32_t legacy = 0;
  uint32_t new_plain = 0;
  uint32_t new_scrambled = 0;
  // True when no magic begins with a zero byte: a run of zeros then starts
  // nothing, and holes of a sparse file can be skipped.
  bool zeros_start_nothing = false;
};
const CandidateMagics& ScanMagics();

// The kind of ID block whose first four bytes are `word` (little-endian), if
// any; false otherwise.
bool IdbCandidateKind(uint32_t word, CandidateKind& kind);

// The offset, within `bytes`, of the first "BOOT" or "LDR " whose four bytes
// lie in `bytes`; bytes.size() when there is none. Searches many bytes at a
// time, so random data goes by near the speed of reading it.
size_t FindLoaderMagic(std::span<const uint8_t> bytes);

struct Judgement {
  enum class Verdict {
    kNotAFind,
    kNeedMore,  // `need` bytes from the candidate decide it
    kFind,      // it ends `extent` bytes after its start (maybe past the input)
  };
  Verdict verdict = Verdict::kNotAFind;
  uint64_t need = 0;
  uint64_t extent = 0;
};

// Judges the candidate of `kind` whose bytes from its start are `bytes`;
// `ended`: the input holds no more. Asks for more bytes (up to a bound that
// does not depend on the candidate's own fields beyond its tables) before it
// decides, so that a caller reading a stream holds little.
Judgement JudgeCandidate(CandidateKind kind, std::span<const uint8_t> bytes, bool ended);

#endif  // LDRFORGE_SCAN_CANDIDATE_H_
