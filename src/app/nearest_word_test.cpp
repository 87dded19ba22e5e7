// Which known word a mistyped one is taken for, and when none is.
#include "app/nearest_word.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NearestWordTest, Table) {
  const std::vector<std::string> known = {"pack", "unpack",    "idb",       "info",  "471_sleep",
                                          "472",  "FlashBoot", "FlashData", "loader"};
  const struct {
    const char* typed;
    const char* meant;  // null: none
  } cases[] = {
      {"PACK", "pack"},
      {"flashboot", "FlashBoot"},
      {"sleep471", "471_sleep"},
      {"SLEEP-471", "471_sleep"},
      {"unpak", "unpack"},
      {"upnack", "unpack"},
      {"inf", "info"},
      {"load", "loader"},
      {"FlashBot", "FlashBoot"},
      {"FlashDtaa", "FlashData"},
      {"FlshDta", "FlashData"},
      {"lodaerr", "loader"},
      // One slip in a short word, two in a longer one, no more.
      {"pakc", "pack"},
      {"pxcx", nullptr},
      {"FlxshDxtx", nullptr},
      // Too short for a slip: any letter would do.
      {"x", nullptr},
      {"id", nullptr},
      {"47", nullptr},
      {"", nullptr},
      {"--", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    int i = NearestWord(c.typed, known);
    if (c.meant == nullptr) {
      EXPECT_EQ(i, -1) << known[static_cast<size_t>(i)];
    } else {
      ASSERT_GE(i, 0);
      EXPECT_EQ(known[static_cast<size_t>(i)], c.meant);
    }
  }
}

// A word in another letter case wins over one a slip away that comes first.
TEST(NearestWordTest, LetterCaseFirst) {
  const std::vector<std::string> known = {"FlashBoo", "flashboot", "FlashBoot"};
  EXPECT_EQ(NearestWord("FLASHBOOT", known), 1);
  EXPECT_EQ(NearestWord("FlashBoot", {}), -1);
}

}  // namespace
