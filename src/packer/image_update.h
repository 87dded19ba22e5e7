// Changing the data of some entries of a loader image while keeping all
// else as stored: the result is the image the packer writes for the same
// settings and entries with the new data. The heads of an "LDR " image are
// built again over the new entries with the stored hash, parameter words
// and head size.
//
// The old image is streamed, never held: the new image is written while it
// streams by, entries not replaced copied as stored. A head comes before the
// entries it covers, so the new heads take the digests the old heads store
// for the entries kept; the stream checks each covered entry against its
// stored digest (the one time it is hashed), and an image where one differs
// is refused after the stream, before anything is committed.
#ifndef LDRFORGE_PACKER_IMAGE_UPDATE_H_
#define LDRFORGE_PACKER_IMAGE_UPDATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fileutil/lines.h"
#include "idb/param_words.h"
#include "loader/image_stream.h"
#include "loader/loader_format.h"
#include "packer/pack_assembly.h"

// One entry of the old image as the update streams it (image_update.cpp).
struct StreamSlot;

class ImageUpdate {
 public:
  // REQUIRES: image.Open() gave kOk; `image` outlives this object.
  explicit ImageUpdate(StreamedImage& image);

  // Reads ahead the bytes the checks need before the stream: the heads of
  // an "LDR " image (at most a keep-key head each) and the first bytes of
  // the loader entries (their secure tags). False when a read failed; the
  // image's status says why.
  bool ReadAhead();

  // Empty when packing the image's own entries with its stored settings
  // writes the image byte for byte, as far as it can be told before the
  // stream (see StreamedDifference); otherwise what differs first.
  std::string LayoutDifference();

  // True for the UsbHead and FlashHead entries of an "LDR " image, which
  // are derived from the others.
  bool IsHead(ENUM_ZQBOOTENTRY kind, uint32_t index) const;

  // Gives entry `index` of `kind` the `length` bytes of `input`, which
  // must outlive Write.
  void Replace(ENUM_ZQBOOTENTRY kind, uint32_t index, EntryInput* input, uint32_t length);

  // Leaves entry `index` of `kind` out of the new image. REQUIRES: not a
  // head (IsHead).
  void Remove(ENUM_ZQBOOTENTRY kind, uint32_t index);

  // Adds an entry of `kind` named `name` after the last one of its kind,
  // with the `length` bytes of `input`, which must outlive Write. Its delay
  // is that of the kind's stored entries (0 when there are none, or for
  // loader entries); under a head, its load address and flag are the
  // builders' defaults.
  void Add(ENUM_ZQBOOTENTRY kind, const std::string& name, EntryInput* input, uint32_t length);

  // True when an entry of `kind` kept in the new image (stored or added) is
  // named `name`, as stored: every character's low byte, up to 20.
  bool NameKept(ENUM_ZQBOOTENTRY kind, const std::string& name) const;

  // How many entries of `kind` the new image has, heads left out.
  uint32_t CountKept(ENUM_ZQBOOTENTRY kind) const;

  // Plans the updated image after the last Replace: builds the heads and
  // checks every format limit. Returns 0, or kPackImageTooLarge or
  // kPackHeadFilesFailed with the lines that tell why in `said`. (Too many
  // entries is a layout the packer does not write: LayoutDifference refuses
  // it.)
  int Prepare(Lines& said);

  // Streams the old image, writing the image Prepare planned to `sink`.
  // Returns 0, or kPackReadFailed, kPackWriteFailed or (a digest that
  // could not be had) kPackHeadFilesFailed, with the reason, if the sink
  // gave one, in `why`. The result counts only when the image's
  // status is then kOk and StreamedDifference() is empty.
  int Write(ImageSink& sink, std::string* why) { return Stream(&sink, why); }

  // Streams the old image writing nothing, for the checks only: so that a
  // failure found before writing is told after any the image has.
  // Returns 0, or kPackHeadFilesFailed with the reason in `why`.
  int Check(std::string* why) { return Stream(nullptr, why); }

  // After Write or Check: empty when every entry a head covers has the digest the
  // head stores; otherwise which one does not.
  const std::string& StreamedDifference() const { return streamed_difference_; }

 private:
  struct Entry {
    std::string name;                 // every stored character's low byte, up to 20
    std::span<const uint8_t> stored;  // in the reader's buffer: read ahead only
    uint64_t offset = 0;              // of the stored bytes in the image
    EntryScrambling scrambling = EntryScrambling::kNone;
    std::unique_ptr<SpanEntryInput> plain;  // the stored bytes descrambled
    EntryInput* input = nullptr;            // a replacement, when set
    uint32_t length = 0;                    // of the replacement
    bool covered = false;                   // by a head of an "LDR " image
    std::array<uint8_t, 32> digest{};       // the one its head stores
    bool removed = false;
    // Under the FlashHead: its place among the head's images, for the load
    // address and flag the head stores for it.
    uint32_t head_image = 0;
  };

  struct Added {
    std::string name;
    EntryInput* input = nullptr;
    uint32_t length = 0;
  };

  bool ldr() const { return header_.magic == kLoaderMagicLdr; }
  // Fills the empty `plan` with the plan of the image: replaced entries
  // from their inputs, the others copied as stored (with the digests stored
  // for them); the head entries are left out for the caller to rebuild.
  void Plan(ImagePlan& plan) const;
  // Builds both heads over the non-head entries of `plan`.
  int BuildHeads(const ImagePlan& plan, std::vector<uint8_t>& usb, std::vector<uint8_t>& flash,
                 Lines& said) const;
  // The load address and flag pairs of the FlashHead's images in the new
  // image: each kept image keeps its own, added ones get the defaults.
  ParamWords NewParams() const;
  // Reads the settings and the digests of the stored heads; false when one
  // is no head.
  bool ReadHeads();
  // Marks the entries the heads cover, with the digests stored for them;
  // false when the UsbHead is no head.
  bool CoverEntries();
  // Write, or with no sink Check.
  int Stream(ImageSink* out, std::string* why);
  // The slots of the entries of kind slot `k`, old and added, for Stream
  // (`writing`: with their planned entries); `end` is where the added ones
  // go, past the data of every old entry so far.
  void AddSlots(int k, bool writing, uint64_t& end, std::vector<StreamSlot>& slots) const;

  StreamedImage& image_;
  ImagePlan plan_;
  std::vector<uint8_t> tables_;
  std::vector<uint8_t> usb_head_;
  std::vector<uint8_t> flash_head_;
  SpanEntryInput usb_input_{std::span<const uint8_t>()};
  SpanEntryInput flash_input_{std::span<const uint8_t>()};
  LoaderHeader header_;
  std::vector<Entry> entries_[3];
  std::vector<Added> added_[3];
  uint32_t delays_[3] = {};
  bool sm3_ = false;
  bool keep_key_ = false;
  ParamWords params_;
  std::string streamed_difference_;
};

#endif  // LDRFORGE_PACKER_IMAGE_UPDATE_H_
