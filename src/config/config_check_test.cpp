// Checking a configuration without packing: one file per kind of mistake,
// each reported on its own line with its key, and the shipped
// configurations found clean.
#include "config/config_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileutil/statuses.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

class ConfigCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_ / "a.bin", Pattern(100, 1)));
    ASSERT_TRUE(WriteFile(dir_ / "FlashData.bin", Pattern(300, 2)));
    ASSERT_TRUE(WriteFile(dir_ / "FlashBoot.bin", Pattern(500, 3)));
  }

  // A clean configuration over the inputs, with `lines` put in front of the
  // line that begins with `before` (at the end when none does).
  std::string Config(const std::string& lines, const std::string& before = "") const {
    const std::string d = dir_.path() + "/";
    std::string text = "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=31\n[OUTPUT]\nPATH=" + d +
                       "out.img\n[FLAG]\nCREATE_IDB=false\n[CODE471_OPTION]\nNUM=1\nPath1=" + d +
                       "a.bin\n[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n" +
                       "FlashData=" + d + "FlashData.bin\nFlashBoot=" + d + "FlashBoot.bin\n";
    size_t at = before.empty() ? std::string::npos : text.find("\n" + before);
    return at == std::string::npos ? text + lines : text.insert(at + 1, lines);
  }

  TempDir dir_;
};

TEST_F(ConfigCheckTest, TheBaseIsClean) {
  ConfigReview r = ReviewConfig(dir_ / "c.ini", Config(""));
  EXPECT_TRUE(r.problems.empty()) << r.problems[0].what;
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].name, "a");
  EXPECT_EQ(r.entries[0].size, 100u);
  EXPECT_EQ(r.entries[2].name, "FlashBoot");
  ASSERT_TRUE(r.chip_code.has_value());
  EXPECT_EQ(r.version_value, 0x11Fu);
}

// A renamed loader entry is shown under the name the packer gives it: cut
// at its first '.', as every entry name is.
TEST_F(ConfigCheckTest, LoaderEntriesShowThePackedName) {
  std::string text = Config("");
  text.replace(text.find("LOADER2=FlashBoot"), 17, "LOADER2=Flash.Boot.v2");
  text.replace(text.find("FlashBoot="), 10, "Flash.Boot.v2=");
  ConfigReview r = ReviewConfig(dir_ / "c.ini", text);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[1].name, "FlashData");
  EXPECT_EQ(r.entries[2].name, "Flash");
}

// Each file holds one mistake: exactly one problem, on the line of
// `line_of` (the last line added when empty), naming its key or section.
TEST_F(ConfigCheckTest, OneFilePerMistake) {
  const std::string d = dir_.path() + "/";
  const struct {
    const char* what;
    std::string lines;
    const char* before;
    const char* says;
    const char* line_of;
  } kCases[] = {
      {"comment after a value", "[SYSTEM]\nNEWIDB=false# note\n", "[FLAG]", "NEWIDB: a '#' comment",
       ""},
      {"blanks kept before a comment", "[OUTPUT]\nIDB_PATH=id.img  # out\n", "[FLAG]",
       "IDB_PATH: a '#' comment after the value; comments stand on lines of their own, and the "
       "value keeps the blanks before it: \"id.img  \"",
       ""},
      {"semicolon comment", "[OUTPUT]\nIDB_PATH=id.img ; the block\n", "[FLAG]",
       "IDB_PATH: a ';' comment after the value is part of the value \"id.img ; the block\"", ""},
      {"blank after '='", "[OUTPUT]\nIDB_PATH = id.img\n", "[FLAG]",
       "IDB_PATH: the value \" id.img\" begins with a blank", ""},
      {"flag other than true or false", "[SYSTEM]\nSM3HASH=yes\n", "[FLAG]",
       "SM3HASH: \"yes\" is no flag (true or false, any case); read as false", ""},
      {"number with text after it", "[BOOT0_PARAM]\nWORD_3=12abc\n", "[FLAG]",
       "WORD_3: \"12abc\" is no whole number", ""},
      {"count with text after it", "[CODE472_OPTION]\nNUM=0x\n", "[LOADER_OPTION]",
       "NUM: \"0x\" has text after the number; read as 0", ""},
      {"time that is none", "[VERSION]\nTIME=2023-02-30 00:00:00\n", "[OUTPUT]",
       "TIME: \"2023-02-30 00:00:00\" is no time YYYY-MM-DD HH:MM:SS", ""},
      {"unknown section", "[SYTEM]\nNEWIDB=true\n", "[FLAG]",
       "unknown section [SYTEM], ignored; nearest known: [SYSTEM]", "[SYTEM]"},
      {"unknown key", "[OUTPUT]\nIDBPATH=id.img\n", "[FLAG]",
       "unknown key IDBPATH in [OUTPUT], ignored; nearest known: IDB_PATH", ""},
      {"ninth boot1 word", "[BOOT1_PARAM]\nWORD_8=1\n", "[FLAG]",
       "WORD_8: not read, boot1 has eight words", ""},
      {"key past NUM", "[CODE471_OPTION]\nPath2=x.bin\n", "[LOADER_OPTION]",
       "Path2: not read, NUM of [CODE471_OPTION] is 1", ""},
      {"NUM past the keys", "[CODE472_OPTION]\nNUM=02\nPath1=" + d + "a.bin\n", "[LOADER_OPTION]",
       "NUM: 2, but [CODE472_OPTION] has no Path2", "NUM=02"},
      {"entry without a file", "[LOADER_OPTION]\nNUM=3\nLOADER3=Other\n", "",
       "LOADER3: no key Other", ""},
      {"missing input", "[CODE472_OPTION]\nNUM=1\nPath1=/nonexistent/b.bin\n", "[LOADER_OPTION]",
       "the input /nonexistent/b.bin cannot be opened,err=2 (No such file or directory)", ""},
      {"output that is an input", "[OUTPUT]\nPATH=" + d + "a.bin\n", "[FLAG]", "PATH: the output ",
       ""},
      {"legacy ID block without its entries",
       "[FLAG]\nCREATE_IDB=true\n[LOADER_OPTION]\nLOADER2=Boot\nBoot=" + d + "FlashBoot.bin\n", "",
       "CREATE_IDB: the legacy ID block is built from the loader entries FlashData and FlashBoot",
       "CREATE_IDB=true"},
      {"chip the packer refuses", "[CHIP_NAME]\nNAME=xy\n", "[VERSION]",
       "Chip is invalid,must be started with -ZQ or -QY!", ""},
      {"stray line", "NAME: zqba\n", "[VERSION]",
       "neither a section header nor a key=value line, ignored", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string text = Config(c.lines, c.before);
    if (std::string(c.what) == "legacy ID block without its entries") {
      // LOADER2 names Boot now; its old file key goes with it.
      text.erase(text.find("FlashBoot=" + d), ("FlashBoot=" + d + "FlashBoot.bin\n").size());
    }
    ConfigReview r = ReviewConfig(dir_ / "c.ini", text);
    ASSERT_EQ(r.problems.size(), 1u) << (r.problems.empty() ? "" : r.problems[1].what);
    EXPECT_NE(r.problems[0].what.find(c.says), std::string::npos) << r.problems[0].what;
    std::string last = *c.line_of != '\0' ? c.line_of : c.lines.substr(0, c.lines.size() - 1);
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    size_t at = text.find("\n" + last + "\n");
    ASSERT_NE(at, std::string::npos);
    std::string head = text.substr(0, at);
    size_t line = 2 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    EXPECT_EQ(r.problems[0].line, line) << text;
  }
}

// The configurations the project ships are clean, and info says so.
TEST_F(ConfigCheckTest, ShippedConfigurationsAreClean) {
  const std::string root = LDRFORGE_SOURCE_DIR;
  for (const char* name : {"examples/loader.ini", "examples/board.ini"}) {
    SCOPED_TRACE(name);
    ToolResult r = RunTool({"info", root + "/" + name}, root + "/examples");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string(name).substr(0) + ": ok\n"), std::string::npos) << r.out;
  }
}

// info on a file with mistakes: the plan, one line per problem, status -4;
// nothing written; the same as a JSON document; --ini refuses it.
TEST_F(ConfigCheckTest, InfoShowsThePlanAndTheProblems) {
  std::string text = Config("[SYSTEM]\nNEWIDB=yes\n", "[FLAG]");
  ASSERT_TRUE(WriteFile(dir_ / "c.ini", std::vector<uint8_t>(text.begin(), text.end())));
  std::vector<std::string> before = ListDir(dir_.path());
  ToolResult r = RunTool({"info", "c.ini"}, dir_.path());
  EXPECT_EQ(r.status, ExitCode(kInfoCheckFailed));
  EXPECT_NE(r.out.find("c.ini: configuration file\n  chip            -ZQBA (0x00000020)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nError:c.ini:9: NEWIDB: \"yes\" is no flag"), std::string::npos) << r.out;
  r = RunTool({"info", "--json", "c.ini"}, dir_.path());
  EXPECT_EQ(r.status, ExitCode(kInfoCheckFailed));
  EXPECT_NE(r.out.find("\"kind\": \"config\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"9: NEWIDB: \\\"yes\\\" is no flag"), std::string::npos) << r.out;
  r = RunTool({"info", "--ini", "c.ini"}, dir_.path());
  EXPECT_EQ(r.status, ExitCode(kInfoIniInexpressible));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ListDir(dir_.path()), before);
}

}  // namespace
