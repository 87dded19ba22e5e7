/*
 * Validates a loader image while reading it in one sequential pass. Open reads only the header and
 * the tables the header names, placing them into a sparse buffer the size of the file and
 * recording them in index_. CZQBoot lays out the entries from those bytes. Stream then reads every
 * byte in kStreamChunk pieces and computes the body CRC. It checks that the indexed bytes are
 * unchanged, copies the kept ranges and offers each piece to a callback. Restream repeats the pass
 * once and compares the result.
 */
#include "loader/image_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "fileutil/io_error.h"
#include "loader/image_buffer.h"
#include "loader/loader_format.h"

namespace {

// Pieces of this size keep memory flat and are large enough that reading
// costs no more than a plain copy does.
constexpr size_t kStreamChunk = 256u << 10;

class FdSource : public ImageSource {
 public:
  FdSource(int fd, uint64_t base) : fd_(fd), base_(base) {}
  // The source owns the descriptor: it is closed here, and copying is deleted so it cannot be
  // closed twice.
  ~FdSource() override { close(fd_); }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  ssize_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    ssize_t got;
    do {
      // pread leaves the file offset alone, so the lseek in Open does not affect reads;
      // interrupted reads are retried, and other errors return -1 with errno set.
      got = pread(fd_, buf, n, static_cast<off_t>(base_ + offset));
    } while (got < 0 && errno == EINTR);
    return got;
  }

 private:
  int fd_;
  uint64_t base_;
};

}  // namespace

std::unique_ptr<ImageSource> FdImageSource(int fd, uint64_t base) {
  return std::make_unique<FdSource>(fd, base);
}

ssize_t ReadFullAt(ImageSource& source, uint64_t offset, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = source.ReadAt(offset + done, buf + done, n - done);
    if (got < 0) return -1;
    // At end of file the count so far is returned, and callers compare it with n to detect a short
    // read.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

ImageFileStatus StreamedImage::Fail(ImageFileStatus status, int error, int init_code) {
  status_ = status;
  // Fail also records success; any other status drops the reader, so a failed image hands out no
  // CZQBoot.
  if (status != ImageFileStatus::kOk) boot_.reset();
  error_ = error;
  init_code_ = init_code;
  return status;
}

ImageFileStatus StreamedImage::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ImageFileStatus::kOpenFailed, LastErrno(), kBootInitOk);
  // Wrapping the descriptor at once makes every early return below close it.
  auto source = FdImageSource(fd);
  has_stat_ = fstat(fd, &st_) == 0;
  // open succeeds on a directory opened for reading, so a directory is caught here and reported as
  // EISDIR.
  if (has_stat_ && S_ISDIR(st_.st_mode)) return Fail(ImageFileStatus::kOpenFailed, EISDIR, 0);
  off_t length = lseek(fd, 0, SEEK_END);
  if (length < 0) return Fail(ImageFileStatus::kNoLength, LastErrno(), kBootInitOk);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Open(std::move(source), static_cast<uint64_t>(length));
}

bool StreamedImage::ReadIndex(uint64_t begin, uint64_t end) {
  // Ranges are clamped to the file, so a table past the end reads only the bytes that exist, or
  // none.
  end = std::min<uint64_t>(end, size_);
  if (begin >= end) return true;
  ssize_t got = ReadFullAt(*source_, begin, bytes_ + begin, end - begin);
  if (got != static_cast<ssize_t>(end - begin)) {
    Fail(ImageFileStatus::kShortRead, got < 0 ? LastErrno() : 0, kBootInitBadCrc);
    return false;
  }
  // Each range read now is remembered, so the stream can check that these bytes did not change.
  index_.push_back({begin, end});
  return true;
}

ImageFileStatus StreamedImage::Open(std::unique_ptr<ImageSource> source, uint64_t size) {
  source_ = std::move(source);
  // Compared in full width: a longer file would pass as its low 32 bits.
  if (size > UINT32_MAX) return Fail(ImageFileStatus::kTooLarge, 0, kBootInitOk);
  size_ = static_cast<uint32_t>(size);
  ImageBuffer buffer = SparseImageBuffer(size_);
  if (!buffer) return Fail(ImageFileStatus::kNoMemory, ENOMEM, kBootInitOk);
  bytes_ = buffer.get();
  boot_ = std::make_unique<CZQBoot>(std::move(buffer), size_);

  if (!ReadIndex(0, kLoaderHeaderSize)) return status_;
  if (size_ >= kLoaderHeaderSize) {
    LoaderHeader h =
        DecodeLoaderHeader(std::span<const uint8_t, kLoaderHeaderSize>(bytes_, kLoaderHeaderSize));
    for (const LoaderTable& t : LoaderTablesOf(h)) {
      if (!ReadIndex(t.offset, t.offset + t.length())) return status_;
    }
  }
  int code = boot_->InitLayout();
  if (code != kBootInitOk) {
    // The CRC is judged first, as ObjectInit does.
    if (Stream() != ImageFileStatus::kOk) return status_;
    return Fail(ImageFileStatus::kRejected, 0, code);
  }
  // On success, entry bytes outside the indexed ranges are not yet in memory; only Stream copies
  // kept ranges in.
  return Fail(ImageFileStatus::kOk, 0, kBootInitOk);
}

void StreamedImage::Keep(ENUM_ZQBOOTENTRY kind, uint8_t index) {
  std::span<const uint8_t> view;
  if (!boot_ || !boot_->GetEntryView(kind, index, view) || view.empty()) return;
  // The offset from the buffer start equals the entry's file offset; Keep must come before Stream,
  // because only the first pass copies kept bytes.
  const auto begin = static_cast<uint64_t>(view.data() - bytes_);
  keep_.push_back({begin, begin + view.size()});
}

void StreamedImage::KeepAll() { keep_ = {{0, size_}}; }

bool StreamedImage::ReadAhead(ENUM_ZQBOOTENTRY kind, uint8_t index, uint32_t length) {
  std::span<const uint8_t> view;
  if (!boot_ || !boot_->GetEntryView(kind, index, view)) return false;
  const auto begin = static_cast<uint64_t>(view.data() - bytes_);
  // Reads at most `length` bytes of the entry now and indexes them, so Stream later verifies them.
  return ReadIndex(begin, begin + std::min<uint64_t>(length, view.size()));
}

ImageFileStatus StreamedImage::Stream(const ChunkFn& chunk) {
  if (streamed_) return status_;
  streamed_ = true;
  ImageFileStatus status = RunStream(chunk, false);
  if (status != ImageFileStatus::kOk) boot_.reset();
  return status;
}

ImageFileStatus StreamedImage::Restream(const ChunkFn& chunk) {
  if (!streamed_ || status_ != ImageFileStatus::kOk || restreamed_) return status_;
  restreamed_ = true;
  ImageFileStatus status = RunStream(chunk, true);
  if (status != ImageFileStatus::kOk) boot_.reset();
  return status;
}

bool StreamedImage::TakePiece(uint64_t pos, std::span<uint8_t> piece,
                              const std::vector<Range>& kept) {
  // Where a part of the piece stands among the held bytes.
  auto held = [&](std::span<uint8_t> part) { return bytes_ + pos + (part.data() - piece.data()); };
  bool same = true;
  // Indexed ranges are compared before kept ranges are copied, so the comparison sees the bytes
  // read at Open rather than ones this piece just wrote.
  for (const Range& r : index_) {
    const std::span<uint8_t> part = PieceWithin(piece, pos, r.begin, r.end);
    if (!part.empty() && std::memcmp(part.data(), held(part), part.size()) != 0) same = false;
  }
  for (const Range& r : kept) {
    const std::span<uint8_t> part = PieceWithin(piece, pos, r.begin, r.end);
    if (!part.empty()) std::memcpy(held(part), part.data(), part.size());
  }
  return same;
}

ImageFileStatus StreamedImage::RunStream(const ChunkFn& chunk, bool again) {
  // Files shorter than the CRC, empty ones included, are rejected as a CRC failure.
  if (size_ < kLoaderCrcSize) return Fail(ImageFileStatus::kRejected, 0, kBootInitBadCrc);
  const uint64_t body = size_ - kLoaderCrcSize;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kStreamChunk]);
  uint32_t crc = 0;
  uint8_t trailer[kLoaderCrcSize] = {};
  bool same = true;
  bool calling = static_cast<bool>(chunk);
  // Kept bytes were taken the first time; a second pass only checks.
  const std::vector<Range> none;
  const std::vector<Range>& kept = again ? none : keep_;
  for (uint64_t pos = 0; pos < size_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamChunk, size_ - pos));
    ssize_t got = ReadFullAt(*source_, pos, buf.get(), n);
    if (got != static_cast<ssize_t>(n)) {
      return Fail(ImageFileStatus::kShortRead, got < 0 ? LastErrno() : 0, kBootInitBadCrc);
    }
    const uint64_t end = pos + n;
    if (pos < body) {
      crc = CRC_32_Continue(crc, buf.get(), static_cast<size_t>(std::min(end, body) - pos));
    }
    // Trailer bytes are gathered one by one, so a CRC split across two pieces is still assembled;
    // e.g. size 0x40004 has its whole body in the first 0x40000 piece and the four CRC bytes in
    // the second.
    for (uint64_t at = std::max(pos, body); at < end; ++at) trailer[at - body] = buf[at - pos];
    const std::span<uint8_t> piece(buf.get(), n);
    // TakePiece is called before the &&, so kept bytes are still copied after a mismatch.
    same = TakePiece(pos, piece, kept) && same;
    // Once a mismatch appears or the callback returns false, no more pieces are offered, but
    // reading continues so that the CRC can still be checked.
    if (calling && same) calling = chunk(pos, piece);
    pos = end;
  }
  // A header or table that changed since Open() means the entries were
  // placed by bytes this CRC does not cover.
  if (!same || crc != GetLe32(trailer) || (again && crc != crc_)) {
    return Fail(ImageFileStatus::kRejected, 0, kBootInitBadCrc);
  }
  crc_ = crc;
  return Fail(ImageFileStatus::kOk, 0, kBootInitOk);
}
