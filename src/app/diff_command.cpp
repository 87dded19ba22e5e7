// `ldrforge diff`: compares two loader images, or two ID blocks, by what
// they hold, and exits as cmp does: 0 the same, 1 different, 2 trouble.
#include <string>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/strict_options.h"
#include "app/usage.h"
#include "compare/comparable_file.h"
#include "compare/comparison.h"
#include "compare/difference.h"
#include "fileutil/console.h"
#include "fileutil/json_writer.h"
#include "fileutil/statuses.h"

namespace {

// Long only: no short option letter stands for it.
constexpr int kIgnoreTimeOption = 0x100;

// Adds the comparison settings to the shared file options; --ignore-time is the only extra option,
// and the callback in ParseDiffOptions sets it.
struct DiffOptions : FileOptions {
  CompareOptions compare;
};

ParsedOptions<DiffOptions> ParseDiffOptions(int argc, char** argv) {
  // kIgnoreTimeOption lies above every character value, so no short letter maps to it; parse
  // failures report kDiffTrouble, status 2.
  return ParseFileCommandLine<DiffOptions>(
      argc, argv, {'\0', "ignore-time", false, kIgnoreTimeOption},
      [](DiffOptions& o, const char*) { o.compare.ignore_time = true; }, kDiffTrouble);
}

// What the parsed command line holds wrong, a usage error.
Refusal CheckDiffOptions(const DiffOptions& o) {
  // Exactly two files are needed; one or three give a usage refusal with status 2 instead of a
  // comparison.
  if (o.files.size() == 2) return {};
  return RefuseUsage(kDiffTrouble, "Error:diff compares two files");
}

// Lines go to standard output, or with --json (whose document is the
// product) to standard error.
void Say(const DiffOptions& o, const std::string& line) {
  // With --json standard output must hold the JSON document and nothing else, so messages go to
  // standard error there.
  if (o.json) {
    PrintErrorLine("%s", line.c_str());
  } else {
    PrintLine("%s", line.c_str());
  }
}

// Every failing path goes through here, so each prints one line through Say and returns
// kDiffTrouble.
int Trouble(const DiffOptions& o, const std::string& line) {
  Say(o, line);
  return kDiffTrouble;
}

const char* KindText(const ComparableFile& f) {
  return f.examination.kind == ExaminedKind::kLoader ? "a loader image" : "an ID block";
}

void PrintDocument(const DiffOptions& o, const ComparableFile& a,
                   const std::vector<Difference>& diffs) {
  JsonWriter j;
  j.BeginObject();
  j.Key("schema");
  j.Number(1);
  j.Key("a");
  j.String(o.files[0]);
  j.Key("b");
  j.String(o.files[1]);
  j.Key("kind");
  // Diff has already refused files of two kinds, so the kind of the first file stands for both.
  j.String(a.examination.kind == ExaminedKind::kLoader ? "loader" : "idblock");
  j.Key("ignore_time");
  j.Bool(o.compare.ignore_time);
  j.Key("same");
  j.Bool(diffs.empty());
  j.Key("differences");
  j.BeginArray();
  for (const Difference& d : diffs) WriteDifference(j, d);
  j.EndArray();
  j.EndObject();
  // The text is written in one piece only after EndObject, so standard output never holds half a
  // document.
  WriteStandardOutput(j.text().data(), j.text().size());
}

int Diff(const DiffOptions& o) {
  ComparableFile files[2];
  for (int i = 0; i < 2; ++i) {
    std::string why;
    // Either file failing to read stops the command before any comparison; `why` carries the
    // reason text from ReadComparable.
    if (ReadComparable(o.files[i], files[i], &why) != ReadComparableStatus::kOk) {
      return Trouble(o, "Error:" + Printable(o.files[i]) + ": " + why);
    }
  }
  // A loader image against an ID block is refused rather than compared, with status 2.
  if (files[0].examination.kind != files[1].examination.kind) {
    return Trouble(o, StringPrintf("Error:%s is %s and %s %s; only files of one kind compare",
                                   Printable(o.files[0]).c_str(), KindText(files[0]),
                                   Printable(o.files[1]).c_str(), KindText(files[1])));
  }
  const std::vector<Difference> diffs = CompareFiles(files[0], files[1], o.compare);
  if (o.json) {
    PrintDocument(o, files[0], diffs);
  } else {
    // In text mode each difference gets one line, then one summary line, e.g. "a and b differ: 1
    // header field".
    for (const Difference& d : diffs) PrintLine("%s", DifferenceLine(d).c_str());
    const std::string a = Printable(o.files[0]);
    const std::string b = Printable(o.files[1]);
    if (diffs.empty()) {
      PrintLine("%s and %s are the same", a.c_str(), b.c_str());
    } else {
      PrintLine("%s and %s differ: %s", a.c_str(), b.c_str(), DifferenceSummary(diffs).c_str());
    }
  }
  // The status depends only on whether differences were found: 0 when none, 1 otherwise, the same
  // with or without --json.
  return diffs.empty() ? kDiffSame : kDiffDifferent;
}

}  // namespace

int RunDiff(int argc, char** argv) {
  const ParsedOptions<DiffOptions> parsed = ParseDiffOptions(argc, argv);
  // With --json the command is run with document output, otherwise with the default output.
  return RunCommand(parsed, CheckDiffOptions, diff_usage, Diff,
                    parsed.options.json ? kDocumentOutput : CommandOutput{});
}
