// The rules of what configuration text can carry, each against the reader
// they mirror: a name the rules let through reads back as written.
#include "config/config_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_settings.h"

namespace {

struct NameCase {
  std::string name;
  bool loader;
  const char* problem;  // a part of the reason; empty when the name serves
};

// The name as the file of the first 471 entry, or as the first loader
// entry with its key, read back as the configuration mode reads it.
bool ReadsBack(const std::string& name, bool loader) {
  ConfigSettings s;
  if (loader) {
    ReadConfigText("[LOADER_OPTION]\nNUM=1\nLOADER1=" + name + "\n" + name + "=" + name + ".bin\n",
                   &s);
    return s.loaders.size() == 1 && s.loaders[0].name == name && s.loaders[0].path == name + ".bin";
  }
  ReadConfigText("[CODE471_OPTION]\nNUM=1\nPath1=" + name + ".bin\n", &s);
  return s.files471 == std::vector<std::string>{name + ".bin"};
}

TEST(ConfigRulesTest, NamesServeExactlyWhenTheReaderKeepsThem) {
  const NameCase kCases[] = {
      {"FlashBoot", true, ""},
      {"Flash Boot", true, ""},
      {"tab\there", false, ""},
      {" lead", true, ""},
      {"a]b[c", false, ""},
      {"[only", true, ""},
      {"a=b", false, ""},
      {"a.b", false, "'.'"},
      {"bell\a", false, "control character"},
      {"hash#", false, "'#'"},
      {"back\\slash", false, "backslash"},
      {"a=b", true, "'='"},
      {"a[b]", false, "section header"},
      {"a]b[c", true, "section header"},
      {"", true, "is empty"},
      {"trail ", true, "ends with a blank"},
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE((c.loader ? "loader " : "471 ") + c.name);
    const std::string why = ConfigNameProblem(c.name, c.loader);
    if (c.problem[0] == '\0') {
      EXPECT_EQ(why, "");
      EXPECT_TRUE(ReadsBack(c.name, c.loader));
    } else {
      EXPECT_NE(why.find(c.problem), std::string::npos) << why;
    }
  }
}

TEST(ConfigRulesTest, ListIndexesAreDistinctKeysUpToTheCapitals) {
  const std::vector<size_t>& indexes = ConfigListIndexes();
  ASSERT_FALSE(indexes.empty());
  EXPECT_EQ(ConfigListKey("Path", indexes.front()), "Path1");
  EXPECT_EQ(ConfigListKey("Path", indexes.back()), "Path`");
  for (size_t i : indexes) EXPECT_NE(ConfigListKey("Path", i), "Path=");
  // "Path[" holds a value only while the line cannot read as a header.
  const size_t bracket = static_cast<size_t>('[' - '1');
  EXPECT_EQ(ConfigIndexProblem(bracket, "a.bin"), "");
  EXPECT_NE(ConfigIndexProblem(bracket, "a].bin"), "");
  EXPECT_EQ(ConfigIndexProblem(0, "a].bin"), "");
}

TEST(ConfigRulesTest, ChipNamesTheReaderKeeps) {
  struct ChipCase {
    uint32_t code;
    const char* name;     // empty: refused
    const char* problem;  // a part of the reason when refused
  };
  const ChipCase kCases[] = {
      {0x41424344, "ZQABCD", ""},
      {0x41424320, "", "ends in a blank"},
      {0x61626364, "", "lower-case"},
      {0x01020304, "", "printable"},
  };
  for (const ChipCase& c : kCases) {
    SCOPED_TRACE(c.code);
    std::string why;
    EXPECT_EQ(ConfigChipName(c.code, &why), c.name);
    EXPECT_NE(why.find(c.problem), std::string::npos) << why;
  }
}

TEST(ConfigRulesTest, KeysAreOneInAnyLetterCase) {
  EXPECT_TRUE(ConfigKeysSame("num", "NUM"));
  EXPECT_FALSE(ConfigKeysSame("NUM", "NUMS"));
  EXPECT_EQ(ConfigKeyOf("  Flash"), "Flash");
  EXPECT_EQ(ConfigKeyOf("  "), "");
}

}  // namespace
