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
  void Add(std::string line) {
    lines_.push_back(std::move(line));
    reason_at_.push_back(0);
  }

  // An error line: "Error:" and `reason`, which a caller that words the
  // failure its own way can take back alone (LastReason).
  void AddError(const std::string& reason) {
    lines_.push_back(kErrorPrefix + reason);
    reason_at_.push_back(sizeof kErrorPrefix - 1);
  }

  // Adds `line` and returns false: `return said.Fail(...)` in a step that
  // reports failure as false.
  bool Fail(std::string line) {
    Add(std::move(line));
    return false;
  }

  // The lines of `more` after these.
  void Append(const Lines& more) {
    lines_.insert(lines_.end(), more.lines_.begin(), more.lines_.end());
    reason_at_.insert(reason_at_.end(), more.reason_at_.begin(), more.reason_at_.end());
  }

  // The last line without the "Error:" it was added with; the whole line
  // when it was added as it is. REQUIRES: !empty().
  std::string LastReason() const { return lines_.back().substr(reason_at_.back()); }

  bool empty() const { return lines_.empty(); }
  size_t size() const { return lines_.size(); }
  // REQUIRES: !empty().
  const std::string& back() const { return lines_.back(); }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

 private:
  static constexpr char kErrorPrefix[] = "Error:";

  std::vector<std::string> lines_;
  std::vector<size_t> reason_at_;  // where each line's reason starts
};

#endif  // LDRFORGE_FILEUTIL_LINES_H_
