// What a configuration file says and what is wrong with it, found without
// packing: `ldrforge info <file>.ini`. The file is read as the configuration
// mode reads it; the problems are those a user wants to hear before packing,
// each tied to the line that causes it.
#ifndef LDRFORGE_CONFIG_CONFIG_CHECK_H_
#define LDRFORGE_CONFIG_CONFIG_CHECK_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config_settings.h"

struct ConfigProblem {
  size_t line = 0;  // 1-based; 0 when the file as a whole is concerned
  std::string what;
  // The configuration mode refuses the file for it, with its own line.
  bool mode_refuses = false;
};

// One entry the image would hold, in image order per kind.
struct ConfigPlanEntry {
  const char* kind = "";         // "471", "472" or "loader"
  std::string name;              // the entry name the packer gives it
  std::string path;              // the input file
  std::optional<uint64_t> size;  // unset when the input cannot be read
  uint32_t delay = 0;
};

struct ConfigReview {
  ConfigSettings settings;            // as the configuration mode reads them
  std::optional<uint32_t> chip_code;  // unset when the chip names none
  uint32_t version_value = 0;
  std::vector<ConfigPlanEntry> entries;
  std::vector<ConfigProblem> problems;  // in line order, file-wide ones last
};

// True when `bytes` read as an INI file hold a section this tool reads.
bool LooksLikeConfig(std::span<const uint8_t> bytes);

// Reviews the configuration `text` of the file at `path`: inputs are looked
// at (opened and sized, relative to the working directory, as packing
// would), nothing is written.
ConfigReview ReviewConfig(const std::string& path, const std::string& text);

#endif  // LDRFORGE_CONFIG_CONFIG_CHECK_H_
