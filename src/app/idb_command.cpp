#include <getopt.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/image_failure.h"
#include "app/option_loop.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "fileutil/statuses.h"
#include "idb/idb_files.h"
#include "idb/idb_from_loader.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"
#include "loader/image_stream.h"
#include "loader/loader_format.h"
#include "loader/zq_boot.h"

namespace {

constexpr size_t kMaxNewInputs = 4;
constexpr size_t kLegacyInputs = 2;

struct IdbOptions {
  std::string out;
  bool sm3 = false;
  bool new_idb = false;
  bool from_loader = false;
  bool interleave = false;
  std::vector<std::string> files;
};

// The input count each builder takes.
Refusal CheckIdbOptions(const IdbOptions& p) {
  if (p.files.empty()) return RefuseWith(kIdbNoInput, "Error:No found any input file!");
  if (p.from_loader) {
    if (p.files.size() > 1) {
      return RefuseWith(kIdbLoaderNotSingle, "Error:Loader source must be only 1 input file!");
    }
  } else if (p.new_idb) {
    if (p.files.size() > kMaxNewInputs) {
      return RefuseWith(kIdbNewTooMany, "Error:New idblock must be no more than 4 input files");
    }
  } else if (p.files.size() != kLegacyInputs) {
    return RefuseWith(kIdbLegacyNotTwo, "Error:idblock must be 2 input files");
  }
  return {};
}

// Leaves the block closed but uncommitted in `out`; prints the builder's
// lines.
int BuildIdb(IdbOptions& p, OutputFile& out) {
  Lines said;
  int status = kIdbOk;
  if (p.from_loader) {
    if (!create_idb_from_loader(p.files[0], p.out, out, said)) status = kIdbFromLoaderFailed;
  } else if (p.new_idb) {
    if (!create_nidb_from_files(p.files, p.out, p.sm3, out, said)) status = kIdbNewFailed;
  } else if (!create_idb_from_files(p.files, p.out, out, said)) {
    status = kIdbLegacyFailed;
  }
  PrintLines(said);
  return status;
}

// The status of the builder `p` chose, for a failure after it returned.
int BuilderFailure(const IdbOptions& p) {
  if (p.from_loader) return kIdbFromLoaderFailed;
  return p.new_idb ? kIdbNewFailed : kIdbLegacyFailed;
}

// Names the entries an ID block is made of that the accepted loader image at
// `path` lacks, and those it has; nothing when it has them, or when it is
// no image the reader accepts (the builder said so).
std::vector<std::string> LoaderEntryNames(const CZQBoot& boot) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < boot.GetEntryLoaderCount(); ++i) {
    uint32_t size = 0;
    uint32_t delay = 0;
    char name[kEntryNameChars] = {};
    if (boot.GetEntryProperty(BOOTENTRY_LOADER, static_cast<uint8_t>(i), size, delay, name)) {
      names.emplace_back(name);
    }
  }
  return names;
}

void TellMissingIdbEntries(const std::string& path) {
  StreamedImage image;
  if (image.Open(path) != ImageFileStatus::kOk || image.Stream() != ImageFileStatus::kOk) return;
  const std::vector<std::string> names = LoaderEntryNames(*image.boot());
  auto has = [&](const char* wanted) {
    for (const std::string& n : names) {
      if (n == wanted) return true;
    }
    return false;
  };
  if (has("FlashHead")) return;
  std::string missing;
  for (const char* wanted : {"FlashData", "FlashBoot"}) {
    if (!has(wanted)) missing += std::string(missing.empty() ? "" : " and ") + wanted;
  }
  if (missing.empty()) return;
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + Printable(n);
  PrintLine(
      "Error:%s has no loader entry %s; an ID block is made of the loader entry FlashHead, "
      "or of FlashData and FlashBoot (its loader entries: %s)",
      Printable(path).c_str(), missing.c_str(), list.empty() ? "none" : list.c_str());
}

// What the builder's own lines leave unsaid: the output path was never
// given, or the image lacks the entries a block is made of.
void TellBuildFailure(const IdbOptions& p) {
  if (p.from_loader) {
    TellIfNoLoaderImage(p.files[0]);
    TellMissingIdbEntries(p.files[0]);
  }
  if (p.out.empty()) PrintLine("Error:no output file given; name it with -o");
}

// A missing output becomes a new regular file, which can seek.
bool SeekableOutput(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

// In the order of the long options.
const EchoedOption<IdbOptions> kIdbOptions[] = {
    {"sm3", 'm', OptionKind::kFlag, "set sm3 hash flag ",
     [](auto& p, auto, auto&) { p.sm3 = true; }},
    {"new", 'n', OptionKind::kFlag, "set new idb flag ",
     [](auto& p, auto, auto&) { p.new_idb = true; }},
    {"loader", 'l', OptionKind::kFlag, "set input file as loader ",
     [](auto& p, auto, auto&) { p.from_loader = true; }},
    {"2k", '2', OptionKind::kFlag, "set 2k blank interleave ",
     [](auto& p, auto, auto&) { p.interleave = true; }},
    {"out", 'o', OptionKind::kValue, "output file is ", [](auto& p, auto v, auto&) { p.out = v; }},
};

// The command line, each option echoed as it is taken and the input files
// listed after them. The input files come back in order wherever they
// stand among the options; getopt's own permutation would stop under
// POSIXLY_CORRECT.
ParsedOptions<IdbOptions> ParseIdbOptions(int argc, char** argv) {
  std::vector<std::string> inputs;
  ParsedOptions<IdbOptions> parsed =
      ParseEchoedOptions<IdbOptions>(argc, argv, kIdbOptions, &inputs);
  if (!inputs.empty()) {
    parsed.echo.Add("input files:");
    for (const std::string& path : inputs) {
      parsed.echo.Add(path);
      parsed.options.files.push_back(Slashes(path));
    }
  }
  return parsed;
}

// The block held in memory, rewritten into the output; then the output
// takes its place. kIdbOk or the status, its line printed.
int Finish(const IdbOptions& p, OutputFile& out) {
  int err = 0;
  if (out.holding()) {
    if (p.interleave) {
      Lines said;
      bool ok = interleave_2k(out.held(), out.destination(), said);
      PrintLines(said);
      if (!ok) return kIdbInterleaveFailed;
    } else {
      err = WriteAndClose(out.destination(), out.held().data(), out.held().size());
    }
  }
  if (err == 0 && !out.Commit()) err = LastErrno();
  if (err != 0) {
    PrintLine("Error:write %s failed,err=%d", p.out.c_str(), err);
    return p.interleave ? kIdbInterleaveFailed : BuilderFailure(p);
  }
  return kIdbOk;
}

// The block, interleaved or not, takes the output's place only when done.
// It is kept in memory (at most 32 MiB) where it must be rewritten before
// it reaches the output: the 2K interleave, and a new block to an output
// that cannot seek back for its head; a FIFO cannot be read back.
int MakeIdb(IdbOptions& p) {
  OutputFile out;
  if (p.interleave || (p.new_idb && !p.from_loader && !SeekableOutput(p.out))) {
    out.HoldInMemory();
  }
  if (int status = BuildIdb(p, out); status != kIdbOk) {
    TellBuildFailure(p);
    return status;
  }
  if (int status = Finish(p, out); status != kIdbOk) return status;
  PrintLine("%s", IdbSavedLine(p.out).c_str());
  PrintLine("Info:Creating idblock ok.");
  return kIdbOk;
}

}  // namespace

int RunIdb(int argc, char** argv) {
  return RunWrittenCommand(ParseIdbOptions(argc, argv), CheckIdbOptions, MakeIdb);
}
