
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
#include "fileutil/output_file.h"
#include "fileutil/statuses.h"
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
// the name, so a link planted at `path` is replaced, never followed. Returns 0, or the errno of the create,
// write, close or rename that failed.
int SaveEntry(const std::string& path, std::span<const uint8_t> stored, ENUM_ZQBOOTENTRY kind,
              bool boot_rc4_off, uint8_t* chunk) {
  OutputFile out;
  if (!out.Open(path, OutputFile::Policy::kNewFileOnly)) return errno;
  File& f = out.file();
  const uint32_t size = static_cast<uint32_t>(stored.size());
  EntryScrambler scrambler(ScramblingOf(kind, boot_rc4_off));
  for (uint32_t pos = 0; pos < size; pos += kChunkSize) {
    uint32_t n = std::min(kChunkSize, size - pos);
    std::memcpy(chunk, stored.data() + pos, n);
    scrambler.Apply(chunk, n);
    if (!f.Write(chunk, n)) return errno;
  }
  return out.Commit() ? 0 : errno;
}

}  // namespace

int RunUnpack(int argc, char** argv) {
  std::string input;
  std::string out_dir;
  const option kLongOptions[] = {
      {"in", required_argument, nullptr, 'i'},
      {"out", required_argument, nullptr, 'o'},
      {nullptr, 0, nullptr, 0},
  };
  RunOptionLoop(argc, argv, "-:i:o:", kLongOptions, [&](int code, const char* arg) {
    switch (code) {
      case 'i':
        PrintLine("input loader is %s", arg);
        input = arg;
        break;
      case 'o':
        PrintLine("output directory is %s", arg);
        out_dir = arg;
        break;
      default:
        break;
    }
  });

  if (!exist_file(input)) {
    PrintLine("loader is not existed!(%s)", input.c_str());
    return kUnpackNoInput;
  }
  // Slashes first, so that "out\" is tested as the directory it names.
  std::string dir = out_dir;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (!exist_dir(dir)) {
    PrintLine("OutputDir is not existed!(%s)", out_dir.c_str());
    return kUnpackNoOutputDir;
  }
  if (dir.back() != '/') dir += '/';

  File f;
  if (!f.Open(input, "rb")) {
    int err = errno;
    PrintLine("Error:Failed to open %s,err=%d", input.c_str(), err);
    return kUnpackOpenFailed;
  }
  off_t length = -1;
  if (f.Seek(0, SEEK_END)) length = f.Tell();
  // An image is below 4 GiB; a longer file would be cut to its low 32 bits.
  if (length < 0 || length > static_cast<off_t>(UINT32_MAX)) {
    PrintLine("Error:Failed to init boot object,err=%d!", kBootInitOutOfBounds);
    return kUnpackBadImage;
  }
  const uint32_t size = static_cast<uint32_t>(length);
  ImageBuffer image = AllocateImageBuffer(size);
  if (!image) {
    PrintLine("Error:Failed to open %s,err=%d", input.c_str(), ENOMEM);
    return kUnpackOpenFailed;
  }
  // Entry files are new files; only one with the image's own name and inode
  // would lose the user's input.
  struct stat input_st;
  bool have_input_st = fstat(fileno(f.get()), &input_st) == 0;
  size_t got = f.Seek(0, SEEK_SET) ? f.Read(image.get(), size) : 0;
  // A short read leaves zeros, which the CRC test then rejects.
  std::memset(image.get() + got, 0, size - got);
  f.Close();

  CZQBoot boot(std::move(image), size);
  int r = boot.ObjectInit();
  if (r != kBootInitOk) {
    PrintLine("Error:Failed to init boot object,err=%d!", r);
    return kUnpackBadImage;
  }

  const Kind kinds[] = {{BOOTENTRY_471, "471", boot.Entry471Count},
                        {BOOTENTRY_472, "472", boot.Entry472Count},
                        {BOOTENTRY_LOADER, "loader", boot.EntryLoaderCount}};
  // A name is a file name inside the chosen directory, never a path.
  for (const Kind& k : kinds) {
    for (uint32_t i = 0; i < k.count; ++i) {
      uint32_t entry_size = 0;
      uint32_t delay = 0;
      char name[kEntryNameChars];
      if (!boot.GetEntryProperty(k.kind, static_cast<uint8_t>(i), entry_size, delay, name)) continue;
      if (std::strchr(name, '/') != nullptr) {
        PrintLine("Error:Invalid entry name %s", Printable(name).c_str());
        return kUnpackBadEntryName;
      }
      std::string path = dir + name + ".bin";
      struct stat st;
      if (have_input_st && lstat(path.c_str(), &st) == 0 && st.st_dev == input_st.st_dev &&
          st.st_ino == input_st.st_ino) {
        PrintLine("Error:output file %s is one of the inputs", Printable(path.c_str()).c_str());
        return kUnpackSaveFailed;
      }
    }
  }

  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize]);
  for (const Kind& k : kinds) {
    for (uint32_t i = 0; i < k.count; ++i) {
      uint32_t entry_size = 0;
      uint32_t delay = 0;
      char name[kEntryNameChars];
      std::span<const uint8_t> stored;
      if (!boot.GetEntryProperty(k.kind, static_cast<uint8_t>(i), entry_size, delay, name)) continue;
      if (!boot.GetEntryView(k.kind, static_cast<uint8_t>(i), stored)) continue;
      std::string path = dir + name + ".bin";
      PrintLine("extracting entry=%s,file=%s.bin", k.text, Printable(name).c_str());
      if (int err = SaveEntry(path, stored, k.kind, boot.BootRc4Off, chunk.get()); err != 0) {
        PrintLine("Error:Failed to save %s,err=%d", Printable(path.c_str()).c_str(), err);
        return kUnpackSaveFailed;
      }
    }
  }
  PrintLine("Info:Unpack loader ok.");
  return kUnpackOk;
}
