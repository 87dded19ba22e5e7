// `ldrforge update`: replaces the data of named entries of a loader image and
// writes the image the packer would write for the new data, everything else
// kept as stored.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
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
#include "idb/new_idb.h"
#include "loader/image_stream.h"
#include "packer/image_update.h"

namespace {

struct Replacement {
  std::string wanted;  // the entry as named on the command line
  std::string path;    // the file of its new data
};

// An entry to add: its kind, name and file.
struct Addition {
  ENUM_ZQBOOTENTRY kind = BOOTENTRY_LOADER;
  std::string name;
  std::string path;
};

struct UpdateOptions {
  std::string input;
  std::string output;  // empty: the image itself
  std::vector<Replacement> replacements;
  std::vector<Addition> additions;
  std::vector<std::string> removals;  // the entries as named on the command line
};

// Option codes of --add and --remove, beside -i, -o and -e.
constexpr int kAddOption = 0x100;
constexpr int kRemoveOption = 0x101;

// "<kind>:<name>=<file>", the kind one of 471, 472 and loader, into `a`;
// false when the value is not of that form.
bool ParseAddition(const std::string& text, Addition* a) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = text.substr(0, colon);
  bool known = false;
  for (ENUM_ZQBOOTENTRY k : kEntryKinds) {
    if (kind == EntryKindText(k)) {
      a->kind = k;
      known = true;
    }
  }
  // As for -e, the name ends at the first '='.
  const size_t eq = text.find('=', colon + 1);
  if (!known || eq == std::string::npos || eq == colon + 1 || eq + 1 == text.size()) return false;
  a->name = text.substr(colon + 1, eq - colon - 1);
  a->path = Slashes(text.substr(eq + 1));
  return true;
}

// What the parsed command line lacks or holds wrong, a usage error.
Refusal CheckUpdateOptions(const UpdateOptions& opts) {
  for (const std::string& r : opts.removals) {
    if (r.empty()) return RefuseUsage(kUpdateUsage, "Error:--remove takes [<kind>:]<name>");
  }
  if (opts.input.empty()) return RefuseUsage(kUpdateUsage, "Error:no image given (-i)");
  if (opts.replacements.empty() && opts.additions.empty() && opts.removals.empty()) {
    return RefuseUsage(kUpdateUsage, "Error:no entry given (-e, --add or --remove)");
  }
  return {};
}

// The command line; a malformed -e or --add value is a usage error after
// those of the words themselves.
ParsedOptions<UpdateOptions> ParseUpdateOptions(int argc, char** argv) {
  ParsedOptions<UpdateOptions> parsed;
  UpdateOptions& opts = parsed.options;
  std::string bad_entry;
  std::string bad_addition;
  static constexpr StrictOption kMore[] = {
      {'\0', "add", true, kAddOption},
      {'\0', "remove", true, kRemoveOption},
  };
  std::string error = ParseEntryCommandLine(
      argc, argv, &opts.input, &opts.output,
      [&](const char* value) {
        // The name ends at the first '=': entry names come from file
        // names cut at their first '.', and rarely hold one.
        std::string text = value;
        size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
          if (bad_entry.empty()) bad_entry = text;
          return;
        }
        opts.replacements.push_back({text.substr(0, eq), Slashes(text.substr(eq + 1))});
      },
      &parsed.echo, kMore,
      [&](int code, const char* value) {
        if (code == kRemoveOption) {
          opts.removals.emplace_back(value);
          return;
        }
        Addition a;
        if (ParseAddition(value, &a)) {
          opts.additions.push_back(a);
        } else if (bad_addition.empty()) {
          bad_addition = value;
        }
      });
  if (error.empty() && !bad_entry.empty()) error = "Error:-e takes <name>=<file>, not " + bad_entry;
  if (error.empty() && !bad_addition.empty()) {
    error = "Error:--add takes <kind>:<name>=<file> (kind 471, 472 or loader), not " + bad_addition;
  }
  if (!error.empty()) parsed.refusal = RefuseUsage(kUpdateUsage, std::move(error));
  return parsed;
}

// A replacement file, measured before anything is written.
struct NewData {
  EntryChoice entry;
  std::string path;
  uint32_t length = 0;
  std::unique_ptr<FileEntryInput> input;
};

// What the checks chose, for the work to carry out: the new data of the
// entries replaced, then of those added; the entries removed; and the
// lines that tell each change, as far as the checks went.
struct UpdatePlan {
  std::vector<NewData> data;
  size_t replaced = 0;  // data before this replace entries, the rest are added
  std::vector<EntryChoice> removed;
  Lines told;
};

// The file at `path` read to its end (a size the system reports is not
// trusted) and small enough for an entry, into `data`.
Refusal MeasureNewData(const std::string& path, NewData* data) {
  errno = 0;
  const int64_t length = ReadLength(path, UINT32_MAX);
  if (length < 0) {
    int err = LastErrno();
    return RefuseWith(kUpdateFileUnreadable,
                      StringPrintf("Error:Failed to open %s,err=%d", Printable(path).c_str(), err));
  }
  if (static_cast<uint64_t>(length) > UINT32_MAX) {
    return RefuseWith(kUpdateLimitExceeded,
                      "Error:" + Printable(path) + " is too large for a loader entry");
  }
  data->path = path;
  data->length = static_cast<uint32_t>(length);
  data->input = std::make_unique<FileEntryInput>(path);
  return {};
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

// The entry `wanted` names, for -e (`verb` "replaced") or --remove
// ("removed"): one of the image, no head, not named before in `chosen`.
Refusal ChooseNamed(const CZQBoot& boot, const ImageUpdate& update, const std::string& wanted,
                    const char* verb, std::vector<EntryChoice>& chosen, EntryChoice* entry) {
  std::string why;
  if (!ChooseEntry(boot, wanted, entry, &why)) return RefuseWith(kUpdateBadEntryName, why);
  if (update.IsHead(entry->kind, entry->index)) {
    return RefuseWith(
        kUpdateBadEntryName,
        "Error:" + entry->name + " is built from the other entries; it cannot be " + verb);
  }
  for (const EntryChoice& c : chosen) {
    if (c.kind == entry->kind && c.index == entry->index) {
      return RefuseWith(kUpdateBadEntryName,
                        StringPrintf("Error:entry %s:%s is named twice", EntryKindText(entry->kind),
                                     Printable(entry->name).c_str()));
    }
  }
  chosen.push_back(*entry);
  return {};
}

// A name pack could give an entry (a file's base name cut at its first '.',
// at most 20 characters), not yet kept in its kind: one removed in the same
// run is free again.
Refusal CheckNewName(const Addition& a, const ImageUpdate& update,
                     std::span<const Addition> before) {
  const std::string shown = Printable(a.name);
  if (a.name.size() > kEntryNameChars) {
    return RefuseWith(kUpdateBadEntryName,
                      StringPrintf("Error:entry name %s is longer than %u characters",
                                   shown.c_str(), kEntryNameChars));
  }
  if (a.name.find_first_of("/.") != std::string::npos) {
    return RefuseWith(kUpdateBadEntryName,
                      "Error:entry name " + shown +
                          " holds a '/' or a '.', which no name pack gives an entry has");
  }
  const bool twice = std::any_of(before.begin(), before.end(), [&a](const Addition& b) {
    return b.kind == a.kind && b.name == a.name;
  });
  if (twice || update.NameKept(a.kind, a.name)) {
    return RefuseWith(
        kUpdateBadEntryName,
        StringPrintf("Error:a %s entry is named %s already; remove it in the same run (--remove "
                     "%s:%s) to add one of that name",
                     EntryKindText(a.kind), shown.c_str(), EntryKindText(a.kind), shown.c_str()));
  }
  return {};
}

// What pack would refuse to write, checked before anything is: more than
// 255 entries of a kind, no 471 or no loader entry, more than four images
// under a head; with the removals marked in `update` and `additions` to
// come.
Refusal CheckCounts(const ImageUpdate& update, const std::vector<Addition>& additions) {
  uint32_t count[3] = {};
  for (const Addition& a : additions) count[EntryKindSlot(a.kind)]++;
  for (ENUM_ZQBOOTENTRY kind : kEntryKinds) {
    const uint32_t n = count[EntryKindSlot(kind)] += update.CountKept(kind);
    if (n > kMaxEntriesPerKind) {
      return RefuseWith(kUpdateLimitExceeded,
                        StringPrintf("Error:%u %s entries; an image holds at most %u of a kind", n,
                                     EntryKindText(kind), kMaxEntriesPerKind));
    }
  }
  for (ENUM_ZQBOOTENTRY kind : {BOOTENTRY_471, BOOTENTRY_LOADER}) {
    if (count[EntryKindSlot(kind)] == 0) {
      return RefuseWith(
          kUpdateLimitExceeded,
          StringPrintf("Error:no %s entry would be left; pack writes no image without one",
                       EntryKindText(kind)));
    }
  }
  if (!update.IsHead(BOOTENTRY_471, 0)) return {};
  const std::pair<const char*, uint32_t> heads[] = {{"UsbHead", count[0] + count[1]},
                                                    {"FlashHead", count[2]}};
  for (const auto& [head, n] : heads) {
    if (n > kNewIdbMaxImages) {
      return RefuseWith(kUpdateLimitExceeded,
                        StringPrintf("Error:%s would cover %u images; a head holds at most %u",
                                     head, n, kNewIdbMaxImages));
    }
  }
  return {};
}

// The entries -e and --remove name and the names --add gives, chosen and
// checked into `plan`, the removals marked in `update` (a name removed is
// free again for --add). `plan.data` gets one slot per replacement, then
// one per addition.
Refusal ChooseEntries(const UpdateOptions& opts, const CZQBoot& boot, ImageUpdate& update,
                      UpdatePlan& plan) {
  std::vector<EntryChoice> chosen;
  plan.replaced = opts.replacements.size();
  plan.data.resize(opts.replacements.size() + opts.additions.size());
  for (size_t i = 0; i < opts.replacements.size(); ++i) {
    if (Refusal r = ChooseNamed(boot, update, opts.replacements[i].wanted, "replaced", chosen,
                                &plan.data[i].entry);
        r.refused()) {
      return r;
    }
  }
  for (const std::string& wanted : opts.removals) {
    EntryChoice entry;
    if (Refusal r = ChooseNamed(boot, update, wanted, "removed", chosen, &entry); r.refused()) {
      return r;
    }
    plan.removed.push_back(entry);
    update.Remove(entry.kind, entry.index);
  }
  const std::span<const Addition> additions = opts.additions;
  for (size_t i = 0; i < additions.size(); ++i) {
    const Addition& a = additions[i];
    if (Refusal r = CheckNewName(a, update, additions.first(i)); r.refused()) return r;
    plan.data[plan.replaced + i].entry = {a.kind, 0, a.name};
  }
  return {};
}

// Each new data's file measured, in the order of `plan.data`, and told.
Refusal MeasureAll(const UpdateOptions& opts, UpdatePlan& plan) {
  for (size_t i = 0; i < plan.data.size(); ++i) {
    NewData& d = plan.data[i];
    const bool added = i >= plan.replaced;
    const std::string& path =
        added ? opts.additions[i - plan.replaced].path : opts.replacements[i].path;
    if (Refusal r = MeasureNewData(path, &d); r.refused()) return r;
    plan.told.Add(StringPrintf("%s entry=%s,name=%s,file=%s", added ? "adding" : "replacing",
                               EntryKindText(d.entry.kind), Printable(d.entry.name).c_str(),
                               Printable(d.path).c_str()));
  }
  return {};
}

// The checks before anything is written: the image's names and layout, the
// entries named and the names given, the new data, the counts that would
// result. Fills `plan` as far as they pass, its lines told before those of
// a refusal; marks the removals in `update`. The command prints these lines
// once the stream has told whether the image holds, so that a bad image is
// told alone, as when it is found first.
Refusal CheckUpdate(const UpdateOptions& opts, const CZQBoot& boot, ImageUpdate& update,
                    UpdatePlan& plan) {
  std::string why;
  if (!EntryNamesSafe(boot, &why)) return RefuseWith(kUpdateBadImage, why);
  if (std::string diff = update.LayoutDifference(); !diff.empty()) {
    return RefuseWith(kUpdateForeignLayout, ForeignLayoutLine(opts.input, diff));
  }
  if (Refusal r = ChooseEntries(opts, boot, update, plan); r.refused()) return r;
  if (Refusal r = MeasureAll(opts, plan); r.refused()) return r;
  for (const EntryChoice& e : plan.removed) {
    plan.told.Add(StringPrintf("removing entry=%s,name=%s", EntryKindText(e.kind),
                               Printable(e.name).c_str()));
  }
  return CheckCounts(update, opts.additions);
}

// The work the checks let through: gives `update` the new data of `plan`
// and plans the image, its heads built and every format limit checked.
int ApplyUpdate(UpdatePlan& plan, ImageUpdate& update, Lines& said) {
  for (size_t i = 0; i < plan.data.size(); ++i) {
    NewData& d = plan.data[i];
    if (i >= plan.replaced) {
      update.Add(d.entry.kind, d.entry.name, d.input.get(), d.length);
    } else {
      update.Replace(d.entry.kind, d.entry.index, d.input.get(), d.length);
    }
  }
  return update.Prepare(said) == kPackOk ? kUpdateOk : kUpdateLimitExceeded;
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
  // What the stream finds is told first: a bad image, then a layout the
  // checks before it could not see.
  auto streamed = [&]() -> int {
    if (image.status() != ImageFileStatus::kOk) return ImageFailure(image, opts.input);
    if (!update.StreamedDifference().empty()) {
      return ForeignLayout(opts.input, update.StreamedDifference());
    }
    return kUpdateOk;
  };
  UpdatePlan plan;
  const Refusal refusal = CheckUpdate(opts, *image.boot(), update, plan);
  // The lines of the checks and the writing, printed once the stream has
  // told whether the image holds.
  Lines held = plan.told;
  held.Append(refusal.lines);
  int status = refusal.status;
  if (status == kUpdateOk) status = ApplyUpdate(plan, update, held);
  const std::string& path = opts.output.empty() ? opts.input : opts.output;
  OutputFile out;
  if (status == kUpdateOk) {
    status = OpenUpdateOutput(path, image.file_stat(), plan.data, &out, held);
  }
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
  return RunCommand(ParseUpdateOptions(argc, argv), CheckUpdateOptions, update_usage, Update);
}
