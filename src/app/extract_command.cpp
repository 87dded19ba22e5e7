// `ldrforge extract`: writes one entry of a loader image as unpack writes
// it, to a file or to standard output.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/entry_choice.h"
#include "app/image_failure.h"
#include "app/usage.h"
#include "examine/loader_examination.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "fileutil/statuses.h"
#include "loader/image_stream.h"
#include "loader/loader_format.h"

namespace {

struct ExtractOptions {
  std::string input;
  std::string entry;
  std::string output;  // empty: <name>.bin; "-": standard output
};

// Reads the options; the echo lines are gathered in `echo`, since where
// they go is known only once every option is read. Returns the error line,
// empty when the options are usable.
std::string ParseExtractOptions(int argc, char** argv, ExtractOptions* opts,
                                std::vector<std::string>* echo) {
  std::string error = ParseEntryCommandLine(
      argc, argv, &opts->input, &opts->output,
      [&](const char* value) {
        echo->push_back(StringPrintf("entry is %s", value));
        opts->entry = value;
      },
      echo);
  if (!error.empty()) return error;
  if (opts->input.empty()) return "Error:no image given (-i)";
  if (opts->entry.empty()) return "Error:no entry given (-e)";
  return "";
}

// Prints why the image cannot be used: the status, or kExtractOk.
int ImageFailure(const StreamedImage& image, const std::string& input) {
  return ReportImageFailure(image, input, {kExtractOk, kExtractNoInput, kExtractBadImage});
}

// The entry's bytes, descrambled, from the pieces of the image streaming by.
class EntryBytes {
 public:
  EntryBytes(uint64_t offset, uint32_t size, EntryScrambling scrambling)
      : offset_(offset), end_(offset + size), scrambler_(scrambling) {}
  // Calls `write(bytes, n)` with the part of the piece at `pos` that is the
  // entry's, descrambled in place. False when `write` failed.
  template <typename Write>
  bool Take(uint64_t pos, std::span<uint8_t> piece, Write write) {
    const std::span<uint8_t> part = PieceWithin(piece, pos, offset_, end_);
    if (part.empty()) return true;
    const auto n = static_cast<uint32_t>(part.size());
    scrambler_.Apply(part.data(), n);
    return write(part.data(), n);
  }

 private:
  uint64_t offset_;
  uint64_t end_;
  EntryScrambler scrambler_;
};

// Entries up to this size go to standard output from memory, after the
// stream has accepted the image.
constexpr uint32_t kHeldEntryLimit = 4u << 20;

// Standard output takes no bytes back, so nothing goes there before the
// image has been accepted: an entry small enough is held in memory while the
// image streams; a larger one is written in a second pass, which fails when
// its CRC is not the first pass's (the image changed in between). Bytes of
// such a pass already written then stay written; the status and the error
// line say they are not the entry. Returns the errno of a failed write,
// else 0 (also when the image was refused: its status tells).
int WriteToStdout(StreamedImage& image, EntryBytes& entry, uint32_t size) {
  auto to_stream = [](const uint8_t* buf, uint32_t n) { return WriteStandardOutput(buf, n); };
  bool ok = true;
  if (size <= kHeldEntryLimit) {
    std::vector<uint8_t> held;
    held.reserve(size);
    image.Stream([&](uint64_t pos, std::span<uint8_t> piece) {
      return entry.Take(pos, piece, [&](const uint8_t* buf, uint32_t n) {
        held.insert(held.end(), buf, buf + n);
        return true;
      });
    });
    if (image.status() != ImageFileStatus::kOk) return 0;
    ok = to_stream(held.data(), static_cast<uint32_t>(held.size()));
  } else {
    if (image.Stream() != ImageFileStatus::kOk) return 0;
    image.Restream([&](uint64_t pos, std::span<uint8_t> piece) {
      ok = entry.Take(pos, piece, to_stream);
      return ok;
    });
    if (image.status() != ImageFileStatus::kOk) return 0;
  }
  return ok ? FlushStandardOutput() : LastErrno();
}

// Writes the entry to `out`, opened on `path`, as the image streams by; the
// caller commits it once the image was accepted. Returns the errno of a
// failed write, else 0 (also when the image was refused: its status tells).
int WriteToFile(StreamedImage& image, EntryBytes& entry, const std::string& path, OutputFile& out) {
  int err = 0;
  bool ok = out.Open(path, OutputFile::Policy::kNewFileOnly);
  if (!ok) err = LastErrno();
  image.Stream([&](uint64_t pos, std::span<uint8_t> piece) {
    ok = ok && entry.Take(pos, piece, [&](const uint8_t* buf, uint32_t n) {
      if (out.file().Write(buf, n)) return true;
      err = LastErrno();
      return false;
    });
    return ok;
  });
  return err;
}

// The entry `wanted` names, in an image whose names are safe. The status,
// the line of a failure in `why`.
int ChooseExtracted(const CZQBoot& boot, const std::string& wanted, EntryChoice* entry,
                    std::string* why) {
  if (!EntryNamesSafe(boot, why)) return kExtractBadImage;
  if (!ChooseEntry(boot, wanted, entry, why)) return kExtractBadEntryName;
  return kExtractOk;
}

int Extract(const ExtractOptions& opts) {
  if (!exist_file(opts.input)) {
    PrintLine("loader is not existed!(%s)", opts.input.c_str());
    return kExtractNoInput;
  }
  StreamedImage image;
  if (image.Open(opts.input) != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
  // A failure found before the stream is told only when the CRC holds: a
  // bad image is reported as such.
  auto fail = [&](int status, const std::string& why) {
    if (image.Stream() != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
    PrintLine("%s", why.c_str());
    return status;
  };
  const CZQBoot& boot = *image.boot();
  EntryChoice entry;
  std::string why;
  if (int status = ChooseExtracted(boot, opts.entry, &entry, &why); status != kExtractOk) {
    return fail(status, why);
  }
  const bool to_stdout = opts.output == "-";
  const std::string path = opts.output.empty() ? entry.name + ".bin" : opts.output;

  // A new file renamed over the path, so only a file that is the image by
  // its name and inode would lose it.
  struct stat st;
  const struct stat* image_st = image.file_stat();
  const bool exists = !to_stdout && lstat(path.c_str(), &st) == 0;
  if (exists && image_st != nullptr && SameFile(st, *image_st)) {
    return fail(kExtractOutputIsInput, OutputIsInputLine(Printable(path)));
  }
  // The name was chosen for the user: a file of theirs there is replaced
  // only when they name it, as cp does.
  if (exists && opts.output.empty()) {
    const std::string shown = Printable(path);
    return fail(kExtractOutputExists, StringPrintf("Error:%s exists; give -o %s to replace it",
                                                   shown.c_str(), shown.c_str()));
  }
  std::span<const uint8_t> stored;
  boot.GetEntryView(entry.kind, entry.index, stored);
  const auto size = static_cast<uint32_t>(stored.size());
  EntryBytes bytes(image.OffsetOf(stored), size, ScramblingOf(entry.kind, boot.GetBootRc4Off()));
  OutputFile out;
  int err = to_stdout ? WriteToStdout(image, bytes, size) : WriteToFile(image, bytes, path, out);
  // Only bytes the CRC covered are committed.
  if (image.status() != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
  PrintLine("extracting entry=%s,name=%s,file=%s", EntryKindText(entry.kind),
            Printable(entry.name).c_str(), Printable(path).c_str());
  if (err == 0 && !to_stdout && !out.Commit()) err = LastErrno();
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
  std::vector<std::string> echo;
  std::string error = ParseExtractOptions(argc, argv, &opts, &echo);
  // Standard output then holds the entry alone.
  if (opts.output == "-") SetPrintLineStream(stderr);
  PrintBanner();
  for (const std::string& line : echo) PrintLine("%s", line.c_str());
  if (!error.empty()) {
    PrintLine("%s", error.c_str());
    extract_usage();
    return kExtractUsage;
  }
  return Extract(opts);
}
