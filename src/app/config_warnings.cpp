/*
 * Reads the whole file at `path` into one string, runs ReviewConfig over that text and prints each
 * reported problem as a warning line; a file that cannot be opened prints nothing.
 */
#include "app/config_warnings.h"

#include "config/config_check.h"
#include "fileutil/console.h"
#include "fileutil/file.h"

void WarnConfigProblems(const std::string& path) {
  File in;
  if (!in.Open(path, "rb")) return;
  std::string text;
  char buf[4096];
  for (size_t n; (n = in.Read(buf, sizeof buf)) > 0;) text.append(buf, n);
  const std::string shown = Printable(path);
  for (const ConfigProblem& p : ReviewConfig(path, text).problems) {
    // Problems the mode refuses the file for are printed by the mode itself, so they are skipped
    // here.
    if (p.mode_refuses) continue;
    const std::string what = Printable(p.what);
    if (p.line == 0) {
      PrintLine("Warning:%s: %s", shown.c_str(), what.c_str());
    } else {
      PrintLine("Warning:%s:%zu: %s", shown.c_str(), p.line, what.c_str());
    }
  }
}
