// The JSON writer: layout, escapes of every kind of awkward byte, and
// documents that a real parser reads back to the same values.
#include "fileutil/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/bytes.h"
#include "testing/json_flatten.h"

namespace {

TEST(JsonWriterTest, Layout) {
  JsonWriter w;
  w.BeginObject();
  w.Key("a");
  w.Number(uint64_t{18446744073709551615u});
  w.Key("b");
  w.BeginArray(true);
  w.Number(-1);
  w.Bool(true);
  w.Null();
  w.BeginObject();
  w.Key("c");
  w.String("d");
  w.EndObject();
  w.EndArray();
  w.Key("e");
  w.BeginArray();
  w.EndArray();
  w.Key("f");
  w.BeginObject();
  w.Key("g");
  w.Bool(false);
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"a\": 18446744073709551615,\n"
            "  \"b\": [-1, true, null, {\"c\": \"d\"}],\n"
            "  \"e\": [],\n"
            "  \"f\": {\n"
            "    \"g\": false\n"
            "  }\n"
            "}\n");
}

TEST(JsonWriterTest, Escapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
      // form, a surrogate, a code point past U+10FFFF, 0xFF.
      {"\x80", "\"\\u0080\""},
      {"\xe2\x82", "\"\\u00e2\\u0082\""},
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
      {"a\xff", "\"a\\u00ff\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(JsonWriter::Quote(c.in), c.out);
  }
}

// Any bytes make a document a real parser accepts; a byte that is not UTF-8
// reads back as the code point of the same value.
TEST(JsonWriterTest, ParserReadsAnyBytesBack) {
  JsonWriter w;
  w.BeginArray();
  for (uint32_t seed = 0; seed < 64; ++seed) {
    std::string s = AsText(RandomBytes(seed % 40, seed));
    w.String(s);
  }
  w.String("\xc3\xa9\xff");
  w.EndArray();
  auto leaves = FlattenJson(w.text());
  ASSERT_TRUE(leaves.has_value()) << w.text();
  EXPECT_EQ(leaves->size(), 65u);
  EXPECT_EQ(leaves->at("64"), "\"\\u00e9\\u00ff\"");
  EXPECT_EQ(leaves->at("0"), "\"\"");
}

}  // namespace
