// The pack command through the real binary: echo lines, the order of its
// checks, parameter files, and what reaches the image; and, in one process,
// whose delays reach the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/commands.h"
#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "loader/loader_format.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/pack_inputs.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// Every run prints this banner first, so each expected stdout begins with it.
const std::string kBanner = "********ldrforge ver 1.31********\n";

// Each test gets a fresh directory holding a.bin (100 bytes), b.bin (3000) and l.bin (5000);
// relative paths in the arguments resolve there.
class PackCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        WritePatternedInputs(dir_.path(), {{"a.bin", 100}, {"b.bin", 3000}, {"l.bin", 5000}}));
  }

  // Puts the command word first and runs the binary with the test directory as its working
  // directory.
  ToolResult Pack(std::vector<std::string> args) {
    args.insert(args.begin(), "pack");
    return RunTool(args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(PackCommandTest, EchoLinesAndValuesReachTheImage) {
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir_ / "sub/c.bin", Pattern(10, 4)));
  // The second -d replaces the first, so both 471 entries get 5. "stray" is a plain argument that
  // is echoed and passed over. The input paths use backslashes.
  ToolResult r =
      Pack({"-c",    "-zqxx", "--ver",       "1.31",  "-1",    "a.bin", "-1",        "sub\\c.bin",
            "--472", "b.bin", "-3",          "l.bin", "-r",    "2abc",  "-d",        "1",
            "-d",    "5",     "--472_sleep", "9",     "stray", "-o",    "out\\x.img"});
  // Options are echoed in command-line order, and a repeated -d is echoed twice. The rc4 warning
  // comes straight after its echo line because the option's action adds it.
  EXPECT_EQ(r.out, kBanner +
                       "chip is -zqxx\n"
                       "version is 1.31\n"
                       "471 entry is a.bin\n"
                       "471 entry is sub\\c.bin\n"
                       "472 entry is b.bin\n"
                       "loader entry is l.bin\n"
                       "rc4 flag is 2abc\n"
                       "Warning:rc4 flag \"2abc\" is stored as 2 (\"abc\" after the number is "
                       "ignored)\n"
                       "471 sleep is 1\n"
                       "471 sleep is 5\n"
                       "472 sleep is 9\n"
                       "regular argument stray\n"
                       "output File is out\\x.img\n"
                       "Info:Pack loader ok.\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  // The output path keeps its backslash; input paths had theirs replaced.
  std::vector<uint8_t> image = ReadWholeFile(dir_ / "out\\x.img");
  ASSERT_GT(image.size(), kLoaderHeaderSize + 4 * kEntryRecordSize);
  EXPECT_EQ(GetLe32(&image[kHdrSupportDevice]), 0x58580000u);  // -ZQXX
  // Two -1 options give a 471 count of 2.
  EXPECT_EQ(image[kHdrEntry471Count], 2);
  // rc4 2 has bit 1 set and bit 0 clear, so boot rc4 off is 1 and the disable flag is 0; see
  // RcFlagValues.
  EXPECT_EQ(image[kHdrBootRc4Off], 1);
  EXPECT_EQ(image[kHdrRc4DisableFlag], 0);
  // Entry records follow the order 471, 471, 472, loader, with delays 5, 5 (the last -d), 9
  // (--472_sleep) and 0 (loader entries take no delay option).
  EXPECT_EQ(GetLe32(&image[kLoaderHeaderSize + kRecDelay]), 5u);
  EXPECT_EQ(GetLe32(&image[kLoaderHeaderSize + kEntryRecordSize + kRecDelay]), 5u);
  EXPECT_EQ(GetLe32(&image[kLoaderHeaderSize + 2 * kEntryRecordSize + kRecDelay]), 9u);
  EXPECT_EQ(GetLe32(&image[kLoaderHeaderSize + 3 * kEntryRecordSize + kRecDelay]), 0u);
  // Stored plain (rc4 bit 1): the second 471 entry is c.bin padded.
  std::vector<uint8_t> c = Pattern(10, 4);
  // With rc4 bit 1 set the entry is stored plain, so the bytes at its data offset equal the input.
  uint32_t off = GetLe32(&image[kLoaderHeaderSize + kEntryRecordSize + kRecDataOffset]);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + off, image.begin() + off + 10), c);
}

TEST_F(PackCommandTest, RcFlagValues) {
  const struct {
    const char* arg;
    uint8_t disable;
    uint8_t boot_off;
  } cases[] = {{"3", 1, 1}, {"x", 0, 0}, {"1", 1, 0}, {" +2", 0, 1}};
  for (const auto& c : cases) {
    ToolResult r = Pack(
        {"-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-3", "l.bin", "-r", c.arg, "-o", "r.img"});
    ASSERT_EQ(r.status, 0) << c.arg;
    std::vector<uint8_t> image = ReadWholeFile(dir_ / "r.img");
    EXPECT_EQ(image[kHdrRc4DisableFlag], c.disable) << c.arg;
    EXPECT_EQ(image[kHdrBootRc4Off], c.boot_off) << c.arg;
  }
}

// Each check in order, with everything before it satisfied; the first
// failure decides and nothing is written.
TEST_F(PackCommandTest, ChecksInOrder) {
  ASSERT_TRUE(WriteFile(dir_ / "p41", Pattern(41, 5)));
  ASSERT_TRUE(WriteFile(dir_ / "p33", Pattern(33, 6)));
  ASSERT_TRUE(WriteFile(dir_ / "p8", Pattern(8, 7)));
  // Each option pair satisfies one more check, so upto(n), the first n arguments, fails exactly at
  // the next check.
  const std::vector<std::string> full = {"-c",    "-ZQBA", "-v",    "1.31", "-o",
                                         "o.img", "-3",    "l.bin", "-1",   "a.bin"};
  auto upto = [&](size_t n) {
    return std::vector<std::string>(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
  };
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> v = full;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  const struct {
    std::vector<std::string> args;
    std::string last_lines;
    int status;
  } cases[] = {
      {{"-v", "1", "-o", "x", "-3", "l.bin", "-1", "a.bin"}, "chip is blank!\n", kPackBadChip},
      {upto(2), "version is blank!\n", kPackNoVersion},
      {upto(4), "output is blank\n", kPackNoOutput},
      {{"-c", "-ZQBA", "-v", "1", "-o"},
       "Missing option for 111\noutput is blank\n",
       kPackNoOutput},
      {upto(6), "loader entry is blank\n", kPackNoLoaderEntry},
      {upto(8), "471 entry is blank\n", kPack471Missing},
      {with({"-p", "p41"}), "Error:read p41failed,buffer is not enough\n", kPackBoot0ParamFailed},
      {with({"-p", "missing"}), "Error:open missing failed,err=2\n", kPackBoot0ParamFailed},
      {with({"-p", "p8", "-q", "p33"}), "Error:read p33failed,buffer is not enough\n",
       kPackBoot1ParamFailed},
      {with({"-q", "p8", "-l", "p33", "-p", "p41"}), "Error:read p41failed,buffer is not enough\n",
       kPackBoot0ParamFailed},
      {with({"-l", "p33"}), "Error:read p33failed,buffer is not enough\n", kPackLoaderParamFailed},
      {with({"-l", "sub\\p8"}), "Error:open sub/p8 failed,err=2\n", kPackLoaderParamFailed},
      {with({"-x"}), "Unknown option 120\n", kPackOk},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ToolResult r = Pack(c.args);
    EXPECT_EQ(r.status, ExitCode(c.status));
    if (c.status == kPackOk) {
      EXPECT_NE(r.out.find(c.last_lines), std::string::npos) << r.out;
      unlink((dir_ / "o.img").c_str());
      continue;
    }
    // Only the trailing lines are compared, since the echo lines come before them.
    ASSERT_GE(r.out.size(), c.last_lines.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.last_lines.size()), c.last_lines) << r.out;
    // No failing case leaves an image behind.
    EXPECT_FALSE(FileExists(dir_ / "o.img"));
  }
}

// The boot0 block takes up to 40 bytes and boot1 and loader up to 32 each; an empty file is
// accepted.
TEST_F(PackCommandTest, ParameterFilesUpToTheirBlock) {
  const struct {
    const char* option;
    size_t size;
    int status;
  } cases[] = {
      {"-p", 0, kPackOk},
      {"-p", 8, kPackOk},
      {"-p", 40, kPackOk},
      {"-p", 41, kPackBoot0ParamFailed},
      {"-q", 31, kPackOk},
      {"-q", 32, kPackOk},
      {"-q", 33, kPackBoot1ParamFailed},
      {"-l", 8, kPackOk},
      {"-l", 32, kPackOk},
      {"-l", 33, kPackLoaderParamFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " " << c.size);
    ASSERT_TRUE(WriteFile(dir_ / "param", Pattern(c.size, 9)));
    ToolResult r = Pack({"-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-3", "l.bin", c.option,
                         "param", "-o", "p.img"});
    EXPECT_EQ(r.status, ExitCode(c.status)) << r.out;
    // An image exists only on success; it is removed so the next case starts without one.
    EXPECT_EQ(FileExists(dir_ / "p.img"), c.status == kPackOk);
    unlink((dir_ / "p.img").c_str());
  }
}

// SameFile matches "./param" with "param". An entry input given as the output is refused as well,
// and the error line names the output as typed.
TEST_F(PackCommandTest, OutputMustNotBeAnInput) {
  ASSERT_TRUE(WriteFile(dir_ / "param", Pattern(8, 9)));
  const struct {
    std::vector<std::string> extra;
    std::string out;
    std::string kept;
  } cases[] = {
      {{"-l", "param"}, "param", "param"},
      {{"-q", "./param"}, "param", "param"},
      {{}, "./l.bin", "l.bin"},
      {{"-2", "b.bin"}, "b.bin", "b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<uint8_t> before = ReadWholeFile(dir_ / c.kept);
    std::vector<std::string> args = {"-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-3", "l.bin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("-o");
    args.push_back(c.out);
    ToolResult r = Pack(args);
    EXPECT_EQ(r.status, ExitCode(kPackCreateFailed));
    std::string last = "Error:output file " + c.out + " is one of the inputs\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    // The refused input is left byte for byte as it was.
    EXPECT_EQ(ReadWholeFile(dir_ / c.kept), before);
  }
}

TEST_F(PackCommandTest, PackerFailuresBecomeTheStatus) {
  // A missing 472 input surfaces as the packer's own status, and no image is created.
  ToolResult r = Pack(
      {"-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-2", "nope.bin", "-3", "l.bin", "-o", "f.img"});
  EXPECT_EQ(r.status, ExitCode(kPackSize472Failed));
  EXPECT_NE(r.out.find("\nError:open nope.bin failed,err=2\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / std::string("f.img")));

  // "-XYZ" is not blank, so the command's checks pass and the packer refuses it.
  r = Pack({"-c", "-XYZ", "-v", "1.31", "-1", "a.bin", "-3", "l.bin", "-o", "f2.img"});
  EXPECT_EQ(r.status, ExitCode(kPackBadChip));
  EXPECT_NE(r.out.find("\nError:Chip is invalid,must be started with -ZQ or -QY!\n"),
            std::string::npos);
}

// The delays travel in each command's own settings: a pack with -d and -s
// run earlier in the same process leaves nothing to a configuration file
// that sets none.
TEST_F(PackCommandTest, DelaysStayWithTheirCommand) {
  // The paths are absolute because RunPack and RunConfigFile run inside this process, not in the
  // test directory.
  const std::string first = dir_ / "first.img";
  const std::string a = dir_ / "a.bin";
  const std::string l = dir_ / "l.bin";
  std::vector<const char*> args = {"pack",    "-c", "-ZQBA",   "-v", "1.31",       "-1",
                                   a.c_str(), "-2", a.c_str(), "-3", l.c_str(),    "-d",
                                   "5",       "-s", "6",       "-o", first.c_str()};
  const std::string ini = dir_ / "second.ini";
  ASSERT_TRUE(WriteText(ini,
                        "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\nMINOR=31\n"
                        "[CODE471_OPTION]\nNUM=1\nPath1=" +
                            a +
                            "\n"
                            "[CODE472_OPTION]\nNUM=1\nPath1=" +
                            a +
                            "\n"
                            "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashBoot\nFlashBoot=" +
                            l +
                            "\n"
                            "[OUTPUT]\nPATH=" +
                            (dir_ / "second.img") + "\n"));
  PrintCapture capture;
  // The pack runs first and sets the delay globals to 5 and 6 before the configuration run.
  ASSERT_EQ(RunPack(static_cast<int>(args.size()), const_cast<char**>(args.data())), kPackOk);
  ASSERT_EQ(RunConfigFile(ini.c_str()), kPackOk);
  capture.Stop();
  // The second image must carry delay 0 even though the earlier pack in this process used 5 and 6.
  for (const auto& [image, delay471, delay472] :
       {std::tuple{"first.img", 5u, 6u}, std::tuple{"second.img", 0u, 0u}}) {
    SCOPED_TRACE(image);
    const std::vector<uint8_t> bytes = ReadWholeFile(dir_ / image);
    ASSERT_GT(bytes.size(), kLoaderHeaderSize + 3 * kEntryRecordSize);
    EXPECT_EQ(GetLe32(&bytes[kLoaderHeaderSize + kRecDelay]), delay471);
    EXPECT_EQ(GetLe32(&bytes[kLoaderHeaderSize + kEntryRecordSize + kRecDelay]), delay472);
  }
}

}  // namespace
