/*
 * Reads the value after a line prefix, and rebuilds printed text from lines.
 */
#include "testing/lines.h"

std::string LineAfter(const std::string& text, const std::string& start) {
  size_t at = 0;
  if (text.compare(0, start.size(), start) != 0) {
    at = text.find('\n' + start);
    if (at == std::string::npos) return "";
    ++at;
  }
  at += start.size();
  // Without a later newline, find gives npos and substr takes the rest.
  return text.substr(at, text.find('\n', at) - at);
}

std::string Text(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}
