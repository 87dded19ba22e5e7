#include "loader/image_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fileutil/file.h"
#include "fileutil/io_error.h"
#include "loader/image_buffer.h"

namespace {

// Larger images are mapped instead of read: reading costs a fresh buffer
// the kernel must zero and fault in, plus a copy out of the page cache,
// which for large images is most of an unpack.
constexpr uint32_t kMapThreshold = uint32_t{2} << 20;

}  // namespace

ImageFile LoadImageFile(const std::string& path) {
  ImageFile result;
  File in;
  if (!in.Open(path, "rb")) {
    result.error = LastErrno();
    return result;
  }
  result.has_stat = in.Stat(&result.st);
  off_t length = -1;
  if (!in.Seek(0, SEEK_END) || (length = in.Tell()) < 0 || !in.Seek(0, SEEK_SET)) {
    result.status = ImageFileStatus::kNoLength;
    result.error = LastErrno();
    return result;
  }
  // Compared in full width: a longer file would pass as its low 32 bits.
  if (static_cast<uint64_t>(length) > UINT32_MAX) {
    result.status = ImageFileStatus::kTooLarge;
    return result;
  }
  const auto size = static_cast<uint32_t>(length);
  ImageBuffer image;
  size_t got = 0;
  if (size >= kMapThreshold && result.has_stat && S_ISREG(result.st.st_mode) &&
      result.st.st_size == length) {
    image = MapImageBuffer(in.Fd(), size);
    if (image) got = size;
  }
  if (!image) image = AllocateImageBuffer(size);
  if (!image) {
    result.status = ImageFileStatus::kNoMemory;
    result.error = ENOMEM;
    return result;
  }
  if (got == 0) got = in.Read(image.get(), size);
  in.Close();
  // The missing tail reads as zeros, so the verdict on what came is the
  // reader's own; but a short image is never taken.
  std::memset(image.get() + got, 0, size - got);
  auto boot = std::make_unique<CZQBoot>(std::move(image), size);
  result.init_code = boot->ObjectInit();
  if (got != size) {
    result.status = ImageFileStatus::kShortRead;
    if (result.init_code == kBootInitOk) result.init_code = kBootInitBadCrc;
    return result;
  }
  if (result.init_code != kBootInitOk) {
    result.status = ImageFileStatus::kRejected;
    return result;
  }
  result.status = ImageFileStatus::kOk;
  result.boot = std::move(boot);
  return result;
}
