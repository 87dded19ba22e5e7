// `ldrforge scan`: finds every loader image and ID block inside files, disk
// images and devices, and checks each as `info` checks a file of its own
// bytes. Reads each input once; writes only what --save asks for.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/info_output.h"
#include "app/strict_options.h"
#include "app/usage.h"
#include "fileutil/console.h"
#include "fileutil/io_error.h"
#include "fileutil/json_writer.h"
#include "fileutil/output_file.h"
#include "fileutil/statuses.h"
#include "loader/image_stream.h"
#include "scan/scan_source.h"
#include "scan/scanner.h"

namespace {

// The value given for --save in place of a short option letter; it lies outside the range of
// single-byte letters, so only the long name reaches it.
constexpr int kSaveOption = 0x100;  // long only
// Inputs above this get a progress line on a terminal.
constexpr uint64_t kProgressFrom = uint64_t{256} << 20;

// Adds the --save directory to the shared file options; left unset, finds are reported but nothing
// is written.
struct ScanOptions : FileOptions {
  std::optional<std::string> save_dir;
};

ParsedOptions<ScanOptions> ParseScanOptions(int argc, char** argv) {
  // The callback stores the directory text as given; whether it names a directory is checked only
  // later, by CheckScanOptions.
  return ParseFileCommandLine<ScanOptions>(
      argc, argv, {'\0', "save", true, kSaveOption},
      [](ScanOptions& o, const char* value) { o.save_dir = value; }, kScanUsage);
}

// What the parsed command line lacks or holds wrong, a usage error: no
// file (the usage text says why), a --save that is no directory.
Refusal CheckScanOptions(const ScanOptions& o) {
  if (o.files.empty()) return RefuseUsage(kScanUsage);
  struct stat st;
  // stat follows symbolic links, so a link to a directory passes; a missing path and a regular
  // file are both refused as not a directory.
  if (o.save_dir && (stat(o.save_dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    return RefuseUsage(kScanUsage, "Error:--save " + Printable(*o.save_dir) + ": not a directory");
  }
  return {};
}

// Divides by 1024 until the value is below 1024 or the unit is PiB: 1536 gives "1.5 KiB", 67108864
// gives "64 MiB", 1023 gives "1023 bytes".
std::string SizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return StringPrintf("%llu bytes", static_cast<unsigned long long>(bytes));
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    unit++;
  }
  // A whole value prints with no decimal, so 64.0 MiB reads "64 MiB" rather than "64.0 MiB".
  if (value == static_cast<double>(static_cast<uint64_t>(value))) {
    return StringPrintf("%llu %s", static_cast<unsigned long long>(value), kUnits[unit]);
  }
  return StringPrintf("%.1f %s", value, kUnits[unit]);
}

// Offsets are told in 512-byte sectors: 1048576 gives "sector 2048", and 1049000 gives "sector
// 2048+424".
std::string SectorText(uint64_t offset) {
  const uint64_t sector = offset / 512;
  const uint64_t rest = offset % 512;
  if (rest == 0) return StringPrintf("sector %llu", static_cast<unsigned long long>(sector));
  return StringPrintf("sector %llu+%llu", static_cast<unsigned long long>(sector),
                      static_cast<unsigned long long>(rest));
}

// Names of a loader image's entries, as unpack names their files.
std::string EntryNames(const LoaderExamination& l) {
  // Joined with ", "; the result is empty when the image has no entries.
  std::string names;
  for (const LoaderEntryInfo& e : l.entries) {
    names += (names.empty() ? "" : ", ") + Printable(e.name);
  }
  return names;
}

// Kind and format: "legacy ID block, 2K interleaved".
std::string KindAndFormat(const Examination& x) {
  std::string text;
  if (x.kind == ExaminedKind::kLoader) {
    text = "loader image";
    // The header magic picks the quoted word; any value other than kLoaderMagicLdr is shown as
    // "BOOT".
    if (x.loader) text += x.loader->header.magic == kLoaderMagicLdr ? " \"LDR \"" : " \"BOOT\"";
  } else if (x.idb) {
    text = x.idb->legacy ? "legacy ID block" : "new-format ID block";
    if (x.idb->scrambled) text += ", scrambled per sector";
  } else {
    // The kind is an ID block, but no details were decoded, so only the bare kind is named.
    text = "ID block";
  }
  if (x.interleaved) text += ", 2K interleaved";
  return text;
}

// What is inside: entries and their names, code areas, images.
std::string Contents(const Examination& x) {
  if (x.loader) {
    const size_t n = x.loader->entries.size();
    // Picks the plural: one gives "1 entry", two gives "2 entries".
    std::string text = StringPrintf(", %zu entr%s", n, n == 1 ? "y" : "ies");
    if (n > 0) text += " (" + EntryNames(*x.loader) + ")";
    return text;
  }
  if (x.idb && x.idb->legacy) {
    // The FlashBoot count is total minus data, worked out in int, so a total smaller than the data
    // count prints as a negative number rather than a huge unsigned one.
    return StringPrintf(", FlashData %u + FlashBoot %d sectors", x.idb->data_sectors,
                        int{x.idb->total_sectors} - int{x.idb->data_sectors});
  }
  if (x.idb && x.idb->head) {
    const uint32_t n = x.idb->head->head.image_count;
    return StringPrintf(", %u image%s", n, n == 1 ? "" : "s");
  }
  return "";
}

std::string FindSummary(const ScanFind& f) {
  return KindAndFormat(f.examination) +
         StringPrintf(", %llu bytes", static_cast<unsigned long long>(f.size)) +
         Contents(f.examination);
}

// A repeat of an earlier find names that find's offset first, e.g. "same as 0x400000, ok";
// otherwise the line is "ok" or the problem count.
std::string Verdict(const ScanFind& f) {
  std::string text;
  if (f.same_as) {
    text = StringPrintf("same as 0x%llx, ", static_cast<unsigned long long>(*f.same_as));
  }
  const size_t n = f.examination.problems.size();
  if (n == 0) return text + "ok";
  return text + StringPrintf("%zu problem%s", n, n == 1 ? "" : "s");
}

// Part of each saved file's name, e.g. "0x400-idblock.bin".
const char* KindWord(const ScanFind& f) {
  return f.examination.kind == ExaminedKind::kLoader ? "loader" : "idblock";
}

// One progress line on a terminal, at most ten times a second.
class Progress {
 public:
  Progress(const std::string& path, std::optional<uint64_t> size)
      : path_(path), size_(size), start_(Clock::now()), last_(start_) {
    // Shown only when standard error is a terminal and the size is unknown or above 256 MiB.
    enabled_ = isatty(STDERR_FILENO) != 0 && (!size || *size > kProgressFrom);
  }
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(uint64_t bytes) {
    // With an unknown size, as from a pipe, nothing is shown until 256 MiB have gone by.
    if (!enabled_ || (!size_ && bytes <= kProgressFrom)) return;
    const Clock::time_point now = Clock::now();
    // last_ starts at start_, so the first line can appear only 100 ms after the scan begins, and
    // later lines at least 100 ms apart.
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "scan " + Printable(path_) + ": " + SizeText(bytes);
    // The share done is shown only for a known size above zero, so there is never a division by
    // zero.
    if (size_ && *size_ > 0) {
      line += StringPrintf(" of %s (%.0f%%)", SizeText(*size_).c_str(),
                           100.0 * static_cast<double>(bytes) / static_cast<double>(*size_));
    }
    if (seconds > 0) {
      line += ", " + SizeText(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
    }
    // \r returns to the start of the line and \033[K erases what is left, so a shorter line leaves
    // no tail of an older one.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  // Before a line goes to the same terminal.
  void Clear() {
    // Nothing was drawn, so nothing is erased, and the destructor then costs no output.
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::string path_;
  std::optional<uint64_t> size_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool enabled_ = false;
  bool shown_ = false;
};

struct FileResult {
  // Stays ok unless Run finds a failure, nothing found, or a check problem.
  int status = kScanOk;
  std::optional<uint64_t> size;  // bytes gone through; unset when not opened
  std::vector<std::string> problems;
};

class FileScan {
 public:
  FileScan(const ScanOptions& o, const std::string& path, JsonWriter& doc)
      : o_(o), path_(path), doc_(doc) {}

  FileResult Run();

 private:
  void OnFind(const ScanFind& f);
  // Writes the find under --save; the path, or empty with a problem noted.
  std::string Save(const ScanFind& f);
  void PrintFind(const ScanFind& f, const std::string& saved);
  void WriteFind(const ScanFind& f, const std::string& saved);

  const ScanOptions& o_;
  // Held by reference: the caller's path string must outlive this object.
  const std::string& path_;
  JsonWriter& doc_;
  // Points at Run's local Progress only while ScanInput runs, so OnFind can erase the progress
  // line before printing.
  Progress* progress_ = nullptr;
  FileResult result_;
  // The file scanned, when it is one: a find saved over it replaces it,
  // never writes into it while it is read.
  std::optional<struct stat> reading_;
  // Set when any find fails its checks; open, read and save failures go into result_.problems
  // instead and rank higher.
  bool problems_ = false;
};

// Writes the `size` bytes of `source` to `out` piece by piece and closes it
// uncommitted: 0, or the errno of the first failure.
int CopyAndClose(ImageSource& source, uint64_t size, OutputFile& out) {
  // The buffer is at most 1 MiB, or the find's size if smaller: an 8192-byte find uses 8192 bytes.
  std::vector<uint8_t> piece(std::min<uint64_t>(size, uint64_t{1} << 20));
  FirstErrno err;
  for (uint64_t at = 0; at < size && err.value() == 0;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    const ssize_t got = ReadFullAt(source, at, piece.data(), n);
    if (got != static_cast<ssize_t>(n)) {
      // A short read that set no errno is given EIO, so a failure is still recorded.
      if (got >= 0) errno = EIO;  // the input ended early
      err.Note(false);
      break;
    }
    err.Note(out.file().Write(piece.data(), n));
    at += n;
  }
  // Close runs even after a failure; FirstErrno keeps the earliest errno, so a close error cannot
  // hide a read error.
  err.Note(out.Close());
  return err.value();
}

std::string FileScan::Save(const ScanFind& f) {
  // Named by offset and kind: a find at 1024 under "saved" becomes "saved/0x400-idblock.bin".
  std::string path = StringPrintf("%s/0x%llx-%s.bin", o_.save_dir->c_str(),
                                  static_cast<unsigned long long>(f.offset), KindWord(f));
  OutputFile out;
  int err = 0;
  // The held bytes are shorter than the find and there is no source to read it again from, so
  // there is nothing complete to write.
  if (f.stored.size() != f.size && f.stored_source == nullptr) {
    err = EFBIG;  // too large to be held, so not read
  } else if (!out.Open(path, reading_ ? &*reading_ : nullptr)) {
    err = LastErrno();
  } else if (f.stored_source == nullptr) {
    err = WriteAndClose(out, f.stored.data(), f.stored.size());
  } else {
    err = CopyAndClose(*f.stored_source, f.size, out);
  }
  // Commit only after every byte was written and closed; on any failure the output stays
  // uncommitted.
  if (err == 0 && !out.Commit()) err = LastErrno();
  if (err == 0) return path;
  // Recorded in result_.problems, which makes Run give the whole file kScanUnreadable.
  result_.problems.push_back(
      StringPrintf("cannot save %s,err=%d (%s)", path.c_str(), err, std::strerror(err)));
  return "";
}

void FileScan::PrintFind(const ScanFind& f, const std::string& saved) {
  const std::string where = Printable(path_);
  PrintLine("%s: 0x%llx (%s): %s: %s", where.c_str(), static_cast<unsigned long long>(f.offset),
            SectorText(f.offset).c_str(), FindSummary(f).c_str(), Verdict(f).c_str());
  for (const std::string& p : f.examination.problems) PrintLine("  Error:%s", Printable(p).c_str());
  for (const std::string& n : f.examination.notes) PrintLine("  Note:%s", Printable(n).c_str());
  for (const std::string& h : f.examination.hints) PrintLine("  Hint:%s", Printable(h).c_str());
  if (!saved.empty()) PrintLine("  saved at %s", Printable(saved).c_str());
}

void FileScan::WriteFind(const ScanFind& f, const std::string& saved) {
  InfoFileReport report;
  // Built as info builds its report for a file holding only these bytes, so the shared members
  // match what info --json writes.
  report.status = f.examination.problems.empty() ? kInfoOk : kInfoCheckFailed;
  report.size = f.size;
  report.examination = f.examination;
  report.problems = f.examination.problems;
  doc_.BeginObject();
  doc_.Key("offset");
  doc_.Number(f.offset);
  doc_.Key("sector");
  doc_.Number(f.offset / 512);
  doc_.Key("same_as");
  if (f.same_as) {
    doc_.Number(*f.same_as);
  } else {
    doc_.Null();
  }
  // "saved" appears only with --save; it is null when that save failed.
  if (o_.save_dir) {
    doc_.Key("saved");
    if (saved.empty()) {
      doc_.Null();
    } else {
      doc_.String(saved);
    }
  }
  WriteInfoMembers(doc_, report);
  doc_.EndObject();
}

void FileScan::OnFind(const ScanFind& f) {
  if (!f.examination.problems.empty()) problems_ = true;
  // Saving comes before output, so the saved path can go on the find's line or into its object.
  const std::string saved = o_.save_dir ? Save(f) : "";
  if (o_.json) {
    WriteFind(f, saved);
    return;
  }
  // Erases the progress line so the find's lines do not land after it on the same terminal line.
  if (progress_ != nullptr) progress_->Clear();
  PrintFind(f, saved);
}

FileResult FileScan::Run() {
  std::unique_ptr<ScanSource> source = OpenScanSource(path_);
  if (!source) {
    const int err = LastErrno();
    result_.status = kScanUnreadable;
    result_.problems.push_back(
        StringPrintf("cannot be opened,err=%d (%s)", err, std::strerror(err)));
    return result_;
  }
  struct stat st;
  // Only a regular file named by path can be written over; standard input ("-") and devices leave
  // reading_ unset.
  if (path_ != "-" && stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) reading_ = st;
  Progress progress(path_, source->size());
  progress_ = &progress;
  ScanCallbacks callbacks;
  callbacks.on_find = [this](const ScanFind& f) { OnFind(f); };
  // The scanner keeps a find's bytes only when --save will write them.
  callbacks.keep_stored = o_.save_dir.has_value();
  callbacks.on_progress = [&progress](uint64_t bytes) { progress.Update(bytes); };
  const ScanOutcome outcome = ScanInput(*source, callbacks);
  // Erased before the summary lines below; progress_ is then cleared so no find can reach the gone
  // object.
  progress.Clear();
  progress_ = nullptr;
  result_.size = outcome.bytes;
  if (outcome.read_failed) {
    result_.problems.push_back(StringPrintf("read failed at 0x%llx,err=%d (%s)",
                                            static_cast<unsigned long long>(outcome.error_offset),
                                            outcome.error, std::strerror(outcome.error)));
  }
  // The order picks the status: unreadable, then nothing found, then a failed check, and ok
  // otherwise.
  if (!result_.problems.empty()) {
    result_.status = kScanUnreadable;
  } else if (outcome.finds == 0) {
    result_.status = kScanNothingFound;
    result_.problems.push_back("nothing found");
  } else if (problems_) {
    result_.status = kScanCheckFailed;
  }
  if (!o_.json) {
    const std::string where = Printable(path_);
    for (const std::string& p : result_.problems) {
      if (result_.status == kScanNothingFound) {
        // "nothing found" is a plain line with the size read, not an error line.
        PrintLine("%s: %s in %s", where.c_str(), p.c_str(), SizeText(outcome.bytes).c_str());
      } else {
        PrintLine("Error:%s: %s", where.c_str(), Printable(p).c_str());
      }
    }
    if (outcome.finds > 0) {
      PrintLine("%s: %zu found in %s", where.c_str(), outcome.finds,
                SizeText(outcome.bytes).c_str());
    }
  }
  return result_;
}

// The file object's members after its finds.
void EndFileObject(JsonWriter& doc, const FileResult& r) {
  // Closes the "finds" array that Scan opened before this file's scan.
  doc.EndArray();
  doc.Key("size");
  if (r.size) {
    doc.Number(*r.size);
  } else {
    doc.Null();
  }
  doc.Key("ok");
  doc.Bool(r.status == kScanOk);
  doc.Key("status");
  doc.Number(r.status);
  doc.Key("problems");
  doc.BeginArray();
  for (const std::string& p : r.problems) doc.String(p);
  doc.EndArray();
  doc.EndObject();
}

// Scans each file in turn; with --json, their document on standard output.
int Scan(const ScanOptions& o) {
  // Each file's status is taken only while all before it were ok, so the first failing file
  // decides the exit status.
  int status = kScanOk;
  // The document is built in every mode but written out only with --json.
  JsonWriter doc;
  doc.BeginObject();
  doc.Key("schema");
  doc.Number(1);
  doc.Key("files");
  doc.BeginArray();
  for (const std::string& path : o.files) {
    if (o.json) {
      doc.BeginObject();
      doc.Key("path");
      doc.String(path);
      doc.Key("finds");
      doc.BeginArray();
    }
    FileScan scan(o, path, doc);
    const FileResult r = scan.Run();
    if (status == kScanOk) status = r.status;
    if (o.json) EndFileObject(doc, r);
  }
  doc.EndArray();
  doc.EndObject();
  if (o.json) WriteStandardOutput(doc.text().data(), doc.text().size());
  // Standard output is flushed in both modes; a failed write turns into kScanUnreadable whatever
  // the scans found.
  const int err = FlushStandardOutput();
  if (err != 0) {
    PrintErrorLine("Error:write standard output failed,err=%d", err);
    return kScanUnreadable;
  }
  return status;
}

}  // namespace

int RunScan(int argc, char** argv) {
  const ParsedOptions<ScanOptions> parsed = ParseScanOptions(argc, argv);
  // With --json the output kind is kDocumentOutput; the tests show usage errors then go to
  // standard error, leaving standard output empty.
  return RunCommand(parsed, CheckScanOptions, scan_usage, Scan,
                    parsed.options.json ? kDocumentOutput : CommandOutput{});
}
