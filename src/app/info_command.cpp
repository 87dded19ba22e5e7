// `ldrforge info`: shows what is inside loader images and ID blocks and
// checks them. Reads each file once and never writes one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/info_output.h"
#include "app/strict_options.h"
#include "app/usage.h"
#include "config/config_check.h"
#include "config/config_from_image.h"
#include "examine/file_examination.h"
#include "examine/loader_stream.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/json_writer.h"
#include "loader/image_stream.h"

namespace {

// The problems of a file that could not be read, however it was read.
std::string CannotBeRead(int err) {
  return StringPrintf("cannot be read,err=%d (%s)", err, std::strerror(err));
}
constexpr const char* kNoMemoryProblem = "cannot be read: not enough memory";

// Loader images keep 32-bit offsets and ID blocks stay far below this, so a
// file of 4 GiB or more is neither; it is not read.
constexpr uint64_t kReadLimit = uint64_t{1} << 32;
// Option code of --ini, outside the letters.
constexpr int kIniOption = 0x100;
// Files of unknown length (pipes, devices) are read in pieces of this size.
constexpr size_t kReadPiece = 1u << 20;

// True when `bytes`, the first bytes of a file, are recognised as the start
// of a loader image or an ID block (the kind is told by the first bytes).
bool StartsAFormat(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> scratch = bytes;  // examined in place
  return ExamineBytes(scratch).kind != ExaminedKind::kUnknown;
}

// Reads the whole file at `path` into `bytes`. False with the report's status
// and problem set when it cannot be read or is too large.
bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, InfoFileReport& report) {
  File f;
  if (!f.Open(path, "rb")) {
    int err = LastErrno();
    report.status = kInfoUnreadable;
    report.problems.push_back(
        StringPrintf("cannot be opened,err=%d (%s)", err, std::strerror(err)));
    return false;
  }
  struct stat st;
  uint64_t expected = 0;
  if (f.Stat(&st) && S_ISREG(st.st_mode)) {
    expected = static_cast<uint64_t>(st.st_size);
  }
  if (expected >= kReadLimit) {
    report.status = kInfoUnrecognised;
    report.size = expected;
    report.problems.push_back(
        StringPrintf("not recognised: %llu bytes, too large for a loader image or an ID block",
                     static_cast<unsigned long long>(expected)));
    return false;
  }
  // The first piece tells whether the rest is needed: bytes that start no
  // format and no configuration are not read on, however long the file.
  const auto first = static_cast<size_t>(std::min<uint64_t>(expected, kReadPiece));
  bytes.resize(first);
  size_t got = first > 0 ? f.Read(bytes.data(), first) : 0;
  bytes.resize(got);
  if (got == kReadPiece && expected > got && !StartsAFormat(bytes) && !LooksLikeConfig(bytes)) {
    report.status = kInfoUnrecognised;
    report.size = expected;
    report.problems = ExamineBytes(bytes).problems;
    return false;
  }
  if (got == first && expected > first) {
    bytes.resize(expected);
    got += f.Read(bytes.data() + first, expected - first);
    bytes.resize(got);
  }
  // The rest of a file of unknown length (or one that grew), piece by piece:
  // the buffer holding the expected bytes is not grown for nothing.
  std::vector<uint8_t> piece(got == expected ? kReadPiece : 0);
  while (!piece.empty() && !f.Error() && bytes.size() < kReadLimit) {
    size_t n = f.Read(piece.data(), piece.size());
    if (n == 0) break;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    // A file of unknown length whose first bytes start no format (a device
    // without end, say) is not read on: the rest cannot make it one.
    if (expected == 0 && bytes.size() == n && !StartsAFormat(bytes)) {
      report.status = kInfoUnrecognised;
      report.problems = ExamineBytes(bytes).problems;
      return false;
    }
  }
  if (f.Error()) {
    int err = LastErrno();
    report.status = kInfoUnreadable;
    report.problems.push_back(CannotBeRead(err));
    return false;
  }
  report.size = bytes.size();
  if (bytes.size() >= kReadLimit) {
    report.status = kInfoUnrecognised;
    report.problems.push_back(
        "not recognised: 4 GiB or more, too large for a loader image or an ID block");
    return false;
  }
  return true;
}

// A loader image in a regular file is examined as it streams past, with
// memory that does not grow with it (see loader_stream.h). False when the
// file is none, or may be 2K-interleaved: it is then read whole. `image`
// keeps what is held of it.
bool ExamineStreamed(const std::string& path, InfoFileReport& report,
                     std::unique_ptr<StreamedLoaderImage>& image) {
  image = std::make_unique<StreamedLoaderImage>();
  int err = 0;
  const std::optional<LoaderStreamStatus> streamed =
      ExamineLoaderFile(path, *image, report.examination, err);
  if (!streamed || *streamed == LoaderStreamStatus::kMayBeInterleaved) {
    image.reset();
    return false;
  }
  const LoaderStreamStatus status = *streamed;
  if (status != LoaderStreamStatus::kOk) {
    image.reset();
    report.examination = Examination();
    report.status = kInfoUnreadable;
    if (status == LoaderStreamStatus::kReadFailed) {
      report.problems = {CannotBeRead(err)};
    } else if (status == LoaderStreamStatus::kNoMemory) {
      report.problems = {kNoMemoryProblem};
    } else {
      report.problems = {"cannot be read: the file changed while it was read"};
    }
    return true;
  }
  report.size = image->size;
  report.problems = report.examination.problems;
  if (!report.problems.empty()) report.status = kInfoCheckFailed;
  return true;
}

// An unnamed temporary file, never seen in its directory and gone with its
// descriptor.
class Spool {
 public:
  Spool() = default;
  ~Spool() {
    if (fd_ >= 0) close(fd_);
  }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // False with errno set when no such file can be made.
  bool Create() {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    // Without O_TMPFILE: a named file, unlinked at once.
    std::string name = dir + "/ldrforge-XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    unlink(name.c_str());
    return true;
  }
  // False with errno set when not all was written.
  bool Write(const uint8_t* data, size_t n) const { return WriteAll(fd_, data, n); }
  bool is_open() const { return fd_ >= 0; }
  // A path that opens the file again, with an offset of its own.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// A block device can be read again, but it tells no size through stat:
// it takes the same road, so a whole disk is never read into memory.
bool ReadOnlyOnce(const std::string& path, File& f) {
  struct stat st;
  if (!f.Open(path, "rb") || !f.Stat(&st)) return false;
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode);
}

// Copies what is left in `f` after `first` into `spool`, up to the size no
// format reaches. False with the report set when that cannot be done.
bool CopyToSpool(File& f, std::vector<uint8_t>& piece, size_t first, Spool& spool,
                 InfoFileReport& report) {
  uint64_t total = 0;
  size_t n = first;
  while (true) {
    if (!spool.Write(piece.data(), n)) {
      report.status = kInfoUnreadable;
      report.problems = {CannotBeRead(LastErrno())};
      return false;
    }
    total += n;
    if (n < piece.size() || total >= kReadLimit) break;
    n = f.Read(piece.data(), piece.size());
    if (f.Error()) {
      report.status = kInfoUnreadable;
      report.problems = {CannotBeRead(LastErrno())};
      return false;
    }
  }
  if (total >= kReadLimit) {
    report.status = kInfoUnrecognised;
    report.size = total;
    report.problems = {
        "not recognised: 4 GiB or more, too large for a loader image or an ID block"};
    return false;
  }
  return true;
}

// Input that can be read only once (a pipe, a socket, a character device)
// is copied to `spool` and then examined as a regular file would be, in the
// same bounded memory; unless its first piece starts no format, which ends
// it. False when the report is final already; `spool` is left closed for any
// other input.
bool SpoolOnceOnlyInput(const std::string& path, Spool& spool, InfoFileReport& report) {
  File f;
  if (!ReadOnlyOnce(path, f)) return true;
  std::vector<uint8_t> piece(kReadPiece);
  const size_t first = f.Read(piece.data(), piece.size());
  if (f.Error()) {
    report.status = kInfoUnreadable;
    report.problems = {CannotBeRead(LastErrno())};
    return false;
  }
  if (first == piece.size() && !StartsAFormat(piece) && !LooksLikeConfig(piece)) {
    report.status = kInfoUnrecognised;
    report.problems = ExamineBytes(piece).problems;
    return false;
  }
  if (!spool.Create()) {
    report.status = kInfoUnreadable;
    report.problems = {CannotBeRead(LastErrno())};
    return false;
  }
  return CopyToSpool(f, piece, first, spool, report);
}

// `bytes` keeps the file's bytes as examined (an interleaved file with its
// blank pages removed), unless `streamed` is given and the file was examined
// as it streamed past: `*streamed` then holds what is kept of it.
InfoFileReport ExamineFile(const std::string& path, std::vector<uint8_t>& bytes,
                           std::unique_ptr<StreamedLoaderImage>* streamed = nullptr) {
  InfoFileReport report;
  report.path = path;
  Spool spool;
  if (!SpoolOnceOnlyInput(path, spool, report)) return report;
  const std::string readable = spool.is_open() ? spool.path() : path;
  std::unique_ptr<StreamedLoaderImage> image;
  if (ExamineStreamed(readable, report, image)) {
    if (streamed != nullptr) *streamed = std::move(image);
    return report;
  }
  // A large file, or a device without end, may not fit in memory: that file
  // is reported, and the others still are.
  try {
    if (!ReadInput(readable, bytes, report)) return report;
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(bytes);
    report.status = kInfoUnreadable;
    report.size.reset();
    report.problems = {kNoMemoryProblem};
    return report;
  }
  report.examination = ExamineBytes(bytes);
  report.problems = report.examination.problems;
  // Not an image or ID block: perhaps a configuration to check.
  if (report.examination.kind == ExaminedKind::kUnknown && LooksLikeConfig(bytes)) {
    report.config = ReviewConfig(path, std::string(bytes.begin(), bytes.end()));
    report.problems.clear();
    for (const ConfigProblem& p : report.config->problems) {
      report.problems.push_back(ConfigProblemText(p));
    }
    report.status = report.problems.empty() ? kInfoOk : kInfoCheckFailed;
    return report;
  }
  if (report.examination.kind == ExaminedKind::kUnknown) {
    report.status = kInfoUnrecognised;
  } else if (!report.problems.empty()) {
    report.status = kInfoCheckFailed;
  }
  return report;
}

// What info prints is its product (a redirected --ini or --json output is a
// file the user keeps), so a standard output that could not be written all
// fails the run; stdout itself cannot carry the message.
int Flushed(int status) {
  int err = FlushStandardOutput();
  if (err == 0) return status;
  PrintErrorLine("Error:write standard output failed,err=%d", err);
  return kInfoOutputFailed;
}

// --ini: the configuration that packs the image again on standard output,
// or why there is none on standard error; nothing else is printed.
int PrintIni(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::unique_ptr<StreamedLoaderImage> streamed;
  InfoFileReport report = ExamineFile(path, bytes, &streamed);
  std::vector<std::string> lines;
  std::vector<std::string> reasons = report.problems;
  int status = report.status;
  if (report.config) {
    reasons = {"a configuration file already; only loader images get one"};
    status = kInfoIniInexpressible;
  } else if (report.examination.kind == ExaminedKind::kIdBlock) {
    reasons = {"an ID block; only loader images have a configuration"};
    status = kInfoIniInexpressible;
  } else if (status == kInfoOk && report.examination.interleaved) {
    reasons = {"2K interleaved; the configuration mode packs plain images"};
    status = kInfoIniInexpressible;
  } else if (status == kInfoOk) {
    size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    status = streamed
                 ? ImageToIni(streamed->bytes(), name, &lines, &reasons, streamed->source.get())
                 : ImageToIni(bytes, name, &lines, &reasons);
  }
  for (const std::string& reason : reasons) {
    PrintErrorLine("Error:%s: %s", Printable(path).c_str(), Printable(reason).c_str());
  }
  for (const std::string& line : lines) PrintLine("%s", line.c_str());
  return status;
}

struct InfoOptions : FileOptions {
  bool ini = false;
};

// The command line; the first thing wrong with it as its usage error.
ParsedOptions<InfoOptions> ParseInfoOptions(int argc, char** argv) {
  // Long only: no short option letter stands for --ini.
  ParsedOptions<InfoOptions> parsed = ParseFileCommandLine<InfoOptions>(
      argc, argv, {'\0', "ini", false, kIniOption},
      [](InfoOptions& o, const char*) { o.ini = true; }, kInfoUsage);
  // --ini prints the configuration of one image, alone.
  const InfoOptions& o = parsed.options;
  if (parsed.usable() && o.ini && o.files.size() > 1) {
    parsed.refusal = RefuseUsage(kInfoUsage, "Error:unknown option " + o.files[1]);
  }
  return parsed;
}

// What the parsed command line lacks or holds wrong, a usage error: two
// forms at once, or no file (the usage text says why).
Refusal CheckInfoOptions(const InfoOptions& o) {
  if (o.ini && o.json) return RefuseUsage(kInfoUsage, "Error:--ini and --json do not go together");
  if (o.files.empty()) return RefuseUsage(kInfoUsage);
  return {};
}

// Reports on each file in turn, or the configuration of one (--ini).
int Info(const InfoOptions& o) {
  if (o.ini) return Flushed(PrintIni(o.files[0]));
  int status = kInfoOk;
  JsonWriter doc;
  if (o.json) {
    doc.BeginObject();
    doc.Key("schema");
    doc.Number(1);
    // Kept for readers of the first documents; problems of the command line
    // now end the run before any document.
    doc.Key("messages");
    doc.BeginArray();
    doc.EndArray();
    doc.Key("files");
    doc.BeginArray();
  }
  for (const std::string& path : o.files) {
    std::vector<uint8_t> bytes;
    InfoFileReport report = ExamineFile(path, bytes);
    if (status == kInfoOk) status = report.status;
    if (o.json) {
      WriteInfoReport(doc, report);
    } else {
      PrintInfoReport(report);
    }
  }
  if (o.json) {
    doc.EndArray();
    doc.EndObject();
    // A short write shows in the flush below.
    WriteStandardOutput(doc.text().data(), doc.text().size());
  }
  return Flushed(status);
}

}  // namespace

int RunInfo(int argc, char** argv) {
  const ParsedOptions<InfoOptions> parsed = ParseInfoOptions(argc, argv);
  // Both forms print a document.
  const bool document = parsed.options.json || parsed.options.ini;
  return RunCommand(parsed, CheckInfoOptions, info_usage, Info,
                    document ? kDocumentOutput : CommandOutput{});
}
