/*
 * Loads an image through a single StreamedImage pass that keeps every byte. It copies out the
 * status, error codes and file identity, and hands over the reader only on success.
 */
#include "loader/image_file.h"

ImageFile LoadImageFile(const std::string& path) {
  ImageFile result;
  StreamedImage image;
  if (image.Open(path) == ImageFileStatus::kOk) {
    image.KeepAll();
    image.Stream();
  }
  result.status = image.status();
  result.error = image.error();
  result.init_code = image.init_code();
  if (const struct stat* st = image.file_stat()) {
    result.st = *st;
    result.has_stat = true;
  }
  if (result.status == ImageFileStatus::kOk) result.boot = image.ReleaseBoot();
  return result;
}
