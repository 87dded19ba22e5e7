// Console output. Every message of the tool is one line on standard output,
// flushed at once, so that lines of callers and callees come out in order
// and nothing ever reaches standard error.
#ifndef LDRFORGE_FILEUTIL_CONSOLE_H_
#define LDRFORGE_FILEUTIL_CONSOLE_H_

#include <string>

// Formats like printf, appends a newline and flushes standard output.
void PrintLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats like printf into a string.
std::string StringPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// For tests: while a sink is set, PrintLine appends each line with its
// newline to it instead of printing. Null restores printing. Returns the
// sink set before.
std::string* SetPrintLineSink(std::string* sink);

#endif  // LDRFORGE_FILEUTIL_CONSOLE_H_
