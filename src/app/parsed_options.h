// What a command line gives a command word, before any check.
#ifndef LDRFORGE_APP_PARSED_OPTIONS_H_
#define LDRFORGE_APP_PARSED_OPTIONS_H_

#include "app/refusal.h"
#include "fileutil/lines.h"

// The options, the lines that echo them as they were taken (warnings about
// a value stored otherwise among them), and what stops the command before
// any check: a usage error of the command line (RefuseUsage), or for the
// configuration mode a file that cannot be read. The written commands pass
// over what they cannot take, so theirs is a usage error never.
template <typename Options>
struct ParsedOptions {
  Options options;
  Lines echo;
  Refusal refusal;

  bool usable() const { return !refusal.refused(); }
};

#endif  // LDRFORGE_APP_PARSED_OPTIONS_H_
