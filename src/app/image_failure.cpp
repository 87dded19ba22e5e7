#include "app/image_failure.h"

#include "fileutil/console.h"
#include "loader/zq_boot.h"

int ReportImageFailure(const StreamedImage& image, const std::string& shown_input,
                       const ImageStatuses& statuses) {
  switch (image.status()) {
    case ImageFileStatus::kOk:
      return statuses.ok;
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
      return statuses.bad;
  }
  return statuses.bad;
}
