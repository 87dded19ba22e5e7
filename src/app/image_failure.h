// Why a loader image streamed from a file cannot be used, told as unpack,
// extract and update tell it.
#ifndef LDRFORGE_APP_IMAGE_FAILURE_H_
#define LDRFORGE_APP_IMAGE_FAILURE_H_

#include <string>

#include "loader/image_stream.h"

// A command's statuses for the image it reads.
struct ImageStatuses {
  int ok;          // the image is usable (so far)
  int unreadable;  // it cannot be opened, or there is no memory to read it
  int bad;         // the reader refused it, or it is beyond any image
};

// Prints the line that says why `image` cannot be used, naming the file as
// `shown_input`, and returns the command's status for it: `statuses.ok`,
// printing nothing, while the image is usable.
int ReportImageFailure(const StreamedImage& image, const std::string& shown_input,
                       const ImageStatuses& statuses);

// After a reader refused the file at `path`: prints that it is no loader
// image when it is a regular file that does not begin with a loader magic
// (the reader's code, that of the first check failed, is mostly the CRC's).
void TellIfNoLoaderImage(const std::string& path);

#endif  // LDRFORGE_APP_IMAGE_FAILURE_H_
