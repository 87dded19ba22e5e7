// Slips counted between two words, in both ways of counting a swap.
#include "fileutil/edit_distance.h"

#include <gtest/gtest.h>

namespace {

TEST(EditDistanceTest, Table) {
  const struct {
    const char* a;
    const char* b;
    size_t two_slips;  // a swap counted as two changes
    size_t one_slip;   // a swap counted as one slip
  } cases[] = {
      {"", "", 0, 0},
      {"", "abc", 3, 3},
      {"abc", "", 3, 3},
      {"FlashBoot", "flashboot", 0, 0},  // letter case is no slip
      {"IDBPATH", "IDB_PATH", 1, 1},     // missing
      {"SYSTEMS", "SYSTEM", 1, 1},       // added
      {"pxck", "pack", 1, 1},            // changed
      {"upnack", "unpack", 2, 1},        // neighbours swapped
      {"pakc", "PACK", 2, 1},
      {"ab", "ba", 2, 1},
      {"abc", "ca", 3, 3},  // a swap is not edited again afterwards
      {"kitten", "sitting", 3, 3},
      {"_", "-", 1, 1},  // only letters fold
      {"\xC4", "\xE4", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EditDistance(c.a, c.b, SwappedLetters::kTwoSlips), c.two_slips);
    EXPECT_EQ(EditDistance(c.a, c.b, SwappedLetters::kOneSlip), c.one_slip);
    EXPECT_EQ(EditDistance(c.b, c.a, SwappedLetters::kOneSlip), c.one_slip);
  }
}

}  // namespace
