// How many slips of typing turn one word into another, for the suggestions
// printed beside an unknown name.
#ifndef LDRFORGE_FILEUTIL_EDIT_DISTANCE_H_
#define LDRFORGE_FILEUTIL_EDIT_DISTANCE_H_

#include <cstddef>
#include <string_view>

// What two neighbouring letters typed the other way round count as.
enum class SwappedLetters {
  kTwoSlips,  // two letters changed
  kOneSlip,
};

// The fewest letters missing, added or changed (and, with kOneSlip, pairs of
// neighbours swapped) that turn `a` into `b`. ASCII letter case is ignored.
size_t EditDistance(std::string_view a, std::string_view b, SwappedLetters swapped);

#endif  // LDRFORGE_FILEUTIL_EDIT_DISTANCE_H_
