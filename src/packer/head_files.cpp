#include "packer/head_files.h"

#include <algorithm>
#include <array>
#include <memory>

#include "fileutil/console.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/statuses.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"

namespace {

// The head's image table has four entries.
constexpr size_t kMaxImages = 4;

// One head over `images`: each digest taken as given, or streamed from the
// input in pieces, so that no image is held whole.
bool HeadOver(const std::vector<const PlannedEntry*>& images, bool sm3, bool keep_key,
              const uint32_t* boot0_param, const uint32_t* boot1_param,
              const uint32_t* loader_param, std::vector<uint8_t>& head) {
  NewIdbHeadBuilder builder(images.size(), sm3, keep_key, boot0_param, boot1_param);
  std::unique_ptr<uint8_t[]> chunk;
  for (uint32_t i = 0; i < images.size(); ++i) {
    const PlannedEntry& e = *images[i];
    uint32_t sectors = IdbSectorCount(e.length);
    if (!builder.Fits(e.name, sectors)) return false;
    if (e.digest != nullptr) {
      builder.AddImageDigest(i, sectors, loader_param, *e.digest);
      continue;
    }
    if (!chunk) chunk.reset(new uint8_t[kPackChunkSize]);
    NewIdbImageDigest digest(sm3);
    if (!e.input->Begin(e.length)) return false;
    for (uint32_t pos = 0; pos < e.length; pos += kPackChunkSize) {
      const uint32_t n = std::min(kPackChunkSize, e.length - pos);
      if (!e.input->Read(chunk.get(), n)) return false;
      digest.Feed(chunk.get(), n);
    }
    e.input->End();
    std::array<uint8_t, kNewIdbDigestSize> value{};
    if (!digest.Finish(sectors, value)) return false;
    builder.AddImageDigest(i, sectors, loader_param, value);
  }
  return builder.Head(head);
}

enum class Side { kUsb, kFlash };

// The step's two failure lines per side, each printed from here alone.
// False after printing when the side has more images than a head holds.
bool SideFits(Side side, size_t images) {
  if (images <= kMaxImages) return true;
  PrintLine("%s", side == Side::kUsb
                      ? "failed to create usbhead.bin for new idb,images is too more"
                      : "failed to create flashhead.bin for new idb,images is too more");
  return false;
}

int SideFailed(Side side) {
  PrintLine("%s", side == Side::kUsb ? "failed to create usbhead.bin for new idb"
                                     : "failed to create flashhead.bin for new idb");
  return kPackHeadFilesFailed;
}

}  // namespace

int BuildHeadFiles(ScratchDir& scratch, std::vector<std::string>& files471,
                   const std::vector<std::string>& files472, std::vector<std::string>& files_loader,
                   bool sm3, bool keep_key, const uint32_t* boot0_param,
                   const uint32_t* boot1_param, const uint32_t* loader_param) {
  std::vector<std::string> images(files471);
  images.insert(images.end(), files472.begin(), files472.end());
  if (!SideFits(Side::kUsb, images.size())) return kPackHeadFilesFailed;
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
    return SideFailed(Side::kUsb);
  }
  files471.insert(files471.begin(), usb_head);

  images = files_loader;
  if (!SideFits(Side::kFlash, images.size())) return kPackHeadFilesFailed;
  std::string flash_head = scratch.path() + "/FlashHead.bin";
  if (!CreateNewIDB(images, sm3, keep_key, boot0_param, boot1_param, loader_param, flash_head) ||
      !exist_file(flash_head)) {
    return SideFailed(Side::kFlash);
  }
  files_loader.insert(files_loader.begin(), flash_head);
  return kPackOk;
}

int BuildHeads(const std::vector<PlannedEntry>& entries471,
               const std::vector<PlannedEntry>& entries472,
               const std::vector<PlannedEntry>& entries_loader, bool sm3, bool keep_key,
               const uint32_t* boot0_param, const uint32_t* boot1_param,
               const uint32_t* loader_param, std::vector<uint8_t>& usb_head,
               std::vector<uint8_t>& flash_head) {
  std::vector<const PlannedEntry*> images;
  images.reserve(entries471.size() + entries472.size());
  for (const PlannedEntry& e : entries471) images.push_back(&e);
  for (const PlannedEntry& e : entries472) images.push_back(&e);
  if (!SideFits(Side::kUsb, images.size())) return kPackHeadFilesFailed;
  if (!HeadOver(images, sm3, keep_key, boot0_param, boot1_param, nullptr, usb_head)) {
    return SideFailed(Side::kUsb);
  }
  images.clear();
  for (const PlannedEntry& e : entries_loader) images.push_back(&e);
  if (!SideFits(Side::kFlash, images.size())) return kPackHeadFilesFailed;
  if (!HeadOver(images, sm3, keep_key, boot0_param, boot1_param, loader_param, flash_head)) {
    return SideFailed(Side::kFlash);
  }
  return kPackOk;
}
