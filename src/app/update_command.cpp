// `ldrforge update`: replaces the data of named entries of a loader image and
// writes the image the packer would write for the new data, everything else
// kept as stored.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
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
#include "packer/image_update.h"

namespace {

struct Replacement {
  std::string spec;  // the entry as named on the command line
  std::string path;  // the file of its new data
};

struct UpdateOptions {
  std::string input;
  std::string output;  // empty: the image itself
  std::vector<Replacement> replacements;
};

enum OptionCode { kIn, kOut, kEntry };

constexpr StrictOption kOptions[] = {
    {'i', "in", true, kIn},
    {'o', "out", true, kOut},
    {'e', "entry", true, kEntry},
};

int UsageError(const std::string& line) {
  PrintLine("%s", line.c_str());
  update_usage();
  return kUpdateUsage;
}

int ParseUpdateOptions(int argc, char** argv, UpdateOptions* opts) {
  std::vector<std::string> operands;
  std::string bad_entry;
  StrictParseError error = ParseStrictOptions(
      argc, argv, kOptions,
      [&](int code, const char* value) {
        switch (code) {
          case kIn:
            PrintLine("input loader is %s", value);
            opts->input = value;
            break;
          case kOut:
            PrintLine("output is %s", value);
            opts->output = value;
            break;
          case kEntry: {
            // The name ends at the first '=': entry names come from file
            // names cut at their first '.', and rarely hold one.
            std::string text = value;
            size_t eq = text.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
              if (bad_entry.empty()) bad_entry = text;
              break;
            }
            opts->replacements.push_back({text.substr(0, eq), Slashes(text.substr(eq + 1))});
            break;
          }
          default:
            break;
        }
      },
      &operands);
  if (!error.empty()) return UsageError(error.Line());
  if (!operands.empty()) return UsageError("Error:unknown option " + operands.front());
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

int OpenNewData(const std::string& path, NewData* data) {
  File f;
  off_t length = -1;
  if (!f.Open(path, "rb") || !f.Seek(0, SEEK_END) || (length = f.Tell()) < 0) {
    int err = LastErrno();
    PrintLine("Error:Failed to open %s,err=%d", Printable(path).c_str(), err);
    return kUpdateFileUnreadable;
  }
  if (static_cast<uint64_t>(length) >= (uint64_t{1} << 32)) {
    PrintLine("Error:%s is too large for a loader entry", Printable(path).c_str());
    return kUpdateLimitExceeded;
  }
  data->path = path;
  data->length = static_cast<uint32_t>(length);
  data->input = std::make_unique<FileEntryInput>(path);
  return kUpdateOk;
}

int LoadImage(const std::string& input, ImageFile* image) {
  *image = LoadImageFile(input);
  switch (image->status) {
    case ImageFileStatus::kOk:
      break;
    case ImageFileStatus::kOpenFailed:
    case ImageFileStatus::kNoMemory:
      PrintLine("Error:Failed to open %s,err=%d", Printable(input).c_str(), image->error);
      return kUpdateNoInput;
    case ImageFileStatus::kNoLength:
    case ImageFileStatus::kTooLarge:
      PrintLine("Error:Failed to init boot object,err=%d!", kBootInitOutOfBounds);
      return kUpdateBadImage;
    case ImageFileStatus::kShortRead:
    case ImageFileStatus::kRejected:
      PrintLine("Error:Failed to init boot object,err=%d!", image->init_code);
      return kUpdateBadImage;
  }
  return EntryNamesSafe(*image->boot) ? kUpdateOk : kUpdateBadImage;
}

// Where the result goes. An output that is the image itself (by any name)
// is always replaced by a new file renamed over it, never written in place:
// the image is read while the result is written.
bool OpenOutput(const std::string& path, const ImageFile& image, OutputFile* out) {
  struct stat st;
  if (image.has_stat && stat(path.c_str(), &st) == 0 && SameFile(st, image.st)) {
    // The file a link names is replaced; the link stays.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    return out->Open(real.get(), OutputFile::Policy::kNewFileOnly);
  }
  return out->Open(path);
}

class OutputSink : public ImageSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}
  bool Write(const uint8_t* buf, uint32_t n) override {
    if (out_.file().Write(buf, n)) return true;
    err_ = LastErrno();
    return false;
  }
  int err() const { return err_; }

 private:
  OutputFile& out_;
  int err_ = 0;
};

int WriteOutput(const std::string& path, const ImageFile& image, ImageUpdate& update) {
  OutputFile out;
  if (!OpenOutput(path, image, &out)) {
    int err = LastErrno();
    PrintLine("Error:Failed to create %s,err=%d", Printable(path).c_str(), err);
    return kUpdateWriteFailed;
  }
  OutputSink sink(out);
  int r = update.Write(sink);
  if (r == kPackReadFailed) return kUpdateFileUnreadable;
  int err = sink.err();
  if (r == kPackOk && !out.Commit()) err = LastErrno();
  if (r != kPackOk || err != 0) {
    PrintLine("Error:write %s failed,err=%d", Printable(path).c_str(), err != 0 ? err : EIO);
    return kUpdateWriteFailed;
  }
  return kUpdateOk;
}

int Update(const UpdateOptions& opts) {
  ImageFile image;
  if (int status = LoadImage(opts.input, &image); status != kUpdateOk) return status;
  ImageUpdate update(image.boot->GetImage());
  if (std::string diff = update.LayoutDifference(); !diff.empty()) {
    PrintLine(
        "Error:%s is not laid out as the packer writes it (%s); "
        "`ldrforge info --ini %s` tells whether it can be packed again",
        Printable(opts.input).c_str(), diff.c_str(), Printable(opts.input).c_str());
    return kUpdateForeignLayout;
  }

  std::vector<NewData> data(opts.replacements.size());
  for (size_t i = 0; i < opts.replacements.size(); ++i) {
    NewData& d = data[i];
    if (!ChooseEntry(*image.boot, opts.replacements[i].spec, &d.entry)) return kUpdateBadEntryName;
    if (update.IsHead(d.entry.kind, d.entry.index)) {
      PrintLine("Error:%s is built from the other entries; it cannot be replaced",
                d.entry.name.c_str());
      return kUpdateBadEntryName;
    }
    for (size_t j = 0; j < i; ++j) {
      if (data[j].entry.kind == d.entry.kind && data[j].entry.index == d.entry.index) {
        PrintLine("Error:entry %s:%s is named twice", EntryKindText(d.entry.kind),
                  Printable(d.entry.name).c_str());
        return kUpdateBadEntryName;
      }
    }
  }
  for (size_t i = 0; i < data.size(); ++i) {
    NewData& d = data[i];
    if (int status = OpenNewData(opts.replacements[i].path, &d); status != kUpdateOk) {
      return status;
    }
    PrintLine("replacing entry=%s,name=%s,file=%s", EntryKindText(d.entry.kind),
              Printable(d.entry.name).c_str(), Printable(d.path).c_str());
    update.Replace(d.entry.kind, d.entry.index, d.input.get(), d.length);
  }
  if (update.Prepare() != kPackOk) return kUpdateLimitExceeded;

  const std::string& output = opts.output.empty() ? opts.input : opts.output;
  if (int status = WriteOutput(output, image, update); status != kUpdateOk) return status;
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
