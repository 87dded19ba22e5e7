// `ldrforge update`: replaces the data of named entries of a loader image and
// writes the image the packer would write for the new data, everything else
// kept as stored.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <memory>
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
#include "packer/image_update.h"

namespace {

struct Replacement {
  std::string wanted;  // the entry as named on the command line
  std::string path;    // the file of its new data
};

struct UpdateOptions {
  std::string input;
  std::string output;  // empty: the image itself
  std::vector<Replacement> replacements;
};

int UsageError(const std::string& line) {
  PrintLine("%s", line.c_str());
  update_usage();
  return kUpdateUsage;
}

int ParseUpdateOptions(int argc, char** argv, UpdateOptions* opts) {
  std::string bad_entry;
  std::vector<std::string> echo;
  std::string error = ParseEntryCommandLine(
      argc, argv, &opts->input, &opts->output,
      [&](const char* value) {
        // The name ends at the first '=': entry names come from file
        // names cut at their first '.', and rarely hold one.
        std::string text = value;
        size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
          if (bad_entry.empty()) bad_entry = text;
          return;
        }
        opts->replacements.push_back({text.substr(0, eq), Slashes(text.substr(eq + 1))});
      },
      &echo);
  for (const std::string& line : echo) PrintLine("%s", line.c_str());
  if (!error.empty()) return UsageError(error);
  if (!bad_entry.empty()) return UsageError("Error:-e takes <name>=<file>, not " + bad_entry);
  if (opts->input.empty()) return UsageError("Error:no image given (-i)");
  if (opts->replacements.empty()) return UsageError("Error:no entry given (-e)");
  return kUpdateOk;
}

// A replacement file, opened and measured before anything is written.
struct NewData {
  EntryChoice entry;
  std::string path;
  uint32_t length = 0;
  std::unique_ptr<FileEntryInput> input;
};

int OpenNewData(const std::string& path, NewData* data, Lines& said) {
  File f;
  off_t length = -1;
  if (!f.Open(path, "rb") || !f.Seek(0, SEEK_END) || (length = f.Tell()) < 0) {
    int err = LastErrno();
    said.Add(StringPrintf("Error:Failed to open %s,err=%d", Printable(path).c_str(), err));
    return kUpdateFileUnreadable;
  }
  if (static_cast<uint64_t>(length) >= (uint64_t{1} << 32)) {
    said.Add("Error:" + Printable(path) + " is too large for a loader entry");
    return kUpdateLimitExceeded;
  }
  data->path = path;
  data->length = static_cast<uint32_t>(length);
  data->input = std::make_unique<FileEntryInput>(path);
  return kUpdateOk;
}

// Prints why the image cannot be used: the status, or kUpdateOk.
int ImageFailure(const StreamedImage& image, const std::string& input) {
  return ReportImageFailure(image, Printable(input), {kUpdateOk, kUpdateNoInput, kUpdateBadImage});
}

std::string ForeignLayoutLine(const std::string& input, const std::string& diff) {
  return StringPrintf(
      "Error:%s is not laid out as the packer writes it (%s); "
      "`ldrforge info --ini %s` tells whether it can be packed again",
      Printable(input).c_str(), diff.c_str(), Printable(input).c_str());
}

int ForeignLayout(const std::string& input, const std::string& diff) {
  PrintFailure(ForeignLayoutLine(input, diff));
  return kUpdateForeignLayout;
}

// Where the result goes, by the rule of every output. An output that is the
// image itself (by any name) is only replaced by a new file renamed over it,
// never written directly or in place: the image is read while the result is
// written. False with errno; `is_image` then tells that the output could only
// have been written directly over the image.
bool OpenOutput(const std::string& path, const struct stat* image_st, OutputFile* out,
                bool* is_image) {
  struct stat st;
  *is_image = image_st != nullptr && stat(path.c_str(), &st) == 0 && SameFile(st, *image_st);
  if (out->Open(path, image_st)) return true;
  *is_image = *is_image && errno == EBUSY;
  return false;
}

class OutputSink : public ImageSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}
  bool Write(const uint8_t* buf, uint32_t n, std::string* /*why*/) override {
    if (out_.file().Write(buf, n)) return true;
    err_ = LastErrno();
    return false;
  }
  int err() const { return err_; }

 private:
  OutputFile& out_;
  int err_ = 0;
};

// The checks before anything is written, and the replacements, with their
// lines in `said`: the command prints them once the stream has told
// whether the image holds, so that a bad image is told alone, as when it is
// found first.
int PlanUpdate(const UpdateOptions& opts, const CZQBoot& boot, ImageUpdate& update,
               std::vector<NewData>& data, Lines& said) {
  std::string why;
  if (!EntryNamesSafe(boot, &why)) {
    said.Add(why);
    return kUpdateBadImage;
  }
  if (std::string diff = update.LayoutDifference(); !diff.empty()) {
    said.Add(ForeignLayoutLine(opts.input, diff));
    return kUpdateForeignLayout;
  }
  data.resize(opts.replacements.size());
  for (size_t i = 0; i < opts.replacements.size(); ++i) {
    NewData& d = data[i];
    if (!ChooseEntry(boot, opts.replacements[i].wanted, &d.entry, &why)) {
      said.Add(why);
      return kUpdateBadEntryName;
    }
    if (update.IsHead(d.entry.kind, d.entry.index)) {
      said.Add("Error:" + d.entry.name + " is built from the other entries; it cannot be replaced");
      return kUpdateBadEntryName;
    }
    for (size_t j = 0; j < i; ++j) {
      if (data[j].entry.kind == d.entry.kind && data[j].entry.index == d.entry.index) {
        said.Add(StringPrintf("Error:entry %s:%s is named twice", EntryKindText(d.entry.kind),
                              Printable(d.entry.name).c_str()));
        return kUpdateBadEntryName;
      }
    }
  }
  for (size_t i = 0; i < data.size(); ++i) {
    NewData& d = data[i];
    if (int status = OpenNewData(opts.replacements[i].path, &d, said); status != kUpdateOk) {
      return status;
    }
    said.Add(StringPrintf("replacing entry=%s,name=%s,file=%s", EntryKindText(d.entry.kind),
                          Printable(d.entry.name).c_str(), Printable(d.path).c_str()));
    update.Replace(d.entry.kind, d.entry.index, d.input.get(), d.length);
  }
  if (update.Prepare(said) != kPackOk) return kUpdateLimitExceeded;
  return kUpdateOk;
}

// Opens the output at `path`; never one of the replacement files, whose
// place the result would take.
int OpenUpdateOutput(const std::string& path, const struct stat* image_st,
                     const std::vector<NewData>& data, OutputFile* out, Lines& said) {
  for (const NewData& d : data) {
    if (SameFileOrPath(path, d.path)) {
      said.Add(OutputIsInputLine(Printable(path)));
      return kUpdateWriteFailed;
    }
  }
  bool is_image = false;
  if (OpenOutput(path, image_st, out, &is_image)) return kUpdateOk;
  int err = LastErrno();
  const std::string shown = Printable(path);
  std::string line = StringPrintf("Error:Failed to create %s,err=%d", shown.c_str(), err);
  if (is_image) line = OutputIsInputLine(shown);
  if (out->standard_output()) line = StandardOutputLine(shown);
  said.Add(line);
  return kUpdateWriteFailed;
}

// Streams the image through `update`, writing to `sink` (null: the checks
// only), a failure's line in `said`; the output's own failures the caller
// tells from its errno.
int StreamUpdate(ImageUpdate& update, OutputSink* sink, Lines& said) {
  std::string why;
  int r = sink != nullptr ? update.Write(*sink, &why) : update.Check(&why);
  if (r != kPackOk && !why.empty()) said.Add(why);
  return r;
}

// The image is streamed once, the new one written to a temporary output as
// it goes; the output is committed only when the stream accepted the image
// (its CRC over exactly the bytes copied) and the heads' digests held.
int Update(const UpdateOptions& opts) {
  StreamedImage image;
  if (image.Open(opts.input) != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
  ImageUpdate update(image);
  if (!update.ReadAhead()) return ImageFailure(image, opts.input);
  // The lines of the checks and the writing, printed once the stream has
  // told whether the image holds.
  Lines held;
  // What the stream finds is told first: a bad image, then a layout the
  // checks before it could not see.
  auto streamed = [&]() -> int {
    if (image.status() != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
    if (!update.StreamedDifference().empty()) {
      return ForeignLayout(opts.input, update.StreamedDifference());
    }
    return kUpdateOk;
  };
  std::vector<NewData> data;
  int status = PlanUpdate(opts, *image.boot(), update, data, held);
  const std::string& path = opts.output.empty() ? opts.input : opts.output;
  OutputFile out;
  if (status == kUpdateOk) status = OpenUpdateOutput(path, image.file_stat(), data, &out, held);
  if (status != kUpdateOk) {
    StreamUpdate(update, nullptr, held);
    if (int first = streamed(); first != kUpdateOk) return first;
    PrintLines(held);
    return status;
  }
  OutputSink sink(out);
  int r = StreamUpdate(update, &sink, held);
  if (int first = streamed(); first != kUpdateOk) return first;
  PrintLines(held);
  if (r == kPackReadFailed) return kUpdateFileUnreadable;
  int err = sink.err();
  if (r == kPackOk && !out.Commit()) err = LastErrno();
  if (r != kPackOk || err != 0) {
    PrintLine("Error:write %s failed,err=%d", Printable(path).c_str(), err != 0 ? err : EIO);
    return kUpdateWriteFailed;
  }
  PrintLine("Info:Update loader ok.");
  return kUpdateOk;
}

}  // namespace

int RunUpdate(int argc, char** argv) {
  PrintBanner();
  UpdateOptions opts;
  if (int status = ParseUpdateOptions(argc, argv, &opts); status != kUpdateOk) return status;
  return Update(opts);
}
