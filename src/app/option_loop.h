// The option loop shared by pack, unpack and idb, on glibc's getopt_long.
#ifndef LDRFORGE_APP_OPTION_LOOP_H_
#define LDRFORGE_APP_OPTION_LOOP_H_

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

// Parses argv (argv[0] is the command word) with `shortopts` and `longopts`
// until the end of the options. Option letters go to `on_option` with their
// argument (null for flags); the loop itself prints "regular argument ...",
// "Unknown option N" and "Missing option for N" and carries on.
// Returns the index of the first argument not consumed (getopt's optind).
//
// `shortopts` begins with "-" (non-options come back in order, so glibc's
// POSIXLY_CORRECT cannot change the parse). With `operands`, the non-options
// (those after a "--" too) are collected there in order instead of being
// printed: options and operands may then be mixed in any order.
int RunOptionLoop(int argc, char** argv, const char* shortopts, const option* longopts,
                  const std::function<void(int code, const char* arg)>& on_option,
                  std::vector<std::string>* operands = nullptr);

#endif  // LDRFORGE_APP_OPTION_LOOP_H_
