#include "fileutil/edit_distance.h"

#include <algorithm>
#include <vector>

namespace {

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b, SwappedLetters swapped) {
  // Three rows of the distances between prefixes: i - 2, i - 1 and i
  // letters of `a` against every prefix of `b`.
  const size_t m = b.size();
  std::vector<size_t> before(m + 1);
  std::vector<size_t> last(m + 1);
  std::vector<size_t> row(m + 1);
  for (size_t j = 0; j <= m; ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    before.swap(last);
    last.swap(row);
    row[0] = i;
    const char ca = FoldCase(a[i - 1]);
    for (size_t j = 1; j <= m; ++j) {
      const char cb = FoldCase(b[j - 1]);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (ca == cb ? 0 : 1)});
      if (swapped == SwappedLetters::kOneSlip && i > 1 && j > 1 && ca == FoldCase(b[j - 2]) &&
          FoldCase(a[i - 2]) == cb) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
  }
  return row[m];
}
