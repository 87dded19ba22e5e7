// The shape every command word follows: Parse<Cmd>Options reads the command
// line into a ParsedOptions, Check<Cmd>Options gives the Refusal that stops
// the options from being carried out, then the work runs. Neither the parse
// nor the check prints: the command prints what they return, in its place
// among its own lines (a banner, say, or standard error for a command
// whose standard output is its product).
#ifndef LDRFORGE_APP_COMMAND_SHAPE_H_
#define LDRFORGE_APP_COMMAND_SHAPE_H_

#include <string>
#include <utility>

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

#endif  // LDRFORGE_APP_COMMAND_SHAPE_H_
