
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/option_loop.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "fileutil/statuses.h"
#include "loader/image_file.h"
#include "loader/loader_format.h"
#include "loader/zq_boot.h"

namespace {

// Entries are copied out through one buffer of this size.
constexpr uint32_t kChunkSize = 256u << 10;

struct Kind {
  ENUM_ZQBOOTENTRY kind;
  const char* text;
  uint8_t count;
};

// An entry name as it may be shown on a terminal: control bytes become '?'.
std::string Printable(const char* name) {
  std::string shown = name;
  for (char& c : shown) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return shown;
}

// Writes `stored` to `path`, descrambled, through `chunk` (kChunkSize
// bytes). The entry is written to a new file that then replaces whatever has
// the name, so a link planted at `path` is replaced, never followed. Returns
// 0, or the errno of the create, write, close or rename that failed.
int SaveEntry(const std::string& path, std::span<const uint8_t> stored, ENUM_ZQBOOTENTRY kind,
              bool boot_rc4_off, uint8_t* chunk) {
  OutputFile out;
  if (!out.Open(path, OutputFile::Policy::kNewFileOnly)) return LastErrno();
  File& f = out.file();
  const uint32_t size = static_cast<uint32_t>(stored.size());
  EntryScrambler scrambler(ScramblingOf(kind, boot_rc4_off));
  for (uint32_t pos = 0; pos < size; pos += kChunkSize) {
    uint32_t n = std::min(kChunkSize, size - pos);
    std::memcpy(chunk, stored.data() + pos, n);
    scrambler.Apply(chunk, n);
    if (!f.Write(chunk, n)) return LastErrno();
  }
  return out.Commit() ? 0 : LastErrno();
}

// Reads and validates the image at `input` into `image`: kUnpackOk, or the
// status after printing why.
int LoadInput(const std::string& input, ImageFile* image) {
  *image = LoadImageFile(input);
  switch (image->status) {
    case ImageFileStatus::kOk:
      return kUnpackOk;
    case ImageFileStatus::kOpenFailed:
    case ImageFileStatus::kNoMemory:
      PrintLine("Error:Failed to open %s,err=%d", input.c_str(), image->error);
      return kUnpackOpenFailed;
    case ImageFileStatus::kNoLength:
    case ImageFileStatus::kTooLarge:
      // Beyond what the reader could take as an image.
      PrintLine("Error:Failed to init boot object,err=%d!", kBootInitOutOfBounds);
      return kUnpackBadImage;
    case ImageFileStatus::kShortRead:
    case ImageFileStatus::kRejected:
      PrintLine("Error:Failed to init boot object,err=%d!", image->init_code);
      return kUnpackBadImage;
  }
  return kUnpackBadImage;
}

// Calls `fn(kind, index, name)` for every entry of `boot` in file order;
// stops at the first nonzero result and returns it.
template <typename Fn>
int ForEachEntry(const CZQBoot& boot, Fn fn) {
  const Kind kinds[] = {{BOOTENTRY_471, "471", boot.GetEntry471Count()},
                        {BOOTENTRY_472, "472", boot.GetEntry472Count()},
                        {BOOTENTRY_LOADER, "loader", boot.GetEntryLoaderCount()}};
  for (const Kind& k : kinds) {
    for (uint32_t i = 0; i < k.count; ++i) {
      uint32_t entry_size = 0;
      uint32_t delay = 0;
      char name[kEntryNameChars];
      auto index = static_cast<uint8_t>(i);
      if (!boot.GetEntryProperty(k.kind, index, entry_size, delay, name)) continue;
      if (int status = fn(k, index, name); status != kUnpackOk) return status;
    }
  }
  return kUnpackOk;
}

struct UnpackOptions {
  std::string input;
  std::string out_dir;
};

// "-i" and "-o", each echoed as it is taken.
UnpackOptions ParseUnpackOptions(int argc, char** argv) {
  const option kLongOptions[] = {
      {"in", required_argument, nullptr, 'i'},
      {"out", required_argument, nullptr, 'o'},
      {nullptr, 0, nullptr, 0},
  };
  UnpackOptions o;
  RunOptionLoop(argc, argv, "-:i:o:", kLongOptions, [&o](int code, const char* arg) {
    switch (code) {
      case 'i':
        PrintLine("input loader is %s", arg);
        o.input = arg;
        break;
      case 'o':
        PrintLine("output directory is %s", arg);
        o.out_dir = arg;
        break;
      default:
        break;
    }
  });
  return o;
}

// The input and the output directory exist; `dir` becomes the directory
// with a slash at its end. kUnpackOk or the status, its line printed.
int CheckUnpackOptions(const UnpackOptions& o, std::string* dir) {
  if (!exist_file(o.input)) {
    PrintLine("loader is not existed!(%s)", o.input.c_str());
    return kUnpackNoInput;
  }
  // Slashes first, so that "out\" is tested as the directory it names.
  *dir = Slashes(o.out_dir);
  if (!exist_dir(*dir)) {
    PrintLine("OutputDir is not existed!(%s)", o.out_dir.c_str());
    return kUnpackNoOutputDir;
  }
  if (dir->back() != '/') *dir += '/';
  return kUnpackOk;
}

// A name is a file name inside the chosen directory, never a path; and
// entry files are new files, so only one with the image's own name and inode
// would lose the user's input.
int CheckEntryNames(const CZQBoot& boot, const std::string& dir, const struct stat* input_st) {
  return ForEachEntry(boot, [&](const Kind&, uint8_t, const char* name) {
    if (std::strchr(name, '/') != nullptr) {
      PrintLine("Error:Invalid entry name %s", Printable(name).c_str());
      return kUnpackBadEntryName;
    }
    std::string path = dir + name + ".bin";
    struct stat st;
    if (input_st != nullptr && lstat(path.c_str(), &st) == 0 && SameFile(st, *input_st)) {
      PrintOutputIsInput(Printable(path.c_str()));
      return kUnpackSaveFailed;
    }
    return kUnpackOk;
  });
}

int SaveEntries(const CZQBoot& boot, const std::string& dir) {
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize]);
  return ForEachEntry(boot, [&](const Kind& k, uint8_t index, const char* name) {
    std::span<const uint8_t> stored;
    if (!boot.GetEntryView(k.kind, index, stored)) return kUnpackOk;
    std::string path = dir + name + ".bin";
    PrintLine("extracting entry=%s,file=%s.bin", k.text, Printable(name).c_str());
    if (int err = SaveEntry(path, stored, k.kind, boot.GetBootRc4Off(), chunk.get()); err != 0) {
      PrintLine("Error:Failed to save %s,err=%d", Printable(path.c_str()).c_str(), err);
      return kUnpackSaveFailed;
    }
    return kUnpackOk;
  });
}

}  // namespace

int RunUnpack(int argc, char** argv) {
  UnpackOptions o = ParseUnpackOptions(argc, argv);
  std::string dir;
  if (int status = CheckUnpackOptions(o, &dir); status != kUnpackOk) return status;

  ImageFile image;
  int status = LoadInput(o.input, &image);
  if (status != kUnpackOk) return status;
  status = CheckEntryNames(*image.boot, dir, image.has_stat ? &image.st : nullptr);
  if (status == kUnpackOk) status = SaveEntries(*image.boot, dir);
  if (status == kUnpackOk) PrintLine("Info:Unpack loader ok.");
  return status;
}
