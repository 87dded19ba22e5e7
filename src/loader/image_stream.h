// Reading a loader image file with memory that does not grow with it, using
// only bytes its CRC covered.
//
// Why this way: a file that is mapped, or read whole and then used, is open
// to a change between the check and the use. A mapped image that another
// process rewrites hands out bytes no check covered (and SIGBUS when it is
// shortened); a whole copy costs memory the size of the image. So Open()
// reads only the header and the three tables (bounded by their 8-bit counts
// and record sizes), and Stream() then reads the file once from start to
// end, computing the CRC-32 over the very bytes it hands on and comparing
// the header and table bytes with those Open() read. A caller makes its
// results from the streamed bytes and commits them only when Stream()
// accepted the image, so a change during a run gives the image before it
// (the change fell behind the stream) or a CRC failure, never a mixture.
#ifndef LDRFORGE_LOADER_IMAGE_STREAM_H_
#define LDRFORGE_LOADER_IMAGE_STREAM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "loader/zq_boot.h"

enum class ImageFileStatus {
  kOk,
  kOpenFailed,  // the file cannot be opened: `error` holds errno
  kNoLength,    // its length cannot be taken (a pipe, say): `error` holds errno
  kTooLarge,    // 4 GiB or more: beyond any image, whose offsets are 32-bit
  kNoMemory,    // no buffer for its length
  kShortRead,   // fewer bytes came than its length promised (`error`: errno
                // of a failed read, else 0); `init_code` is kBootInitBadCrc
  kRejected,    // the reader's checks refused it: `init_code` holds the code
};

// Where the image bytes come from: a file, or in tests anything that
// changes under the reader.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // Up to `n` bytes at `offset` into `buf`: the count, 0 at the end, -1 with
  // errno set on a failure.
  virtual ssize_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) = 0;
};

// The file behind `fd` from `base` on, read with pread; closes `fd` when
// done.
std::unique_ptr<ImageSource> FdImageSource(int fd, uint64_t base = 0);

// Reads `n` bytes at `offset`: the count read, short only at the end of the
// source; -1 with errno on a failure.
ssize_t ReadFullAt(ImageSource& source, uint64_t offset, uint8_t* buf, size_t n);

// The part of `piece`, the image's bytes from `pos` on, that lies in
// [begin, end): what a range (an entry, say) gets of a piece streaming by.
// Empty when they do not meet.
inline std::span<uint8_t> PieceWithin(std::span<uint8_t> piece, uint64_t pos, uint64_t begin,
                                      uint64_t end) {
  const uint64_t lo = std::max(begin, pos);
  const uint64_t hi = std::min<uint64_t>(end, pos + piece.size());
  if (lo >= hi) return {};
  return piece.subspan(lo - pos, hi - lo);
}

class StreamedImage {
 public:
  // Called with each piece of the image in file order: its offset and bytes,
  // which the callee may change (they are checked before the call). False
  // stops the calls; the stream still runs to the end for the CRC.
  using ChunkFn = std::function<bool(uint64_t offset, std::span<uint8_t> bytes)>;

  StreamedImage() = default;
  StreamedImage(const StreamedImage&) = delete;
  StreamedImage& operator=(const StreamedImage&) = delete;

  // Opens the file at `path` (used as given) and reads its header and
  // tables. kOk when their layout holds, which says nothing yet of the CRC:
  // a caller that fails before Stream() calls Stream() first and reports
  // its failure only when that one accepts the image. A layout the reader
  // refuses is reported after streaming the CRC, with ObjectInit's code.
  ImageFileStatus Open(const std::string& path);
  // The same on `source` of `size` bytes.
  ImageFileStatus Open(std::unique_ptr<ImageSource> source, uint64_t size);

  // Has Stream() keep the stored bytes of an entry, so that the reader's
  // GetEntryView and GetEntryData serve them once Stream() accepted the
  // image. Bytes of entries not kept read as zeros.
  void Keep(ENUM_ZQBOOTENTRY kind, uint8_t index);
  // Every entry: the whole image in memory.
  void KeepAll();
  // Reads the first `length` bytes of an entry (all of it when shorter) now,
  // so that GetEntryView serves them before Stream(); Stream() then accepts
  // the image only when they are unchanged, as for the header and tables.
  // False (the status set) when the read fails or comes short.
  bool ReadAhead(ENUM_ZQBOOTENTRY kind, uint8_t index, uint32_t length);

  // Reads the image once from start to end, calling `chunk` (may be empty).
  // kOk when its CRC matches and the header and tables are those Open() read;
  // kShortRead when it ended early or a read failed; kRejected (init_code
  // kBootInitBadCrc) otherwise. Runs once; later calls give the first result.
  ImageFileStatus Stream(const ChunkFn& chunk = {});
  // Reads the image once more after Stream() accepted it, calling `chunk`:
  // kOk only when the bytes are those Stream() accepted (the same CRC, the
  // header and tables unchanged). For a caller that must check the image
  // before it hands out bytes it cannot take back. Runs once.
  ImageFileStatus Restream(const ChunkFn& chunk);

  ImageFileStatus status() const { return status_; }
  int error() const { return error_; }
  int init_code() const { return init_code_; }
  // fstat of the file read; null when not had (a source, or fstat failed).
  const struct stat* file_stat() const { return has_stat_ ? &st_ : nullptr; }
  uint32_t size() const { return size_; }
  // The reader over the header and tables (and kept entries); set once
  // Open() gave kOk.
  CZQBoot* boot() const { return boot_.get(); }
  // The offset in the image of bytes the reader viewed (GetEntryView).
  uint64_t OffsetOf(std::span<const uint8_t> view) const {
    return static_cast<uint64_t>(view.data() - bytes_);
  }
  // Takes the reader away (the image and the file are done with).
  std::unique_ptr<CZQBoot> ReleaseBoot() { return std::move(boot_); }

 private:
  struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;
  };

  ImageFileStatus Fail(ImageFileStatus status, int error, int init_code);
  // Reads [begin, end) into the buffer and notes it as index bytes.
  bool ReadIndex(uint64_t begin, uint64_t end);
  ImageFileStatus RunStream(const ChunkFn& chunk, bool again);
  // The piece of the image at `pos`: compared with the index bytes, copied
  // into the bytes of `kept`. False when it differs from the index bytes.
  bool TakePiece(uint64_t pos, std::span<uint8_t> piece, const std::vector<Range>& kept);

  std::unique_ptr<ImageSource> source_;
  uint32_t size_ = 0;
  uint8_t* bytes_ = nullptr;  // the reader's buffer: index and kept bytes
  std::unique_ptr<CZQBoot> boot_;
  std::vector<Range> index_;  // bytes read by Open(), to be found unchanged
  std::vector<Range> keep_;
  bool streamed_ = false;
  bool restreamed_ = false;
  uint32_t crc_ = 0;  // of the bytes Stream() accepted
  ImageFileStatus status_ = ImageFileStatus::kOpenFailed;
  int error_ = 0;
  int init_code_ = kBootInitOk;
  struct stat st_ {};
  bool has_stat_ = false;
};

#endif  // LDRFORGE_LOADER_IMAGE_STREAM_H_
