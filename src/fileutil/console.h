// Console output. Every message of the tool is one line on standard output,
// flushed at once, so that lines of callers and callees come out in order.
// Standard error carries only what cannot go to standard output: `info`
// says there that standard output itself could not be written.
#ifndef LDRFORGE_FILEUTIL_CONSOLE_H_
#define LDRFORGE_FILEUTIL_CONSOLE_H_

#include <cstdio>
#include <string>

// Formats like printf, appends a newline and flushes standard output.
void PrintLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats like printf into a string.
std::string StringPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// While a sink is set, PrintLine appends each line with its newline to it
// instead of printing (tests, and commands that decide later whether to
// print what they gathered). Null restores printing. Returns the
// sink set before.
std::string* SetPrintLineSink(std::string* sink);

// Where PrintLine prints (standard output until changed): a command whose
// product goes to standard output sends its lines to standard error.
void SetPrintLineStream(FILE* stream);

#endif  // LDRFORGE_FILEUTIL_CONSOLE_H_
