#include "app/nearest_word.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "fileutil/edit_distance.h"

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The runs of letters and the runs of digits of `s`, sorted: the parts of
// a name whatever order and separators they were typed in.
std::vector<std::string> Parts(const std::string& s) {
  std::vector<std::string> parts;
  std::string run;
  int run_kind = 0;  // 1 letters, 2 digits
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    const int kind = std::isalpha(u) != 0 ? 1 : (std::isdigit(u) != 0 ? 2 : 0);
    if (kind != run_kind && !run.empty()) {
      parts.push_back(run);
      run.clear();
    }
    run_kind = kind;
    if (kind != 0) run += c;
  }
  if (!run.empty()) parts.push_back(run);
  std::sort(parts.begin(), parts.end());
  return parts;
}

constexpr size_t kNotClose = static_cast<size_t>(-1);

// How far `known` is from `typed` (both in lower case): lower is closer.
size_t Distance(const std::string& typed, const std::string& known) {
  if (typed == known) return 0;
  const std::vector<std::string> parts = Parts(typed);
  if (!parts.empty() && parts == Parts(known)) return 1;
  if (typed.size() >= 3 && known.compare(0, typed.size(), typed) == 0) return 2;
  // Bounded first: long names are compared at the cost of short ones.
  const size_t allowed = typed.size() >= 6 ? 2 : 1;
  const size_t longer = std::max(typed.size(), known.size());
  const size_t shorter = std::min(typed.size(), known.size());
  // A slip in a word of one or two letters makes it any other.
  if (typed.size() < 3 || longer - shorter > allowed) return kNotClose;
  const size_t slips = EditDistance(typed, known, SwappedLetters::kOneSlip);
  return slips <= allowed ? 2 + slips : kNotClose;
}

}  // namespace

int NearestWord(const std::string& typed, std::span<const std::string> known) {
  const std::string want = Lower(typed);
  int best = -1;
  size_t best_distance = kNotClose;
  for (size_t i = 0; i < known.size(); ++i) {
    const size_t d = Distance(want, Lower(known[i]));
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}
