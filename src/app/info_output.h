// What `ldrforge info` found in one file, and its two renderings: lines in
// the tool's own style, and one member of the JSON document's "files".
#ifndef LDRFORGE_APP_INFO_OUTPUT_H_
#define LDRFORGE_APP_INFO_OUTPUT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_check.h"
#include "examine/file_examination.h"
#include "fileutil/statuses.h"

class JsonWriter;

struct InfoFileReport {
  std::string path;
  int status = kInfoOk;
  std::optional<uint64_t> size;  // unset when the file could not be read
  Examination examination;       // kind unknown when the file could not be read
  std::vector<std::string> problems;
  // A configuration file (the examination's kind is then unknown); its
  // problems carry their lines, and `problems` repeats them as text.
  std::optional<ConfigReview> config;
};

// A configuration problem as one text: "<line>: <what>", or the bare text
// for the file as a whole.
std::string ConfigProblemText(const ConfigProblem& problem);

// The report's block of lines, ending with the verdict line(s).
void PrintInfoReport(const InfoFileReport& report);

// The report as one JSON object.
void WriteInfoReport(JsonWriter& json, const InfoFileReport& report);

// The members of that object but its path, for an object that says where
// the bytes came from otherwise.
void WriteInfoMembers(JsonWriter& json, const InfoFileReport& report);

#endif  // LDRFORGE_APP_INFO_OUTPUT_H_
