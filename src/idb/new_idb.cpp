#include "idb/new_idb.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "checksum/digest.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "idb/idb_units.h"
#include "idb/param_words.h"

namespace {

static_assert(kNewIdbTableOffset + kNewIdbMaxImages * kNewIdbEntrySize <= 0x1D8,
              "image table overlaps the reserved tail of the header");
static_assert(kNewIdbBoot0Offset + size_t{4} * kNewIdbBoot0Words <= kNewIdbBoot1Offset,
              "boot0 words end at boot1");
static_assert(kNewIdbBoot1Offset + size_t{4} * kNewIdbBoot1Words == kNewIdbTableOffset,
              "boot1 words end at the table");
static_assert(kLoaderParamPairs == kNewIdbMaxImages, "one pair per image");

const char* DigestName(bool sm3) { return sm3 ? "SM3" : "SHA-256"; }

// With the reason when the crypto library could not be loaded.
std::string DigestFailure(bool sm3) {
  std::string line = StringPrintf("Error:%s digest failed", DigestName(sm3));
  if (std::string problem = DigestLibraryProblem(); !problem.empty()) line += " (" + problem + ")";
  return line;
}

// False with the reason in `why`: a block with a zero digest would pass for
// a good one.
bool Digest(bool sm3, uint8_t* out, const uint8_t* data, uint64_t length, std::string* why) {
  // Nothing is written for an empty image: its digest field stays zero.
  if (length == 0) return true;
  if (sm3 ? DoSM3(out, data, length) : DoHash256(out, data, length)) return true;
  *why = DigestFailure(sm3);
  return false;
}

static_assert(kNewIdbHeadDigestOffset + kNewIdbDigestSize <= kNewIdbHeadSize, "digest inside head");

bool TooManyImages(size_t count, Lines& said) {
  if (count <= kNewIdbMaxImages) return false;
  said.Add(
      StringPrintf("Error:new idblock holds at most %u images,got %zu", kNewIdbMaxImages, count));
  return true;
}

// An input that no longer ends where it was measured.
std::string ChangedLine(const std::string& path) {
  return "Error:" + path + " changed while it was read";
}

std::string OpenFailure(const std::string& path, int err) {
  return StringPrintf("Error:open %s failed,err=%d", path.c_str(), err);
}

// Reads `size` bytes of `path` into a zero-filled buffer of `padded` bytes.
// Null with "Error:open <path> failed,err=<errno>" in `said`, or "Error:read
// <path> failed" when fewer bytes came.
std::unique_ptr<uint8_t[]> ReadPadded(const std::string& path, uint32_t size, size_t padded,
                                      Lines& said) {
  auto buffer = std::make_unique<uint8_t[]>(padded);
  File in;
  if (!in.Open(path, "rb")) {
    said.Add(OpenFailure(path, LastErrno()));
    return nullptr;
  }
  // Zero padding in place of missing bytes would be digested as the image.
  if (in.Read(buffer.get(), size) != size) {
    said.Add("Error:read " + path + " failed");
    return nullptr;
  }
  if (!AtEnd(in)) {
    said.Add(ChangedLine(path));
    return nullptr;
  }
  in.Close();
  return buffer;
}

// Checks the 16-bit limits on the sizes the inputs have now, before the
// output is created, so that a block too large leaves nothing behind. Inputs
// whose size cannot be taken are left to the build, which reports them.
bool InputsFit(const std::vector<std::string>& files, uint32_t head_sectors, Lines& said) {
  uint64_t total = head_sectors;
  for (const std::string& path : files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_size < 0 || st.st_size > 0x7FFFFFFF) continue;
    uint32_t sectors = IdbSectorCount(static_cast<uint32_t>(st.st_size));
    if (!IdbCodeAreaFits(path, sectors, said)) return false;
    total += sectors;
  }
  return IdbTotalFits(total, said);
}

// The size of the image at `path` and the sectors it takes. False, with why
// in `said`, when the size cannot be taken or the image would not fit
// `header` at its next offset.
bool MeasureImage(const std::string& path, const NewIdbHeadBuilder& header, uint32_t& size,
                  uint32_t& sectors, Lines& said) {
  int length = get_file_size(path, said);
  if (length == -1) return false;
  size = static_cast<uint32_t>(length);
  sectors = IdbSectorCount(size);
  std::string why;
  return header.Fits(path, sectors, &why) || said.Fail(why);
}

}  // namespace

NewIdbHeadBuilder::NewIdbHeadBuilder(size_t count, bool sm3, bool keep_key, const uint32_t* boot0,
                                     const uint32_t* boot1)
    : sm3_(sm3),
      head_size_(keep_key ? kNewIdbKeepKeyHeadSize : kNewIdbHeadSize),
      next_offset_(head_size_ / kIdbSectorSize) {
  std::memcpy(header_.data() + kNewIdbMagicOffset, kNewIdbMagic, kNewIdbMagicSize);
  PutLe16(header_.data() + kNewIdbHeaderConstantOffset, kNewIdbHeaderConstant);
  PutLe16(header_.data() + kNewIdbImageCountOffset, static_cast<uint16_t>(count));
  PutLe32(header_.data() + kNewIdbHashModeOffset, sm3 ? kNewIdbHashSm3 : kNewIdbHashSha256);
  for (uint32_t k = 0; boot0 != nullptr && k < kNewIdbBoot0Words; ++k) {
    PutLe32(header_.data() + kNewIdbBoot0Offset + size_t{4} * k, boot0[k]);
  }
  for (uint32_t k = 0; boot1 != nullptr && k < kNewIdbBoot1Words; ++k) {
    PutLe32(header_.data() + kNewIdbBoot1Offset + size_t{4} * k, boot1[k]);
  }
}

uint32_t NewIdbHeadBuilder::head_sectors() const { return head_size_ / kIdbSectorSize; }

bool NewIdbHeadBuilder::Fits(const std::string& path, uint32_t sectors, std::string* why) const {
  return IdbCodeAreaFits(path, sectors, why) &&
         IdbTotalFits(static_cast<uint64_t>(next_offset_) + sectors, why);
}

uint8_t* NewIdbHeadBuilder::FillEntry(uint32_t i, uint32_t sectors, const uint32_t* loader_param) {
  static const ParamWords kDefaults;
  if (loader_param == nullptr) loader_param = kDefaults.loader_param.data();
  uint8_t* entry = header_.data() + kNewIdbTableOffset + size_t{kNewIdbEntrySize} * i;
  PutLe16(entry + kNewIdbEntryOffsetField, static_cast<uint16_t>(next_offset_));
  PutLe16(entry + kNewIdbEntrySectorsField, static_cast<uint16_t>(sectors));
  PutLe32(entry + kNewIdbEntryLoadField, loader_param[size_t{2} * i]);
  PutLe32(entry + kNewIdbEntryFlagField, loader_param[size_t{2} * i + 1]);
  PutLe32(entry + kNewIdbEntryNumberField, i + 1);
  next_offset_ += sectors;
  return entry;
}

bool NewIdbHeadBuilder::AddImage(uint32_t i, uint32_t sectors, const uint32_t* loader_param,
                                 const uint8_t* padded, std::string* why) {
  uint8_t* entry = FillEntry(i, sectors, loader_param);
  return Digest(sm3_, entry + kNewIdbEntryDigestOffset, padded,
                static_cast<uint64_t>(sectors) * kIdbSectorSize, why);
}

bool NewIdbHeadBuilder::AddImageRead(
    uint32_t i, uint32_t sectors, const uint32_t* loader_param, uint32_t length,
    const std::function<bool(uint8_t*, uint32_t, std::string*)>& read, std::string* why) {
  constexpr uint32_t kPiece = 256u << 10;
  uint8_t* entry = FillEntry(i, sectors, loader_param);
  if (sectors == 0) return true;  // as for AddImage: the digest field stays zero
  NewIdbImageDigest digest(sm3_);
  std::vector<uint8_t> piece(std::min(length, kPiece));
  for (uint32_t at = 0; at < length;) {
    const uint32_t n = std::min(kPiece, length - at);
    if (!read(piece.data(), n, why)) return false;
    digest.Feed(piece.data(), n);
    at += n;
  }
  std::array<uint8_t, kNewIdbDigestSize> value{};
  if (!digest.Finish(sectors, value, why)) return false;
  std::copy(value.begin(), value.end(), entry + kNewIdbEntryDigestOffset);
  return true;
}

void NewIdbHeadBuilder::AddImageDigest(uint32_t i, uint32_t sectors, const uint32_t* loader_param,
                                       const std::array<uint8_t, kNewIdbDigestSize>& digest) {
  uint8_t* entry = FillEntry(i, sectors, loader_param);
  std::copy(digest.begin(), digest.end(), entry + kNewIdbEntryDigestOffset);
}

NewIdbImageDigest::NewIdbImageDigest(bool sm3) : sm3_(sm3) {
  context_.Start(sm3 ? DigestContext::Algorithm::kSm3 : DigestContext::Algorithm::kSha256);
}

void NewIdbImageDigest::Feed(const uint8_t* data, uint64_t n) {
  if (n == 0) return;
  context_.Feed(data, n);
  fed_ += n;
}

bool NewIdbImageDigest::Finish(uint32_t sectors, std::array<uint8_t, kNewIdbDigestSize>& out,
                               std::string* why) {
  const uint64_t padded = uint64_t{sectors} * kIdbSectorSize;
  if (padded == 0) return true;
  static const uint8_t kZeros[kIdbSectorSize] = {};
  while (fed_ < padded) Feed(kZeros, std::min<uint64_t>(sizeof kZeros, padded - fed_));
  uint8_t digest[kNewIdbDigestSize];
  context_.Finish(digest);
  if (context_.failed()) {
    *why = DigestFailure(sm3_);
    return false;
  }
  std::copy(std::begin(digest), std::end(digest), out.begin());
  return true;
}

bool NewIdbHeadBuilder::Head(std::vector<uint8_t>& head, std::string* why) const {
  head.assign(header_.begin(), header_.end());
  head.resize(head_size_, 0);
  return Digest(sm3_, head.data() + kNewIdbHeadDigestOffset, head.data(), kNewIdbHeadDigestOffset,
                why);
}

bool BuildNewIdbHead(const std::vector<std::string>& files, bool sm3, bool keep_key,
                     const uint32_t* boot0_param, const uint32_t* boot1_param,
                     const uint32_t* loader_param, std::vector<uint8_t>& head, Lines& said) {
  if (TooManyImages(files.size(), said)) return false;
  NewIdbHeadBuilder header(files.size(), sm3, keep_key, boot0_param, boot1_param);
  for (uint32_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    uint32_t size = 0;
    uint32_t sectors = 0;
    if (!MeasureImage(path, header, size, sectors, said)) return false;
    // Digested as it is read: a head never holds a whole image.
    File in;
    if (!in.Open(path, "rb")) return said.Fail(OpenFailure(path, LastErrno()));
    // Zero padding in place of missing bytes would be digested as the image.
    auto read = [&in, &path](uint8_t* buf, uint32_t n, std::string* read_why) {
      if (in.Read(buf, n) == n) return true;
      *read_why = StringPrintf("Error:read %s failed", path.c_str());
      return false;
    };
    std::string why;
    if (!header.AddImageRead(i, sectors, loader_param, size, read, &why)) return said.Fail(why);
    if (!AtEnd(in)) return said.Fail(ChangedLine(path));
  }
  std::string why;
  return header.Head(head, &why) || said.Fail(why);
}

bool CreateNewIDB(std::vector<std::string>& files, bool sm3, bool keep_key,
                  const uint32_t* boot0_param, const uint32_t* boot1_param,
                  const uint32_t* loader_param, std::string out, Lines& said) {
  std::vector<uint8_t> head;
  if (!BuildNewIdbHead(files, sm3, keep_key, boot0_param, boot1_param, loader_param, head, said)) {
    return false;
  }
  File file;
  if (!file.Open(out, "wb")) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:create %sfailed,err=%d", out.c_str(), err));
  }
  if (int err = WriteAndClose(file, head.data(), head.size()); err != 0) {
    said.Add(IdbWriteFailedLine(out, err));
    // No partial head is left behind; only a plain file is ours to remove
    // (never a device the caller named).
    struct stat st;
    if (stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove_file(out);
    return false;
  }
  return true;
}

bool CreateNewIDB(std::vector<std::string>& files, bool sm3, bool keep_key,
                  const uint32_t* boot0_param, const uint32_t* boot1_param,
                  const uint32_t* loader_param, std::string out) {
  Lines said;
  bool ok = CreateNewIDB(files, sm3, keep_key, boot0_param, boot1_param, loader_param,
                         std::move(out), said);
  PrintLines(said);
  return ok;
}

bool create_nidb_from_files(std::vector<std::string>& files, std::string out_path, bool sm3) {
  Lines said;
  OutputFile out;
  const bool built = create_nidb_from_files(files, out_path, sm3, out, said);
  return IdbCommitAndPrint(built, out, out_path, IdbWriteFailedLine, said);
}

bool create_nidb_from_files(std::vector<std::string>& files, std::string out_path, bool sm3,
                            OutputFile& out, Lines& said) {
  if (TooManyImages(files.size(), said)) return false;
  // The block replaces the output: an input that is the output would be
  // gone.
  for (const std::string& path : files) {
    if (SameFileOrPath(out_path, path)) return said.Fail(OutputIsInputLine(out_path));
  }
  if (RefuseStandardOutput(out_path, said)) return false;
  NewIdbHeadBuilder header(files.size(), sm3, false, nullptr, nullptr);
  if (!InputsFit(files, header.head_sectors(), said)) return false;
  // The output is written as the images are read; a digest that could not
  // be had would only show once it was there.
  if (!DigestAvailable(sm3 ? DigestContext::Algorithm::kSm3 : DigestContext::Algorithm::kSha256)) {
    return said.Fail(DigestFailure(sm3));
  }
  said.Add("Creating new idblock from files...");
  if (!out.Open(out_path)) {
    int err = LastErrno();
    return said.Fail(StringPrintf("Error:create %sfailed,err=%d", out_path.c_str(), err));
  }
  // The first failed write decides the message.
  FirstErrno write_err;
  std::string why;
  auto note = [&write_err](bool ok) { write_err.Note(ok); };
  // Place holder for the head, rewritten once every digest is known.
  std::vector<uint8_t> placeholder(kNewIdbHeadSize, 0);
  File& file = out.file();
  note(file.Write(placeholder.data(), placeholder.size()));
  for (uint32_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    uint32_t size = 0;
    uint32_t sectors = 0;
    if (!MeasureImage(path, header, size, sectors, said)) return false;
    size_t padded_size = static_cast<size_t>(sectors) * kIdbSectorSize;
    auto padded = ReadPadded(path, size, padded_size, said);
    if (!padded) return false;
    note(file.Write(padded.get(), padded_size));
    if (!header.AddImage(i, sectors, nullptr, padded.get(), &why)) return said.Fail(why);
  }
  std::vector<uint8_t> head;
  if (!header.Head(head, &why)) return said.Fail(why);
  note(file.Seek(0, SEEK_SET) && file.Write(head.data(), head.size()));
  note(out.Close());
  if (write_err.value() != 0) {
    return said.Fail(IdbWriteFailedLine(out_path, write_err.value()));
  }
  return true;
}
