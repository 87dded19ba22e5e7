// Reading a loader image file whole and validating it, for a caller that
// wants the image in memory; what failed comes back as a status, nothing is
// printed. The commands stream instead (image_stream.h); this is the
// reader's own copy, made by one pass whose CRC covers every byte it holds.
#ifndef LDRFORGE_LOADER_IMAGE_FILE_H_
#define LDRFORGE_LOADER_IMAGE_FILE_H_

#include <sys/stat.h>

#include <memory>
#include <string>

#include "loader/image_stream.h"
#include "loader/zq_boot.h"

struct ImageFile {
  ImageFileStatus status = ImageFileStatus::kOpenFailed;
  int error = 0;
  // The reader's code for kRejected; kBootInitBadCrc for kShortRead.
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
