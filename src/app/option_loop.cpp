#include "app/option_loop.h"

#include <cstring>

#include "fileutil/console.h"

int RunOptionLoop(int argc, char** argv, const char* shortopts, const option* longopts,
                  const std::function<void(int code, const char* arg)>& on_option,
                  std::vector<std::string>* operands) {
  // 0, not 1: the strings start with "-" or ":", GNU extensions that glibc
  // only re-reads on a full reinitialisation (matters when tests parse twice).
  optind = 0;
  int code;
  while ((code = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
    switch (code) {
      case 1:
        if (operands != nullptr) {
          operands->push_back(optarg);
        } else {
          PrintLine("regular argument %s", optarg);
        }
        break;
      case '?':
        PrintLine("Unknown option %d", optopt);
        break;
      case ':':
        PrintLine("Missing option for %d", optopt);
        break;
      default:
        on_option(code, optarg);
        break;
    }
  }
  if (operands != nullptr) {
    for (int i = optind; i < argc; ++i) operands->push_back(argv[i]);
  }
  return optind;
}

std::string StrictParseError::Line() const {
  return (missing_value ? "Error:missing value for " : "Error:unknown option ") + word;
}

StrictParseError StrayOperand(const std::string& word) { return {word, false}; }

StrictParseError ParseStrictOptions(
    int argc, char** argv, std::span<const StrictOption> options,
    const std::function<void(int code, const char* value)>& on_option,
    std::vector<std::string>* operands) {
  StrictParseError first;
  auto fail = [&first](const char* word, bool missing_value) {
    if (first.empty()) first = {word, missing_value};
  };
  bool options_end = false;
  int i = 1;
  // The value written in the word itself, else the next word.
  auto take_value = [&](int code, const char* inline_value, const char* word) {
    if (inline_value != nullptr) {
      on_option(code, inline_value);
    } else if (i + 1 < argc) {
      on_option(code, argv[++i]);
    } else {
      fail(word, true);
    }
  };
  for (; i < argc; ++i) {
    const char* word = argv[i];
    if (options_end || word[0] != '-' || word[1] == '\0') {
      operands->push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      options_end = true;
      continue;
    }
    if (word[1] == '-') {
      const char* name = word + 2;
      const char* eq = std::strchr(name, '=');
      size_t len = eq != nullptr ? static_cast<size_t>(eq - name) : std::strlen(name);
      const StrictOption* found = nullptr;
      for (const StrictOption& o : options) {
        if (o.name != nullptr && std::strlen(o.name) == len &&
            std::strncmp(o.name, name, len) == 0) {
          found = &o;
        }
      }
      if (found == nullptr || (!found->takes_value && eq != nullptr)) {
        fail(word, false);
      } else if (!found->takes_value) {
        on_option(found->code, nullptr);
      } else {
        take_value(found->code, eq != nullptr ? eq + 1 : nullptr, word);
      }
      continue;
    }
    // A group of letters; a letter that takes a value ends the group.
    for (const char* p = word + 1; *p != '\0'; ++p) {
      const StrictOption* found = nullptr;
      for (const StrictOption& o : options) {
        if (o.letter != '\0' && o.letter == *p) found = &o;
      }
      if (found == nullptr) {
        fail(word, false);
        break;
      }
      if (!found->takes_value) {
        on_option(found->code, nullptr);
        continue;
      }
      take_value(found->code, p[1] != '\0' ? p + 1 : nullptr, word);
      break;
    }
  }
  return first;
}
