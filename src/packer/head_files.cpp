#include "packer/head_files.h"

#include "fileutil/console.h"
#include "fileutil/statuses.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"

namespace {

// The head's image table has four entries.
constexpr size_t kMaxImages = 4;

// One head over `images`: each digest taken as given, or taken as the
// input is read.
bool HeadOver(const std::vector<const PlannedEntry*>& images, bool sm3, bool keep_key,
              const uint32_t* boot0_param, const uint32_t* boot1_param,
              const uint32_t* loader_param, std::vector<uint8_t>& head) {
  NewIdbHeadBuilder builder(images.size(), sm3, keep_key, boot0_param, boot1_param);
  for (uint32_t i = 0; i < images.size(); ++i) {
    const PlannedEntry& e = *images[i];
    uint32_t sectors = IdbSectorCount(e.length);
    if (!builder.Fits(e.name, sectors)) return false;
    if (e.digest != nullptr) {
      builder.AddImageDigest(i, sectors, loader_param, *e.digest);
      continue;
    }
    if (!e.input->Begin(e.length)) return false;
    EntryInput* input = e.input;
    if (!builder.AddImageRead(i, sectors, loader_param, e.length,
                              [input](uint8_t* buf, uint32_t n) { return input->Read(buf, n); })) {
      return false;
    }
    e.input->End();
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

int BuildHeadsOfFiles(const std::vector<std::string>& files471,
                      const std::vector<std::string>& files472,
                      const std::vector<std::string>& files_loader, bool sm3, bool keep_key,
                      const uint32_t* boot0_param, const uint32_t* boot1_param,
                      const uint32_t* loader_param, std::vector<uint8_t>& usb_head,
                      std::vector<uint8_t>& flash_head) {
  std::vector<std::string> images(files471);
  images.insert(images.end(), files472.begin(), files472.end());
  if (!SideFits(Side::kUsb, images.size())) return kPackHeadFilesFailed;
  if (!BuildNewIdbHead(images, sm3, keep_key, boot0_param, boot1_param, nullptr, usb_head)) {
    return SideFailed(Side::kUsb);
  }
  if (!SideFits(Side::kFlash, files_loader.size())) return kPackHeadFilesFailed;
  if (!BuildNewIdbHead(files_loader, sm3, keep_key, boot0_param, boot1_param, loader_param,
                       flash_head)) {
    return SideFailed(Side::kFlash);
  }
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
