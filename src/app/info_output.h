// What `ldrforge info` found in one file, and its two renderings: lines in
// the tool's own style, and one member of the JSON document's "files".
#ifndef LDRFORGE_APP_INFO_OUTPUT_H_
#define LDRFORGE_APP_INFO_OUTPUT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "idb/idb_inspection.h"

class JsonWriter;

// Statuses of `ldrforge info`.
constexpr int kInfoOk = 0;
constexpr int kInfoUsage = -1;
constexpr int kInfoUnreadable = -2;    // missing or unreadable file
constexpr int kInfoUnrecognised = -3;  // no kind matched
constexpr int kInfoCheckFailed = -4;   // recognised, a check failed

struct InfoFileReport {
  std::string path;
  int status = kInfoOk;
  std::optional<uint64_t> size;  // unset when the file could not be read
  Inspection inspection;         // kind unknown when the file could not be read
  std::vector<std::string> problems;
};

// The report's block of lines, ending with the verdict line(s).
void PrintInfoReport(const InfoFileReport& report);

// The report as one JSON object.
void WriteInfoReport(JsonWriter& json, const InfoFileReport& report);

#endif  // LDRFORGE_APP_INFO_OUTPUT_H_
