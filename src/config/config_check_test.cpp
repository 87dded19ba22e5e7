// Checking a configuration without packing: one file per kind of mistake,
// each reported on its own line with its key, and the shipped
// configurations found clean.
#include "config/config_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileutil/statuses.h"
#include "testing/files.h"
#include "testing/pack_inputs.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// Each test gets a fresh temporary directory holding three input files, and every configuration it
// builds names them by absolute path.
class ConfigCheckTest : public ::testing::Test {
 protected:
  // The sizes written here, 100, 300 and 500 bytes, are the sizes the reviews report back, as
  // TheBaseIsClean checks for a.bin.
  void SetUp() override {
    ASSERT_TRUE(WritePatternedInputs(
        dir_.path(), {{"a.bin", 100}, {"FlashData.bin", 300}, {"FlashBoot.bin", 500}}));
  }

  // A clean configuration over the inputs, with `lines` put in front of the
  // line that begins with `before` (at the end when none does).
  std::string Config(const std::string& lines, const std::string& before = "") const {
    // Absolute paths keep the review independent of the working directory, against which inputs
    // would otherwise be resolved.
    const std::string d = dir_.path() + "/";
    // Line by line the base reads: 1 [CHIP_NAME], 2 NAME, 3 [VERSION], 4 MAJOR, 5 MINOR, 6
    // [OUTPUT], 7 PATH, 8 [FLAG], 9 CREATE_IDB, then the 471 and loader sections; the expected
    // line numbers in the tests follow from this order.
    std::string text = "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=31\n[OUTPUT]\nPATH=" + d +
                       "out.img\n[FLAG]\nCREATE_IDB=false\n[CODE471_OPTION]\nNUM=1\nPath1=" + d +
                       "a.bin\n[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n" +
                       "FlashData=" + d + "FlashData.bin\nFlashBoot=" + d + "FlashBoot.bin\n";
    size_t at = before.empty() ? std::string::npos : text.find("\n" + before);
    return at == std::string::npos ? text + lines : text.insert(at + 1, lines);
  }

  // Owns the directory for the test's lifetime; `dir_ / name` gives a path inside it.
  TempDir dir_;
};

// The base must yield no problem and three entries in image order: the one 471 entry, then the two
// loader entries.
TEST_F(ConfigCheckTest, TheBaseIsClean) {
  ConfigReview r = ReviewConfig(dir_ / "c.ini", Config(""));
  EXPECT_TRUE(r.problems.empty()) << r.problems[0].what;
  ASSERT_EQ(r.entries.size(), 3u);
  // A 471 entry takes the name of its input file, a.bin giving "a".
  EXPECT_EQ(r.entries[0].name, "a");
  EXPECT_EQ(r.entries[0].size, 100u);
  EXPECT_EQ(r.entries[2].name, "FlashBoot");
  ASSERT_TRUE(r.chip_code.has_value());
  // MAJOR 1 and MINOR 31 combine as 1 << 8 | 31 = 287 = 0x11F.
  EXPECT_EQ(r.version_value, 0x11Fu);
}

// A renamed loader entry is shown under the name the packer gives it: cut
// at its first '.', as every entry name is.
TEST_F(ConfigCheckTest, LoaderEntriesShowThePackedName) {
  std::string text = Config("");
  // 17 is the length of "LOADER2=FlashBoot" and 10 that of "FlashBoot=", so each replace swaps
  // exactly the old text; the list value and the key naming the file must change together.
  text.replace(text.find("LOADER2=FlashBoot"), 17, "LOADER2=Flash.Boot.v2");
  text.replace(text.find("FlashBoot="), 10, "Flash.Boot.v2=");
  ConfigReview r = ReviewConfig(dir_ / "c.ini", text);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[1].name, "FlashData");
  // "Flash.Boot.v2" is cut at its first '.', leaving "Flash".
  EXPECT_EQ(r.entries[2].name, "Flash");
}

// Each file holds one mistake: exactly one problem, on the line of
// `line_of` (the last line added when empty), naming its key or section.
// The lines of `drop` leave the base first, so that a key is given once.
TEST_F(ConfigCheckTest, OneFilePerMistake) {
  const std::string d = dir_.path() + "/";
  const std::string path_line = "PATH=" + d + "out.img\n";
  // Each case holds a label, the lines to add, and the line they go before (empty to append). It
  // also holds text the single problem must contain, the line the problem must point at when that
  // is not the last added one, and base lines removed first.
  const struct {
    const char* what;
    std::string lines;
    const char* before;
    const char* says;
    std::string line_of;
    std::vector<std::string> drop;
  } kCases[] = {
      {"comment after a value",
       "[SYSTEM]\nNEWIDB=false# note\n",
       "[FLAG]",
       "NEWIDB: a '#' comment",
       "",
       {}},
      {"blanks kept before a comment",
       "[OUTPUT]\nIDB_PATH=id.img  # out\n",
       "[FLAG]",
       "IDB_PATH: a '#' comment after the value; comments stand on lines of their own, and the "
       "value keeps the blanks before it: \"id.img  \"",
       "",
       {}},
      {"semicolon comment",
       "[OUTPUT]\nIDB_PATH=id.img ; the block\n",
       "[FLAG]",
       "IDB_PATH: a ';' comment after the value is part of the value \"id.img ; the block\"",
       "",
       {}},
      {"blank after '='",
       "[OUTPUT]\nIDB_PATH = id.img\n",
       "[FLAG]",
       "IDB_PATH: the value \" id.img\" begins with a blank",
       "",
       {}},
      {"flag other than true or false",
       "[SYSTEM]\nSM3HASH=yes\n",
       "[FLAG]",
       "SM3HASH: \"yes\" is no flag (true or false, any case); read as false",
       "",
       {}},
      {"number with text after it",
       "[BOOT0_PARAM]\nWORD_3=12abc\n",
       "[FLAG]",
       "WORD_3: \"12abc\" is no whole number",
       "",
       {}},
      {"word beyond 32 bits",
       "[BOOT0_PARAM]\nWORD_3=0x100000000\n",
       "[FLAG]",
       "WORD_3: the word \"0x100000000\" is stored as 0 (the number is kept to 32 bits)",
       "",
       {}},
      {"count with text after it",
       "[CODE472_OPTION]\nNUM=0x\n",
       "[LOADER_OPTION]",
       "NUM: \"0x\" has text after the number; read as 0",
       "",
       {}},
      {"delay with text after it",
       "Sleep=5ms\n",
       "[LOADER_OPTION]",
       "Sleep: the delay \"5ms\" is stored as 5 (\"ms\" after the number is ignored)",
       "",
       {}},
      {"major with text after it",
       "MAJOR=1x\n",
       "MINOR",
       "MAJOR: version \"1x.31\" is stored as 1.31 (\"x\" after a number is ignored)",
       "",
       {"MAJOR=1\n"}},
      {"minor with text after it",
       "MINOR=31x\n",
       "[OUTPUT]",
       "MINOR: version \"1.31x\" is stored as 1.31 (\"x\" after a number is ignored)",
       "",
       {"MINOR=31\n"}},
      {"minor beyond 8 bits",
       "MINOR=256\n",
       "[OUTPUT]",
       "MINOR: version \"1.256\" is stored as 1.0 (each number is kept to 8 bits)",
       "",
       {"MINOR=31\n"}},
      {"key given twice",
       "NAME=zqbb\n",
       "[VERSION]",
       "NAME: \"zqba\" is not used; [CHIP_NAME] gives NAME again on line 3",
       "NAME=zqba",
       {}},
      {"time that is none",
       "[VERSION]\nTIME=2023-02-30 00:00:00\n",
       "[OUTPUT]",
       "TIME: \"2023-02-30 00:00:00\" is no time YYYY-MM-DD HH:MM:SS",
       "",
       {}},
      {"unknown section",
       "[SYTEM]\nNEWIDB=true\n",
       "[FLAG]",
       "unknown section [SYTEM], ignored; nearest known: [SYSTEM]",
       "[SYTEM]",
       {}},
      {"unknown key",
       "[OUTPUT]\nIDBPATH=id.img\n",
       "[FLAG]",
       "unknown key IDBPATH in [OUTPUT], ignored; nearest known: IDB_PATH",
       "",
       {}},
      {"ninth boot1 word",
       "[BOOT1_PARAM]\nWORD_8=1\n",
       "[FLAG]",
       "WORD_8: not read, boot1 has eight words",
       "",
       {}},
      {"key past NUM",
       "[CODE471_OPTION]\nPath2=x.bin\n",
       "[LOADER_OPTION]",
       "Path2: not read, NUM of [CODE471_OPTION] is 1",
       "",
       {}},
      {"NUM past the keys",
       "[CODE472_OPTION]\nNUM=02\nPath1=" + d + "a.bin\n",
       "[LOADER_OPTION]",
       "NUM: 2, but [CODE472_OPTION] has no Path2",
       "NUM=02",
       {}},
      {"entry without a file",
       "NUM=3\nLOADER3=Other\n",
       "",
       "LOADER3: no key Other",
       "",
       {"NUM=2\n"}},
      {"missing input",
       "[CODE472_OPTION]\nNUM=1\nPath1=/nonexistent/b.bin\n",
       "[LOADER_OPTION]",
       "the input /nonexistent/b.bin cannot be opened,err=2 (No such file or directory)",
       "",
       {}},
      {"output that is an input",
       "PATH=" + d + "a.bin\n",
       "[FLAG]",
       "PATH: the output ",
       "",
       {path_line}},
      {"output in a missing directory",
       "PATH=" + d + "no/out.img\n",
       "[FLAG]",
       "PATH: the directory of the output ",
       "",
       {path_line}},
      {"output that is a directory",
       "PATH=" + d + "\n",
       "[FLAG]",
       "PATH: the output ",
       "",
       {path_line}},
      {"ID block in a missing directory",
       "IDB_PATH=" + d + "no/id.img\n[FLAG]\nCREATE_IDB=true\n",
       "[CODE471_OPTION]",
       "IDB_PATH: the directory of the output ",
       "IDB_PATH=" + d + "no/id.img",
       {"[FLAG]\nCREATE_IDB=false\n"}},
      {"legacy ID block without its entries",
       "[FLAG]\nCREATE_IDB=true\n[LOADER_OPTION]\nLOADER2=Boot\nBoot=" + d + "FlashBoot.bin\n",
       "",
       "CREATE_IDB: the legacy ID block is built from the loader entries FlashData and FlashBoot",
       "CREATE_IDB=true",
       {"CREATE_IDB=false\n", "LOADER2=FlashBoot\n", "FlashBoot=" + d + "FlashBoot.bin\n"}},
      {"entry name with a slash",
       "LOADER2=sub/Boot\nsub/Boot=" + d + "FlashBoot.bin\n",
       "",
       "Invalid loader entry name sub/Boot",
       "LOADER2=sub/Boot",
       {"LOADER2=FlashBoot\n", "FlashBoot=" + d + "FlashBoot.bin\n"}},
      {"chip the packer refuses",
       "NAME=xy\n",
       "[VERSION]",
       "Chip is invalid,must be started with -ZQ or -QY!",
       "",
       {"NAME=zqba\n"}},
      {"stray line",
       "NAME: zqba\n",
       "[VERSION]",
       "neither a section header nor a key=value line, ignored",
       "",
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string text = Config("");
    for (const std::string& line : c.drop) {
      // A drop that is not found would leave the base unchanged, and the case would then test a
      // duplicated key instead, so its presence is asserted.
      ASSERT_NE(text.find(line), std::string::npos) << line;
      text.erase(text.find(line), line.size());
    }
    // An empty `before` appends, as for the LOADER_OPTION additions, which then stay in the last
    // section of the base.
    size_t insert_at =
        *c.before == '\0' ? std::string::npos : text.find("\n" + std::string(c.before));
    text = insert_at == std::string::npos ? text + c.lines : text.insert(insert_at + 1, c.lines);
    ConfigReview r = ReviewConfig(dir_ / "c.ini", text);
    ASSERT_EQ(r.problems.size(), 1u) << (r.problems.empty() ? "" : r.problems[1].what);
    // A substring check: some cases give only the start of the message, such as "PATH: the output
    // ", where the rest holds the temporary path.
    EXPECT_NE(r.problems[0].what.find(c.says), std::string::npos) << r.problems[0].what;
    // The expected line is `line_of` when given. Otherwise it is the last added line, found by
    // dropping the final newline and taking what follows the last remaining one.
    std::string last = !c.line_of.empty() ? c.line_of : c.lines.substr(0, c.lines.size() - 1);
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    size_t at = text.find("\n" + last + "\n");
    ASSERT_NE(at, std::string::npos);
    std::string head = text.substr(0, at);
    size_t line = 2 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    EXPECT_EQ(r.problems[0].line, line) << text;
  }
}

// With NEWIDB each head covers at most four images, within the sectors a
// head describes; the check finds what would fail the heads.
TEST_F(ConfigCheckTest, HeadsOfNewIdBlocks) {
  const std::string d = dir_.path() + "/";
  // 33 << 20 bytes is 34603008, which is 67584 sectors of 512 bytes, above the 65535 a head can
  // give; the expected message states those numbers.
  ASSERT_TRUE(WriteFile(dir_ / "big.bin", std::vector<uint8_t>(33u << 20, 0)));
  // This text is appended at the end. Its second [LOADER_OPTION] adds LOADER3 to LOADER5, each
  // naming a.bin, to the two base loaders: five in all.
  std::string five_loaders = "[SYSTEM]\nNEWIDB=true\n[LOADER_OPTION]\nNUM=5\n";
  for (const char* n : {"3", "4", "5"}) {
    five_loaders += std::string("LOADER") + n + "=L" + n + "\nL" + n + "=" + d + "a.bin\n";
  }
  std::string text = Config(five_loaders);
  // The appended NUM=5 must be the only NUM of the section, so the base NUM=2 goes; 6 is the
  // length of that line with its newline.
  text.erase(text.find("NUM=2\n"), 6);
  ConfigReview r = ReviewConfig(dir_ / "c.ini", text);
  ASSERT_EQ(r.problems.size(), 1u) << r.problems[1].what;
  EXPECT_EQ(r.problems[0].what,
            "NUM: with NEWIDB the FlashHead covers at most 4 loader entries, and the file gives 5");
  // Four 472 paths plus the base's one 471 path make five images for UsbHead, one over its limit.
  std::string five_boot = "[SYSTEM]\nNEWIDB=true\n[CODE472_OPTION]\nNUM=4\n";
  for (const char* n : {"1", "2", "3", "4"})
    five_boot += std::string("Path") + n + "=" + d + "a.bin\n";
  r = ReviewConfig(dir_ / "c.ini", Config(five_boot));
  ASSERT_EQ(r.problems.size(), 1u) << r.problems[1].what;
  EXPECT_EQ(r.problems[0].what,
            "NUM: with NEWIDB the UsbHead covers at most 4 471 and 472 entries, and the file "
            "gives 5");
  // NEWIDB goes before [FLAG], so it sits in a [SYSTEM] section of its own; the first a.bin path
  // in the text is the 471 one, now pointed at the large input.
  std::string big = Config("[SYSTEM]\nNEWIDB=true\n", "[FLAG]");
  big.replace(big.find(d + "a.bin"), (d + "a.bin").size(), d + "big.bin");
  r = ReviewConfig(dir_ / "c.ini", big);
  ASSERT_EQ(r.problems.size(), 1u) << r.problems[1].what;
  EXPECT_EQ(r.problems[0].what, "with NEWIDB the UsbHead cannot cover the input " + d +
                                    "big.bin: code area big is too large (67584 sectors,limit "
                                    "65535)");
  // Without NEWIDB there is no head, and the same inputs are fine.
  big.replace(big.find("NEWIDB=true"), 11, "NEWIDB=false");
  EXPECT_TRUE(ReviewConfig(dir_ / "c.ini", big).problems.empty());
}

// A byte order mark before a comment changes nothing for the reader; before
// a key it is part of a line the reader takes as it is.
TEST_F(ConfigCheckTest, ByteOrderMark) {
  // The byte order mark sits before the base text, so every base line moves down by one.
  EXPECT_TRUE(ReviewConfig(dir_ / "c.ini", "\xEF\xBB\xBF# board\n" + Config("")).problems.empty());
  ConfigReview r = ReviewConfig(dir_ / "c.ini", "\xEF\xBB\xBFNAME=zqbb\n" + Config(""));
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].line, 1u);
  EXPECT_EQ(r.problems[0].what, "a key before the first section header, ignored");
}

// The configurations the project ships are clean, and info says so.
TEST_F(ConfigCheckTest, ShippedConfigurationsAreClean) {
  // LDRFORGE_SOURCE_DIR comes from the build and names the root of the source tree.
  const std::string root = LDRFORGE_SOURCE_DIR;
  for (const char* name : {"examples/loader.ini", "examples/board.ini"}) {
    SCOPED_TRACE(name);
    // The tool runs in the examples directory, so relative input paths in the shipped files
    // resolve.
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
  // A listing taken before any run is compared at the end, showing that no run wrote a file.
  std::vector<std::string> before = ListDir(dir_.path());
  ToolResult r = RunTool({"info", "c.ini"}, dir_.path());
  EXPECT_EQ(r.status, ExitCode(kInfoCheckFailed));
  // Text output starts with the file name and kind, then the plan, before the problem lines.
  EXPECT_NE(r.out.find("c.ini: configuration file\n  chip            -ZQBA (0x00000020)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nError:c.ini:9: NEWIDB: \"yes\" is no flag"), std::string::npos) << r.out;
  // The JSON form carries the same problem with its line prefix and its quotes escaped.
  r = RunTool({"info", "--json", "c.ini"}, dir_.path());
  EXPECT_EQ(r.status, ExitCode(kInfoCheckFailed));
  EXPECT_NE(r.out.find("\"kind\": \"config\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"9: NEWIDB: \\\"yes\\\" is no flag"), std::string::npos) << r.out;
  // With --ini the tool refuses a file that has problems, under kInfoIniInexpressible, and prints
  // nothing.
  r = RunTool({"info", "--ini", "c.ini"}, dir_.path());
  EXPECT_EQ(r.status, ExitCode(kInfoIniInexpressible));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ListDir(dir_.path()), before);
}

}  // namespace
