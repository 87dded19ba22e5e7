// The lines a step has to tell, in order: its progress, what it made, or why
// it failed. Code below the commands returns them with its result instead of
// printing; the command prints them (PrintLines, console.h) in their place
// among its own lines.
#ifndef LDRFORGE_FILEUTIL_LINES_H_
#define LDRFORGE_FILEUTIL_LINES_H_

#include <string>
#include <utility>
#include <vector>

class Lines {
 public:
  // One line, without its newline.
  void Add(std::string line) { lines_.push_back(std::move(line)); }

  // Adds `line` and returns false: `return said.Fail(...)` in a step that
  // reports failure as false.
  bool Fail(std::string line) {
    Add(std::move(line));
    return false;
  }

  // The lines of `more` after these.
  void Append(const Lines& more) { lines_.insert(lines_.end(), more.begin(), more.end()); }

  bool empty() const { return lines_.empty(); }
  size_t size() const { return lines_.size(); }
  // REQUIRES: !empty().
  const std::string& back() const { return lines_.back(); }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

 private:
  std::vector<std::string> lines_;
};

#endif  // LDRFORGE_FILEUTIL_LINES_H_
