#include "packer/image_update.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"
#include "packer/head_files.h"
#include "packer/pack_layout.h"

namespace {

constexpr const char* kUsbHeadDiffers = "UsbHead is not the head of the 471 and 472 entries";
constexpr const char* kFlashHeadDiffers = "FlashHead is not the head of the loader entries";

// The bytes of an entry stored with `scrambling`, descrambled.
std::vector<uint8_t> Plain(std::span<const uint8_t> stored, EntryScrambling scrambling) {
  std::vector<uint8_t> plain(stored.begin(), stored.end());
  ScrambleEntry(scrambling, plain.data(), plain.size());
  return plain;
}

// True when the plain bytes of `stored` are `head` and zero padding.
bool HoldsHead(std::span<const uint8_t> stored, EntryScrambling scrambling,
               const std::vector<uint8_t>& head) {
  if (stored.size() != PaddedEntrySize(head.size())) return false;
  const std::vector<uint8_t> plain = Plain(stored, scrambling);
  return std::equal(head.begin(), head.end(), plain.begin()) &&
         std::all_of(plain.begin() + static_cast<long>(head.size()), plain.end(),
                     [](uint8_t b) { return b == 0; });
}

}  // namespace

// One entry of the old image on its way through the stream: its stored
// bytes copied, or its new data written in their place; and when a head
// covers it, its stored bytes hashed to check the head's digest.
struct StreamSlot {
  uint64_t offset = 0;
  uint64_t size = 0;
  const PlannedEntry* planned = nullptr;  // null: nothing is written
  EntryScrambling scrambling = EntryScrambling::kNone;
  const std::array<uint8_t, 32>* digest = nullptr;  // the head's, when covered
  const char* head_line = nullptr;                  // the difference told when it is not the digest
  bool started = false;
  EntryScrambler scrambler{EntryScrambling::kNone};
  std::unique_ptr<NewIdbImageDigest> hashing;
};

namespace {

// Writes the new image (with no sink: nothing) as the old one streams by.
// The old image is laid out as the packer writes it, so its entries follow
// each other in the order of the new image's.
class UpdateStream {
 public:
  UpdateStream(std::vector<StreamSlot> slots, ImageSink* out, bool sm3)
      : slots_(std::move(slots)), sm3_(sm3) {
    if (out != nullptr) {
      sink_.emplace(*out);
      chunk_.reset(new uint8_t[kPackChunkSize]);
    }
  }

  // The header and tables. False when they cannot be written.
  bool Begin(const std::vector<uint8_t>& tables) {
    if (!sink_ || sink_->Write(tables.data(), static_cast<uint32_t>(tables.size()), &why_)) {
      return true;
    }
    result_ = kPackWriteFailed;
    return false;
  }

  // A piece of the old image at `pos`. False after a failure (result()).
  bool Take(uint64_t pos, std::span<uint8_t> piece) {
    const uint64_t end = pos + piece.size();
    for (; next_ < slots_.size() && slots_[next_].offset < end; ++next_) {
      StreamSlot& s = slots_[next_];
      if (!s.started && !Start(s)) return false;
      if (!Part(s, pos, piece)) return false;
      if (s.offset + s.size > end) break;
      if (!Finish(s)) return false;
    }
    return true;
  }

  // Entries of no stored bytes left at the end, and the trailer.
  int End() {
    for (; next_ < slots_.size(); ++next_) {
      if (!Start(slots_[next_])) return result_;
    }
    if (sink_ && !sink_->Finish(&why_)) return kPackWriteFailed;
    return kPackOk;
  }

  int result() const { return result_; }
  // Why the result is a failure.
  const std::string& why() const { return why_; }
  // The head whose digest an entry did not have, or null.
  const char* difference() const { return difference_; }

 private:
  static bool Copied(const StreamSlot& s) {
    return s.planned != nullptr && s.planned->stored != nullptr;
  }

  // Writes the entry's new data, if any, and starts its digest.
  bool Start(StreamSlot& s) {
    s.started = true;
    if (s.planned != nullptr && !Copied(s)) {
      result_ = WriteEntryData(*sink_, *s.planned, s.scrambling, chunk_.get(), &why_);
      if (result_ != kPackOk) return false;
    }
    if (s.digest != nullptr) {
      s.scrambler = EntryScrambler(s.scrambling);
      s.hashing = std::make_unique<NewIdbImageDigest>(sm3_);
    }
    return true;
  }

  // The entry's part of the piece: copied as stored, then hashed plain.
  bool Part(StreamSlot& s, uint64_t pos, std::span<uint8_t> piece) {
    const std::span<uint8_t> part = PieceWithin(piece, pos, s.offset, s.offset + s.size);
    if (part.empty()) return true;
    uint8_t* at = part.data();
    const auto n = static_cast<uint32_t>(part.size());
    if (Copied(s) && !sink_->Write(at, n, &why_)) {
      result_ = kPackWriteFailed;
      return false;
    }
    if (s.hashing) {
      s.scrambler.Apply(at, n);
      s.hashing->Feed(at, n);
    }
    return true;
  }

  // Compares the digest of the whole entry with its head's.
  bool Finish(StreamSlot& s) {
    if (!s.hashing) return true;
    std::array<uint8_t, 32> value{};
    const uint32_t sectors = IdbSectorCount(static_cast<uint32_t>(s.size));
    if (!s.hashing->Finish(sectors, value, &why_)) {
      result_ = kPackHeadFilesFailed;
      return false;
    }
    if (value != *s.digest && difference_ == nullptr) difference_ = s.head_line;
    s.hashing.reset();
    return true;
  }

  std::vector<StreamSlot> slots_;
  bool sm3_;
  std::optional<CrcImageSink> sink_;
  std::unique_ptr<uint8_t[]> chunk_;
  size_t next_ = 0;
  int result_ = kPackOk;
  std::string why_;
  const char* difference_ = nullptr;
};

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
    const EntryScrambling scrambling = ScramblingOf(kEntryKinds[k], header_.boot_rc4_off != 0);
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
    if (!image_.ReadAhead(BOOTENTRY_LOADER, static_cast<uint8_t>(i), kSecureTagSize)) return false;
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
  Entry& e = entries_[EntryKindSlot(kind)][index];
  e.input = input;
  e.length = length;
}

void ImageUpdate::Remove(ENUM_ZQBOOTENTRY kind, uint32_t index) {
  entries_[EntryKindSlot(kind)][index].removed = true;
}

void ImageUpdate::Add(ENUM_ZQBOOTENTRY kind, const std::string& name, EntryInput* input,
                      uint32_t length) {
  added_[EntryKindSlot(kind)].push_back({name, input, length});
}

bool ImageUpdate::NameKept(ENUM_ZQBOOTENTRY kind, const std::string& name) const {
  const size_t k = EntryKindSlot(kind);
  return std::any_of(entries_[k].begin(), entries_[k].end(),
                     [&name](const Entry& e) { return !e.removed && e.name == name; }) ||
         std::any_of(added_[k].begin(), added_[k].end(),
                     [&name](const Added& a) { return a.name == name; });
}

uint32_t ImageUpdate::CountKept(ENUM_ZQBOOTENTRY kind) const {
  const size_t k = EntryKindSlot(kind);
  uint32_t n = static_cast<uint32_t>(added_[k].size());
  for (uint32_t i = 0; i < entries_[k].size(); ++i) {
    if (!entries_[k][i].removed && !IsHead(kind, i)) ++n;
  }
  return n;
}

ParamWords ImageUpdate::NewParams() const {
  ParamWords p = params_;
  size_t j = 0;
  for (uint32_t i = 0; i < entries_[2].size(); ++i) {
    const Entry& e = entries_[2][i];
    if (IsHead(BOOTENTRY_LOADER, i) || e.removed) continue;
    const size_t from = e.head_image;
    if (j < kLoaderParamPairs && from < kLoaderParamPairs) {
      p.loader_param[2 * j] = params_.loader_param[2 * from];
      p.loader_param[2 * j + 1] = params_.loader_param[2 * from + 1];
    }
    ++j;
  }
  for (; j < kLoaderParamPairs; ++j) {
    p.loader_param[2 * j] = kDefaultLoadAddress;
    p.loader_param[2 * j + 1] = kDefaultImageFlag;
  }
  return p;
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
      if (IsHead(kEntryKinds[k], i) || e.removed) continue;
      if (e.input != nullptr) {
        plan.entries[k].push_back({e.name, e.length, e.input});
      } else {
        plan.entries[k].push_back({e.name, e.plain->size(), e.plain.get(),
                                   e.stored.empty() ? nullptr : e.stored.data(),
                                   e.covered ? &e.digest : nullptr});
      }
    }
    for (const Added& a : added_[k]) plan.entries[k].push_back({a.name, a.length, a.input});
  }
}

namespace {

// A stored head, from its bytes read ahead: false when it is none.
bool DecodeStoredHead(std::span<const uint8_t> stored, EntryScrambling scrambling,
                      NewIdbHead& head) {
  std::span<const uint8_t> read =
      stored.first(std::min<size_t>(stored.size(), kNewIdbKeepKeyHeadSize));
  return DecodeNewIdbHead(Plain(read, scrambling), head);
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
                            std::vector<uint8_t>& flash, Lines& said) const {
  const ParamWords params = NewParams();
  return ::BuildHeads(plan.entries[0], plan.entries[1], plan.entries[2], sm3_, keep_key_,
                      params.boot0.data(), params.boot1.data(), params.loader_param.data(), usb,
                      flash, said);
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
    entries_[2][i].head_image = i - 1;
    if (i - 1 < flash.images.size()) entries_[2][i].digest = flash.images[i - 1].digest;
  }
  return true;
}

std::string ImageUpdate::LayoutDifference() {
  if (ldr()) {
    if (entries_[0].empty() || entries_[0][0].name != "UsbHead" || entries_[2].empty() ||
        entries_[2][0].name != "FlashHead") {
      return kLdrHeadsFirst;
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
  if (ldr()) {
    if (!CoverEntries()) return kUsbHeadDiffers;
    // The heads built over the digests they store; that those are the
    // entries' digests the stream tells.
    ImagePlan listed;
    Plan(listed);
    std::vector<uint8_t> usb;
    std::vector<uint8_t> flash;
    Lines unused;
    if (BuildHeads(listed, usb, flash, unused) != kPackOk) {
      return "the heads cannot be built over the entries";
    }
    const Entry& usb_entry = entries_[0][0];
    const Entry& flash_entry = entries_[2][0];
    if (!HoldsHead(usb_entry.stored, usb_entry.scrambling, usb)) return kUsbHeadDiffers;
    if (!HoldsHead(flash_entry.stored, flash_entry.scrambling, flash)) return kFlashHeadDiffers;
  }
  return "";
}

int ImageUpdate::Prepare(Lines& said) {
  Plan(plan_);
  if (ldr()) {
    if (int r = BuildHeads(plan_, usb_head_, flash_head_, said); r != kPackOk) return r;
    usb_input_ = SpanEntryInput(usb_head_);
    flash_input_ = SpanEntryInput(flash_head_);
    PutHeadsFirst(plan_, usb_input_, flash_input_);
  }
  SetSignFlag(plan_);
  uint64_t size = 0;
  std::string why;
  int r = LayOutImage(plan_, tables_, size, &why);
  if (r != kPackOk) said.Add(why);
  return r;
}

void ImageUpdate::AddSlots(int k, bool writing, uint64_t& end,
                           std::vector<StreamSlot>& slots) const {
  size_t planned = 0;
  for (uint32_t i = 0; i < entries_[k].size(); ++i) {
    const Entry& e = entries_[k][i];
    StreamSlot s;
    s.offset = e.offset;
    s.size = e.stored.size();
    end = std::max(end, s.offset + s.size);
    if (writing && !e.removed) s.planned = &plan_.entries[k][planned];
    if (!e.removed) ++planned;
    s.scrambling = e.scrambling;
    if (e.covered) s.digest = &e.digest;
    s.head_line = k == 2 ? kFlashHeadDiffers : kUsbHeadDiffers;
    slots.push_back(std::move(s));
  }
  for (; planned < plan_.entries[k].size(); ++planned) {
    StreamSlot s;
    s.offset = end;
    if (writing) s.planned = &plan_.entries[k][planned];
    s.scrambling = ScramblingOf(kEntryKinds[k], header_.boot_rc4_off != 0);
    slots.push_back(std::move(s));
  }
}

int ImageUpdate::Stream(ImageSink* out, std::string* why) {
  // The old entries in file order, each with its place in the new image
  // (none when removed), and the added ones after the last of their kind,
  // where the old image's data of the next kind begins: the new image's
  // data follows the old one's order.
  std::vector<StreamSlot> slots;
  uint64_t end = uint64_t{header_.entry_loader_offset} +
                 uint64_t{header_.entry_loader_size} * header_.entry_loader_count;
  for (int k = 0; k < 3; ++k) AddSlots(k, out != nullptr, end, slots);
  UpdateStream stream(std::move(slots), out, sm3_);
  if (stream.Begin(tables_)) {
    image_.Stream([&](uint64_t pos, std::span<uint8_t> piece) { return stream.Take(pos, piece); });
  } else {
    image_.Stream();
  }
  if (stream.result() != kPackOk || image_.status() != ImageFileStatus::kOk) {
    *why = stream.why();
    return stream.result();
  }
  if (stream.difference() != nullptr) streamed_difference_ = stream.difference();
  int r = stream.End();
  *why = stream.why();
  return r;
}
