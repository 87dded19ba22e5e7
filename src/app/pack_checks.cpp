/*
 * Checks a pack run makes before anything is packed. CheckPackParameters tests the chip, the
 * version, the output and the entry counts in a fixed order, and stops at the first failure with
 * one printed line and its status. It upper-cases the chip in place once the chip is known to be
 * non-empty. CheckSourceDateEpoch refuses an invalid SOURCE_DATE_EPOCH and shows the text it read.
 */
#include "app/pack_checks.h"

#include <cstdlib>

#include "fileutil/console.h"
#include "fileutil/file_util.h"

uint32_t DecimalValue(const std::string& text) {
  // strtol skips leading spaces, takes a sign and stops at the first non-digit, so "2abc" gives 2,
  // " +2" gives 2 and "x" gives 0; a negative result wraps in the cast to uint32_t.
  return static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
}

int CheckPackParameters(std::string* chip, const std::string& version, const std::string& output,
                        size_t loader_entries, size_t entries471) {
  if (chip->empty()) {
    PrintLine("chip is blank!");
    return kPackBadChip;
  }
  // Only ASCII a to z change, so "-zqxx" becomes "-ZQXX" and digits and dashes stay as they are.
  for (char& c : *chip) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (version.empty()) {
    PrintLine("version is blank!");
    return kPackNoVersion;
  }
  if (output.empty()) {
    PrintLine("output is blank");
    return kPackNoOutput;
  }
  if (loader_entries == 0) {
    PrintLine("loader entry is blank");
    return kPackNoLoaderEntry;
  }
  if (entries471 == 0) {
    PrintLine("471 entry is blank");
    return kPack471Missing;
  }
  return kPackOk;
}

int CheckSourceDateEpoch() {
  std::string text;
  // Any result but kInvalid passes; `text` receives the value that was read so the error line can
  // quote it.
  if (ReadSourceDateEpoch(nullptr, &text) != SourceDateEpoch::kInvalid) return kPackOk;
  PrintLine("Error:SOURCE_DATE_EPOCH is invalid: %s", text.c_str());
  return kPackBadSourceDateEpoch;
}
