// `ldrforge extract`: writes one entry of a loader image as unpack writes
// it, to a file or to standard output.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/command_shape.h"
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

// Reads the options; the echo lines are gathered, since where they go is
// known only once every option is read.
ParsedOptions<ExtractOptions> ParseExtractOptions(int argc, char** argv) {
  ParsedOptions<ExtractOptions> parsed;
  ExtractOptions& o = parsed.options;
  std::string error = ParseEntryCommandLine(
      argc, argv, &o.input, &o.output,
      [&parsed](const char* value) {
        parsed.echo.Add(StringPrintf("entry is %s", value));
        parsed.options.entry = value;
      },
      &parsed.echo);
  if (!error.empty()) parsed.refusal = RefuseUsage(kExtractUsage, std::move(error));
  return parsed;
}

// What the command line lacks, a usage error, or an image that is not
// there.
Refusal CheckExtractOptions(const ExtractOptions& o) {
  if (o.input.empty()) return RefuseUsage(kExtractUsage, "Error:no image given (-i)");
  if (o.entry.empty()) return RefuseUsage(kExtractUsage, "Error:no entry given (-e)");
  if (!exist_file(o.input)) {
    return RefuseWith(kExtractNoInput, StringPrintf("loader is not existed!(%s)", o.input.c_str()));
  }
  return {};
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

// Entries up to this size are held in memory until the image is accepted.
constexpr uint32_t kHeldEntryLimit = 4u << 20;

// For an output that takes no bytes back (standard output, a device, a FIFO,
// a file written in place), nothing goes there before the image has been
// accepted: an entry small enough is held in memory while the image
// streams; a larger one is written in a second pass, which fails when its
// CRC is not the first pass's (the image changed in between). Bytes of such
// a pass already written then stay written; the status and the error line
// say they are not the entry. `open()` is called once the image is
// accepted (0 or an errno), `write(bytes, n)` with the entry's bytes.
// Returns the errno of a failed open or write, else 0 (also when the image
// was refused: its status tells).
template <typename Open, typename Write>
int WriteWhenAccepted(StreamedImage& image, EntryBytes& entry, uint32_t size, Open open,
                      Write write) {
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
    if (int err = open(); err != 0) return err;
    ok = write(held.data(), static_cast<uint32_t>(held.size()));
  } else {
    if (image.Stream() != ImageFileStatus::kOk) return 0;
    if (int err = open(); err != 0) return err;
    image.Restream([&](uint64_t pos, std::span<uint8_t> piece) {
      ok = entry.Take(pos, piece, write);
      return ok;
    });
    if (image.status() != ImageFileStatus::kOk) return 0;
  }
  return ok ? 0 : LastErrno();
}

int WriteToStdout(StreamedImage& image, EntryBytes& entry, uint32_t size) {
  int err = WriteWhenAccepted(
      image, entry, size, [] { return 0; },
      [](const uint8_t* buf, uint32_t n) { return WriteStandardOutput(buf, n); });
  return err != 0 ? err : FlushStandardOutput();
}

// Writes the entry to `out`, opened on `path`; the caller commits it once
// the image was accepted. A temporary file takes the entry as the image
// streams by; any other output gets it only once the image is accepted.
// Returns the errno of a failed open or write, else 0 (also when the image
// was refused: its status tells).
int WriteToFile(StreamedImage& image, EntryBytes& entry, uint32_t size, const std::string& path,
                OutputFile& out) {
  auto write = [&](const uint8_t* buf, uint32_t n) { return out.file().Write(buf, n); };
  OutputPlan plan;
  const bool replace = PlanOutput(path, &plan) && plan.way == OutputWay::kReplace;
  // Small entries wait in memory, so that nothing is opened (a file written
  // in place is truncated) before the image is accepted.
  if (!replace || size <= kHeldEntryLimit) {
    auto open = [&] { return out.Open(path) ? 0 : LastErrno(); };
    return WriteWhenAccepted(image, entry, size, open, write);
  }
  if (!out.Open(path)) {
    int err = LastErrno();
    image.Stream();
    return err;
  }
  if (!out.replaces())
    return WriteWhenAccepted(
        image, entry, size, [] { return 0; }, write);
  int err = 0;
  image.Stream([&](uint64_t pos, std::span<uint8_t> piece) {
    return entry.Take(pos, piece, [&](const uint8_t* buf, uint32_t n) {
      if (write(buf, n)) return true;
      err = LastErrno();
      return false;
    });
  });
  return err;
}

// The checks against the image before anything is written: the entry the
// options name, in an image whose names are safe, into `entry`; its output
// (`path`: "-" for standard output), never the image itself, nor the
// standard output the lines go to, nor a file of the user's there under
// the name chosen for them.
Refusal CheckExtraction(const ExtractOptions& opts, const StreamedImage& image, EntryChoice* entry,
                        std::string* path) {
  const CZQBoot& boot = *image.boot();
  std::string why;
  if (!EntryNamesSafe(boot, &why)) return RefuseWith(kExtractBadImage, why);
  if (!ChooseEntry(boot, opts.entry, entry, &why)) return RefuseWith(kExtractBadEntryName, why);
  *path = opts.output.empty() ? entry->name + ".bin" : opts.output;
  if (*path == "-") return {};
  // Links are followed to the file written.
  struct stat st;
  const struct stat* image_st = image.file_stat();
  const std::string shown = Printable(*path);
  if (image_st != nullptr && stat(path->c_str(), &st) == 0 && SameFile(st, *image_st)) {
    return RefuseWith(kExtractOutputIsInput, OutputIsInputLine(shown));
  }
  if (IsStandardOutput(*path)) return RefuseWith(kExtractWriteFailed, StandardOutputLine(shown));
  // The name was chosen for the user: a file of theirs there is replaced
  // only when they name it, as cp does.
  if (opts.output.empty() && lstat(path->c_str(), &st) == 0) {
    return RefuseWith(
        kExtractOutputExists,
        StringPrintf("Error:%s exists; give -o %s to replace it", shown.c_str(), shown.c_str()));
  }
  return {};
}

int Extract(const ExtractOptions& opts) {
  StreamedImage image;
  if (image.Open(opts.input) != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
  EntryChoice entry;
  std::string path;
  if (Refusal r = CheckExtraction(opts, image, &entry, &path); r.refused()) {
    // Told only when the CRC holds: a bad image is reported as such.
    if (image.Stream() != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
    return r.Report();
  }
  const bool to_stdout = path == "-";
  const CZQBoot& boot = *image.boot();
  std::span<const uint8_t> stored;
  boot.GetEntryView(entry.kind, entry.index, stored);
  const auto size = static_cast<uint32_t>(stored.size());
  EntryBytes bytes(image.OffsetOf(stored), size, ScramblingOf(entry.kind, boot.GetBootRc4Off()));
  OutputFile out;
  int err =
      to_stdout ? WriteToStdout(image, bytes, size) : WriteToFile(image, bytes, size, path, out);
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
  const ParsedOptions<ExtractOptions> parsed = ParseExtractOptions(argc, argv);
  // Standard output then holds the entry alone: the banner and every line
  // go to standard error.
  const bool to_stdout = parsed.options.output == "-";
  return RunCommand(parsed, CheckExtractOptions, extract_usage, Extract,
                    {.banner = true, .start_on_stderr = to_stdout, .work_on_stderr = to_stdout});
}
