/*
 * Builds the two new-IDB heads of a pack: a USB head over the 471 and 472 images together and a
 * flash head over the loader images. Each side is first checked against the four-image table and
 * then built, USB before flash; a failure on the USB side returns before the flash head is
 * attempted. BuildHeadsOfFiles works from file paths through BuildNewIdbHead. BuildHeads works
 * from planned entries through HeadOver, which takes an entry's digest when it has one and
 * otherwise streams the entry's input into the builder. Messages gather in `said`, inner reasons
 * before the side's own line.
 */
#include "packer/head_files.h"

#include "fileutil/statuses.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"

namespace {

// The head's image table has four entries.
constexpr size_t kMaxImages = 4;

// One head over `images`: each digest taken as given, or taken as the
// input is read. False with the reason in `said`.
bool HeadOver(const std::vector<const PlannedEntry*>& images, bool sm3, bool keep_key,
              const uint32_t* boot0_param, const uint32_t* boot1_param,
              const uint32_t* loader_param, std::vector<uint8_t>& head, Lines& said) {
  std::string why;
  // Only a nonempty reason is added, so builder calls that give none add no blank line. Returning
  // false lets each failure read as `return failed()`.
  auto failed = [&] {
    if (!why.empty()) said.Add(why);
    return false;
  };
  NewIdbHeadBuilder builder(images.size(), sm3, keep_key, boot0_param, boot1_param);
  for (uint32_t i = 0; i < images.size(); ++i) {
    const PlannedEntry& e = *images[i];
    uint32_t sectors = IdbSectorCount(e.length);
    // Size is checked before the input is opened, so an oversized image fails without being read.
    if (!builder.Fits(e.name, sectors, &why)) return failed();
    if (e.digest != nullptr) {
      builder.AddImageDigest(i, sectors, loader_param, *e.digest);
      continue;
    }
    if (!e.input->Begin(e.length, &why)) return failed();
    EntryInput* input = e.input;
    // The lambda captures the input pointer and forwards each chunk request to it.
    auto read = [input](uint8_t* buf, uint32_t n, std::string* read_why) {
      return input->Read(buf, n, read_why);
    };
    if (!builder.AddImageRead(i, sectors, loader_param, e.length, read, &why)) return failed();
    e.input->End();
  }
  // failed() always returns false, so a failing Head adds its reason and the whole expression is
  // false.
  return builder.Head(head, &why) || failed();
}

enum class Side { kUsb, kFlash };

// The step's two failure lines per side, each written from here alone.
// False, with the line in `said`, when the side has more images than a head
// holds.
bool SideFits(Side side, size_t images, Lines& said) {
  if (images <= kMaxImages) return true;
  return said.Fail(side == Side::kUsb
                       ? "failed to create usbhead.bin for new idb,images is too more"
                       : "failed to create flashhead.bin for new idb,images is too more");
}

// The side's line, after the lines of what failed inside.
int SideFailed(Side side, Lines& said) {
  said.Add(side == Side::kUsb ? "failed to create usbhead.bin for new idb"
                              : "failed to create flashhead.bin for new idb");
  return kPackHeadFilesFailed;
}

}  // namespace

int BuildHeadsOfFiles(const std::vector<std::string>& files471,
                      const std::vector<std::string>& files472,
                      const std::vector<std::string>& files_loader, bool sm3, bool keep_key,
                      const uint32_t* boot0_param, const uint32_t* boot1_param,
                      const uint32_t* loader_param, std::vector<uint8_t>& usb_head,
                      std::vector<uint8_t>& flash_head, Lines& said) {
  // The 471 files come first, then the 472 files; this order sets the image indexes in the USB
  // head.
  std::vector<std::string> images(files471);
  images.insert(images.end(), files472.begin(), files472.end());
  if (!SideFits(Side::kUsb, images.size(), said)) return kPackHeadFilesFailed;
  if (!BuildNewIdbHead(images, sm3, keep_key, boot0_param, boot1_param, nullptr, usb_head, said)) {
    return SideFailed(Side::kUsb, said);
  }
  if (!SideFits(Side::kFlash, files_loader.size(), said)) return kPackHeadFilesFailed;
  // Only the flash head gets loader_param; the USB head is built with null.
  if (!BuildNewIdbHead(files_loader, sm3, keep_key, boot0_param, boot1_param, loader_param,
                       flash_head, said)) {
    return SideFailed(Side::kFlash, said);
  }
  return kPackOk;
}

int BuildHeads(const std::vector<PlannedEntry>& entries471,
               const std::vector<PlannedEntry>& entries472,
               const std::vector<PlannedEntry>& entries_loader, bool sm3, bool keep_key,
               const uint32_t* boot0_param, const uint32_t* boot1_param,
               const uint32_t* loader_param, std::vector<uint8_t>& usb_head,
               std::vector<uint8_t>& flash_head, Lines& said) {
  std::vector<const PlannedEntry*> images;
  // The pointers refer into the caller's vectors and are used only during this call.
  images.reserve(entries471.size() + entries472.size());
  for (const PlannedEntry& e : entries471) images.push_back(&e);
  for (const PlannedEntry& e : entries472) images.push_back(&e);
  if (!SideFits(Side::kUsb, images.size(), said)) return kPackHeadFilesFailed;
  if (!HeadOver(images, sm3, keep_key, boot0_param, boot1_param, nullptr, usb_head, said)) {
    return SideFailed(Side::kUsb, said);
  }
  // The vector is reused for the flash side; clearing it drops the USB images.
  images.clear();
  for (const PlannedEntry& e : entries_loader) images.push_back(&e);
  if (!SideFits(Side::kFlash, images.size(), said)) return kPackHeadFilesFailed;
  if (!HeadOver(images, sm3, keep_key, boot0_param, boot1_param, loader_param, flash_head, said)) {
    return SideFailed(Side::kFlash, said);
  }
  return kPackOk;
}
