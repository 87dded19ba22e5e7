/*
 * Formats printf-style messages and routes each one as a line to one place: an installed string
 * sink if there is one, otherwise the chosen stream or standard output, flushing after every line.
 * The sink and stream are file-scope state. Their setters return the previous value so a caller
 * can put it back. StringPrintf sizes the text with one vsnprintf call before formatting it with a
 * second.
 */
#include "fileutil/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "fileutil/io_error.h"

namespace {

// Takes precedence over g_stream: while set, nothing is written to any stream.
std::string* g_sink = nullptr;
FILE* g_stream = nullptr;  // null: stdout

}  // namespace

void PrintLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (g_sink != nullptr) {
    va_list again;
    // vsnprintf consumes a va_list, so the second, real formatting pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    // When the result is empty (n == 0) or formatting fails (n < 0), no text is added, but the
    // newline below is still appended.
    if (n > 0) {
      std::vector<char> buf(static_cast<size_t>(n) + 1);
      std::vsnprintf(buf.data(), buf.size(), fmt, again);
      g_sink->append(buf.data(), static_cast<size_t>(n));
    }
    va_end(again);
    va_end(args);
    g_sink->push_back('\n');
    return;
  }
  FILE* stream = g_stream != nullptr ? g_stream : stdout;
  std::vfprintf(stream, fmt, args);
  va_end(args);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void PrintLines(const Lines& lines) {
  for (const std::string& line : lines) PrintLine("%s", line.c_str());
}

bool PrintFailure(const std::string& why) {
  PrintLine("%s", why.c_str());
  return false;
}

std::string Printable(std::string text) {
  for (char& c : text) {
    auto b = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and DEL are replaced; a tab becomes '?', while bytes 0x80 and above
    // pass through unchanged.
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return text;
}

std::string StringPrintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  // A measuring pass: "%d" with 123 gives n = 3, so the buffer gets 4 bytes to hold the
  // terminator.
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

std::string* SetPrintLineSink(std::string* sink) {
  std::string* previous = g_sink;
  g_sink = sink;
  return previous;
}

FILE* SetPrintLineStream(FILE* stream) {
  FILE* previous = g_stream;
  g_stream = stream;
  return previous;
}

void PrintErrorLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

bool WriteStandardOutput(const void* data, size_t size) {
  return size == 0 || std::fwrite(data, 1, size, stdout) == size;
}

int FlushStandardOutput() {
  // ferror also catches a write that failed before this flush, which fflush alone may not report.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  return LastErrno();
}
