#include "app/strict_options.h"

#include <cstring>

std::string StrictParseError::Line() const {
  return (missing_value ? "Error:missing value for " : "Error:unknown option ") + word;
}

StrictParseError ParseStrictOptions(
    int argc, char** argv, std::span<const StrictOption> options,
    const std::function<void(int code, const char* value)>& on_option,
    std::vector<std::string>* operands) {
  StrictParseError error;
  auto fail = [&error](const char* word, bool missing) {
    if (!error.empty()) return;
    error.word = word;
    error.missing_value = missing;
  };
  bool only_operands = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (only_operands || word[0] != '-' || word[1] == '\0') {
      operands->push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      only_operands = true;
      continue;
    }
    const StrictOption* found = nullptr;
    const char* value = nullptr;
    if (word[1] == '-') {
      const char* name = word + 2;
      const char* eq = std::strchr(name, '=');
      size_t len = eq != nullptr ? static_cast<size_t>(eq - name) : std::strlen(name);
      for (const StrictOption& o : options) {
        if (o.name != nullptr && std::strlen(o.name) == len &&
            std::strncmp(o.name, name, len) == 0) {
          found = &o;
        }
      }
      if (found == nullptr || (eq != nullptr && !found->takes_value)) {
        fail(word, false);
        continue;
      }
      if (eq != nullptr) value = eq + 1;
    } else {
      for (const StrictOption& o : options) {
        if (o.letter != '\0' && o.letter == word[1]) found = &o;
      }
      if (found == nullptr || (word[2] != '\0' && !found->takes_value)) {
        fail(word, false);
        continue;
      }
      if (word[2] != '\0') value = word + 2;
    }
    if (found->takes_value && value == nullptr) {
      if (i + 1 >= argc) {
        fail(word, true);
        continue;
      }
      value = argv[++i];
    }
    on_option(found->code, value);
  }
  return error;
}
