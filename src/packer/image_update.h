// Changing the data of some entries of a loader image while keeping all
// else as stored: the result is the image the packer writes for the same
// settings and entries with the new data. The heads of an "LDR " image are
// built again over the new entries with the stored hash, parameter words
// and head size.
#ifndef LDRFORGE_PACKER_IMAGE_UPDATE_H_
#define LDRFORGE_PACKER_IMAGE_UPDATE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "idb/param_words.h"
#include "loader/loader_format.h"
#include "packer/pack_assembly.h"

class ImageUpdate {
 public:
  // REQUIRES: `image` was accepted by CZQBoot::ObjectInit (every table and
  // entry inside it) and outlives this object.
  explicit ImageUpdate(std::span<const uint8_t> image);

  // Empty when packing the image's own entries with its stored settings
  // writes `image` byte for byte; otherwise what differs first.
  std::string LayoutDifference();

  // True for the UsbHead and FlashHead entries of an "LDR " image, which
  // are derived from the others.
  bool IsHead(ENUM_ZQBOOTENTRY kind, uint32_t index) const;

  // Gives entry `index` of `kind` the `length` bytes of `input`, which
  // must outlive Write.
  void Replace(ENUM_ZQBOOTENTRY kind, uint32_t index, EntryInput* input, uint32_t length);

  // Plans the updated image after the last Replace: builds the heads and
  // checks every format limit. Returns 0, or prints the reason and returns
  // kPackImageTooLarge, kPackTooManyEntries or kPackHeadFilesFailed.
  int Prepare();

  // The image Prepare planned, to `sink`. Returns 0, or prints the reason
  // and returns kPackReadFailed or kPackWriteFailed.
  int Write(ImageSink& sink);

 private:
  struct Entry {
    std::string name;  // every stored character's low byte, up to 20
    std::span<const uint8_t> stored;
    std::unique_ptr<SpanEntryInput> plain;  // the stored bytes descrambled
    EntryInput* input = nullptr;            // a replacement, when set
    uint32_t length = 0;                    // of the replacement
  };

  bool ldr() const { return header_.magic == kLoaderMagicLdr; }
  // The plan of the image: replaced entries from their inputs, the others
  // copied as stored; with `old_heads` the head entries too, else they are
  // left out for the caller to rebuild.
  ImagePlan Plan(bool old_heads) const;
  // Builds both heads over the non-head entries of `plan`.
  int BuildHeads(const ImagePlan& plan, std::vector<uint8_t>& usb,
                 std::vector<uint8_t>& flash) const;
  // Reads the settings of the heads from the stored FlashHead; false when
  // it is no head.
  bool ReadHeadSettings();

  std::span<const uint8_t> image_;
  ImagePlan plan_;
  std::vector<uint8_t> usb_head_;
  std::vector<uint8_t> flash_head_;
  SpanEntryInput usb_input_{std::span<const uint8_t>()};
  SpanEntryInput flash_input_{std::span<const uint8_t>()};
  LoaderHeader header_;
  std::vector<Entry> entries_[3];
  uint32_t delays_[3] = {};
  bool sm3_ = false;
  bool keep_key_ = false;
  ParamWords params_;
};

#endif  // LDRFORGE_PACKER_IMAGE_UPDATE_H_
