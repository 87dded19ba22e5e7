// The option loop shared by pack, unpack and idb, on glibc's getopt_long,
// and the table each of them gives it: every option with the line that
// echoes it.
#ifndef LDRFORGE_APP_OPTION_LOOP_H_
#define LDRFORGE_APP_OPTION_LOOP_H_

#include <getopt.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/parsed_options.h"
#include "fileutil/lines.h"

// Parses argv (argv[0] is the command word) with `shortopts` and `longopts`
// until the end of the options. Option letters go to `on_option` with their
// argument (null for flags); the loop itself adds "regular argument ...",
// "Unknown option N" (and a warning that names the option meant) and
// "Missing option for N" to `said`, and carries on.
// Returns the index of the first argument not consumed (getopt's optind).
//
// `shortopts` begins with "-" (non-options come back in order, so glibc's
// POSIXLY_CORRECT cannot change the parse). With `operands`, the non-options
// (those after a "--" too) are collected there in order instead of being
// told: options and operands may then be mixed in any order.
int RunOptionLoop(int argc, char** argv, const char* shortopts, const option* longopts,
                  const std::function<void(int code, const char* arg)>& on_option, Lines& said,
                  std::vector<std::string>* operands = nullptr);

// Whether a value follows an option.
enum class OptionKind { kFlag, kValue };

// One option of a command's table: its long name and letter, its kind, the
// line that echoes it (the value appended) and what taking it does to the
// options; `take` adds a warning after the echo when the value is stored
// otherwise than typed. `value` is null for a flag.
template <typename Options>
struct EchoedOption {
  const char* name;
  char letter;
  OptionKind kind;
  const char* echo;
  void (*take)(Options& options, const char* value, Lines& echo);

  bool takes_value() const { return kind == OptionKind::kValue; }
};

// The getopt strings of a table, in its order: the order of the long names
// is the order in which an unknown one is matched against them.
struct OptionStrings {
  std::string shortopts = "-:";
  std::vector<option> longopts;

  void Add(const char* name, char letter, bool takes_value);
  // Ends the long options; REQUIRES: called once, after the last Add.
  const option* Finish();
};

// The command line parsed by `table`: each option echoed and taken in turn,
// with the loop's own lines among them; non-options go to `operands` (see
// RunOptionLoop). The written commands pass over what they cannot take, so
// nothing refuses the command line.
template <typename Options>
ParsedOptions<Options> ParseEchoedOptions(int argc, char** argv,
                                          std::span<const EchoedOption<Options>> table,
                                          std::vector<std::string>* operands = nullptr) {
  OptionStrings strings;
  for (const EchoedOption<Options>& o : table) strings.Add(o.name, o.letter, o.takes_value());
  ParsedOptions<Options> parsed;
  const option* longopts = strings.Finish();
  auto take = [&](int code, const char* value) {
    for (const EchoedOption<Options>& o : table) {
      if (o.letter != code) continue;
      parsed.echo.Add(o.takes_value() ? o.echo + std::string(value) : std::string(o.echo));
      o.take(parsed.options, value, parsed.echo);
    }
  };
  RunOptionLoop(argc, argv, strings.shortopts.c_str(), longopts, take, parsed.echo, operands);
  return parsed;
}

#endif  // LDRFORGE_APP_OPTION_LOOP_H_
