// How each key of a configuration file is read.
#include "config/config_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ConfigSettings Read(const std::string& text) {
  ConfigSettings s;
  ReadConfigText(text, &s);
  return s;
}

TEST(ConfigKeysTest, ChipVersionAndOutput) {
  struct Case {
    const char* text;
    const char* chip;
    const char* version;
  };
  const Case cases[] = {
      {"[CHIP_NAME]\nNAME=zqxx\n", "-ZQXX", ""},  // upper-cased as packed
      {"[VERSION]\nMAJOR=1\nMINOR=31\n", "", "1.31"}, {"[VERSION]\nMAJOR=1\n", "", "1"},
      {"[VERSION]\nMINOR=31\n", "", ".31"},           {"[VERSION]\n", "", ""},
      {"[chip_name]\nname= zq\n", "- ZQ", ""},  // value kept untrimmed on the left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigSettings s = Read(c.text);
    EXPECT_EQ(s.chip, c.chip);
    EXPECT_EQ(s.version, c.version);
  }
  EXPECT_EQ(Read("[OUTPUT]\nPATH=out.img\n").idb_path, "idblock.img");
  EXPECT_EQ(Read("[OUTPUT]\nPATH=o\nIDB_PATH=x/id.img\n").idb_path, "x/id.img");
  EXPECT_EQ(Read("[CHIP_NAME]\nNAME=a\n").idb_path, "");
}

TEST(ConfigKeysTest, TrueTestAndRc4Bits) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case cases[] = {{"TRUE", true}, {"True", true},   {"true", true},  {"yes", false},
                        {"1", false},   {" true", false}, {"true ", true}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A trailing blank is cut by the reader's line-end trimming.
    EXPECT_EQ(Read(std::string("[SYSTEM]\nNEWIDB=") + c.value + "\n").nidb, c.expected);
  }
  ConfigSettings s = Read("[SYSTEM]\nKEEPCERT=true\nSM3HASH=True\n");
  EXPECT_TRUE(s.keep_key);
  EXPECT_TRUE(s.sm3);
  EXPECT_EQ(Read("[FLAG]\n471_RC4_OFF=true\nRC4_OFF=true\n").rc4, 3u);
  EXPECT_EQ(Read("[FLAG]\n471_RC4_OFF=true\n").rc4, 2u);
  EXPECT_EQ(Read("[FLAG]\nRC4_OFF=TRUE\nCREATE_IDB=true\n").rc4, 1u);
  EXPECT_TRUE(Read("[FLAG]\nCREATE_IDB=true\n").create_idb);
}

TEST(ConfigKeysTest, WholeNumbers) {
  struct Case {
    const char* value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"0x20", 32},     {"010", 8},   {"12abc", 0},
      {"5   #note", 0}, {"  7", 7},   {"4294967295", 0xFFFFFFFF},
      {"", 0},          {"0X1f", 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ConfigSettings s = Read(std::string("[BOOT0_PARAM]\nWORD_3=") + c.value + "\n");
    EXPECT_EQ(s.boot0[3], c.expected);
  }
  ConfigSettings s = Read("[BOOT0_PARAM]\nWORD_0=1\nWORD_9=9\n[BOOT1_PARAM]\nWORD_7=7\nWORD_8=8\n");
  EXPECT_EQ(s.boot0[0], 1u);
  EXPECT_EQ(s.boot0[9], 9u);
  EXPECT_EQ(s.boot1[7], 7u);  // WORD_8 has no place in the eight-word block
}

TEST(ConfigKeysTest, CodeSectionsFollowNum) {
  ConfigSettings s = Read(
      "[CODE471_OPTION]\nNUM=2\nPath2=b\\c.bin\nPath3=never.bin\nSleep=15\n"
      "[CODE472_OPTION]\nNUM=10\nPath10=no.bin\nPath:=tenth.bin\nPath9=ninth.bin\n");
  EXPECT_EQ(s.files471, std::vector<std::string>({"b/c.bin"}));
  EXPECT_TRUE(s.has_sleep471);
  EXPECT_EQ(s.sleep471, 15u);
  EXPECT_EQ(s.files472, std::vector<std::string>({"ninth.bin", "tenth.bin"}));
  EXPECT_FALSE(s.has_sleep472);

  EXPECT_TRUE(Read("[CODE471_OPTION]\nPath1=a.bin\n").files471.empty());          // no NUM
  EXPECT_TRUE(Read("[CODE471_OPTION]\nNUM=-3\nPath1=a.bin\n").files471.empty());  // below 0
  EXPECT_FALSE(Read("[CODE471_OPTION]\nNUM=1\nSleep=\n").has_sleep471);
}

// NUM is judged as written, before anything of its section is read: above
// 255 (2^32 too, which 32 bits would turn into 0) the first such section is
// named for the refusal and none of its keys are read.
TEST(ConfigKeysTest, NumAbove255IsNotRead) {
  struct Case {
    const char* text;
    const char* refused;
    size_t files;
  };
  const Case cases[] = {
      {"[CODE471_OPTION]\nNUM=255\nPath1=a\n", "", 1},
      {"[CODE471_OPTION]\nNUM=256\nPath1=a\n", "CODE471_OPTION", 0},
      {"[CODE471_OPTION]\nNUM=4294967296\nPath1=a\n", "CODE471_OPTION", 0},
      {"[CODE471_OPTION]\nNUM=99999999999999999999\nPath1=a\n", "CODE471_OPTION", 0},
      {"[CODE471_OPTION]\nNUM=-4294967295\nPath1=a\n", "", 0},
      {"[code472_option]\nNUM=300\n[LOADER_OPTION]\nNUM=65536\n", "CODE472_OPTION", 0},
      {"[LOADER_OPTION]\nNUM=65536\nLOADER1=A\nA=a.bin\n", "LOADER_OPTION", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigSettings s = Read(c.text);
    EXPECT_EQ(s.num_too_large, c.refused);
    EXPECT_EQ(s.files471.size() + s.files472.size() + s.loaders.size(), c.files);
  }
}

TEST(ConfigKeysTest, LoaderEntriesAndTheirParameters) {
  ConfigSettings s = Read(
      "[LOADER_OPTION]\nNUM=3\nLOADER2=FlashData\nLOADER3=FlashBoot\n"
      "FlashData=bin\\ddr_v1.bin\nFlashBoot=bin/FlashBoot.bin\n"
      "[LOADER2_PARAM]\nLOAD_ADDR=0x100\n"
      "[LOADER3_PARAM]\nLOAD_ADDR=abc\nFLAG=2\n");
  ASSERT_EQ(s.loaders.size(), 2u);
  EXPECT_EQ(s.loaders[0].name, "FlashData");
  EXPECT_EQ(s.loaders[0].path, "bin/ddr_v1.bin");
  EXPECT_TRUE(s.loaders[0].renamed);
  EXPECT_EQ(s.loaders[1].path, "bin/FlashBoot.bin");
  EXPECT_FALSE(s.loaders[1].renamed);
  // Pairs follow the LOADERn key's position, not the list position.
  const uint32_t expected[8] = {0xFFFFFFFF, 0, 256, 0, 0xFFFFFFFF, 2, 0xFFFFFFFF, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s.loader_param[i], expected[i]) << i;

  // Keys split over two blocks of the same section are all seen; a fifth
  // pair has no place in the block.
  s = Read(
      "[LOADER_OPTION]\nNUM=5\nLOADER5=E\n[X]\n[loader_option]\nE=E.bin\n"
      "[LOADER5_PARAM]\nLOAD_ADDR=1\n");
  ASSERT_EQ(s.loaders.size(), 1u);
  EXPECT_EQ(s.loaders[0].path, "E.bin");
  EXPECT_FALSE(s.loaders[0].renamed);
  // An entry without a path is skipped, its parameters still read.
  s = Read("[LOADER_OPTION]\nNUM=1\nLOADER1=A\n[LOADER1_PARAM]\nFLAG=0x10\n");
  EXPECT_TRUE(s.loaders.empty());
  EXPECT_EQ(s.loader_param[1], 16u);
}

}  // namespace
