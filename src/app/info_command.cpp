// `ldrforge info`: shows what is inside loader images and ID blocks and
// checks them. Reads each file once and never writes one.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/info_output.h"
#include "app/option_loop.h"
#include "app/usage.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/io_error.h"
#include "fileutil/json_writer.h"
#include "idb/idb_inspection.h"

namespace {

// Loader images keep 32-bit offsets and ID blocks stay far below this, so a
// file of 4 GiB or more is neither; it is not read.
constexpr uint64_t kReadLimit = uint64_t{1} << 32;
// Files of unknown length (pipes, devices) are read in pieces of this size.
constexpr size_t kReadPiece = 1u << 20;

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
  bytes.resize(expected);
  size_t got = expected > 0 ? f.Read(bytes.data(), expected) : 0;
  bytes.resize(got);
  // The rest of a file of unknown length (or one that grew), piece by piece:
  // the buffer holding the expected bytes is not grown for nothing.
  std::vector<uint8_t> piece(got == expected ? kReadPiece : 0);
  while (!piece.empty() && !f.Error() && bytes.size() < kReadLimit) {
    size_t n = f.Read(piece.data(), piece.size());
    if (n == 0) break;
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<long>(n));
  }
  if (f.Error()) {
    int err = LastErrno();
    report.status = kInfoUnreadable;
    report.problems.push_back(StringPrintf("cannot be read,err=%d (%s)", err, std::strerror(err)));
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

InfoFileReport InspectFile(const std::string& path) {
  InfoFileReport report;
  report.path = path;
  std::vector<uint8_t> bytes;
  if (!ReadInput(path, bytes, report)) return report;
  report.inspection = InspectBytes(bytes);
  report.problems = report.inspection.problems;
  if (report.inspection.kind == InspectedKind::kUnknown) {
    report.status = kInfoUnrecognised;
  } else if (!report.problems.empty()) {
    report.status = kInfoCheckFailed;
  }
  return report;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

int RunInfo(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"json", no_argument, nullptr, 'j'},
      {nullptr, 0, nullptr, 0},
  };
  bool json = false;
  std::vector<std::string> files;
  // The loop's own lines (unknown options) belong in the document in JSON
  // mode, so they are held until the mode is known.
  std::string option_lines;
  std::string* previous = SetPrintLineSink(&option_lines);
  RunOptionLoop(
      argc, argv, "-:j", kLongOptions,
      [&](int code, const char*) {
        if (code == 'j') json = true;
      },
      &files);
  SetPrintLineSink(previous);

  if (!json || files.empty()) {
    PrintLine("********ldrforge ver 1.31********");
    for (const std::string& line : Lines(option_lines)) PrintLine("%s", line.c_str());
  }
  if (files.empty()) {
    info_usage();
    return kInfoUsage;
  }

  int status = kInfoOk;
  JsonWriter doc;
  if (json) {
    doc.BeginObject();
    doc.Key("schema");
    doc.Number(1);
    doc.Key("messages");
    doc.BeginArray();
    for (const std::string& line : Lines(option_lines)) doc.String(line);
    doc.EndArray();
    doc.Key("files");
    doc.BeginArray();
  }
  for (const std::string& path : files) {
    InfoFileReport report = InspectFile(path);
    if (status == kInfoOk) status = report.status;
    if (json) {
      WriteInfoReport(doc, report);
    } else {
      PrintInfoReport(report);
    }
  }
  if (json) {
    doc.EndArray();
    doc.EndObject();
    std::fwrite(doc.text().data(), 1, doc.text().size(), stdout);
    std::fflush(stdout);
  }
  return status;
}
