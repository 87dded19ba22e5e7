// Test support: values read from the lines of printed text.
#ifndef LDRFORGE_TESTING_LINES_H_
#define LDRFORGE_TESTING_LINES_H_

#include <string>

#include "fileutil/lines.h"

// What follows `start` on the first line of `text` that begins with it; empty
// when no line does.
std::string LineAfter(const std::string& text, const std::string& start);

// The lines as they would be printed: each followed by a newline.
std::string Text(const Lines& lines);

#endif  // LDRFORGE_TESTING_LINES_H_
