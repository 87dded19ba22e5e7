// What a configuration file sets, as the configuration-file mode reads it:
// the reading, the checks made before any file is touched, and the image
// the settings describe.
#ifndef LDRFORGE_CONFIG_CONFIG_SETTINGS_H_
#define LDRFORGE_CONFIG_CONFIG_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fileutil/lines.h"
#include "idb/param_words.h"
#include "ini/ini_file.h"
#include "loader/loader_format.h"
#include "packer/pack_assembly.h"
#include "packer/pack_loader.h"

// One loader entry as the file configures it: the entry name (LOADERn) and
// the input path (the key of that name). `renamed` is set when the
// input's own file name would give the entry another name; the entry is then
// named after LOADERn and packed from the input as it is.
struct ConfigLoaderEntry {
  std::string name;
  std::string path;
  bool renamed = false;
};

// The name the packer gives the entry: LOADERn's own when the input is
// renamed, cut as a file name would be (at its first '.', 20 characters).
std::string EntryName(const ConfigLoaderEntry& e);

// Everything the file sets, before any file is touched; the parameter words
// under the names of ParamWords.
struct ConfigSettings : ParamWords {
  std::string chip;
  std::string version;
  // TIME of VERSION: the header time, as it is, instead of the time of the
  // run or SOURCE_DATE_EPOCH. Unset when the key is missing or empty;
  // `bad_time` holds a value that is no such time.
  std::optional<LoaderTime> release_time;
  std::string bad_time;
  std::string output;
  std::string idb_path;
  bool create_idb = false;
  bool nidb = false;
  bool keep_key = false;
  bool sm3 = false;
  uint32_t rc4 = 0;
  uint32_t sleep471 = 0;
  uint32_t sleep472 = 0;
  bool has_sleep471 = false;
  bool has_sleep472 = false;
  std::vector<std::string> files471;
  std::vector<std::string> files472;
  std::vector<ConfigLoaderEntry> loaders;
  // The first of CODE471_OPTION, CODE472_OPTION and LOADER_OPTION whose NUM
  // is above kMaxConfigNum; none of its keys were read. Empty when none.
  std::string num_too_large;
};

// Largest NUM of a section: key names carry an 8-bit index character, and a
// list holds at most 255 entries.
constexpr long kMaxConfigNum = 255;

// The header time written as TIME: "YYYY-MM-DD HH:MM:SS", the fields as
// they are (no time zone), each within its calendar range (second 60 for a
// leap second). False for anything else.
bool ParseConfigTime(const std::string& text, LoaderTime* time);
std::string ConfigTimeText(const LoaderTime& time);

// Reads every section and key of a loaded document into `settings`, the
// chip upper-cased as the packer takes it.
void ReadConfigSettings(cm::cmIniFileA& doc, ConfigSettings* settings);
// The same from configuration text, read as the file would be.
void ReadConfigText(const std::string& text, ConfigSettings* settings);

// The checks made before any file is touched, in order: a TIME that is no
// time, NUM too large, a loader entry name with "/", then those shared with
// `pack`. Returns 0, or the status with the line that says why in `said`;
// prints nothing.
int CheckConfigSettings(const ConfigSettings& settings, Lines& said);

// The pack settings of the file, with `release_time` as the header time and
// the delays the file sets (0 where it sets none).
PackSettings PackSettingsOf(const ConfigSettings& settings, const LoaderTime& release_time);

// The image the settings describe, packed through the packer into `sink`
// with the header time `release_time` instead of into the output file.
// Inputs come from `input_of(path)` (null: no such input) instead of
// files; loader entries get the names their copies would give them. The
// same checks and statuses as a run of the file, but nothing is read,
// copied or written. Nothing is printed: the lines of a failure are put
// in `said`.
int PackConfigInMemory(const ConfigSettings& settings,
                       const std::function<SizedEntryInput*(const std::string&)>& input_of,
                       const LoaderTime& release_time, ImageSink& sink, Lines& said);

#endif  // LDRFORGE_CONFIG_CONFIG_SETTINGS_H_
