/*
 * Gives the scanner a ScanSource over an open descriptor (a path, or standard input for "-") or
 * over bytes in memory. A source knows its size only when it can be read at any offset: a regular
 * file, a block device whose size ioctl succeeds, or a memory source made with regions. That size
 * makes it seekable, which switches Read to pread, lets SkipTo jump instead of reading and
 * discarding, and lets Region return a separate ImageSource from an offset. The position moves
 * only by bytes actually read or skipped.
 */
#include "scan/scan_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class BytesImageSource : public ImageSource {
 public:
  explicit BytesImageSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  ssize_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    // Past the end, ReadAt reads nothing and returns 0.
    if (offset >= bytes_.size()) return 0;
    const size_t len = std::min<uint64_t>(n, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<long>(offset), len, buf);
    return static_cast<ssize_t>(len);
  }

 private:
  std::span<const uint8_t> bytes_;
};

class FdScanSource : public ScanSource {
 public:
  FdScanSource(int fd, bool owned) : fd_(fd), owned_(owned) {
    struct stat st;
    // If fstat fails, size_ stays empty, and the source is then read as a stream with read().
    if (fstat(fd, &st) != 0) return;
    regular_ = S_ISREG(st.st_mode);
    if (regular_) {
      size_ = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
      uint64_t bytes = 0;
      if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
    }
    // Read once, front to back: the kernel may read ahead and drop behind.
    if (regular_ || S_ISBLK(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~FdScanSource() override {
    // Standard input is opened with owned false, so it is never closed here.
    if (owned_) close(fd_);
  }
  FdScanSource(const FdScanSource&) = delete;
  FdScanSource& operator=(const FdScanSource&) = delete;

  ssize_t Read(uint8_t* buf, size_t n) override {
    ssize_t got;
    do {
      // pread reads at pos_ and does not depend on the descriptor's own offset. A call interrupted
      // by a signal is retried.
      got = seekable() ? pread(fd_, buf, n, static_cast<off_t>(pos_)) : read(fd_, buf, n);
    } while (got < 0 && errno == EINTR);
    if (got > 0) pos_ += static_cast<uint64_t>(got);
    return got;
  }

  uint64_t position() const override { return pos_; }

  bool SkipTo(uint64_t offset) override {
    if (seekable()) {
      // A target past the end is held at the size, so the position never passes the input.
      pos_ = std::min(offset, *size_);
      return true;
    }
    // With no size, skipping means reading and discarding, at most 64 KiB at a time. An end of
    // input before the target still returns true, with the position short of the target.
    std::vector<uint8_t> sink(std::min<uint64_t>(offset - pos_, 1u << 16));
    while (pos_ < offset) {
      const ssize_t got = Read(sink.data(), std::min<uint64_t>(sink.size(), offset - pos_));
      if (got < 0) return false;
      if (got == 0) return true;
    }
    return true;
  }

  uint64_t DataFrom() override {
    // Holes are only looked for in a regular file of known size, before its end. Otherwise the
    // data is taken to start at the current position.
    if (!regular_ || !size_ || pos_ >= *size_) return pos_;
    const off_t data = lseek(fd_, static_cast<off_t>(pos_), SEEK_DATA);
    // ENXIO: nothing but a hole up to the end.
    if (data < 0) return errno == ENXIO ? *size_ : pos_;
    // Nothing is skipped behind the current position, and pos_ itself is left unchanged.
    return std::max<uint64_t>(pos_, static_cast<uint64_t>(data));
  }

  std::optional<uint64_t> size() const override { return size_; }

  std::unique_ptr<ImageSource> Region(uint64_t offset) override {
    if (!seekable()) return nullptr;
    // The duplicate descriptor is closed on exec and belongs to the region, separate from this
    // source's own descriptor.
    const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return FdImageSource(fd, offset);
  }

 private:
  bool seekable() const { return size_.has_value(); }

  int fd_;
  bool owned_;
  bool regular_ = false;
  std::optional<uint64_t> size_;
  uint64_t pos_ = 0;
};

class BytesScanSource : public ScanSource {
 public:
  // A piece of 0 is raised to 1, so Read returns 0 only at the end of the bytes.
  BytesScanSource(std::span<const uint8_t> bytes, size_t piece, bool regions)
      : bytes_(bytes), piece_(std::max<size_t>(piece, 1)), regions_(regions) {}

  ssize_t Read(uint8_t* buf, size_t n) override {
    // Returns at most one piece per call, to act like a stream arriving in pieces of that size.
    const size_t len = std::min({n, piece_, bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + static_cast<long>(pos_), len, buf);
    pos_ += len;
    return static_cast<ssize_t>(len);
  }
  uint64_t position() const override { return pos_; }
  bool SkipTo(uint64_t offset) override {
    pos_ = std::min<uint64_t>(offset, bytes_.size());
    return true;
  }
  std::optional<uint64_t> size() const override {
    // Without regions, the source has no size and no Region, so the scanner treats it as a pipe.
    if (!regions_) return std::nullopt;
    return bytes_.size();
  }
  std::unique_ptr<ImageSource> Region(uint64_t offset) override {
    if (!regions_) return nullptr;
    return std::make_unique<BytesImageSource>(
        bytes_.subspan(std::min<uint64_t>(offset, bytes_.size())));
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t piece_;
  bool regions_;
  size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ScanSource> OpenScanSource(const std::string& path) {
  if (path == "-") return std::make_unique<FdScanSource>(STDIN_FILENO, false);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FdScanSource>(fd, true);
}

std::unique_ptr<ScanSource> MemoryScanSource(std::span<const uint8_t> bytes, size_t piece,
                                             bool regions) {
  return std::make_unique<BytesScanSource>(bytes, piece, regions);
}
