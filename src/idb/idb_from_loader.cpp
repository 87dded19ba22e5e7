#include "idb/idb_from_loader.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"
#include "loader/image_stream.h"
#include "loader/loader_format.h"
#include "loader/zq_boot.h"

namespace {

// The stored bytes of loader entry `index`, viewed in the image (no copy:
// the image may be large). False when its recorded size is not `size` or its
// data cannot be read.
bool EntryBytes(CZQBoot* boot, uint8_t index, uint32_t size, std::span<const uint8_t>& bytes) {
  uint32_t recorded = 0;
  uint32_t delay = 0;
  return boot->GetEntryProperty(BOOTENTRY_LOADER, index, recorded, delay, nullptr) &&
         recorded == size && boot->GetEntryView(BOOTENTRY_LOADER, index, bytes) &&
         bytes.size() == size;
}

// Index of loader entry `name`, or 0xFF when there is none.
uint8_t FindEntry(CZQBoot* boot, const char* name) {
  return static_cast<uint8_t>(boot->GetIndexByName(BOOTENTRY_LOADER, name));
}

constexpr uint8_t kNoEntry = 0xFF;

std::string FailedToCreate(int rc) { return StringPrintf("Failed to create idblock,ret=%d", rc); }

// Legacy block of `boot` into `plan`; false with why in `said`.
bool PlanLegacy(CZQBoot* boot, IdbPlan& plan, Lines& said) {
  said.Add("creating idblock from loader...");
  uint16_t boot_sectors = 0;
  uint32_t boot_size = 0;
  uint16_t data_sectors = 0;
  uint32_t data_size = 0;
  // A missing entry is reported by plan_idblock.
  get_loader_size_from_name(boot, "FlashBoot", boot_sectors, boot_size);
  get_loader_size_from_name(boot, "FlashData", data_sectors, data_size);
  if (!IdbCodeAreaFits("FlashData", IdbSectorCount(data_size), said) ||
      !IdbCodeAreaFits("FlashBoot", IdbSectorCount(boot_size), said)) {
    return false;
  }
  uint32_t total = compute_idb_total_sector(boot, data_sectors, boot_sectors, 0);
  if (!IdbTotalFits(total, said)) return false;
  plan.total = static_cast<uint64_t>(total) * kIdbSectorSize;
  int rc = plan_idblock(boot, plan, data_sectors, boot_sectors, data_size, boot_size);
  return rc == kIdblockOk || said.Fail(FailedToCreate(rc));
}

bool PlanNew(CZQBoot* boot, uint32_t head_size, IdbPlan& plan, Lines& said) {
  said.Add("creating new idblock from loader...");
  uint32_t head_sectors = IdbSectorCount(head_size);
  // Without a head there is no block to describe the images.
  if (head_sectors == 0) return said.Fail(FailedToCreate(kIdblockEmptyFlashHead));
  if (!IdbCodeAreaFits("FlashHead", head_sectors, said)) return false;
  uint32_t total = compute_idb_total_sector(boot, 0, 0, static_cast<uint16_t>(head_sectors));
  if (!IdbTotalFits(total, said)) return false;
  int rc = plan_new_idblock(boot, plan, static_cast<uint16_t>(head_sectors), head_size);
  return rc == kNewIdbOk || said.Fail(FailedToCreate(rc));
}

// False with a reader's refusal of an image in `said`.
bool Accepted(int init_code, Lines& said) {
  if (init_code == kBootInitOk) return true;
  return said.Fail(StringPrintf("Error:Failed to init boot object,err=%d!", init_code));
}

// The ID block of the validated image in `boot`, new-format when it has a
// "FlashHead" loader entry, else legacy. False with why in `said`, after
// the progress line.
bool PlanFromLoader(CZQBoot* boot, IdbPlan& plan, Lines& said) {
  uint16_t head_sectors = 0;
  uint32_t head_size = 0;
  if (get_loader_size_from_name(boot, "FlashHead", head_sectors, head_size)) {
    return PlanNew(boot, head_size, plan, said);
  }
  return PlanLegacy(boot, plan, said);
}

// Has `image` keep the loader entries an ID block can be made of: all of
// them when together they fit one block (a new-format block takes every
// one), else those the legacy block and the choice of format look at, each
// that fits. An entry too large for a block fails the build on its size
// before any of its bytes is read, so memory stays within the format's bound
// however large the image.
void KeepIdbSources(StreamedImage& image) {
  const CZQBoot& boot = *image.boot();
  const uint8_t count = boot.GetEntryLoaderCount();
  uint64_t sectors = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    uint32_t delay = 0;
    if (boot.GetEntryProperty(BOOTENTRY_LOADER, static_cast<uint8_t>(i), size, delay, nullptr)) {
      sectors += IdbSectorCount(size);
    }
  }
  if (sectors <= kIdbMaxSectors) {
    for (uint32_t i = 0; i < count; ++i) image.Keep(BOOTENTRY_LOADER, static_cast<uint8_t>(i));
    return;
  }
  for (const char* name : {"FlashHead", "FlashData", "FlashBoot"}) {
    uint8_t index = FindEntry(image.boot(), name);
    uint32_t size = 0;
    uint32_t delay = 0;
    if (index != kNoEntry && boot.GetEntryProperty(BOOTENTRY_LOADER, index, size, delay, nullptr) &&
        IdbSectorCount(size) <= kIdbMaxSectors) {
      image.Keep(BOOTENTRY_LOADER, index);
    }
  }
}

}  // namespace

bool get_loader_size_from_name(CZQBoot* boot, std::string name, uint16_t& sectors, uint32_t& size) {
  uint8_t index = FindEntry(boot, name.c_str());
  if (index == kNoEntry) return false;
  uint32_t recorded = 0;
  uint32_t delay = 0;
  if (!boot->GetEntryProperty(BOOTENTRY_LOADER, index, recorded, delay, nullptr)) return false;
  size = recorded;
  sectors = static_cast<uint16_t>(IdbSectorCount(recorded));
  return true;
}

uint32_t compute_idb_total_sector(CZQBoot* boot, uint16_t data_sectors, uint16_t boot_sectors,
                                  uint16_t head_sectors) {
  if (head_sectors == 0) {
    uint32_t code = static_cast<uint32_t>(data_sectors) + boot_sectors;
    return (code + kIdbSectorsPerBlock - 1) / kIdbSectorsPerBlock * kIdbSectorsPerBlock +
           kLegacyIdbHeadSectors;
  }
  // At most 255 entries of at most 8388608 sectors: the sum stays below 2^31.
  uint32_t sum = 0;
  uint8_t count = boot->GetEntryLoaderCount();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    uint32_t delay = 0;
    if (boot->GetEntryProperty(BOOTENTRY_LOADER, static_cast<uint8_t>(i), size, delay, nullptr)) {
      sum += IdbSectorCount(size);
    }
  }
  return (sum + kIdbSectorsPerBlock - 1) / kIdbSectorsPerBlock * kIdbSectorsPerBlock;
}

int plan_idblock(CZQBoot* boot, IdbPlan& plan, uint16_t data_sectors, uint16_t boot_sectors,
                 uint32_t data_size, uint32_t boot_size) {
  uint8_t boot_index = FindEntry(boot, "FlashBoot");
  if (boot_index == kNoEntry) return kIdblockNoFlashBoot;
  // Sizes beyond their areas would spill into the next area or past the image.
  uint64_t data_area = static_cast<uint64_t>(data_sectors) * kIdbSectorSize;
  uint64_t boot_area = static_cast<uint64_t>(boot_sectors) * kIdbSectorSize;
  std::span<const uint8_t> boot_code;
  if (boot_size > boot_area || !EntryBytes(boot, boot_index, boot_size, boot_code)) {
    return kIdblockFlashBootUnreadable;
  }
  uint8_t data_index = FindEntry(boot, "FlashData");
  if (data_index == kNoEntry) return kIdblockNoFlashData;
  std::span<const uint8_t> data_code;
  if (data_size > data_area || !EntryBytes(boot, data_index, data_size, data_code)) {
    return kIdblockFlashDataUnreadable;
  }

  static_assert(sizeof(IdbPlan::head) == size_t{kLegacyIdbHeadSectors} * kIdbSectorSize);
  // Stored loader entries are scrambled per sector; the mark 1 says the
  // device gets them plain.
  const bool plain = boot->GetRc4DisableFlag();
  MakeLegacyIdbHead(plain, plan.head.data(), data_sectors, boot_sectors);
  plan.pieces = {{plan.head, plan.head.size(), 0},
                 {data_code, data_area, plain ? data_size : 0},
                 {boot_code, boot_area, plain ? boot_size : 0}};
  return kIdblockOk;
}

int create_idblock(CZQBoot* boot, uint8_t* image, uint16_t data_sectors, uint16_t boot_sectors,
                   uint32_t data_size, uint32_t boot_size) {
  IdbPlan plan;
  int rc = plan_idblock(boot, plan, data_sectors, boot_sectors, data_size, boot_size);
  if (rc == kIdblockOk) IdbMaterialize(plan, image);
  return rc;
}

int plan_new_idblock(CZQBoot* boot, IdbPlan& plan, uint16_t head_sectors, uint32_t head_size) {
  // The block holds every entry's padded length; each piece is checked
  // against that so that inconsistent arguments cannot reach past it.
  const uint64_t capacity =
      static_cast<uint64_t>(compute_idb_total_sector(boot, 0, 0, head_sectors)) * kIdbSectorSize;
  uint8_t head_index = FindEntry(boot, "FlashHead");
  if (head_index == kNoEntry) return kNewIdbNoHead;
  uint32_t recorded = 0;
  uint32_t delay = 0;
  std::span<const uint8_t> head;
  if (!boot->GetEntryProperty(BOOTENTRY_LOADER, head_index, recorded, delay, nullptr) ||
      recorded != head_size || !RangeInside(0, head_size, capacity) ||
      !boot->GetEntryView(BOOTENTRY_LOADER, head_index, head) || head.size() != head_size) {
    return kNewIdbHeadUnreadable;
  }
  const bool unscramble = boot->GetRc4DisableFlag();
  const uint64_t head_area = static_cast<uint64_t>(head_sectors) * kIdbSectorSize;
  plan.pieces.clear();
  plan.pieces.push_back(
      {head, head_size, unscramble ? std::min<uint64_t>(head_size, head_area) : 0});
  uint64_t pos = head_size;

  uint8_t count = boot->GetEntryLoaderCount();
  for (uint32_t i = 0; i < count; ++i) {
    if (i == head_index) continue;
    uint8_t index = static_cast<uint8_t>(i);
    uint32_t size = 0;
    std::span<const uint8_t> data;
    if (!boot->GetEntryProperty(BOOTENTRY_LOADER, index, size, delay, nullptr) ||
        !boot->GetEntryView(BOOTENTRY_LOADER, index, data) || data.size() != size) {
      return kNewIdbEntryUnreadable;
    }
    uint64_t padded = static_cast<uint64_t>(IdbSectorCount(size)) * kIdbSectorSize;
    if (!RangeInside(pos, padded, capacity)) return kNewIdbEntryUnreadable;
    // Over the padded length, which for images from the packer is the
    // recorded size itself.
    plan.pieces.push_back({data, padded, unscramble ? padded : 0});
    pos += padded;
  }
  plan.total = capacity;
  return kNewIdbOk;
}

int create_new_idblock(CZQBoot* boot, uint8_t* image, uint16_t head_sectors, uint32_t head_size) {
  IdbPlan plan;
  int rc = plan_new_idblock(boot, plan, head_sectors, head_size);
  if (rc == kNewIdbOk) IdbMaterialize(plan, image);
  return rc;
}

bool assemble_idb_from_loader(std::unique_ptr<uint8_t[]> image, uint32_t size,
                              std::vector<uint8_t>& idb, Lines& said) {
  CZQBoot boot(std::move(image), size);
  IdbPlan plan;
  if (!Accepted(boot.ObjectInit(), said) || !PlanFromLoader(&boot, plan, said)) return false;
  idb.assign(static_cast<size_t>(plan.total), 0);
  IdbMaterialize(plan, idb.data());
  return true;
}

namespace {

std::string WriteFailure(const std::string& path, int err) {
  return StringPrintf("Error:Failed to write %s,err=%d", path.c_str(), err);
}

// False with why in `said` when the image failed to stream.
bool Streamed(const StreamedImage& image, const std::string& loader_path, Lines& said) {
  switch (image.status()) {
    case ImageFileStatus::kOk:
      return true;
    case ImageFileStatus::kOpenFailed:
    case ImageFileStatus::kNoLength:
    case ImageFileStatus::kNoMemory:
      return said.Fail(
          StringPrintf("Error:Failed to open %s,err=%d", loader_path.c_str(), image.error()));
    case ImageFileStatus::kTooLarge:
      return said.Fail(StringPrintf("Error:Failed to open %s,err=%d", loader_path.c_str(), EFBIG));
    case ImageFileStatus::kShortRead:
      return said.Fail("Error:read " + loader_path + " failed");
    case ImageFileStatus::kRejected:
      Accepted(image.init_code(), said);
      return false;
  }
  return false;
}

}  // namespace

bool create_idb_from_loader(std::string loader_path, std::string out_path) {
  Lines said;
  OutputFile out;
  const bool built = create_idb_from_loader(loader_path, out_path, out, said);
  return IdbCommitAndPrint(built, out, out_path, WriteFailure, said);
}

bool create_idb_from_loader(std::string loader_path, std::string out_path, OutputFile& out,
                            Lines& said) {
  // The block replaces the output.
  if (SameFileOrPath(out_path, loader_path)) return said.Fail(OutputIsInputLine(out_path));
  if (RefuseStandardOutput(out_path, said)) return false;
  // Only the entries a block can be made of are kept in memory, from the
  // one pass whose CRC covers them; the block is planned once it matched.
  StreamedImage image;
  if (image.Open(loader_path) == ImageFileStatus::kOk) {
    KeepIdbSources(image);
    image.Stream();
  }
  if (!Streamed(image, loader_path, said)) return false;
  IdbPlan plan;
  if (!PlanFromLoader(image.boot(), plan, said)) return false;
  if (!out.Open(out_path)) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:Failed to create %s,err=%d", out_path.c_str(), err));
  }
  if (int err = IdbWritePlanAndClose(out, plan); err != 0) {
    return said.Fail(WriteFailure(out_path, err));
  }
  return true;
}
