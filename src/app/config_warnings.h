// What the configuration mode says before it packs: what `info <file>.ini`
// would find in the file.
#ifndef LDRFORGE_APP_CONFIG_WARNINGS_H_
#define LDRFORGE_APP_CONFIG_WARNINGS_H_

#include <string>

// Prints each problem the configuration check finds in the file at `path`
// as "Warning:<path>:<line>: <what>" ("Warning:<path>: <what>" for the file
// as a whole), but those the mode refuses the file for with its own line.
// The run goes on as written.
void WarnConfigProblems(const std::string& path);

#endif  // LDRFORGE_APP_CONFIG_WARNINGS_H_
