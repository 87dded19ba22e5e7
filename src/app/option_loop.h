// The option loops of the commands, on glibc's getopt_long for the written
// commands and a strict one of our own for the newer command words.
#ifndef LDRFORGE_APP_OPTION_LOOP_H_
#define LDRFORGE_APP_OPTION_LOOP_H_

#include <getopt.h>

#include <functional>
#include <span>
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

// One option of a strict command: its letter ('\0' for none), its long name
// (null for none), whether it takes a value, and the code `on_option` gets.
struct StrictOption {
  char letter;
  const char* name;
  bool takes_value;
  int code;
};

// What a strict parse found wrong: the first word that is no option of the
// command (or lacks its value), as the user typed it. Empty when none.
struct StrictParseError {
  std::string word;
  bool missing_value = false;

  bool empty() const { return word.empty(); }
  // "Error:unknown option <word>" or "Error:missing value for <word>".
  std::string Line() const;
};

// Parses argv (argv[0] is the command word) without getopt: letters may be
// grouped (-jx), a value follows its letter (-ofile, -o file) or its name
// (--out=file, --out file), long names match whole (no abbreviations), and
// every word that does not begin with "-" (and every word after "--") is an
// operand, in order, wherever it stands. Nothing is printed. An unknown
// option does not stop the parse, so the options after it still count (a
// caller may choose its output stream from them); the first such word is
// returned.
StrictParseError ParseStrictOptions(
    int argc, char** argv, std::span<const StrictOption> options,
    const std::function<void(int code, const char* value)>& on_option,
    std::vector<std::string>* operands);

// The error for an operand a command does not take: it is reported like an
// unknown option, with the word as typed.
StrictParseError StrayOperand(const std::string& word);

#endif  // LDRFORGE_APP_OPTION_LOOP_H_
