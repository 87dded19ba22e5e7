// The reader behind the JSON assertions: what it accepts, how it writes the
// leaves back, and what it refuses.
#include "testing/json_flatten.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Leaves = std::map<std::string, std::string>;

TEST(FlattenJsonTest, LeavesByPath) {
  struct Case {
    const char* text;
    Leaves leaves;
  };
  const Case cases[] = {
      {"{\"a\": {\"b\": [1, true, null, \"x\"]}, \"c\": []}",
       {{"a.b.0", "1"}, {"a.b.1", "true"}, {"a.b.2", "null"}, {"a.b.3", "\"x\""}, {"c", "[]"}}},
      {" {} ", {{"", "{}"}}},
      {"-0", {{"", "0"}}},
      {"[1.5e3, -2]", {{"0", "1.5e3"}, {"1", "-2"}}},
      // ASCII only, as python writes it back; a pair of escapes is one code
      // point, a lone surrogate stays as it is.
      {"[\"\\u00E9\xc3\xa9\", \"\\ud83d\\ude00\", \"\\ud800\", \"\\/\\b\\t\\u001f\x7f\"]",
       {{"0", "\"\\u00e9\\u00e9\""},
        {"1", "\"\\ud83d\\ude00\""},
        {"2", "\"\\ud800\""},
        {"3", "\"/\\b\\t\\u001f\\u007f\""}}},
      // The last of repeated keys counts, nested leaves included.
      {"{\"k\": {\"x\": 1, \"y\": 2}, \"k\": 3, \"kk\": 4}", {{"k", "3"}, {"kk", "4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto leaves = FlattenJson(c.text);
    ASSERT_TRUE(leaves.has_value());
    EXPECT_EQ(*leaves, c.leaves);
  }
}

TEST(FlattenJsonTest, RefusesWhatIsNotOneDocument) {
  const char* const bad[] = {
      "",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "[1] [2]",
      "01",
      "1.",
      "NaN",
      "[Infinity]",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "{a:1}",
      "\xef\xbb\xbf{}",
      "tru",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(FlattenJson(text).has_value());
  }
}

}  // namespace
