/*
 * Builds the two new-ID-block heads by calling CreateNewIDB twice in one scratch directory:
 * UsbHead.bin over the 471 and 472 images without the loader parameter, then FlashHead.bin over
 * the loader images with it. A head is added only after CreateNewIDB succeeds and its file exists.
 */
#include "loader/head_files.h"

#include "fileutil/console.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/statuses.h"
#include "idb/new_idb.h"

namespace {

// The head's image table has four entries.
constexpr size_t kMaxImages = 4;

}  // namespace

int BuildHeadFiles(ScratchDir& scratch, std::vector<std::string>& files471,
                   const std::vector<std::string>& files472,
                   std::vector<std::string>& files_loader, bool sm3, bool keep_key,
                   const uint32_t* boot0_param, const uint32_t* boot1_param,
                   const uint32_t* loader_param) {
  std::vector<std::string> images(files471);
  images.insert(images.end(), files472.begin(), files472.end());
  // The limit counts only the caller's images, because each head is added afterwards; a list that
  // is too long fails before any directory is created.
  if (images.size() > kMaxImages) {
    PrintLine("failed to create usbhead.bin for new idb,images is too more");
    return kPackHeadFilesFailed;
  }
  // The heads keep their fixed file names (the entries are named after
  // them), so each run makes them in a directory of its own.
  if (!scratch.Create()) {
    int err = LastErrno();
    PrintLine("Error:create temporary directory failed,err=%d", err);
    return kPackHeadFilesFailed;
  }
  std::string usb_head = scratch.path() + "/UsbHead.bin";
  if (!CreateNewIDB(images, sm3, keep_key, boot0_param, boot1_param, nullptr, usb_head) ||
      !exist_file(usb_head)) {
    PrintLine("failed to create usbhead.bin for new idb");
    return kPackHeadFilesFailed;
  }
  // From here on, a failure returns with files471 already holding UsbHead.bin at its front.
  files471.insert(files471.begin(), usb_head);

  // images is reused for the loader list, replacing the 471 and 472 paths.
  images = files_loader;
  if (images.size() > kMaxImages) {
    PrintLine("failed to create flashhead.bin for new idb,images is too more");
    return kPackHeadFilesFailed;
  }
  std::string flash_head = scratch.path() + "/FlashHead.bin";
  if (!CreateNewIDB(images, sm3, keep_key, boot0_param, boot1_param, loader_param, flash_head) ||
      !exist_file(flash_head)) {
    PrintLine("failed to create flashhead.bin for new idb");
    return kPackHeadFilesFailed;
  }
  files_loader.insert(files_loader.begin(), flash_head);
  return kPackOk;
}
