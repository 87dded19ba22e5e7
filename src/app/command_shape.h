// The shape every command word follows: Parse<Cmd>Options reads the command
// line into a ParsedOptions, Check<Cmd>Options gives the Refusal that stops
// the options from being carried out, then the work runs. Neither the parse
// nor the check prints: the command prints what they return, in its place
// among its own lines (a banner, say, or standard error for a command
// whose standard output is its product).
#ifndef LDRFORGE_APP_COMMAND_SHAPE_H_
#define LDRFORGE_APP_COMMAND_SHAPE_H_

#include <cstdio>
#include <string>
#include <utility>

#include "app/usage.h"
#include "fileutil/console.h"
#include "fileutil/lines.h"

// What a command line gives: the options, the lines that echo them as they
// were taken (warnings about a value stored otherwise among them), and the
// usage error that stops the command before any check: its "Error:" line,
// empty when the command line is usable. The written commands pass over
// what they cannot take, so theirs is always empty.
template <typename Options>
struct ParsedOptions {
  Options options;
  Lines echo;
  std::string usage_error;

  bool usable() const { return usage_error.empty(); }
};

// Why a command does not go on: its status (0, every command's "ok", when
// nothing stops it) and the lines that say why.
struct Refusal {
  int status = 0;
  Lines lines;

  bool refused() const { return status != 0; }

  // Prints the lines and returns the status: `return r.Report();`.
  int Report() const {
    PrintLines(lines);
    return status;
  }
};

// A refusal with `status` and one line.
inline Refusal RefuseWith(int status, std::string line) {
  Refusal r;
  r.status = status;
  r.lines.Add(std::move(line));
  return r;
}

// Prints a refusal: the lines that say why, then, when `usage` is not
// null, the command's usage text (`usage` prints it); on standard error when
// `on_standard_error` (standard output is to hold a product). Returns the
// status.
inline int ReportRefusal(const Refusal& r, void (*usage)(), bool on_standard_error = false) {
  FILE* previous = on_standard_error ? SetPrintLineStream(stderr) : nullptr;
  PrintLines(r.lines);
  if (usage != nullptr) usage();
  if (on_standard_error) SetPrintLineStream(previous);
  return r.status;
}

// A command word's usage: the status of a command line it cannot use, and
// the function that prints its usage text.
struct CommandUsage {
  int status;
  void (*text)();
};

// The start of a run of a command word that refuses what it cannot use:
// the banner (none when standard output is to hold a `document`, whose
// diagnostics go to standard error), the echo lines, then the usage error
// of `parsed` or the refusal `check` gives its options, followed by the
// usage text when it is one of usage. Returns the status of the refusal; 0
// when the command goes on.
template <typename Options, typename Check>
int StartCommand(const ParsedOptions<Options>& parsed, Check check, const CommandUsage& usage,
                 bool document = false) {
  if (!document) PrintBanner();
  PrintLines(parsed.echo);
  const Refusal r =
      parsed.usable() ? check(parsed.options) : RefuseWith(usage.status, parsed.usage_error);
  if (!r.refused()) return 0;
  return ReportRefusal(r, r.status == usage.status ? usage.text : nullptr, document);
}

// A whole run of such a command word: StartCommand, then, when nothing
// refused the options, `work` on them. Returns the status.
template <typename Options, typename Check, typename Work>
int RunCommand(const ParsedOptions<Options>& parsed, Check check, const CommandUsage& usage,
               Work work, bool document = false) {
  if (int refused = StartCommand(parsed, check, usage, document)) return refused;
  return work(parsed.options);
}

// A whole run of a written command, which takes what it can of its command
// line (its usage error stays empty): the echo lines, then the refusal
// `check` gives the options, or else `work` on them. Returns the status.
template <typename Options, typename Check, typename Work>
int RunWrittenCommand(ParsedOptions<Options> parsed, Check check, Work work) {
  PrintLines(parsed.echo);
  if (Refusal r = check(parsed.options); r.refused()) return r.Report();
  return work(parsed.options);
}

#endif  // LDRFORGE_APP_COMMAND_SHAPE_H_
