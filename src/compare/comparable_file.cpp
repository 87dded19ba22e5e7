/*
 * Turns a file path or an in-memory buffer into a ComparableFile: an examination plus, for an ID
 * block, its sizes and the SHA-256 digests of its plain content. ReadComparable first lets
 * ExamineLoaderFile examine a loader image as it streams past. When that declines, it resets the
 * output, reads the file whole through ReadWhole, which gives up after the first piece if that
 * starts no format, and hands the bytes to ComparableFromBytes. For an ID block, DigestIdBlock
 * trims trailing padding, descrambles legacy sectors in place and hashes each image and the whole
 * block. Every failure returns a status and leaves a reason in `why`.
 */
#include "compare/comparable_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "checksum/digest.h"
#include "checksum/rc4.h"
#include "examine/loader_stream.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/io_error.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"

namespace {

// Loader images keep 32-bit offsets and ID blocks stay far below this.
constexpr uint64_t kReadLimit = uint64_t{1} << 32;
// Enough of a file to tell whether it starts a format.
constexpr size_t kFirstPiece = 64u << 10;
// Once the first piece has passed the format check, reading goes on in 1 MiB pieces.
constexpr size_t kReadPiece = 1u << 20;

// Builds the reason for a failed system call from the verb, the errno number and its strerror
// text.
std::string CannotBe(const char* what, int err) {
  return StringPrintf("cannot be %s,err=%d (%s)", what, err, std::strerror(err));
}

Sha256Digest Sha256Of(std::span<const uint8_t> bytes) {
  // An empty span leaves the digest zeroed, so DoHash256 is never called with zero bytes.
  Sha256Digest d{};
  if (!bytes.empty()) DoHash256(d.data(), bytes.data(), bytes.size());
  return d;
}

// The block's own bytes: its head and images, or its header sectors and
// code areas.
uint64_t BlockEnd(const IdbExamination& idb, uint64_t size) {
  // A legacy block ends after its fixed head sectors plus total_sectors, counted in bytes.
  if (idb.legacy) {
    return (uint64_t{kLegacyIdbHeadSectors} + idb.total_sectors) * kIdbSectorSize;
  }
  // With no decoded new head, nothing bounds the block: all of `size` is block and no padding is
  // split off.
  if (!idb.head) return size;
  const NewIdbHead& head = idb.head->head;
  // The end is the furthest of head_size and each image's last sector. With sectors of S bytes,
  // head_size 2048 and images at sector 4 for 8 sectors and at sector 20 for 2, it is max(2048,
  // 12·S, 22·S).
  uint64_t end = head.head_size;
  for (uint32_t i = 0; i < head.image_count; ++i) {
    end = std::max<uint64_t>(
        end, (uint64_t{head.images[i].offset_sectors} + head.images[i].sectors) * kIdbSectorSize);
  }
  return end;
}

// `bytes`: the block as ExamineBytes left it (blank pages removed, a new
// block descrambled). Made plain here: a legacy block's scrambled sectors.
void DigestIdBlock(std::vector<uint8_t>& bytes, ComparableFile& out) {
  const IdbExamination& idb = *out.examination.idb;
  // The computed end may lie past what was read. The min keeps block_size inside the buffer, and
  // anything after it is padding, of which only the first byte is kept before the buffer is cut to
  // the block.
  const uint64_t end = BlockEnd(idb, bytes.size());
  out.block_size = std::min<uint64_t>(end, bytes.size());
  out.padding = bytes.size() - out.block_size;
  if (out.padding > 0) out.padding_byte = bytes[out.block_size];
  bytes.resize(out.block_size);
  const std::span<const uint8_t> block(bytes);
  // Clamps an area to the block. One that starts past the end is empty and one that runs past it
  // is cut short, so a truncated block hashes only what is present.
  auto area = [&block](uint64_t at, uint64_t length) {
    if (at >= block.size()) return std::span<const uint8_t>();
    return block.subspan(at, std::min<uint64_t>(length, block.size() - at));
  };
  if (idb.legacy) {
    // Head sectors 0, 2 and 3 each get their own P_RC4 call, and the keystream restarts at every
    // call. A sector that lies past the buffer's end is left alone.
    for (uint64_t k : {0, 2, 3}) {
      if ((k + 1) * kIdbSectorSize <= bytes.size()) {
        P_RC4(bytes.data() + k * kIdbSectorSize, kIdbSectorSize);
      }
    }
    // The code areas begin right after the head sectors.
    const uint64_t code = uint64_t{kLegacyIdbHeadSectors} * kIdbSectorSize;
    // Mark 1: the code areas are held plain.
    if (idb.rc4_mark != 1 && bytes.size() > code) {
      IdbPerSectorRc4(bytes.data() + code, bytes.size() - code);
    }
    // FlashData spans data_sectors. FlashBoot takes everything after it up to the block's end, the
    // UINT64_MAX length being clamped by `area`. These become image_sha256[0] and [1].
    const uint64_t data = uint64_t{idb.data_sectors} * kIdbSectorSize;
    out.image_sha256.push_back(Sha256Of(area(code, data)));
    out.image_sha256.push_back(Sha256Of(area(code + data, UINT64_MAX)));
  } else if (idb.head) {
    const NewIdbHead& head = idb.head->head;
    // One digest per image in head order, so index i belongs to image i.
    for (uint32_t i = 0; i < head.image_count; ++i) {
      out.image_sha256.push_back(
          Sha256Of(area(uint64_t{head.images[i].offset_sectors} * kIdbSectorSize,
                        uint64_t{head.images[i].sectors} * kIdbSectorSize)));
    }
  }
  // Hashed after descrambling and trimming, so blocks whose stored forms differ but whose content
  // is equal get the same digest.
  out.block_sha256 = Sha256Of(block);
}

// A loader image in a regular file, examined as it streams past. False
// when the file is none (or may be interleaved): it is then read whole.
bool ReadStreamed(const std::string& path, ComparableFile& out, ReadComparableStatus& status,
                  std::string* why) {
  // ExamineLoaderFile may already have written out.examination when it declines, so ReadComparable
  // resets `out` before the whole read.
  StreamedLoaderImage image;
  int err = 0;
  const std::optional<LoaderStreamStatus> s = ExamineLoaderFile(path, image, out.examination, err);
  if (!s || *s == LoaderStreamStatus::kMayBeInterleaved) return false;
  // From here the file counts as handled: every status other than kOk is unreadable and comes with
  // `why` set.
  status = ReadComparableStatus::kUnreadable;
  switch (*s) {
    case LoaderStreamStatus::kOk:
      status = ReadComparableStatus::kOk;
      out.image_size = image.size;
      break;
    case LoaderStreamStatus::kReadFailed:
      *why = CannotBe("read", err);
      break;
    case LoaderStreamStatus::kNoMemory:
      *why = "cannot be read: not enough memory";
      break;
    // Any other stream status is taken to mean the file changed while it was being read.
    default:
      *why = "cannot be read: the file changed while it was read";
      break;
  }
  return true;
}

// Reads the whole file; false with `why` set when it cannot be, or its
// first bytes start no format.
bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, ReadComparableStatus& status,
               std::string* why) {
  File f;
  // Status starts as unreadable, so each early false return below reports that unless it sets
  // another.
  status = ReadComparableStatus::kUnreadable;
  if (!f.Open(path, "rb")) {
    *why = CannotBe("opened", LastErrno());
    return false;
  }
  // The first read is only kFirstPiece bytes, so a file that starts no format is rejected after 64
  // KiB rather than after being read whole.
  std::vector<uint8_t> piece(kFirstPiece);
  bool first = true;
  // Stops at end of file or once kReadLimit bytes are held. The last piece may carry the total
  // past the limit, which the check below reports.
  while (bytes.size() < kReadLimit) {
    const size_t n = f.Read(piece.data(), piece.size());
    if (n == 0) break;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    if (first) {
      // The format check runs on a copy, because examination uses its buffer as scratch space;
      // `bytes` keeps the file as read.
      std::vector<uint8_t> scratch = bytes;
      Examination start = ExamineBytes(scratch);
      if (start.kind == ExaminedKind::kUnknown) {
        status = ReadComparableStatus::kUnrecognised;
        *why = start.problems.empty() ? "not recognised" : start.problems.front();
        return false;
      }
      first = false;
      piece.resize(kReadPiece);
    }
  }
  // A zero-length read ends the loop both at end of file and on an error, and f.Error tells the
  // two apart.
  if (f.Error()) {
    *why = CannotBe("read", LastErrno());
    return false;
  }
  if (bytes.size() >= kReadLimit) {
    status = ReadComparableStatus::kUnrecognised;
    *why = "not recognised: 4 GiB or more, too large for a loader image or an ID block";
    return false;
  }
  return true;
}

}  // namespace

ReadComparableStatus ComparableFromBytes(std::vector<uint8_t>& bytes, ComparableFile& out,
                                         std::string* why) {
  // Examines `bytes` in place. A loader image's size is read afterwards, so it is the length the
  // examination left.
  out.examination = ExamineBytes(bytes);
  switch (out.examination.kind) {
    case ExaminedKind::kUnknown:
      *why = out.examination.problems.empty() ? "not recognised" : out.examination.problems.front();
      return ReadComparableStatus::kUnrecognised;
    case ExaminedKind::kLoader:
      out.image_size = bytes.size();
      break;
    case ExaminedKind::kIdBlock:
      DigestIdBlock(bytes, out);
      break;
  }
  return ReadComparableStatus::kOk;
}

ReadComparableStatus ReadComparable(const std::string& path, ComparableFile& out,
                                    std::string* why) {
  ReadComparableStatus status = ReadComparableStatus::kOk;
  // The streamed read comes first. When it declines, `out` is reset so nothing from the attempt
  // carries into the whole read.
  if (ReadStreamed(path, out, status, why)) return status;
  out = ComparableFile();
  std::vector<uint8_t> bytes;
  // A failed allocation while reading or examining a large file becomes an unreadable status
  // instead of escaping.
  try {
    if (!ReadWhole(path, bytes, status, why)) return status;
    return ComparableFromBytes(bytes, out, why);
  } catch (const std::bad_alloc&) {
    *why = "cannot be read: not enough memory";
    return ReadComparableStatus::kUnreadable;
  }
}
