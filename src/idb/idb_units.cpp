/*
 * Shared helpers for every ID-block builder: the per-sector scrambler, limit checks against the
 * 16-bit sector fields, the texts of the result lines, and the commit-and-print ending. An IdbPlan
 * becomes bytes in one of two ways: laid out in memory by IdbMaterialize, or streamed to an
 * OutputFile in 256 KiB chunks by IdbWritePlanAndClose. Both ways zero-fill each piece past its
 * bytes and unscramble only its first `descramble` bytes.
 */
#include "idb/idb_units.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "fileutil/console.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "loader/loader_format.h"

// Per-sector scrambling is the rule of loader entry data.
static_assert(kIdbSectorSize == kLoaderRc4Block);

void IdbPerSectorRc4(uint8_t* data, size_t length) {
  ScrambleEntry(EntryScrambling::kPerBlock, data, length);
}

bool IdbCodeAreaFits(const std::string& what, uint64_t sectors, Lines& said) {
  if (sectors <= kIdbMaxSectors) return true;
  said.AddError(StringPrintf("code area %s is too large (%" PRIu64 " sectors,limit %u)",
                             what.c_str(), sectors, kIdbMaxSectors));
  return false;
}

bool IdbCodeAreaFits(const std::string& what, uint64_t sectors, std::string* why) {
  Lines said;
  // The string form runs the Lines form on a throwaway list and takes its last line, so both forms
  // report the same text.
  if (IdbCodeAreaFits(what, sectors, said)) return true;
  *why = said.back();
  return false;
}

bool IdbTotalFits(uint64_t sectors, Lines& said) {
  if (sectors <= kIdbMaxSectors) return true;
  said.AddError(
      StringPrintf("idblock is too large (%" PRIu64 " sectors,limit %u)", sectors, kIdbMaxSectors));
  return false;
}

bool IdbTotalFits(uint64_t sectors, std::string* why) {
  Lines said;
  if (IdbTotalFits(sectors, said)) return true;
  *why = said.back();
  return false;
}

std::string IdbWriteFailedLine(const std::string& path, int err) {
  return StringPrintf("Error:write %s failed,err=%d", path.c_str(), err);
}

bool IdbCommitAndPrint(bool built, OutputFile& out, const std::string& path,
                       std::string (*failed_line)(const std::string&, int), Lines& said) {
  bool saved = false;
  // When `built` is false, nothing is added or committed; the builder's own error lines are
  // printed as they stand.
  if (built && out.Commit()) {
    said.Add(IdbSavedLine(path));
    saved = true;
  } else if (built) {
    said.Add(failed_line(path, LastErrno()));
  }
  PrintLines(said);
  return saved;
}

std::string IdbSavedLine(const std::string& path) { return "idblock binary saving at " + path; }

void IdbMaterialize(const IdbPlan& plan, uint8_t* image) {
  uint64_t pos = 0;
  for (const IdbPiece& piece : plan.pieces) {
    uint8_t* at = image + pos;
    // Only bytes that exist are copied. For example, a 100-byte view in a 2048-byte piece copies
    // 100 bytes and zeroes the other 1948.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.bytes.size(), piece.length));
    if (n != 0) std::memcpy(at, piece.bytes.data(), n);
    std::memset(at + n, 0, static_cast<size_t>(piece.length - n));
    // Sector scrambling starts at the piece's own first byte and covers only its `descramble`
    // bytes; the zero fill past them stays zero.
    IdbPerSectorRc4(at, static_cast<size_t>(piece.descramble));
    pos += piece.length;
  }
}

int IdbWritePlanAndClose(OutputFile& out, const IdbPlan& plan) {
  // A multiple of the sector, so that sectors of a piece are not split.
  constexpr size_t kChunk = 256u << 10;
  static_assert(kChunk % kIdbSectorSize == 0);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
  FirstErrno err;
  std::vector<IdbPiece> pieces = plan.pieces;
  uint64_t laid = 0;
  for (const IdbPiece& piece : pieces) laid += piece.length;
  // The zeros between the last piece and `total` become one extra piece with descramble 0. For
  // example, pieces of 4096 bytes and a total of 6144 add a 2048-byte zero piece.
  if (plan.total > laid) pieces.push_back({{}, plan.total - laid, 0});
  for (const IdbPiece& piece : pieces) {
    EntryScrambler plain(EntryScrambling::kPerBlock);
    // Writing stops at the first failed write, though the close below still runs.
    for (uint64_t pos = 0; pos < piece.length && err.value() == 0; pos += kChunk) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, piece.length - pos));
      // This counts the bytes left in the view from `pos`, or 0 once past it. For example, a 300
      // KiB view at pos 256 KiB leaves 44 KiB, and the rest of the chunk is zeroed.
      const uint64_t have = piece.bytes.size() > pos ? piece.bytes.size() - pos : 0;
      const size_t copy = static_cast<size_t>(std::min<uint64_t>(have, n));
      if (copy != 0) std::memcpy(chunk.get(), piece.bytes.data() + pos, copy);
      std::memset(chunk.get() + copy, 0, n - copy);
      // Only the part of this chunk inside `descramble` is unscrambled. With descramble 300 KiB,
      // the chunk at 256 KiB unscrambles 44 KiB of it.
      if (pos < piece.descramble) {
        plain.Apply(chunk.get(),
                    static_cast<size_t>(std::min<uint64_t>(n, piece.descramble - pos)));
      }
      err.Note(out.file().Write(chunk.get(), n));
    }
  }
  // The close is always tried; FirstErrno keeps the earlier write error if there was one.
  err.Note(out.Close());
  return err.value();
}
