/*
 * Writes loader images. LayOutImage fills in the header counts and offsets and encodes the header
 * and entry records; then each entry's data is written padded and scrambled into a CrcImageSink,
 * which passes the bytes on and adds the CRC trailer. Entry data comes from an input read as
 * Begin, then Reads totalling exactly the declared length, then End: a file, a span in memory, or
 * a byte range of a source. Each input refuses a length other than the one it was given.
 * CompareSink takes the written image and finds the first byte where it differs from an expected
 * one.
 */
#include "packer/pack_assembly.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/file_util.h"
#include "fileutil/statuses.h"

// Keeps every chunk of an entry's padded data except the last a whole number of alignment units.
static_assert(kPackChunkSize % kEntryDataAlign == 0);

namespace {}  // namespace

bool CrcImageSink::Write(const uint8_t* buf, uint32_t n, std::string* why) {
  // The CRC runs over every byte handed to the sink, header and tables included, and is updated
  // even when the write then fails.
  crc_ = CRC_32_Continue(crc_, buf, n);
  return sink_.Write(buf, n, why);
}

bool CrcImageSink::Finish(std::string* why) {
  // The trailer is the running CRC in little-endian order; the trailer itself is not fed to the
  // CRC.
  uint8_t trailer[kLoaderCrcSize];
  PutLe32(trailer, crc_);
  return sink_.Write(trailer, sizeof trailer, why);
}

int WriteEntryData(ImageSink& sink, const PlannedEntry& e, EntryScrambling scrambling,
                   uint8_t* chunk, std::string* why) {
  // A stored entry is copied as its `length` bytes with no padding added, so `length` must already
  // be its padded, scrambled size.
  if (e.stored != nullptr) {
    // Already padded and scrambled: straight from the image to the sink.
    for (uint32_t pos = 0; pos < e.length; pos += kPackChunkSize) {
      if (!sink.Write(e.stored + pos, std::min(kPackChunkSize, e.length - pos), why)) {
        return kPackWriteFailed;
      }
    }
    return kPackOk;
  }
  if (!e.input->Begin(e.length, why)) return kPackReadFailed;
  const uint32_t padded = static_cast<uint32_t>(PaddedEntrySize(e.length));
  // The padding is scrambled with the data.
  EntryScrambler scrambler(scrambling);
  // Each chunk takes `want` input bytes and zero-fills the rest. For a chunk of n bytes at pos
  // where length - pos is 3, want is 3 and n - 3 zeros follow; chunks wholly past the length get
  // want 0.
  for (uint32_t pos = 0; pos < padded; pos += kPackChunkSize) {
    uint32_t n = std::min(kPackChunkSize, padded - pos);
    uint32_t want = pos < e.length ? std::min(n, e.length - pos) : 0;
    if (want > 0 && !e.input->Read(chunk, want, why)) return kPackReadFailed;
    std::memset(chunk + want, 0, n - want);
    // One scrambler per entry carries its state across chunks, so the scrambled result does not
    // depend on where the chunks split.
    scrambler.Apply(chunk, n);
    if (!sink.Write(chunk, n, why)) return kPackWriteFailed;
  }
  // End is reached only when every chunk was written; the early returns skip it.
  e.input->End();
  return kPackOk;
}

bool HasSecureTag(std::string path) {
  File f;
  std::array<uint8_t, kSecureTagSize> tag;
  // False when the file cannot be opened or is shorter than a tag.
  return f.Open(path, "rb") && f.Read(tag.data(), tag.size()) == tag.size() && IsSecureTag(tag);
}

bool FileEntryInput::Begin(uint32_t length, std::string* why) {
  // A fresh File, so Begin can be called again and starts from the beginning.
  file_ = File();
  length_ = length;
  read_ = 0;
  if (!file_.Open(path_, "rb")) return Failed(why);
  // A zero length succeeds only when the file is already empty.
  return length != 0 || AtEnd(file_) || Changed(why);
}

// The record already promises the length the input was measured at; an
// input that now ends sooner or goes on would leave the entry mixed and the
// offsets of every later entry wrong.
bool FileEntryInput::Read(uint8_t* buf, uint32_t n, std::string* why) {
  if (file_.Read(buf, n) != n) return Changed(why);
  read_ += n;
  // Once exactly `length` bytes are read, the file must be at its end; bytes beyond it count as a
  // change.
  if (read_ == length_ && !AtEnd(file_)) return Changed(why);
  return true;
}

bool FileEntryInput::Changed(std::string* why) const {
  // A read error is told as a failed read; a short or long file without an error is told as a
  // change.
  if (file_.Error()) return Failed(why);
  *why = StringPrintf("Error:%s changed while it was read", path_.c_str());
  return false;
}

bool FileEntryInput::HasSecureTag() { return ::HasSecureTag(path_); }

bool FileEntryInput::Failed(std::string* why) const {
  *why = StringPrintf("Error:read %s failed", path_.c_str());
  return false;
}

namespace {

// What the packer never asks of an input in memory.
bool NotItsLength(uint32_t length, std::string* why) {
  *why = StringPrintf("Error:entry data is not %u bytes", length);
  return false;
}

}  // namespace

bool SpanEntryInput::Begin(uint32_t length, std::string* why) {
  // An input in memory is always exactly its span; the scrambler restarts so each Begin
  // descrambles from byte 0.
  if (length != stored_.size()) return NotItsLength(length, why);
  pos_ = 0;
  scrambler_ = EntryScrambler(scrambling_);
  return true;
}

bool SpanEntryInput::Read(uint8_t* buf, uint32_t n, std::string* why) {
  // Reading past the span is told as the length that the read would have reached.
  if (n > stored_.size() - pos_) return NotItsLength(pos_ + n, why);
  std::memcpy(buf, stored_.data() + pos_, n);
  scrambler_.Apply(buf, n);
  pos_ += n;
  return true;
}

bool SpanEntryInput::HasSecureTag() {
  // An entry shorter than a tag cannot carry one.
  if (stored_.size() < kSecureTagSize) return false;
  std::array<uint8_t, kSecureTagSize> tag;
  std::memcpy(tag.data(), stored_.data(), tag.size());
  // The tag is read from the plain bytes, as from an input file.
  ScrambleEntry(scrambling_, tag.data(), tag.size());
  return IsSecureTag(tag);
}

bool VectorSink::Write(const uint8_t* buf, uint32_t n, std::string* /*why*/) {
  bytes.insert(bytes.end(), buf, buf + n);
  return true;
}

bool SourceEntryInput::Begin(uint32_t length, std::string* why) {
  if (length != size_) return NotItsLength(length, why);
  pos_ = 0;
  scrambler_ = EntryScrambler(scrambling_);
  return true;
}

bool SourceEntryInput::Read(uint8_t* buf, uint32_t n, std::string* why) {
  if (n > size_ - pos_) return NotItsLength(pos_ + n, why);
  const uint64_t at = offset_ + pos_;
  // Each read goes to the source at offset_ + pos_, so a range of the image works as an entry's
  // input without a copy.
  if (ReadFullAt(source_, at, buf, n) != static_cast<ssize_t>(n)) {
    *why = StringPrintf("Error:read image at 0x%llX failed", static_cast<unsigned long long>(at));
    return false;
  }
  scrambler_.Apply(buf, n);
  pos_ += n;
  return true;
}

bool SourceEntryInput::HasSecureTag() {
  if (size_ < kSecureTagSize) return false;
  uint8_t tag[kSecureTagSize];
  if (ReadFullAt(source_, offset_, tag, sizeof tag) != sizeof tag) return false;
  ScrambleEntry(scrambling_, tag, sizeof tag);
  return IsSecureTag(tag);
}

// Returns the index of the first differing byte, or how many bytes could be compared. With size_
// 100, at 96 and n 8, have is 4; four matching bytes return 4, which is less than 8, so Write
// records a difference at 100.
uint64_t CompareSink::Mismatch(const uint8_t* buf, uint64_t at, uint32_t n) {
  const uint64_t have = at < size_ ? std::min<uint64_t>(n, size_ - at) : 0;
  const uint8_t* expected = nullptr;
  if (source_ == nullptr) {
    if (have > 0) expected = expected_.data() + at;
  } else {
    piece_.resize(have);
    const ssize_t got = have > 0 ? ReadFullAt(*source_, at, piece_.data(), have) : 0;
    expected = piece_.data();
    // A short read from the source shrinks the comparison, so the bytes it could not give count as
    // a difference.
    if (got < static_cast<ssize_t>(have)) piece_.resize(got < 0 ? 0 : static_cast<size_t>(got));
  }
  const uint64_t same = source_ != nullptr ? piece_.size() : have;
  for (uint64_t i = 0; i < same; ++i) {
    if (buf[i] != expected[i]) return i;
  }
  return same;
}

bool CompareSink::Write(const uint8_t* buf, uint32_t n, std::string* /*why*/) {
  // Compared piece by piece, so a source is read through a bounded buffer.
  for (uint32_t done = 0; first_difference_ == kNone && done < n;) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(n - done, kPackChunkSize));
    const uint64_t at = written_ + done;
    if (uint64_t i = Mismatch(buf + done, at, piece); i < piece) first_difference_ = at + i;
    done += piece;
  }
  written_ += n;
  return true;
}

uint64_t CompareSink::first_difference() const {
  if (first_difference_ != kNone) return first_difference_;
  // With no byte differing, the answer is where the shorter of the written and expected images
  // ends.
  return std::min<uint64_t>(written_, size_);
}

void SetSignFlag(ImagePlan& plan) {
  // The sign flag is set when any loader entry's plain data begins with a secure tag; otherwise
  // the header keeps the flag the plan had.
  for (const PlannedEntry& e : plan.entries[2]) {
    if (e.input->HasSecureTag()) {
      plan.header.sign_flag = kLoaderSignFlag;
      return;
    }
  }
}

void PutHeadsFirst(ImagePlan& plan, SpanEntryInput& usb_head, SpanEntryInput& flash_head) {
  // Filled field by field: GCC 12 at -O3 sees a null pointer in a string
  // made from a literal inside a braced list.
  PlannedEntry usb;
  usb.name = "UsbHead";
  usb.length = usb_head.size();
  usb.input = &usb_head;
  // The heads go first in the 471 and loader kinds; the plan points at the two inputs, which must
  // outlive it.
  plan.entries[0].insert(plan.entries[0].begin(), std::move(usb));
  PlannedEntry flash;
  flash.name = "FlashHead";
  flash.length = flash_head.size();
  flash.input = &flash_head;
  plan.entries[2].insert(plan.entries[2].begin(), std::move(flash));
}

int LayOutImage(ImagePlan& plan, std::vector<uint8_t>& tables, uint64_t& image_size,
                std::string* why) {
  LoaderHeader& header = plan.header;
  header.entry471_count = static_cast<uint8_t>(plan.entries[0].size());
  header.entry472_count = static_cast<uint8_t>(plan.entries[1].size());
  header.entry_loader_count = static_cast<uint8_t>(plan.entries[2].size());
  header.entry471_offset = kLoaderHeaderSize;
  // The record tables follow the header in the order 471, 472, loader; entry data starts right
  // after the last loader record.
  header.entry472_offset = header.entry471_offset + kEntryRecordSize * header.entry471_count;
  header.entry_loader_offset = header.entry472_offset + kEntryRecordSize * header.entry472_count;

  LoaderHeaderBytes header_bytes;
  EncodeLoaderHeader(header, header_bytes);
  tables.assign(header_bytes.begin(), header_bytes.end());
  uint64_t data_offset =
      uint64_t{header.entry_loader_offset} + uint64_t{kEntryRecordSize} * header.entry_loader_count;
  for (int k = 0; k < 3; ++k) {
    for (const PlannedEntry& e : plan.entries[k]) {
      LoaderEntryRecord rec;
      rec.kind = kEntryKinds[k];
      for (size_t i = 0; i < e.name.size() && i < kEntryNameChars; ++i) {
        rec.name[i] = static_cast<uint8_t>(e.name[i]);
      }
      uint64_t padded = PaddedEntrySize(e.length);
      // Checked before each record, counting the trailer: an image must stay below
      // kPackImageLimit, so reaching it exactly is refused.
      if (data_offset + padded + kLoaderCrcSize >= kPackImageLimit) {
        *why = kPackImageTooLargeLine;
        return kPackImageTooLarge;
      }
      rec.data_offset = static_cast<uint32_t>(data_offset);
      rec.data_size = static_cast<uint32_t>(padded);
      rec.delay = plan.delays[k];
      data_offset += padded;
      LoaderEntryRecordBytes bytes;
      EncodeLoaderEntryRecord(rec, bytes);
      tables.insert(tables.end(), bytes.begin(), bytes.end());
    }
  }
  // The full size is the end of the last entry's padded data plus the CRC trailer.
  image_size = data_offset + kLoaderCrcSize;
  return kPackOk;
}

int AssembleImage(ImagePlan& plan, ImageSink& out, uint8_t* chunk, std::string* why) {
  // Records first, so that an image too large is refused before any byte.
  std::vector<uint8_t> tables;
  uint64_t image_size = 0;
  if (int r = LayOutImage(plan, tables, image_size, why); r != kPackOk) return r;

  CrcImageSink sink(out);
  if (!sink.Write(tables.data(), static_cast<uint32_t>(tables.size()), why)) {
    return kPackWriteFailed;
  }
  for (int k = 0; k < 3; ++k) {
    // The scrambling for each kind depends on boot_rc4_off, the same way ImageUpdate derives it
    // for the entries it reads.
    EntryScrambling scrambling = ScramblingOf(kEntryKinds[k], plan.header.boot_rc4_off != 0);
    for (const PlannedEntry& e : plan.entries[k]) {
      if (int r = WriteEntryData(sink, e, scrambling, chunk, why); r != kPackOk) return r;
    }
  }
  return sink.Finish(why) ? kPackOk : kPackWriteFailed;
}
