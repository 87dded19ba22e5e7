// Why a command does not go on: the value its checks return instead of
// printing, for the command to print in its place among its own lines.
#ifndef LDRFORGE_APP_REFUSAL_H_
#define LDRFORGE_APP_REFUSAL_H_

#include <string>

#include "fileutil/lines.h"

// The status (0, every command's "ok", when nothing stops the command) and
// the lines that say why. `usage` marks a command line the command cannot
// use: its usage text follows the lines.
struct Refusal {
  int status = 0;
  Lines lines;
  bool usage = false;

  bool refused() const { return status != 0; }

  // Prints the lines and returns the status: `return r.Report();`.
  int Report() const;
};

// A refusal with `status` and one line.
Refusal RefuseWith(int status, std::string line);

// A refusal of the command line, followed by the usage text: with `line`,
// or with the usage text alone to say why.
Refusal RefuseUsage(int status, std::string line);
Refusal RefuseUsage(int status);

#endif  // LDRFORGE_APP_REFUSAL_H_
