/*
 * Explains why a loader image could not be used. TellIfNoLoaderImage reopens a regular file, reads
 * its first four bytes and prints a line only when they match neither loader magic.
 * ReportImageFailure turns a StreamedImage status into a printed error and one of the caller's
 * statuses, and runs that magic check after a short read or a rejection.
 */
#include "app/image_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "loader/loader_format.h"
#include "loader/zq_boot.h"

void TellIfNoLoaderImage(const std::string& path) {
  // Only a regular file is read again: a FIFO would lose its bytes.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A path that cannot be opened gets no line at all.
  if (fd < 0) return;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  uint8_t magic[4] = {};
  // A regular file shorter than four bytes fails the pread and counts as having no magic, so it is
  // reported.
  const bool has_magic = regular &&
                         pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
                         (GetLe32(magic) == kLoaderMagicBoot || GetLe32(magic) == kLoaderMagicLdr);
  close(fd);
  if (!regular || has_magic) return;
  PrintLine("Error:%s is no loader image (it does not begin with \"BOOT\" or \"LDR \")",
            Printable(path).c_str());
}

int ReportImageFailure(const StreamedImage& image, const std::string& shown_input,
                       const ImageStatuses& statuses) {
  switch (image.status()) {
    case ImageFileStatus::kOk:
      return statuses.ok;
    // A memory failure shares the open message, with the image's own error number.
    case ImageFileStatus::kOpenFailed:
    case ImageFileStatus::kNoMemory:
      PrintLine("Error:Failed to open %s,err=%d", shown_input.c_str(), image.error());
      return statuses.unreadable;
    case ImageFileStatus::kNoLength:
    case ImageFileStatus::kTooLarge:
      // Beyond what the reader could take as an image.
      PrintLine("Error:Failed to init boot object,err=%d!", kBootInitOutOfBounds);
      return statuses.bad;
    case ImageFileStatus::kShortRead:
    case ImageFileStatus::kRejected:
      PrintLine("Error:Failed to init boot object,err=%d!", image.init_code());
      TellIfNoLoaderImage(shown_input);
      return statuses.bad;
  }
  // A status value outside the listed cases is treated as bad.
  return statuses.bad;
}
