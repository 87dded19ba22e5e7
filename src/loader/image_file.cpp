#include "loader/image_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fileutil/file.h"
#include "fileutil/io_error.h"
#include "loader/image_buffer.h"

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
  ImageBuffer image = AllocateImageBuffer(size);
  if (!image) {
    result.status = ImageFileStatus::kNoMemory;
    result.error = ENOMEM;
    return result;
  }
  const size_t got = in.Read(image.get(), size);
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
