// The command handlers. Each returns the command's status (statuses.h).
#ifndef LDRFORGE_APP_COMMANDS_H_
#define LDRFORGE_APP_COMMANDS_H_

// argv[0] is the command word; options follow.
int RunPack(int argc, char** argv);
int RunUnpack(int argc, char** argv);
int RunIdb(int argc, char** argv);
// Prints the banner itself: in JSON mode there is none.
int RunInfo(int argc, char** argv);
// The same: its JSON document has none either.
int RunScan(int argc, char** argv);

// Both print the banner themselves: extract may send it to standard error.
int RunUpdate(int argc, char** argv);
int RunExtract(int argc, char** argv);

// Prints the banner itself: in JSON mode there is none.
int RunDiff(int argc, char** argv);

// Packs from the configuration file at `path` (the command word itself).
int RunConfigFile(const char* path);

#endif  // LDRFORGE_APP_COMMANDS_H_
