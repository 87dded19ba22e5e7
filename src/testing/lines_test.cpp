/*
 * Checks LineAfter on sample texts. The first matching line wins, and only line starts count. A
 * last line without a newline still counts, and no match gives empty.
 */
#include "testing/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(LineAfterTest, RestOfTheFirstLineThatBeginsSo) {
  // The text, then what follows "TIME=" in it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TIME=1\nTIME=2\n", "1"},
      {"# x\nTIME=2\nTIME=3\n", "2"},
      {"# x\nTIME=2", "2"},
      {"# x\nTIME=\n", ""},
      {"# TIME=1\n", ""},
      {"", ""},
      {"# x\n TIME=1\nTIME=4\n", "4"},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(LineAfter(text, "TIME="), value) << text;
}

}  // namespace
