// The packer's assembly step: header, records, scrambled data and CRC-32
// of a loader image (see loader_format.h), written from entry inputs of any
// kind (files, or bytes already in memory) into any sink (the output file,
// a buffer, a comparison with another image).
#ifndef LDRFORGE_PACKER_PACK_ASSEMBLY_H_
#define LDRFORGE_PACKER_PACK_ASSEMBLY_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fileutil/file.h"
#include "loader/image_stream.h"
#include "loader/loader_format.h"

// The bytes of one entry's input, read from the first byte to the last.
class EntryInput {
 public:
  virtual ~EntryInput() = default;
  // Starts over at the first byte of an input recorded as `length` bytes.
  // False with the reason in `why` (also when the input no longer has that
  // length).
  virtual bool Begin(uint32_t length, std::string* why) = 0;
  // The next `n` bytes. False with the reason in `why`.
  virtual bool Read(uint8_t* buf, uint32_t n, std::string* why) = 0;
  // Done reading (a file is closed here, not held until the image ends).
  virtual void End() {}
  // True when the input starts with a secure tag (IsSecureTag).
  virtual bool HasSecureTag() = 0;
};

// An input file, read when its data is written.
class FileEntryInput : public EntryInput {
 public:
  explicit FileEntryInput(std::string path) : path_(std::move(path)) {}
  bool Begin(uint32_t length, std::string* why) override;
  bool Read(uint8_t* buf, uint32_t n, std::string* why) override;
  void End() override { file_ = File(); }
  bool HasSecureTag() override;

 private:
  bool Failed(std::string* why) const;
  bool Changed(std::string* why) const;

  std::string path_;
  File file_;
  uint32_t length_ = 0;
  uint32_t read_ = 0;
};

// An input whose length is known before it is read: an entry of an image
// being packed again.
class SizedEntryInput : public EntryInput {
 public:
  virtual uint32_t size() const = 0;
};

// Bytes in memory, stored with `scrambling` (descrambled as they are read),
// so an entry of an image can be packed again without a copy. The bytes
// must outlive the input. It fails only when asked for another length than
// size() or for bytes past its end, which the packer never does.
class SpanEntryInput : public SizedEntryInput {
 public:
  explicit SpanEntryInput(std::span<const uint8_t> stored,
                          EntryScrambling scrambling = EntryScrambling::kNone)
      : stored_(stored), scrambling_(scrambling), scrambler_(scrambling) {}
  bool Begin(uint32_t length, std::string* why) override;
  bool Read(uint8_t* buf, uint32_t n, std::string* why) override;
  bool HasSecureTag() override;
  uint32_t size() const override { return static_cast<uint32_t>(stored_.size()); }

 private:
  std::span<const uint8_t> stored_;
  EntryScrambling scrambling_;
  EntryScrambler scrambler_;
  uint32_t pos_ = 0;
};

// The stored bytes of an entry, `size` bytes at `offset` of the image in
// `source`, descrambled as they are read: an image packed again from its
// file without holding it. A source that no longer gives the bytes (a file
// cut short meanwhile) fails the read, with a reason saying so.
class SourceEntryInput : public SizedEntryInput {
 public:
  SourceEntryInput(ImageSource& source, uint64_t offset, uint32_t size, EntryScrambling scrambling)
      : source_(source),
        offset_(offset),
        size_(size),
        scrambling_(scrambling),
        scrambler_(scrambling) {}
  bool Begin(uint32_t length, std::string* why) override;
  bool Read(uint8_t* buf, uint32_t n, std::string* why) override;
  bool HasSecureTag() override;
  uint32_t size() const override { return size_; }

 private:
  ImageSource& source_;
  uint64_t offset_;
  uint32_t size_;
  EntryScrambling scrambling_;
  EntryScrambler scrambler_;
  uint32_t pos_ = 0;
};

// True when the file at `path` starts with a secure tag (IsSecureTag).
bool HasSecureTag(std::string path);

// Where the image bytes go, in file order.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  // False with the reason in `why`.
  virtual bool Write(const uint8_t* buf, uint32_t n, std::string* why) = 0;
};

// The image in a buffer.
class VectorSink : public ImageSink {
 public:
  bool Write(const uint8_t* buf, uint32_t n, std::string* why) override;
  std::vector<uint8_t> bytes;
};

// Compares the image with `expected` as it is written, keeping nothing.
class CompareSink : public ImageSink {
 public:
  explicit CompareSink(std::span<const uint8_t> expected)
      : expected_(expected), size_(expected.size()) {}
  // The same with the `size` bytes of `source`, read as the image is
  // written; bytes it cannot give count as different.
  CompareSink(ImageSource& source, uint64_t size) : source_(&source), size_(size) {}
  bool Write(const uint8_t* buf, uint32_t n, std::string* why) override;
  // True when every byte written equals `expected` and none is missing.
  bool equal() const { return first_difference_ == kNone && written_ == size_; }
  // Offset of the first byte that differs, or where one image ends first.
  uint64_t first_difference() const;
  uint64_t written() const { return written_; }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  // Offset in `buf` of the first of its `n` bytes that differs from the
  // expected ones at `at`; `n` when none does.
  uint64_t Mismatch(const uint8_t* buf, uint64_t at, uint32_t n);

  std::span<const uint8_t> expected_;
  ImageSource* source_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> piece_;  // bytes of `source_` being compared
  uint64_t written_ = 0;
  uint64_t first_difference_ = kNone;
};

// One entry of the image to assemble.
struct PlannedEntry {
  std::string name;     // up to 20 characters
  uint32_t length = 0;  // of the input; the data is padded to 2048
  EntryInput* input = nullptr;
  // When set: the data exactly as an image stores it for this kind (padded
  // to a multiple of 2048, `length` bytes, scrambled as AssembleImage would),
  // copied as it is. `input` still serves the heads and the secure tag.
  const uint8_t* stored = nullptr;
  // When set: the digest of the entry's plain bytes padded to whole sectors,
  // as a head stores it; the heads take it instead of reading `input`.
  const std::array<uint8_t, 32>* digest = nullptr;
};

// Entries per kind in image order: 471, 472, loader.
struct ImagePlan {
  LoaderHeader header;  // magic, version, time, chip, flags set by the caller
  std::array<std::vector<PlannedEntry>, 3> entries;
  uint32_t delays[3] = {};
};

// Sets the sign flag of plan.header when a loader entry's input starts
// with a secure tag.
void SetSignFlag(ImagePlan& plan);

// The heads of an "LDR " image put before the 471 and loader entries of
// `plan`, named as the head files were: "UsbHead" and "FlashHead".
void PutHeadsFirst(ImagePlan& plan, SpanEntryInput& usb_head, SpanEntryInput& flash_head);

// Fills the counts and table offsets of plan.header and sets `tables` to
// the header and records as AssembleImage writes them, `image_size` to the
// length of the whole image. Returns 0, or kPackImageTooLarge with the
// reason in `why`. REQUIRES: at most 255 entries of each kind.
int LayOutImage(ImagePlan& plan, std::vector<uint8_t>& tables, uint64_t& image_size,
                std::string* why);

// Fills the counts and table offsets of plan.header and writes the whole
// image to `sink`: header, records, the data of every entry padded and
// scrambled as loader_format.h says, and the CRC-32 trailer. `chunk` is a
// buffer of kPackChunkSize bytes: memory does not grow with the inputs.
// Returns 0, or kPackImageTooLarge, kPackReadFailed or kPackWriteFailed
// (fileutil/statuses.h) with the reason in `why`.
// REQUIRES: at most 255 entries of each kind.
int AssembleImage(ImagePlan& plan, ImageSink& sink, uint8_t* chunk, std::string* why);

// Passes everything written on to `sink` with its CRC-32 taken, for the
// trailer Finish() writes.
class CrcImageSink : public ImageSink {
 public:
  explicit CrcImageSink(ImageSink& sink) : sink_(sink) {}
  bool Write(const uint8_t* buf, uint32_t n, std::string* why) override;
  bool Finish(std::string* why);

 private:
  ImageSink& sink_;
  uint32_t crc_ = 0;
};

// The data of one entry of `plan`, padded and scrambled as AssembleImage
// writes it, through `chunk` (kPackChunkSize bytes). Returns 0, or
// kPackReadFailed or kPackWriteFailed with the reason in `why`.
int WriteEntryData(ImageSink& sink, const PlannedEntry& e, EntryScrambling scrambling,
                   uint8_t* chunk, std::string* why);

// A multiple of 2048, so that a chunk ends on an entry's padding boundary.
// Larger buffers only add page faults: the copy is bound by the system calls.
constexpr uint32_t kPackChunkSize = 256u << 10;

// Offsets and the file length are 32-bit.
constexpr uint64_t kPackImageLimit = uint64_t{1} << 32;
// The reason given for an image that would reach it.
constexpr const char* kPackImageTooLargeLine = "Error:loader image too large";

#endif  // LDRFORGE_PACKER_PACK_ASSEMBLY_H_
