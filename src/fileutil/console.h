// Console output: everything the tool prints goes through here. Every
// message is one line on standard output, flushed at once, so that lines of
// callers and callees come out in order. Standard error is used only when
// standard output holds a product (an info document or configuration, an
// extracted entry): the messages of that run go there instead, and there
// `info` says that standard output itself could not be written.
#ifndef LDRFORGE_FILEUTIL_CONSOLE_H_
#define LDRFORGE_FILEUTIL_CONSOLE_H_

#include <cstdio>
#include <string>

#include "fileutil/lines.h"

// Formats like printf, appends a newline and flushes standard output.
void PrintLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints each of the lines a step returned, in order.
void PrintLines(const Lines& lines);

// Prints the reason a step returned as a line, and returns false: a
// failure told where it is decided, by the command, not where it was found.
bool PrintFailure(const std::string& why);

// `text` as it may be shown on a terminal: control bytes become '?'. For
// names and paths that come from files or the command line.
std::string Printable(std::string text);

// Formats like printf into a string.
std::string StringPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// While a sink is set, PrintLine appends each line with its newline to it
// instead of printing (tests, and commands that decide later whether to
// print what they gathered). Null restores printing. Returns the
// sink set before.
std::string* SetPrintLineSink(std::string* sink);

// Where PrintLine prints (standard output until changed): a command whose
// product goes to standard output sends its lines to standard error.
// Returns the stream set before (null: standard output).
FILE* SetPrintLineStream(FILE* stream);

// Formats like printf, appends a newline and flushes, on standard error:
// the diagnostics of a run whose standard output is its product.
void PrintErrorLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes a product (a document, an entry's bytes) to standard output as it
// is. False, errno set, when not all of it was written.
bool WriteStandardOutput(const void* data, size_t size);

// Flushes standard output. 0, or the errno of the write that failed
// earlier or now (see io_error.h).
int FlushStandardOutput();

#endif  // LDRFORGE_FILEUTIL_CONSOLE_H_
