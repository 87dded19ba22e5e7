#include "packer/image_update.h"

#include <algorithm>
#include <cstring>

#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/statuses.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"
#include "packer/head_files.h"

namespace {

constexpr ENUM_ZQBOOTENTRY kKinds[3] = {BOOTENTRY_471, BOOTENTRY_472, BOOTENTRY_LOADER};

int KindSlot(ENUM_ZQBOOTENTRY kind) {
  switch (kind) {
    case BOOTENTRY_471:
      return 0;
    case BOOTENTRY_472:
      return 1;
    case BOOTENTRY_LOADER:
      return 2;
  }
  return 0;
}

void SetSignFlag(ImagePlan& plan) {
  for (const PlannedEntry& e : plan.entries[2]) {
    if (e.input->HasSecureTag()) {
      plan.header.sign_flag = kLoaderSignFlag;
      return;
    }
  }
}

// True when the plain bytes of `stored` are `head` and zero padding.
bool HoldsHead(const SpanEntryInput& stored, const std::vector<uint8_t>& head) {
  if (stored.size() != PaddedEntrySize(head.size())) return false;
  SpanEntryInput copy = stored;
  std::vector<uint8_t> plain(stored.size());
  if (!copy.Begin(stored.size()) || (!plain.empty() && !copy.Read(plain.data(), stored.size()))) {
    return false;
  }
  return std::equal(head.begin(), head.end(), plain.begin()) &&
         std::all_of(plain.begin() + static_cast<long>(head.size()), plain.end(),
                     [](uint8_t b) { return b == 0; });
}

}  // namespace

ImageUpdate::ImageUpdate(std::span<const uint8_t> image) : image_(image) {
  header_ = DecodeLoaderHeader(image.first<kLoaderHeaderSize>());
  const uint8_t counts[3] = {header_.entry471_count, header_.entry472_count,
                             header_.entry_loader_count};
  const uint32_t tables[3] = {header_.entry471_offset, header_.entry472_offset,
                              header_.entry_loader_offset};
  const uint8_t sizes[3] = {header_.entry471_size, header_.entry472_size,
                            header_.entry_loader_size};
  for (int k = 0; k < 3; ++k) {
    const EntryScrambling scrambling = ScramblingOf(kKinds[k], header_.boot_rc4_off != 0);
    for (uint32_t i = 0; i < counts[k]; ++i) {
      const uint64_t at = uint64_t{tables[k]} + uint64_t{sizes[k]} * i;
      LoaderEntryRecord rec = DecodeLoaderEntryRecord(
          std::span<const uint8_t, kEntryRecordSize>(image.data() + at, kEntryRecordSize));
      Entry e;
      for (size_t c = 0; c < kEntryNameChars && rec.name[c] != 0; ++c) {
        e.name += static_cast<char>(rec.name[c] & 0xFF);
      }
      e.stored = image.subspan(rec.data_offset, rec.data_size);
      e.plain = std::make_unique<SpanEntryInput>(e.stored, scrambling);
      if (i == 0) delays_[k] = rec.delay;
      entries_[k].push_back(std::move(e));
    }
  }
  // Loader entries are always packed with no delay.
  delays_[2] = 0;
}

bool ImageUpdate::IsHead(ENUM_ZQBOOTENTRY kind, uint32_t index) const {
  return ldr() && index == 0 && kind != BOOTENTRY_472;
}

void ImageUpdate::Replace(ENUM_ZQBOOTENTRY kind, uint32_t index, EntryInput* input,
                          uint32_t length) {
  Entry& e = entries_[KindSlot(kind)][index];
  e.input = input;
  e.length = length;
}

ImagePlan ImageUpdate::Plan(bool old_heads) const {
  ImagePlan plan;
  plan.header.magic = header_.magic;
  plan.header.version = header_.version;
  plan.header.release_time = header_.release_time;
  plan.header.support_device = header_.support_device;
  plan.header.rc4_disable_flag = header_.rc4_disable_flag != 0 ? 1 : 0;
  plan.header.boot_rc4_off = header_.boot_rc4_off != 0 ? 1 : 0;
  for (int k = 0; k < 3; ++k) {
    plan.delays[k] = delays_[k];
    for (uint32_t i = 0; i < entries_[k].size(); ++i) {
      const Entry& e = entries_[k][i];
      if (!old_heads && IsHead(kKinds[k], i)) continue;
      if (e.input != nullptr) {
        plan.entries[k].push_back({e.name, e.length, e.input});
      } else {
        plan.entries[k].push_back(
            {e.name, e.plain->size(), e.plain.get(), e.stored.empty() ? nullptr : e.stored.data()});
      }
    }
  }
  return plan;
}

bool ImageUpdate::ReadHeadSettings() {
  std::vector<uint8_t> plain(entries_[2][0].plain->size());
  SpanEntryInput flash = *entries_[2][0].plain;
  NewIdbHead head;
  if (!flash.Begin(static_cast<uint32_t>(plain.size())) ||
      (!plain.empty() && !flash.Read(plain.data(), static_cast<uint32_t>(plain.size()))) ||
      !DecodeNewIdbHead(plain, head)) {
    return false;
  }
  sm3_ = head.sm3;
  keep_key_ = head.head_size == kNewIdbKeepKeyHeadSize;
  std::copy(head.boot0.begin(), head.boot0.end(), params_.boot0.begin());
  std::copy(head.boot1.begin(), head.boot1.end(), params_.boot1.begin());
  // Pairs of images the head does not cover keep the defaults the packer
  // would have; they reach no byte of the image.
  for (size_t j = 0; j < head.image_count && j < kLoaderParamPairs; ++j) {
    params_.loader_param[2 * j] = head.images[j].load_address;
    params_.loader_param[2 * j + 1] = head.images[j].flag;
  }
  return true;
}

int ImageUpdate::BuildHeads(const ImagePlan& plan, std::vector<uint8_t>& usb,
                            std::vector<uint8_t>& flash) const {
  return ::BuildHeads(plan.entries[0], plan.entries[1], plan.entries[2], sm3_, keep_key_,
                      params_.boot0.data(), params_.boot1.data(), params_.loader_param.data(), usb,
                      flash);
}

std::string ImageUpdate::LayoutDifference() {
  if (ldr()) {
    if (entries_[0].empty() || entries_[0][0].name != "UsbHead" || entries_[2].empty() ||
        entries_[2][0].name != "FlashHead") {
      return "an LDR image starts its 471 entries with UsbHead and its loader entries with "
             "FlashHead";
    }
    if (!ReadHeadSettings()) return "the FlashHead entry is no new-format head";
  }
  for (int k = 0; k < 3; ++k) {
    if (entries_[k].size() > kMaxEntriesPerKind) return "too many entries";
  }
  ImagePlan plan = Plan(true);
  SetSignFlag(plan);
  std::vector<uint8_t> tables;
  uint64_t size = 0;
  std::string printed;
  std::string* before = SetPrintLineSink(&printed);
  int r = LayOutImage(plan, tables, size);
  SetPrintLineSink(before);
  if (r != kPackOk) return "the entries do not fit an image";
  const std::span<const uint8_t> stored_tables =
      image_.first(std::min(tables.size(), image_.size()));
  if (!std::equal(tables.begin(), tables.end(), stored_tables.begin(), stored_tables.end())) {
    auto diff = std::mismatch(tables.begin(), tables.end(), stored_tables.begin());
    long at = diff.first - tables.begin();
    return at < static_cast<long>(kLoaderHeaderSize)
               ? StringPrintf("the header differs at byte 0x%lX", at)
               : StringPrintf("the entry tables differ at byte 0x%lX", at);
  }
  if (size != image_.size()) {
    return StringPrintf("the entries end at byte 0x%llX, the image holds %zu bytes",
                        static_cast<unsigned long long>(size - kLoaderCrcSize), image_.size());
  }
  if (ldr()) {
    ImagePlan listed = Plan(false);
    std::vector<uint8_t> usb;
    std::vector<uint8_t> flash;
    before = SetPrintLineSink(&printed);
    r = BuildHeads(listed, usb, flash);
    SetPrintLineSink(before);
    if (r != kPackOk) return "the heads cannot be built over the entries";
    if (!HoldsHead(*entries_[0][0].plain, usb)) {
      return "UsbHead is not the head of the 471 and 472 entries";
    }
    if (!HoldsHead(*entries_[2][0].plain, flash)) {
      return "FlashHead is not the head of the loader entries";
    }
  }
  return "";
}

int ImageUpdate::Prepare() {
  plan_ = Plan(false);
  if (ldr()) {
    if (int r = BuildHeads(plan_, usb_head_, flash_head_); r != kPackOk) return r;
    usb_input_ = SpanEntryInput(usb_head_);
    flash_input_ = SpanEntryInput(flash_head_);
    // Named as the head files are.
    plan_.entries[0].insert(plan_.entries[0].begin(),
                            {"UsbHead", static_cast<uint32_t>(usb_head_.size()), &usb_input_});
    plan_.entries[2].insert(
        plan_.entries[2].begin(),
        {"FlashHead", static_cast<uint32_t>(flash_head_.size()), &flash_input_});
  }
  SetSignFlag(plan_);
  std::vector<uint8_t> tables;
  uint64_t size = 0;
  return LayOutImage(plan_, tables, size);
}

int ImageUpdate::Write(ImageSink& sink) {
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kPackChunkSize]);
  return AssembleImage(plan_, sink, chunk.get());
}
