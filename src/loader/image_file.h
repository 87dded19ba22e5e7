// Reading a loader image file whole and validating it with CZQBoot: one rule
// for every command that takes an image, each printing its own lines.
#ifndef LDRFORGE_LOADER_IMAGE_FILE_H_
#define LDRFORGE_LOADER_IMAGE_FILE_H_

#include <sys/stat.h>

#include <memory>
#include <string>

#include "loader/zq_boot.h"

enum class ImageFileStatus {
  kOk,
  kOpenFailed,  // the file cannot be opened: `error` holds errno
  kNoLength,    // its length cannot be taken (a pipe, say): `error` holds errno
  kTooLarge,    // 4 GiB or more: beyond any image, whose offsets are 32-bit
  kNoMemory,    // no buffer for its length
  kShortRead,   // fewer bytes came than its length promised
  kRejected,    // ObjectInit refused it: `init_code` holds its code
};

struct ImageFile {
  ImageFileStatus status = ImageFileStatus::kOpenFailed;
  int error = 0;
  // ObjectInit's code; for kShortRead, what it says of the bytes that came,
  // zero-filled to the length, and kBootInitBadCrc if it would take them.
  int init_code = kBootInitOk;
  // The file read (fstat), once opened; `has_stat` tells whether it was had.
  struct stat st {};
  bool has_stat = false;
  // kOk: the validated reader, owning the image bytes.
  std::unique_ptr<CZQBoot> boot;
};

// Reads the file at `path` whole (the path is used as given) and validates
// it. Prints nothing.
ImageFile LoadImageFile(const std::string& path);

#endif  // LDRFORGE_LOADER_IMAGE_FILE_H_
