#include "packer/image_update.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/statuses.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"
#include "packer/head_files.h"
#include "packer/pack_layout.h"

namespace {

constexpr ENUM_ZQBOOTENTRY kKinds[3] = {BOOTENTRY_471, BOOTENTRY_472, BOOTENTRY_LOADER};

constexpr const char* kUsbHeadDiffers = "UsbHead is not the head of the 471 and 472 entries";
constexpr const char* kFlashHeadDiffers = "FlashHead is not the head of the loader entries";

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

ImageUpdate::ImageUpdate(StreamedImage& image) : image_(image) {
  // The reader's buffer: only the bytes read ahead are there before the
  // stream.
  const std::span<const uint8_t> bytes = image.boot()->GetImage();
  header_ = DecodeLoaderHeader(bytes.first<kLoaderHeaderSize>());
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
          std::span<const uint8_t, kEntryRecordSize>(bytes.data() + at, kEntryRecordSize));
      Entry e;
      for (size_t c = 0; c < kEntryNameChars && rec.name[c] != 0; ++c) {
        e.name += static_cast<char>(rec.name[c] & 0xFF);
      }
      e.stored = bytes.subspan(rec.data_offset, rec.data_size);
      e.offset = rec.data_offset;
      e.scrambling = scrambling;
      e.plain = std::make_unique<SpanEntryInput>(e.stored, scrambling);
      if (i == 0) delays_[k] = rec.delay;
      entries_[k].push_back(std::move(e));
    }
  }
  // Loader entries are always packed with no delay.
  delays_[2] = 0;
}

bool ImageUpdate::ReadAhead() {
  for (uint32_t i = 0; i < entries_[2].size(); ++i) {
    if (!image_.ReadAhead(BOOTENTRY_LOADER, static_cast<uint8_t>(i), 4)) return false;
  }
  if (!ldr()) return true;
  // A larger entry is no head: what is past a keep-key head is not needed
  // to tell so.
  return (entries_[0].empty() || image_.ReadAhead(BOOTENTRY_471, 0, kNewIdbKeepKeyHeadSize)) &&
         (entries_[2].empty() || image_.ReadAhead(BOOTENTRY_LOADER, 0, kNewIdbKeepKeyHeadSize));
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

void ImageUpdate::Plan(ImagePlan& plan) const {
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
      if (IsHead(kKinds[k], i)) continue;
      if (e.input != nullptr) {
        plan.entries[k].push_back({e.name, e.length, e.input});
      } else {
        plan.entries[k].push_back({e.name, e.plain->size(), e.plain.get(),
                                   e.stored.empty() ? nullptr : e.stored.data(),
                                   e.covered ? &e.digest : nullptr});
      }
    }
  }
}

namespace {

// A stored head, from its bytes read ahead: false when it is none.
bool DecodeStoredHead(std::span<const uint8_t> stored, EntryScrambling scrambling,
                      NewIdbHead& head) {
  std::span<const uint8_t> read =
      stored.first(std::min<size_t>(stored.size(), kNewIdbKeepKeyHeadSize));
  SpanEntryInput in(read, scrambling);
  std::vector<uint8_t> plain(read.size());
  return in.Begin(static_cast<uint32_t>(plain.size())) &&
         (plain.empty() || in.Read(plain.data(), static_cast<uint32_t>(plain.size()))) &&
         DecodeNewIdbHead(plain, head);
}

}  // namespace

bool ImageUpdate::ReadHeads() {
  NewIdbHead head;
  if (!DecodeStoredHead(entries_[2][0].stored, entries_[2][0].scrambling, head)) return false;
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

bool ImageUpdate::CoverEntries() {
  NewIdbHead usb;
  NewIdbHead flash;
  if (!DecodeStoredHead(entries_[0][0].stored, entries_[0][0].scrambling, usb) ||
      !DecodeStoredHead(entries_[2][0].stored, entries_[2][0].scrambling, flash)) {
    return false;
  }
  // The images of each head in order; counts beyond its table are left to
  // the comparison of the heads, which they fail.
  size_t j = 0;
  for (int k = 0; k < 2; ++k) {
    for (uint32_t i = k == 0 ? 1 : 0; i < entries_[k].size(); ++i, ++j) {
      entries_[k][i].covered = true;
      if (j < usb.images.size()) entries_[k][i].digest = usb.images[j].digest;
    }
  }
  for (uint32_t i = 1; i < entries_[2].size(); ++i) {
    entries_[2][i].covered = true;
    if (i - 1 < flash.images.size()) entries_[2][i].digest = flash.images[i - 1].digest;
  }
  return true;
}

std::string ImageUpdate::LayoutDifference() {
  if (ldr()) {
    if (entries_[0].empty() || entries_[0][0].name != "UsbHead" || entries_[2].empty() ||
        entries_[2][0].name != "FlashHead") {
      return "an LDR image starts its 471 entries with UsbHead and its loader entries with "
             "FlashHead";
    }
    if (!ReadHeads()) return "the FlashHead entry is no new-format head";
  }
  for (int k = 0; k < 3; ++k) {
    if (entries_[k].size() > kMaxEntriesPerKind) return "too many entries";
  }
  // Header, tables and the loader entries' tags are read ahead: all it
  // looks at.
  if (std::string diff = PackLayoutDifference(image_.boot()->GetImage()); !diff.empty()) {
    return diff;
  }
  std::string printed;
  if (ldr()) {
    if (!CoverEntries()) return kUsbHeadDiffers;
    // The heads built over the digests they store; that those are the
    // entries' digests the stream tells.
    ImagePlan listed;
    Plan(listed);
    std::vector<uint8_t> usb;
    std::vector<uint8_t> flash;
    std::string* before = SetPrintLineSink(&printed);
    int r = BuildHeads(listed, usb, flash);
    SetPrintLineSink(before);
    if (r != kPackOk) return "the heads cannot be built over the entries";
    if (!HoldsHead(*entries_[0][0].plain, usb)) return kUsbHeadDiffers;
    if (!HoldsHead(*entries_[2][0].plain, flash)) return kFlashHeadDiffers;
  }
  return "";
}

int ImageUpdate::Prepare() {
  Plan(plan_);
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
  uint64_t size = 0;
  return LayOutImage(plan_, tables_, size);
}

// One entry of the old image on its way through the stream: its stored
// bytes copied, or its new data written in its place; and when a head
// covers it, its stored bytes hashed to check the head's digest.
struct ImageUpdate::Slot {
  Entry* entry = nullptr;
  const PlannedEntry* planned = nullptr;  // null: nothing is written
  EntryScrambling scrambling = EntryScrambling::kNone;
  const char* head_line = nullptr;  // the difference told when the digest is not the head's
  bool started = false;
  EntryScrambler scrambler{EntryScrambling::kNone};
  std::unique_ptr<NewIdbImageDigest> digest;
};

int ImageUpdate::Stream(ImageSink* out) {
  std::vector<Slot> slots;
  for (int k = 0; k < 3; ++k) {
    for (uint32_t i = 0; i < entries_[k].size(); ++i) {
      Slot s;
      s.entry = &entries_[k][i];
      if (out != nullptr) s.planned = &plan_.entries[k][i];
      s.scrambling = s.entry->scrambling;
      s.head_line = k == 2 ? kFlashHeadDiffers : kUsbHeadDiffers;
      slots.push_back(std::move(s));
    }
  }
  std::unique_ptr<uint8_t[]> chunk(out != nullptr ? new uint8_t[kPackChunkSize] : nullptr);
  std::optional<CrcImageSink> sink;
  int result = kPackOk;
  if (out != nullptr) {
    sink.emplace(*out);
    if (!sink->Write(tables_.data(), static_cast<uint32_t>(tables_.size()))) {
      result = kPackWriteFailed;
    }
  }
  size_t next = 0;
  auto take = [&](uint64_t pos, std::span<uint8_t> piece) {
    const uint64_t end = pos + piece.size();
    for (; next < slots.size() && slots[next].entry->offset < end; ++next) {
      Slot& s = slots[next];
      Entry& e = *s.entry;
      // Entries follow each other, so this one starts where the last ended.
      const bool copied = s.planned != nullptr && s.planned->stored != nullptr;
      if (!s.started) {
        s.started = true;
        if (s.planned != nullptr && !copied) {
          const EntryScrambling scrambling = s.scrambling;
          if (int r = WriteEntryData(*sink, *s.planned, scrambling, chunk.get()); r != kPackOk) {
            result = r;
            return false;
          }
        }
        if (e.covered) {
          s.scrambler = EntryScrambler(s.scrambling);
          s.digest = std::make_unique<NewIdbImageDigest>(sm3_);
        }
      }
      const uint64_t lo = std::max(e.offset, pos);
      const uint64_t hi = std::min<uint64_t>(e.offset + e.stored.size(), end);
      if (lo < hi) {
        uint8_t* at = piece.data() + (lo - pos);
        const auto n = static_cast<uint32_t>(hi - lo);
        if (copied && !sink->Write(at, n)) {
          result = kPackWriteFailed;
          return false;
        }
        if (s.digest) {
          // Written as stored; hashed plain.
          s.scrambler.Apply(at, n);
          s.digest->Feed(at, n);
        }
      }
      if (e.offset + e.stored.size() > end) break;
      if (s.digest) {
        std::array<uint8_t, 32> value{};
        const uint32_t sectors = IdbSectorCount(static_cast<uint32_t>(e.stored.size()));
        if (!s.digest->Finish(sectors, value)) {
          result = kPackHeadFilesFailed;
          return false;
        }
        if (value != e.digest && streamed_difference_.empty()) streamed_difference_ = s.head_line;
        s.digest.reset();
      }
    }
    return true;
  };
  if (result == kPackOk) {
    image_.Stream(take);
  } else {
    image_.Stream();
  }
  if (result != kPackOk || image_.status() != ImageFileStatus::kOk) return result;
  // Entries of no stored bytes at the end are written now.
  for (; next < slots.size(); ++next) {
    Slot& s = slots[next];
    if (s.planned != nullptr && s.planned->stored == nullptr) {
      if (int r = WriteEntryData(*sink, *s.planned, s.scrambling, chunk.get()); r != kPackOk) {
        return r;
      }
    }
  }
  if (sink && !sink->Finish()) return kPackWriteFailed;
  return kPackOk;
}
