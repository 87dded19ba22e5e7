/*
 * Parses a command's argv against a small table of options that each have a letter, a long name or
 * both: MatchLong handles words starting with "--" and MatchShort handles other words starting
 * with "-", each returning the option and any value attached to the same word. ParseStrictOptions
 * walks the words, takes a detached value from the next word when needed, sends each option to
 * on_option and other words to operands, and keeps only the first bad word. ParseFileOptions puts
 * -j/--json in front of the caller's own option and routes the results into a FileOptions.
 */
#include "app/strict_options.h"

#include <cstring>

std::string StrictParseError::Line() const {
  // Both literals decay to const char*, so the string is built by the
  // char-pointer-plus-std::string operator.
  return (missing_value ? "Error:missing value for " : "Error:unknown option ") + word;
}

namespace {

// The option a word names and the value it carries itself ("--out=file",
// "-ofile"; null when none). Null option when the word names none, or
// gives a value to an option that takes none.
struct Match {
  const StrictOption* option = nullptr;
  const char* value = nullptr;
};

Match MatchLong(const char* word, std::span<const StrictOption> options) {
  const char* name = word + 2;
  const char* eq = std::strchr(name, '=');
  // The name ends at the first '=', so "--out=a=b" has the name "out" and the value "a=b".
  size_t len = eq != nullptr ? static_cast<size_t>(eq - name) : std::strlen(name);
  Match m;
  for (const StrictOption& o : options) {
    // Both the length and the characters must match, so "--js" does not match "json" as a prefix;
    // there is no break, so a later table entry with the same name wins.
    if (o.name != nullptr && std::strlen(o.name) == len && std::strncmp(o.name, name, len) == 0) {
      m.option = &o;
    }
  }
  // A flag given "=value", such as "--json=1", counts as unknown rather than ignoring the value.
  if (m.option == nullptr || (eq != nullptr && !m.option->takes_value)) return {};
  if (eq != nullptr) m.value = eq + 1;
  return m;
}

Match MatchShort(const char* word, std::span<const StrictOption> options) {
  Match m;
  for (const StrictOption& o : options) {
    // An entry with letter '\0' never matches here, so an entry like "ini" can only be named in
    // long form.
    if (o.letter != '\0' && o.letter == word[1]) m.option = &o;
  }
  // Letters are never grouped: with "-jofile", 'j' is a flag and the trailing "ofile" makes the
  // word unknown.
  if (m.option == nullptr || (word[2] != '\0' && !m.option->takes_value)) return {};
  if (word[2] != '\0') m.value = word + 2;
  return m;
}

}  // namespace

StrictParseError ParseStrictOptions(
    int argc, char** argv, std::span<const StrictOption> options,
    const std::function<void(int code, const char* value)>& on_option,
    std::vector<std::string>* operands) {
  StrictParseError error;
  // Only the first failure is recorded; later bad words are skipped but parsing goes on.
  auto fail = [&error](const char* word, bool missing) {
    if (!error.empty()) return;
    error.word = word;
    error.missing_value = missing;
  };
  bool only_operands = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    // A lone "-" is an operand, and so is every word after "--".
    if (only_operands || word[0] != '-' || word[1] == '\0') {
      operands->push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      only_operands = true;
      continue;
    }
    Match m = word[1] == '-' ? MatchLong(word, options) : MatchShort(word, options);
    if (m.option == nullptr) {
      fail(word, false);
      continue;
    }
    if (m.option->takes_value && m.value == nullptr) {
      // When the last word lacks its value it fails as missing; the continue then ends the loop.
      if (i + 1 >= argc) {
        fail(word, true);
        continue;
      }
      // The next word is taken as the value even if it starts with '-', so "-o -x" gives "-x" to
      // -o.
      m.value = argv[++i];
    }
    on_option(m.option->code, m.value);
  }
  return error;
}

std::string ParseFileOptions(int argc, char** argv, const StrictOption& more,
                             const std::function<void(const char* value)>& take_more,
                             FileOptions* o) {
  constexpr int kJsonOption = 'j';
  const StrictOption options[] = {{'j', "json", false, kJsonOption}, more};
  StrictParseError error = ParseStrictOptions(
      argc, argv, options,
      [&](int code, const char* value) {
        if (code == kJsonOption) {
          o->json = true;
        } else {
          take_more(value);
        }
      },
      &o->files);
  return error.empty() ? std::string() : error.Line();
}
