#include "loader/pack_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "fileutil/scratch_dir.h"
#include "loader/crc32_stream.h"
#include "loader/head_files.h"

uint32_t g_471_sleep_ms = 0;
uint32_t g_472_sleep_ms = 0;

namespace {

// Every input goes through one buffer of this size, so memory does not grow
// with the inputs. A multiple of 2048, so every chunk is long enough for
// Crc32Stream. Larger
// buffers only add page faults: the copy is bound by the system calls.
constexpr uint32_t kChunkSize = 256u << 10;
static_assert(kChunkSize % kEntryDataAlign == 0);

constexpr uint64_t kImageLimit = uint64_t{1} << 32;

// Prints the reason and returns false when `chip` names no chip.
bool ChipCode(const std::string& chip, uint32_t& code) {
  if (LegacyChipCode(chip, code)) return true;
  std::string prefix = chip.substr(0, 3);
  if (prefix != "-ZQ" && prefix != "-QY") {
    PrintLine("Error:Chip is invalid,must be started with -ZQ or -QY!");
    return false;
  }
  code = GetChipValueFromString(chip.substr(3, 4));
  if (code == 0) {
    PrintLine("Error:Chip = %sis invalid!", chip.c_str());
    return false;
  }
  return true;
}

// "major.minor" -> major << 8 | minor, each kept to 8 bits.
uint32_t VersionValue(const std::string& version) {
  // strtol stops at the dot, so the whole text gives the major number.
  long major = std::strtol(version.c_str(), nullptr, 10);
  long minor = 0;
  size_t dot = version.find('.');
  if (dot != std::string::npos) minor = std::strtol(version.c_str() + dot + 1, nullptr, 10);
  return static_cast<uint32_t>(((major & 0xFF) << 8) | (minor & 0xFF));
}

LoaderTime ReleaseLoaderTime() {
  struct tm now = get_release_time();
  LoaderTime t;
  t.year = static_cast<uint16_t>(now.tm_year + 1900);
  t.month = static_cast<uint8_t>(now.tm_mon + 1);
  t.day = static_cast<uint8_t>(now.tm_mday);
  t.hour = static_cast<uint8_t>(now.tm_hour);
  t.minute = static_cast<uint8_t>(now.tm_min);
  t.second = static_cast<uint8_t>(now.tm_sec);
  return t;
}

// Length of a regular file without printing anything; -1 when unknown.
int64_t QuietFileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The output image, with its CRC-32 kept over every byte written. It takes
// the output's place only when Finish() succeeds; until then a file at the
// output path stays as it was.
class ImageWriter {
 public:
  explicit ImageWriter(std::string path) : path_(std::move(path)) {}

  // Prints the failure and returns false.
  bool Create() {
    if (out_.Open(path_)) return true;
    int err = LastErrno();
    PrintLine("create loader failed,err=%d", err);
    return false;
  }

  // REQUIRES: len >= 4 (every piece of an image is).
  bool Write(uint8_t* buf, uint32_t len) {
    crc_.Update(buf, len);
    if (out_.file().Write(buf, len)) return true;
    return Failed(LastErrno());
  }

  bool Finish() {
    uint8_t trailer[kLoaderCrcSize];
    PutLe32(trailer, crc_.value());
    if (int err = WriteAndClose(out_, trailer, sizeof trailer); err != 0) return Failed(err);
    if (!out_.Commit()) return Failed(LastErrno());
    return true;
  }

 private:
  bool Failed(int err) {
    PrintLine("Error:write %s failed,err=%d", path_.c_str(), err);
    return false;
  }

  std::string path_;
  OutputFile out_;
  Crc32Stream crc_;
};

struct KindPlan {
  ENUM_ZQBOOTENTRY kind;
  const std::vector<std::string>* files;
  uint32_t delay;
  int size_failure;
  std::vector<uint32_t> lengths;  // input lengths as recorded
};

// Copies the entry data of `path` (recorded as `length` bytes) into the
// image, padded and scrambled, through `chunk` (kChunkSize bytes). Prints the
// failure and returns its code.
int WriteEntryData(ImageWriter& image, const std::string& path, uint32_t length,
                   ENUM_ZQBOOTENTRY kind, bool boot_rc4_off, uint8_t* chunk) {
  File in;
  off_t now = -1;
  if (in.Open(path, "rb") && in.Seek(0, SEEK_END)) now = in.Tell();
  // The record already promises `length` bytes; anything else would leave
  // the offsets of every later entry wrong.
  if (now != static_cast<off_t>(length) || !in.Seek(0, SEEK_SET)) {
    PrintLine("Error:read %s failed", path.c_str());
    return kPackReadFailed;
  }
  const uint32_t padded = static_cast<uint32_t>(PaddedEntrySize(length));
  // The padding is scrambled with the data.
  EntryScrambler scrambler(ScramblingOf(kind, boot_rc4_off));
  for (uint32_t pos = 0; pos < padded; pos += kChunkSize) {
    uint32_t n = std::min(kChunkSize, padded - pos);
    uint32_t want = pos < length ? std::min(n, length - pos) : 0;
    if (in.Read(chunk, want) != want) {
      PrintLine("Error:read %s failed", path.c_str());
      return kPackReadFailed;
    }
    std::memset(chunk + want, 0, n - want);
    scrambler.Apply(chunk, n);
    if (!image.Write(chunk, n)) return kPackWriteFailed;
  }
  return kPackOk;
}

}  // namespace

uint32_t GetChipValueFromString(std::string s) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Signed on purpose: codes of existing devices were made this way.
    int32_t ch = i < s.size() ? static_cast<int8_t>(s[i]) : 0;
    value = value * 256u + static_cast<uint32_t>(ch);
  }
  return value;
}

bool HasSecureTag(std::string path) {
  File f;
  if (!f.Open(path, "rb")) return false;
  char tag[4];
  if (f.Read(tag, sizeof tag) != sizeof tag) return false;
  return std::memcmp(tag, "RSAK", 4) == 0 || std::memcmp(tag, "ZQSS", 4) == 0;
}

int PackLoader(std::string chip, std::string version, std::vector<std::string>& files471,
               std::vector<std::string>& files472, std::vector<std::string>& files_loader,
               uint32_t rc4, bool sm3, bool nidb, bool keep_key, const uint32_t* boot0_param,
               const uint32_t* boot1_param, const uint32_t* loader_param, std::string out) {
  return PackLoader(std::move(chip), std::move(version), files471, files472, files_loader, rc4, sm3,
                    nidb, keep_key, boot0_param, boot1_param, loader_param, std::move(out),
                    ReleaseLoaderTime());
}

int PackLoader(std::string chip, std::string version, std::vector<std::string>& files471,
               std::vector<std::string>& files472, std::vector<std::string>& files_loader,
               uint32_t rc4, bool sm3, bool nidb, bool keep_key, const uint32_t* boot0_param,
               const uint32_t* boot1_param, const uint32_t* loader_param, std::string out,
               const LoaderTime& release_time) {
  LoaderHeader header;
  if (!ChipCode(chip, header.support_device)) return kPackBadChip;
  header.version = VersionValue(version);

  // Holds the head files until the image is complete.
  ScratchDir scratch;
  if (nidb) {
    int r = BuildHeadFiles(scratch, files471, files472, files_loader, sm3, keep_key, boot0_param,
                           boot1_param, loader_param);
    if (r != 0) return r;
  }

  KindPlan plans[3] = {
      {BOOTENTRY_471, &files471, g_471_sleep_ms, kPackSize471Failed, {}},
      {BOOTENTRY_472, &files472, g_472_sleep_ms, kPackSize472Failed, {}},
      {BOOTENTRY_LOADER, &files_loader, 0, kPackSizeLoaderFailed, {}},
  };
  // The counts are 8-bit fields.
  for (const KindPlan& p : plans) {
    if (p.files->size() > kMaxEntriesPerKind) {
      PrintLine("Error:too many entries,at most 255 of each kind");
      return kPackTooManyEntries;
    }
  }
  // The finished image replaces the output, so it must not be one of the
  // inputs.
  for (const KindPlan& p : plans) {
    for (const std::string& path : *p.files) {
      if (SameFile(out, path)) {
        PrintLine("Error:output file %s is one of the inputs", out.c_str());
        return kPackCreateFailed;
      }
    }
  }
  // Offsets and the file length are 32-bit. Inputs whose size is unknown here
  // are reported when their records are made.
  uint64_t total = kLoaderHeaderSize + kLoaderCrcSize;
  for (const KindPlan& p : plans) {
    for (const std::string& path : *p.files) {
      int64_t size = QuietFileSize(path);
      total += kEntryRecordSize + (size > 0 ? PaddedEntrySize(static_cast<uint64_t>(size)) : 0);
    }
  }
  if (total >= kImageLimit) {
    PrintLine("Error:loader image too large");
    return kPackImageTooLarge;
  }

  ImageWriter image(out);
  if (!image.Create()) return kPackCreateFailed;

  header.magic = nidb ? kLoaderMagicLdr : kLoaderMagicBoot;
  header.release_time = release_time;
  header.entry471_count = static_cast<uint8_t>(files471.size());
  header.entry472_count = static_cast<uint8_t>(files472.size());
  header.entry_loader_count = static_cast<uint8_t>(files_loader.size());
  header.entry471_offset = kLoaderHeaderSize;
  header.entry472_offset = header.entry471_offset + kEntryRecordSize * header.entry471_count;
  header.entry_loader_offset = header.entry472_offset + kEntryRecordSize * header.entry472_count;
  header.rc4_disable_flag = (rc4 & 1) ? 1 : 0;
  header.boot_rc4_off = (rc4 & 2) ? 1 : 0;
  for (const std::string& path : files_loader) {
    if (HasSecureTag(path)) {
      header.sign_flag = kLoaderSignFlag;
      break;
    }
  }
  LoaderHeaderBytes header_bytes;
  EncodeLoaderHeader(header, header_bytes);
  if (!image.Write(header_bytes.data(), kLoaderHeaderSize)) return kPackWriteFailed;

  uint64_t data_offset =
      uint64_t{header.entry_loader_offset} + uint64_t{kEntryRecordSize} * header.entry_loader_count;
  for (KindPlan& p : plans) {
    for (const std::string& path : *p.files) {
      int length = get_file_size(path);
      if (length < 0) return p.size_failure;
      LoaderEntryRecord rec;
      rec.kind = p.kind;
      std::string name = LoaderEntryName(path);
      for (size_t i = 0; i < name.size(); ++i) rec.name[i] = static_cast<uint8_t>(name[i]);
      uint64_t padded = PaddedEntrySize(static_cast<uint64_t>(length));
      // An input that grew since the size check above could push the image
      // past 4 GiB.
      if (data_offset + padded + kLoaderCrcSize >= kImageLimit) {
        PrintLine("Error:loader image too large");
        return kPackImageTooLarge;
      }
      rec.data_offset = static_cast<uint32_t>(data_offset);
      rec.data_size = static_cast<uint32_t>(padded);
      rec.delay = p.delay;
      data_offset += padded;
      p.lengths.push_back(static_cast<uint32_t>(length));
      LoaderEntryRecordBytes rec_bytes;
      EncodeLoaderEntryRecord(rec, rec_bytes);
      if (!image.Write(rec_bytes.data(), kEntryRecordSize)) return kPackWriteFailed;
    }
  }

  // Every byte is written before it is used: no need to zero it first.
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize]);
  for (const KindPlan& p : plans) {
    for (size_t i = 0; i < p.files->size(); ++i) {
      int r = WriteEntryData(image, (*p.files)[i], p.lengths[i], p.kind, header.boot_rc4_off != 0,
                             chunk.get());
      if (r != kPackOk) return r;
    }
  }
  if (!image.Finish()) return kPackWriteFailed;
  PrintLine("Info:Pack loader ok.");
  return kPackOk;
}
