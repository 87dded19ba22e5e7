// `ldrforge extract`: writes one entry of a loader image as unpack writes
// it, to a file or to standard output.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/entry_choice.h"
#include "app/strict_options.h"
#include "app/usage.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "fileutil/statuses.h"
#include "inspect/loader_examination.h"
#include "loader/image_file.h"
#include "loader/loader_format.h"

namespace {

// The entry is descrambled through one buffer of this size.
constexpr uint32_t kChunkSize = 256u << 10;

struct ExtractOptions {
  std::string input;
  std::string entry;
  std::string output;  // empty: <name>.bin; "-": standard output
};

enum OptionCode { kIn, kOut, kEntry };

constexpr StrictOption kOptions[] = {
    {'i', "in", true, kIn},
    {'o', "out", true, kOut},
    {'e', "entry", true, kEntry},
};

// Reads the options; the echo lines are gathered in `echo`, since where
// they go is known only once every option is read. Returns the error line,
// empty when the options are usable.
std::string ParseExtractOptions(int argc, char** argv, ExtractOptions* opts, std::string* echo) {
  std::vector<std::string> operands;
  std::string* before = SetPrintLineSink(echo);
  StrictParseError error = ParseStrictOptions(
      argc, argv, kOptions,
      [&](int code, const char* value) {
        switch (code) {
          case kIn:
            PrintLine("input loader is %s", value);
            opts->input = value;
            break;
          case kEntry:
            PrintLine("entry is %s", value);
            opts->entry = value;
            break;
          case kOut:
            PrintLine("output is %s", value);
            opts->output = value;
            break;
          default:
            break;
        }
      },
      &operands);
  SetPrintLineSink(before);
  if (!error.empty()) return error.Line();
  if (!operands.empty()) return "Error:unknown option " + operands.front();
  if (opts->input.empty()) return "Error:no image given (-i)";
  if (opts->entry.empty()) return "Error:no entry given (-e)";
  return "";
}

int LoadImage(const std::string& input, ImageFile* image) {
  if (!exist_file(input)) {
    PrintLine("loader is not existed!(%s)", input.c_str());
    return kExtractNoInput;
  }
  *image = LoadImageFile(input);
  switch (image->status) {
    case ImageFileStatus::kOk:
      break;
    case ImageFileStatus::kOpenFailed:
    case ImageFileStatus::kNoMemory:
      PrintLine("Error:Failed to open %s,err=%d", input.c_str(), image->error);
      return kExtractNoInput;
    case ImageFileStatus::kNoLength:
    case ImageFileStatus::kTooLarge:
      PrintLine("Error:Failed to init boot object,err=%d!", kBootInitOutOfBounds);
      return kExtractBadImage;
    case ImageFileStatus::kShortRead:
    case ImageFileStatus::kRejected:
      PrintLine("Error:Failed to init boot object,err=%d!", image->init_code);
      return kExtractBadImage;
  }
  return EntryNamesSafe(*image->boot) ? kExtractOk : kExtractBadImage;
}

// Writes `stored` descrambled through `chunk` with `write`. False (errno
// set) when a write failed.
template <typename Write>
bool WriteEntry(std::span<const uint8_t> stored, EntryScrambling scrambling, uint8_t* chunk,
                Write write) {
  EntryScrambler scrambler(scrambling);
  const auto size = static_cast<uint32_t>(stored.size());
  for (uint32_t pos = 0; pos < size; pos += kChunkSize) {
    uint32_t n = std::min(kChunkSize, size - pos);
    std::memcpy(chunk, stored.data() + pos, n);
    scrambler.Apply(chunk, n);
    if (!write(chunk, n)) return false;
  }
  return true;
}

int Extract(const ExtractOptions& opts) {
  ImageFile image;
  if (int status = LoadImage(opts.input, &image); status != kExtractOk) return status;
  EntryChoice entry;
  if (!ChooseEntry(*image.boot, opts.entry, &entry)) return kExtractBadEntryName;
  const bool to_stdout = opts.output == "-";
  const std::string path = opts.output.empty() ? entry.name + ".bin" : opts.output;

  // A new file renamed over the path, so only a file that is the image by
  // its name and inode would lose it.
  struct stat st;
  if (!to_stdout && image.has_stat && lstat(path.c_str(), &st) == 0 && SameFile(st, image.st)) {
    PrintOutputIsInput(Printable(path));
    return kExtractOutputIsInput;
  }
  std::span<const uint8_t> stored;
  image.boot->GetEntryView(entry.kind, entry.index, stored);
  const EntryScrambling scrambling = ScramblingOf(entry.kind, image.boot->GetBootRc4Off());
  PrintLine("extracting entry=%s,name=%s,file=%s", EntryKindText(entry.kind),
            Printable(entry.name).c_str(), Printable(path).c_str());
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunkSize]);

  int err = 0;
  if (to_stdout) {
    auto to_stream = [](const uint8_t* buf, uint32_t n) { return WriteStandardOutput(buf, n); };
    err = WriteEntry(stored, scrambling, chunk.get(), to_stream) ? FlushStandardOutput()
                                                                 : LastErrno();
  } else {
    OutputFile out;
    auto to_file = [&out](const uint8_t* buf, uint32_t n) { return out.file().Write(buf, n); };
    if (!out.Open(path, OutputFile::Policy::kNewFileOnly) ||
        !WriteEntry(stored, scrambling, chunk.get(), to_file) || !out.Commit()) {
      err = LastErrno();
    }
  }
  if (err != 0) {
    PrintLine("Error:Failed to save %s,err=%d", Printable(path).c_str(), err);
    return kExtractWriteFailed;
  }
  PrintLine("Info:Extract entry ok.");
  return kExtractOk;
}

}  // namespace

int RunExtract(int argc, char** argv) {
  ExtractOptions opts;
  std::string echo;
  std::string error = ParseExtractOptions(argc, argv, &opts, &echo);
  // Standard output then holds the entry alone.
  if (opts.output == "-") SetPrintLineStream(stderr);
  PrintBanner();
  for (size_t pos = 0; pos < echo.size();) {
    size_t end = echo.find('\n', pos);
    PrintLine("%s", echo.substr(pos, end - pos).c_str());
    pos = end + 1;
  }
  if (!error.empty()) {
    PrintLine("%s", error.c_str());
    extract_usage();
    return kExtractUsage;
  }
  return Extract(opts);
}
