/*
 * Every check returns a status and leaves its message in `why` without printing, so `pack` and the
 * configuration-file mode can each report it their own way; the two converters only reshape text
 * and never fail.
 */
#include "packer/pack_checks.h"

#include <cstdlib>

#include "fileutil/console.h"
#include "fileutil/file_util.h"

uint32_t DecimalValue(const std::string& text) {
  return static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::string ChipAsPacked(std::string chip) {
  for (char& c : chip) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return chip;
}

int CheckPackParameters(const std::string& chip, const std::string& version,
                        const std::string& output, size_t loader_entries, size_t entries471,
                        std::string* why) {
  if (chip.empty()) {
    *why = "chip is blank!";
    return kPackBadChip;
  }
  struct Need {
    bool missing;
    const char* line;
    int status;
  };
  // The table order is the order of the checks, so when version and output are both blank only
  // "version is blank!" is reported; the chip is tested earlier because it has no table row.
  const Need needs[] = {
      {version.empty(), "version is blank!", kPackNoVersion},
      {output.empty(), "output is blank", kPackNoOutput},
      {loader_entries == 0, "loader entry is blank", kPackNoLoaderEntry},
      {entries471 == 0, "471 entry is blank", kPack471Missing},
  };
  for (const Need& n : needs) {
    if (n.missing) {
      *why = n.line;
      return n.status;
    }
  }
  return kPackOk;
}

int CheckSourceDateEpoch(std::string* why) {
  std::string text;
  // Only kInvalid fails, so an unset, empty or valid variable passes; `text` holds the raw value
  // quoted in the message.
  if (ReadSourceDateEpoch(nullptr, &text) != SourceDateEpoch::kInvalid) return kPackOk;
  *why = "Error:SOURCE_DATE_EPOCH is invalid: " + text;
  return kPackBadSourceDateEpoch;
}
