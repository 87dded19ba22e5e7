// The option loop shared by pack, unpack and idb, on glibc's getopt_long.
#ifndef LDRFORGE_APP_OPTION_LOOP_H_
#define LDRFORGE_APP_OPTION_LOOP_H_

#include <getopt.h>

#include <functional>

// Parses argv (argv[0] is the command word) with `shortopts` and `longopts`
// until the end of the options. Option letters go to `on_option` with their
// argument (null for flags); the loop itself prints "regular argument ...",
// "Unknown option N" and "Missing option for N" and carries on.
// Returns the index of the first argument not consumed (getopt's optind).
int RunOptionLoop(int argc, char** argv, const char* shortopts, const option* longopts,
                  const std::function<void(int code, const char* arg)>& on_option);

#endif  // LDRFORGE_APP_OPTION_LOOP_H_
