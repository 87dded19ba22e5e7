// Test support: a strict JSON reader of its own (sharing nothing with the
// tool's writer, so tests do not trust the writer to check itself), run in
// the test's process.
#ifndef LDRFORGE_TESTING_JSON_FLATTEN_H_
#define LDRFORGE_TESTING_JSON_FLATTEN_H_

#include <map>
#include <optional>
#include <string>

// Every leaf of `json_text` keyed by its path ("files.0.entries.1.name"),
// the value written back as python's json.dumps writes it (strings quoted,
// ASCII only, \uXXXX in lower case; numbers other than integers as they
// stand); empty containers appear as leaves "[]"
// and "{}"; of repeated keys the last counts. Nothing when the text is not
// exactly one JSON document (RFC 8259, UTF-8) or holds NaN or Infinity.
std::optional<std::map<std::string, std::string>> FlattenJson(const std::string& json_text);

#endif  // LDRFORGE_TESTING_JSON_FLATTEN_H_
