/*
 * Builds Refusal values and prints them. RefuseWith makes a refusal with one line, RefuseUsage
 * also marks it as a usage error, and Report prints the lines and gives back the status.
 */
#include "app/refusal.h"

#include <utility>

#include "fileutil/console.h"

// Prints the lines even when the status is 0, so a refusal that does not refuse can still pass on
// its lines.
int Refusal::Report() const {
  PrintLines(lines);
  return status;
}

Refusal RefuseWith(int status, std::string line) {
  Refusal r;
  r.status = status;
  r.lines.Add(std::move(line));
  return r;
}

Refusal RefuseUsage(int status, std::string line) {
  Refusal r = RefuseWith(status, std::move(line));
  r.usage = true;
  return r;
}

// Has no lines, so the usage text alone says why; a status of 0 here gives a value whose refused()
// is false.
Refusal RefuseUsage(int status) {
  Refusal r;
  r.status = status;
  r.usage = true;
  return r;
}
