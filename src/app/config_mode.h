// Packing from an INI configuration file: `ldrforge <file>.ini`.
#ifndef LDRFORGE_APP_CONFIG_MODE_H_
#define LDRFORGE_APP_CONFIG_MODE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "idb/param_words.h"
#include "ini/ini_file.h"

// One loader entry as the file configures it: the entry name (LOADERn) and
// the input path (the key of that name). `needs_copy` is set when the
// input's own file name would give the entry another name.
struct ConfigLoaderEntry {
  std::string name;
  std::string path;
  bool needs_copy = false;
};

// Everything the file sets, before any file is touched; the parameter words
// under the names of ParamWords.
struct ConfigSettings : ParamWords {
  std::string chip;
  std::string version;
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

// Reads every section and key of a loaded document into `settings`.
void ReadConfigSettings(cm::cmIniFileA& doc, ConfigSettings* settings);

#endif  // LDRFORGE_APP_CONFIG_MODE_H_
