// Units shared by every ID-block builder: 512-byte sectors, 2048-byte blocks,
// code sizes counted in sectors of whole blocks, and the per-sector scrambler.
// Sector offsets and counts are 16-bit fields in both ID-block formats, which
// caps an ID block at 65535 sectors (just under 32 MiB).
#ifndef LDRFORGE_IDB_IDB_UNITS_H_
#define LDRFORGE_IDB_IDB_UNITS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fileutil/lines.h"

class File;
class OutputFile;

constexpr uint32_t kIdbSectorSize = 512;
constexpr uint32_t kIdbBlockSize = 2048;
constexpr uint32_t kIdbSectorsPerBlock = kIdbBlockSize / kIdbSectorSize;
// Largest value of a 16-bit sector field.
constexpr uint32_t kIdbMaxSectors = 0xFFFF;

// Sector count of `size` bytes: 0 for 0, else the size rounded up to whole
// blocks, in sectors. 32-bit so that callers can see a count that does not fit
// the 16-bit fields (a 4 GiB size gives 8388608).
inline uint32_t IdbSectorCount(uint32_t size) {
  return size == 0 ? 0 : ((size - 1) / kIdbBlockSize + 1) * kIdbSectorsPerBlock;
}

// P_RC4 on each consecutive 512-byte piece of `length` bytes at `data`, the
// key stream restarting for every piece; a last short piece is scrambled over
// its own bytes only. Scrambling and unscrambling are the same call.
void IdbPerSectorRc4(uint8_t* data, size_t length);

// False, with "Error:code area <what> is too large (...)" in `why`, when a
// code area of `sectors` does not fit a 16-bit sector field.
bool IdbCodeAreaFits(const std::string& what, uint64_t sectors, std::string* why);
// The same, adding the reason to `said` as an error line (AddError).
bool IdbCodeAreaFits(const std::string& what, uint64_t sectors, Lines& said);

// False, with "Error:idblock is too large (...)" in `why`, when a whole ID
// block of `sectors` does not stay below 65536 sectors.
bool IdbTotalFits(uint64_t sectors, std::string* why);
// The same, adding the reason to `said` as an error line (AddError).
bool IdbTotalFits(uint64_t sectors, Lines& said);

// "Error:write <path> failed,err=<err>": a block's write or commit failed.
std::string IdbWriteFailedLine(const std::string& path, int err);

// The end of a builder's printing form: when the build succeeded (`built`),
// commits the closed `out` and adds the saved line (IdbSavedLine), or the
// failure's (`failed_line(path, errno)`); then prints `said`. True when
// the block was saved.
bool IdbCommitAndPrint(bool built, OutputFile& out, const std::string& path,
                       std::string (*failed_line)(const std::string&, int), Lines& said);

// "idblock binary saving at <path>": told once the block is committed,
// never before, so that a reader of the lines never takes an uncommitted
// block for a saved one.
std::string IdbSavedLine(const std::string& path);

// One stretch of an ID block made from a loader image: `bytes` (viewed in
// the image, or in IdbPlan::head), then zeros up to `length`; the first
// `descramble` bytes go through the per-sector scrambler (stored loader data
// made plain). REQUIRES: bytes.size() and descramble at most length.
struct IdbPiece {
  std::span<const uint8_t> bytes;
  uint64_t length = 0;
  uint64_t descramble = 0;
};

// An ID block as consecutive pieces, so that it can be written out chunk by
// chunk instead of being held whole. Not copyable: pieces may view `head`.
struct IdbPlan {
  IdbPlan() = default;
  IdbPlan(const IdbPlan&) = delete;
  IdbPlan& operator=(const IdbPlan&) = delete;

  std::array<uint8_t, size_t{4} * kIdbSectorSize> head{};  // legacy header sectors
  std::vector<IdbPiece> pieces;
  uint64_t total = 0;  // length of the whole block: zeros after the pieces
};

// Lays the pieces out one after another from `image`; the zeros after the
// last piece are the caller's.
void IdbMaterialize(const IdbPlan& plan, uint8_t* image);

// Writes the whole block, `total` bytes, to `out` and closes it, leaving it
// uncommitted. 0, or the errno of the first write or close that failed.
int IdbWritePlanAndClose(OutputFile& out, const IdbPlan& plan);

#endif  // LDRFORGE_IDB_IDB_UNITS_H_
