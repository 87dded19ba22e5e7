// The configuration-file mode, `ldrforge <file>.ini`: the file is read and
// checked as config/config_settings.h says, then packed from the files.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/commands.h"
#include "config/config_check.h"
#include "config/config_settings.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "fileutil/output_place.h"
#include "fileutil/signal_cleanup.h"
#include "fileutil/statuses.h"
#include "idb/idb_from_loader.h"
#include "idb/idb_units.h"
#include "loader/loader_format.h"
#include "packer/pack_checks.h"
#include "packer/pack_loader.h"

namespace {

using cm::cmIniFileA;

// "Error:output file <output> is one of the inputs" when `output` names one
// of `inputs`; false then.
bool OutputIsNoInput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (SameFileOrPath(output, input)) {
      PrintFailure(OutputIsInputLine(output));
      return false;
    }
  }
  return true;
}

// 0 when `path` can be opened and read as a file, else the errno of the
// failure: a folder opens but cannot be read.
int UnreadableInput(const std::string& path) {
  File in;
  if (!in.Open(path, "rb")) return LastErrno();
  struct stat st;
  if (in.Stat(&st) && S_ISDIR(st.st_mode)) return EISDIR;
  return 0;
}

// The configuration file at `path` into `s`: kPackOk, or the status with
// its line printed.
int ParseConfigFile(const std::string& path, ConfigSettings* s) {
  if (!exist_file(path)) {
    PrintLine("%sis not existed!", path.c_str());
    return kConfigMissing;
  }
  cmIniFileA doc;
  if (!doc.Load(path, false)) {
    PrintLine("failed to load %s", path.c_str());
    return kConfigUnreadable;
  }
  ReadConfigSettings(doc, s);
  return kPackOk;
}

// kPackOk, or kPackCreateFailed with its line printed.
int CheckConfigOutputs(const ConfigSettings& s, const std::string& path) {
  // Every output against every input, the file itself included, before
  // anything is written: creating an output truncates it. Paths are compared
  // as well as files, since on a first run the image does not exist yet when
  // the ID block is checked.
  std::vector<std::string> inputs = s.files471;
  inputs.insert(inputs.end(), s.files472.begin(), s.files472.end());
  for (const ConfigLoaderEntry& e : s.loaders) inputs.push_back(e.path);
  inputs.push_back(path);
  Lines said;
  int status = kPackOk;
  if (!OutputIsNoInput(s.output, inputs) || RefuseStandardOutput(s.output, said)) {
    status = kPackCreateFailed;
  } else if (s.create_idb) {
    inputs.push_back(s.output);
    if (!OutputIsNoInput(s.idb_path, inputs) || RefuseStandardOutput(s.idb_path, said)) {
      status = kPackCreateFailed;
    }
  }
  PrintLines(said);
  return status;
}

// What `info <file>.ini` finds in the file at `path`, each problem as
// "Warning:<path>:<line>: <what>" ("Warning:<path>: <what>" for the file as
// a whole), but those the mode refuses the file for with its own line.
void WarnConfigProblems(const std::string& path) {
  File in;
  if (!in.Open(path, "rb")) return;
  std::string text;
  char buf[4096];
  for (size_t n; (n = in.Read(buf, sizeof buf)) > 0;) text.append(buf, n);
  const std::string shown = Printable(path);
  for (const ConfigProblem& p : ReviewConfig(path, text).problems) {
    if (p.mode_refuses) continue;
    const std::string what = Printable(p.what);
    if (p.line == 0) {
      PrintLine("Warning:%s: %s", shown.c_str(), what.c_str());
    } else {
      PrintLine("Warning:%s:%zu: %s", shown.c_str(), p.line, what.c_str());
    }
  }
}

// The image, complete but not in place, and its ID block made from it: both
// are complete before either is renamed, and no signal comes between the
// two renames, so a run never leaves the new image beside the old block. A
// block that cannot be made leaves both outputs as they were.
int CommitWithIdBlock(const ConfigSettings& s, OutputFile& image, Lines& packed) {
  Lines said;
  OutputFile block;
  if (!create_idb_from_loader(image.write_path(), s.idb_path, block, said)) {
    image.Discard();
    PrintLines(packed);
    PrintLines(said);
    return kConfigIdbFailed;
  }
  int image_err = 0;
  int block_err = 0;
  {
    DeferTerminatingSignals defer;
    if (!image.Commit()) {
      image_err = LastErrno();
      block.Discard();
    } else if (!block.Commit()) {
      block_err = LastErrno();
    }
  }
  if (image_err != 0) {
    PrintLine("Error:write %s failed,err=%d", s.output.c_str(), image_err);
    return kPackWriteFailed;
  }
  PrintLines(packed);
  said.Add(block_err != 0
               ? StringPrintf("Error:Failed to write %s,err=%d", s.idb_path.c_str(), block_err)
               : IdbSavedLine(s.idb_path));
  PrintLines(said);
  return block_err != 0 ? kConfigIdbFailed : kPackOk;
}

}  // namespace

int RunConfigFile(const char* config_path) {
  std::string why;
  if (int status = CheckSourceDateEpoch(&why); status != kPackOk) {
    PrintFailure(why);
    return status;
  }
  const std::string path = config_path;
  ConfigSettings s;
  if (int status = ParseConfigFile(path, &s); status != kPackOk) return status;
  // Then packed as written.
  WarnConfigProblems(path);
  if (s.has_sleep471) g_471_sleep_ms = s.sleep471;
  if (s.has_sleep472) g_472_sleep_ms = s.sleep472;
  Lines said;
  if (int status = CheckConfigSettings(&s, said); status != kPackOk) {
    PrintLines(said);
    return status;
  }
  if (int status = CheckConfigOutputs(s, path); status != kPackOk) return status;
  // The ID block's output too, before the image is written: a block that
  // cannot be created leaves nothing behind.
  if (s.create_idb) {
    if (int err = OutputPlaceErrno(s.idb_path); err != 0) {
      PrintLine("Error:Failed to create %s,err=%d", s.idb_path.c_str(), err);
      return kConfigIdbFailed;
    }
  }

  // A renamed input is packed from where it is under its entry name. One
  // that cannot be read at all is refused here, before the image is begun,
  // with the line and status documented for an input that cannot be taken
  // under another name.
  std::vector<PackFile> files_loader;
  for (const ConfigLoaderEntry& e : s.loaders) {
    if (e.renamed) {
      if (int err = UnreadableInput(e.path); err != 0) {
        PrintLine("Error:copy %s failed,err=%d", e.path.c_str(), err);
        return kConfigCopyFailed;
      }
    }
    files_loader.push_back({e.path, EntryName(e)});
  }

  // TIME, when given, is the header time whatever the environment says.
  PackSettings settings =
      PackSettingsOf(s, s.release_time ? *s.release_time : LoaderTimeOf(get_release_time()));
  settings.delay471 = g_471_sleep_ms;
  settings.delay472 = g_472_sleep_ms;
  Lines packed;
  OutputFile image;
  int status = PackLoaderFiles(settings, NamedAfterPaths(s.files471), NamedAfterPaths(s.files472),
                               files_loader, s.output, packed, s.create_idb ? &image : nullptr);
  if (status != kPackOk || !s.create_idb) {
    PrintLines(packed);
    return status;
  }
  return CommitWithIdBlock(s, image, packed);
}
