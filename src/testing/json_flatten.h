// Test support: a JSON document read by a real parser (python3's json
// module), so tests do not trust the tool's own writer to check itself.
#ifndef LDRFORGE_TESTING_JSON_FLATTEN_H_
#define LDRFORGE_TESTING_JSON_FLATTEN_H_

#include <map>
#include <optional>
#include <string>

// Every leaf of `json_text` keyed by its path ("files.0.entries.1.name"),
// the value as python's json.dumps writes it (strings quoted, ASCII only);
// empty containers appear as leaves "[]" and "{}". Nothing when the text is
// not exactly one JSON document or python3 cannot be run.
std::optional<std::map<std::string, std::string>> FlattenJson(const std::string& json_text);

#endif  // LDRFORGE_TESTING_JSON_FLATTEN_H_
