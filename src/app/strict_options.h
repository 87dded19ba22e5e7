// The option loop of the newer command words: it refuses what it does not
// know instead of warning and going on as the written commands do.
#ifndef LDRFORGE_APP_STRICT_OPTIONS_H_
#define LDRFORGE_APP_STRICT_OPTIONS_H_

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/parsed_options.h"

// One option: its letter, its long name, whether it takes a value, and the
// code `on_option` gets.
struct StrictOption {
  char letter;
  const char* name;
  bool takes_value;
  int code;
};

// The first word that is no option of the command (or lacks its value), as
// typed. Empty when none.
struct StrictParseError {
  std::string word;
  bool missing_value = false;

  bool empty() const { return word.empty(); }
  // "Error:unknown option <word>" or "Error:missing value for <word>".
  std::string Line() const;
};

// Parses argv (argv[0] is the command word): a value follows its letter
// (-ofile, -o file) or its name (--out=file, --out file); a word that does
// not begin with "-" (or any after "--") is an operand. Prints nothing; the
// parse goes on past an unknown word, whose first is returned.
StrictParseError ParseStrictOptions(
    int argc, char** argv, std::span<const StrictOption> options,
    const std::function<void(int code, const char* value)>& on_option,
    std::vector<std::string>* operands);

// What the commands that read files and can print a JSON document share:
// -j/--json, and the files as operands.
struct FileOptions {
  bool json = false;
  std::vector<std::string> files;
};

// Parses such a command line into `o`, with the command's one option of its
// own, `more`, whose values go to `take_more` (null for a flag). Returns
// the usage error line, empty when none.
std::string ParseFileOptions(int argc, char** argv, const StrictOption& more,
                             const std::function<void(const char* value)>& take_more,
                             FileOptions* o);

// The same into the options of a command, `Options` (a FileOptions), whose
// own option `take_more` sets; a usage error refuses the command line with
// `usage_status`.
template <typename Options>
ParsedOptions<Options> ParseFileCommandLine(int argc, char** argv, const StrictOption& more,
                                            void (*take_more)(Options& o, const char* value),
                                            int usage_status) {
  ParsedOptions<Options> parsed;
  std::string error = ParseFileOptions(
      argc, argv, more,
      [&parsed, take_more](const char* value) { take_more(parsed.options, value); },
      &parsed.options);
  if (!error.empty()) parsed.refusal = RefuseUsage(usage_status, std::move(error));
  return parsed;
}

#endif  // LDRFORGE_APP_STRICT_OPTIONS_H_
