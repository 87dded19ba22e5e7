// The configuration-file mode, `ldrforge <file>.ini`: the file is read and
// checked as config/config_settings.h says, then packed from the files.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/command_shape.h"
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

// True, with "Error:output file <output> is one of the inputs" in `said`,
// when `output` names one of `inputs`.
bool OutputIsInput(const std::string& output, const std::vector<std::string>& inputs, Lines& said) {
  for (const std::string& input : inputs) {
    if (SameFileOrPath(output, input)) {
      said.Add(OutputIsInputLine(output));
      return true;
    }
  }
  return false;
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

// Every output against every input, the file itself included, before
// anything is written: creating an output truncates it. Paths are compared
// as well as files, since on a first run the image does not exist yet when
// the ID block is checked.
Refusal CheckConfigOutputs(const ConfigSettings& s, const std::string& path) {
  std::vector<std::string> inputs = s.files471;
  inputs.insert(inputs.end(), s.files472.begin(), s.files472.end());
  for (const ConfigLoaderEntry& e : s.loaders) inputs.push_back(e.path);
  inputs.push_back(path);
  Refusal r;
  if (OutputIsInput(s.output, inputs, r.lines) || RefuseStandardOutput(s.output, r.lines)) {
    r.status = kPackCreateFailed;
  } else if (s.create_idb) {
    inputs.push_back(s.output);
    if (OutputIsInput(s.idb_path, inputs, r.lines) || RefuseStandardOutput(s.idb_path, r.lines)) {
      r.status = kPackCreateFailed;
    }
  }
  return r;
}

// What `info <file>.ini` finds in the file at `path`, each problem as
// "Warning:<path>:<line>: <what>" ("Warning:<path>: <what>" for the file as
// a whole), but those the mode refuses the file for with its own line.
Lines ConfigProblems(const std::string& path) {
  Lines warnings;
  File in;
  if (!in.Open(path, "rb")) return warnings;
  std::string text;
  char buf[4096];
  for (size_t n; (n = in.Read(buf, sizeof buf)) > 0;) text.append(buf, n);
  const std::string shown = Printable(path);
  for (const ConfigProblem& p : ReviewConfig(path, text).problems) {
    if (p.mode_refuses) continue;
    const std::string what = Printable(p.what);
    if (p.line == 0) {
      warnings.Add(StringPrintf("Warning:%s: %s", shown.c_str(), what.c_str()));
    } else {
      warnings.Add(StringPrintf("Warning:%s:%zu: %s", shown.c_str(), p.line, what.c_str()));
    }
  }
  return warnings;
}

// The configuration file and what it sets. `unread`
// refuses a file that is missing or cannot be loaded.
struct ConfigOptions {
  std::string path;
  ConfigSettings settings;
  Refusal unread;
};

// The configuration file at `path`, echoed by the problems `info` would
// find in it.
ParsedOptions<ConfigOptions> ParseConfigOptions(const std::string& path) {
  ParsedOptions<ConfigOptions> parsed;
  ConfigOptions& o = parsed.options;
  o.path = path;
  if (!exist_file(path)) {
    o.unread = RefuseWith(kConfigMissing, path + "is not existed!");
    return parsed;
  }
  cmIniFileA doc;
  if (!doc.Load(path, false)) {
    o.unread = RefuseWith(kConfigUnreadable, "failed to load " + path);
    return parsed;
  }
  ReadConfigSettings(doc, &o.settings);
  parsed.echo = ConfigProblems(path);
  return parsed;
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

// What stops the file from being packed before the image is begun: the
// file itself, its settings, the outputs, then the inputs packed under
// another name.
Refusal CheckConfigOptions(const ConfigOptions& o) {
  if (o.unread.refused()) return o.unread;
  const ConfigSettings& s = o.settings;
  Refusal r;
  if (r.status = CheckConfigSettings(s, r.lines); r.refused()) return r;
  if (r = CheckConfigOutputs(s, o.path); r.refused()) return r;
  // The ID block's output too, before the image is written: a block that
  // cannot be created leaves nothing behind.
  if (s.create_idb) {
    if (int err = OutputPlaceErrno(s.idb_path); err != 0) {
      return RefuseWith(kConfigIdbFailed,
                        StringPrintf("Error:Failed to create %s,err=%d", s.idb_path.c_str(), err));
    }
  }
  // A renamed input is packed from where it is under its entry name. One
  // that cannot be read at all is refused here, before the image is begun,
  // with the line and status documented for an input that cannot be taken
  // under another name.
  for (const ConfigLoaderEntry& e : s.loaders) {
    if (!e.renamed) continue;
    if (int err = UnreadableInput(e.path); err != 0) {
      return RefuseWith(kConfigCopyFailed,
                        StringPrintf("Error:copy %s failed,err=%d", e.path.c_str(), err));
    }
  }
  return {};
}

// Packs the image, and its ID block when the file asks for one.
int PackConfig(const ConfigOptions& o) {
  const ConfigSettings& s = o.settings;
  std::vector<PackFile> files_loader;
  for (const ConfigLoaderEntry& e : s.loaders) files_loader.push_back({e.path, EntryName(e)});
  // TIME, when given, is the header time whatever the environment says;
  // the delays are those the file gives.
  const PackSettings settings =
      PackSettingsOf(s, s.release_time ? *s.release_time : LoaderTimeOf(get_release_time()));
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

}  // namespace

int RunConfigFile(const char* config_path) {
  // The release time first: nothing of the file is told when it is wrong.
  std::string why;
  if (int status = CheckSourceDateEpoch(&why); status != kPackOk) {
    return RefuseWith(status, why).Report();
  }
  return RunWrittenCommand(ParseConfigOptions(config_path), CheckConfigOptions, PackConfig);
}
