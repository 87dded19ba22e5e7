#include "fileutil/console.h"

#include <cstdarg>
#include <cstdio>

void PrintLine(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stdout, fmt, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
