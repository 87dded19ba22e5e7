// The unpack command through the real binary: round trips with the pack
// command, output directory forms, and refusals that write nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileutil/statuses.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// Every run prints this line before anything else, even when the command line is refused.
const std::string kBanner = "********ldrforge ver 1.31********\n";

// Each test gets a fresh temporary directory, and the tool runs with it as its working directory,
// so the relative paths given to it resolve inside it.
class UnpackCommandTest : public ::testing::Test {
 protected:
  // Puts the command word in front of the arguments and runs the real binary, giving back its exit
  // status and printed text.
  ToolResult Unpack(const std::vector<std::string>& args) {
    std::vector<std::string> v = {"unpack"};
    v.insert(v.end(), args.begin(), args.end());
    return RunTool(v, dir_.path());
  }

  std::vector<std::string> DirEntries(const std::string& d) { return ListDir(dir_ / d); }

  TempDir dir_;
};

// Each of the -r values 0 to 3 gets its own pack and unpack. The expected lines show -1 giving a
// 471 entry, -2 a 472 entry and -3 loader entries, listed in that order. FlashBoot.bin is just
// over 1 MiB.
TEST_F(UnpackCommandTest, RoundTripEveryRc4Flag) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"init.bin", Pattern(100, 1)},
      {"download.bin", Pattern(3000, 2)},
      {"FlashData.bin", Pattern(2048, 3)},
      {"FlashBoot.bin", Pattern((1 << 20) + 5000, 4)},
  };
  // The inputs are written once and shared by every round; each round packs into the same "img"
  // but unpacks into its own out0 to out3.
  for (const auto& [name, bytes] : inputs) ASSERT_TRUE(WriteFile(dir_ / name, bytes));
  for (int rc4 = 0; rc4 < 4; ++rc4) {
    SCOPED_TRACE(rc4);
    std::string out = "out" + std::to_string(rc4);
    ASSERT_EQ(mkdir((dir_ / out).c_str(), 0755), 0);
    ToolResult p =
        RunTool({"pack", "-c", "-ZQBA", "-v", "1.31", "-1", "init.bin", "-2", "download.bin", "-3",
                 "FlashData.bin", "-3", "FlashBoot.bin", "-r", std::to_string(rc4), "-o", "img"},
                dir_.path());
    ASSERT_EQ(p.status, 0) << p.out;
    ToolResult r = Unpack({"-i", "img", "-o", out});
    // Only the directory line varies with the round.
    EXPECT_EQ(r.out, kBanner + "input loader is img\n" + "output directory is " + out + "\n" +
                         "extracting entry=471,file=init.bin\n"
                         "extracting entry=472,file=download.bin\n"
                         "extracting entry=loader,file=FlashData.bin\n"
                         "extracting entry=loader,file=FlashBoot.bin\n"
                         "Info:Unpack loader ok.\n");
    EXPECT_EQ(r.status, 0);
    for (const auto& [name, bytes] : inputs) {
      // Compared with PaddedEntry of the input, not the input itself.
      EXPECT_TRUE(ReadWholeFile(dir_ / (out + "/" + name)) == PaddedEntry(bytes)) << name;
    }
  }
}

TEST_F(UnpackCommandTest, OutputDirectoryForms) {
  // Setting boot_rc4_off stores the entry unscrambled, so the file must hold exactly Pattern(2048,
  // 1).
  std::vector<uint8_t> image = BuildTestImage({{BOOTENTRY_472, "e", Pattern(2048, 1)}}, [] {
    LoaderHeader h;
    h.boot_rc4_off = 1;
    return h;
  }());
  ASSERT_TRUE(WriteFile(dir_ / "img", image));
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  // The same directory is named four ways: trailing slash, trailing backslash and "./" are all
  // accepted, and each is echoed in the output exactly as given.
  for (std::string o : {"out", "out/", "out\\", "./out"}) {
    SCOPED_TRACE(o);
    ToolResult r = Unpack({"-i", "img", "-o", o});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + "input loader is img\noutput directory is " + o +
                         "\nextracting entry=472,file=e.bin\nInfo:Unpack loader ok.\n");
    EXPECT_EQ(DirEntries("out"), std::vector<std::string>{"e.bin"});
    EXPECT_EQ(ReadWholeFile(dir_ / "out/e.bin"), Pattern(2048, 1));
    // Removing the file after each form lets the next round's check expect exactly one entry
    // again.
    unlink((dir_ / "out/e.bin").c_str());
  }
  // A backslashed name of a missing directory is reported as given.
  ToolResult r = Unpack({"-i", "img", "-o", "no\\where\\"});
  EXPECT_EQ(r.status, ExitCode(kUnpackNoOutputDir));
  EXPECT_EQ(r.out, kBanner + "input loader is img\noutput directory is no\\where\\\n" +
                       "OutputDir is not existed!(no\\where\\)\n");
}

TEST_F(UnpackCommandTest, MissingArguments) {
  ASSERT_TRUE(WriteFile(dir_ / "img", BuildTestImage({})));
  // With no -i the name shows as empty in "loader is not existed!()".
  ToolResult r = Unpack({"-o", "."});
  EXPECT_EQ(r.status, ExitCode(kUnpackNoInput));
  EXPECT_EQ(r.out, kBanner + "output directory is .\nloader is not existed!()\n");
  // 113 is the character code of 'q'. The unknown option and the stray word are only reported, and
  // the run goes on until the missing -o stops it.
  r = Unpack({"-i", "img", "x", "-q"});
  EXPECT_EQ(r.status, ExitCode(kUnpackNoOutputDir));
  EXPECT_EQ(r.out, kBanner + "input loader is img\nregular argument x\nUnknown option 113\n" +
                       "Warning:-q is no option of unpack and was ignored; \"ldrforge unpack "
                       "--help\" lists its options\n" +
                       "OutputDir is not existed!()\n");
  // A trailing -o with no value is reported with 111, the code of 'o', and the output directory
  // stays empty.
  r = Unpack({"-i", "img", "-o"});
  EXPECT_EQ(r.status, ExitCode(kUnpackNoOutputDir));
  EXPECT_EQ(r.out, kBanner + "input loader is img\nMissing option for 111\n" +
                       "OutputDir is not existed!()\n");
}

TEST_F(UnpackCommandTest, InputThatCannotBeOpened) {
  ASSERT_EQ(mkdir((dir_ / "image_dir").c_str(), 0755), 0);
  // A directory as the image: opening it fails with err=21, EISDIR on Linux.
  ToolResult r = Unpack({"-i", "image_dir", "-o", "."});
  EXPECT_EQ(r.status, ExitCode(kUnpackOpenFailed));
  EXPECT_EQ(r.out, kBanner + "input loader is image_dir\noutput directory is .\n" +
                       "Error:Failed to open image_dir,err=21\n");
}

// Rejected images write nothing: the reader's code is printed and the
// status is kUnpackBadImage.
TEST_F(UnpackCommandTest, BadImagesWriteNothing) {
  // Every bad image is made from one good image. After each edit FixCrc is applied again, so the
  // reader gets past the CRC check to the check under test. The flipped byte is the one case left
  // without it, so it fails at the CRC.
  std::vector<uint8_t> good = BuildTestImage({{BOOTENTRY_LOADER, "a", Pattern(512, 1)}});
  std::vector<uint8_t> flipped = good;
  flipped[200] ^= 1;
  std::vector<uint8_t> magic = good;
  SetByte(magic, 0, 'X');
  FixCrc(magic);
  std::vector<uint8_t> merge = good;
  SetLe32(merge, kHdrMagic, kLoaderMagicLdr);
  SetLe32(merge, kHdrMergeVersion, 0x01000001);
  FixCrc(merge);
  std::vector<uint8_t> table = good;
  SetLe32(table, kHdrEntryLoaderOffset, 0xFFFFFF00);
  FixCrc(table);
  std::vector<uint8_t> data = good;
  // Sets the first record's data size to 513, one byte more than the 512 bytes the entry holds.
  SetLe32(data, kLoaderHeaderSize + kRecDataSize, 513);
  FixCrc(data);
  // The first 150 bytes with a mended CRC: the header holds, but its tables reach past the end.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 150);
  FixCrc(cut);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int code;
    bool no_image;  // without a magic: said so after the reader's code
  } cases[] = {
      {"flipped byte", flipped, -2, false}, {"empty file", {}, -2, true},
      {"magic", magic, -3, true},           {"merge version", merge, -4, false},
      {"table offset", table, -5, false},   {"data past the end", data, -5, false},
      {"truncated", cut, -5, false},
  };
  // Created once; every case must leave it empty.
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(dir_ / "img", c.bytes));
    ToolResult r = Unpack({"-i", "img", "-o", "out"});
    EXPECT_EQ(r.status, ExitCode(kUnpackBadImage));
    EXPECT_EQ(r.out, kBanner + "input loader is img\noutput directory is out\n" +
                         "Error:Failed to init boot object,err=" + std::to_string(c.code) + "!\n" +
                         (c.no_image ? "Error:img is no loader image (it does not begin with "
                                       "\"BOOT\" or \"LDR \")\n"
                                     : ""));
    EXPECT_TRUE(DirEntries("out").empty());
  }
}

TEST_F(UnpackCommandTest, NameWithSlashWritesNothing) {
  // Only the second entry's name is bad, yet the valid first entry is not written either: names
  // are checked before any file is.
  std::vector<uint8_t> image = BuildTestImage({
      {BOOTENTRY_471, "first", Pattern(2048, 1)},
      {BOOTENTRY_LOADER, "../escape", Pattern(2048, 2)},
  });
  ASSERT_TRUE(WriteFile(dir_ / "img", image));
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  ToolResult r = Unpack({"-i", "img", "-o", "out"});
  EXPECT_EQ(r.status, ExitCode(kUnpackBadEntryName));
  EXPECT_EQ(r.out, kBanner + "input loader is img\noutput directory is out\n" +
                       "Error:Invalid entry name ../escape\n");
  EXPECT_TRUE(DirEntries("out").empty());
  // Nothing may appear beside the output directory where "../" would lead.
  EXPECT_FALSE(FileExists(dir_ / "escape.bin"));
}

// A regular file passes the directory test; saving into it then fails and
// the run stops with the failing path.
TEST_F(UnpackCommandTest, SaveFailureStops) {
  std::vector<uint8_t> image = BuildTestImage({
      {BOOTENTRY_471, "one", Pattern(2048, 1)},
      {BOOTENTRY_471, "two", Pattern(2048, 2)},
  });
  ASSERT_TRUE(WriteFile(dir_ / "img", image));
  // The output names a regular file. Saving into it fails with err=20, ENOTDIR on Linux, and entry
  // "two" is never reached.
  ASSERT_TRUE(WriteFile(dir_ / "plain", {1}));
  ToolResult r = Unpack({"-i", "img", "-o", "plain"});
  EXPECT_EQ(r.status, ExitCode(kUnpackSaveFailed));
  EXPECT_EQ(r.out, kBanner + "input loader is img\noutput directory is plain\n" +
                       "extracting entry=471,file=one.bin\n" +
                       "Error:Failed to save plain/one.bin,err=20\n");
}

// Loader entries are descrambled per 512-byte block, with a last shorter
// call for a size that is not a multiple of 512; same names overwrite.
TEST_F(UnpackCommandTest, LoaderBlocksAndDuplicateNames) {
  // 1300 is 2 × 512 + 276, so descrambling ends with a 276-byte call.
  std::vector<uint8_t> plain = Pattern(1300, 5);
  std::vector<uint8_t> stored = Scrambled(EntryScrambling::kPerBlock, plain);
  // Both entries are named "same"; the second, scrambled one is written over the first, so the
  // single file must hold the descrambled data.
  std::vector<uint8_t> image = BuildTestImage({
      {BOOTENTRY_LOADER, "same", Pattern(512, 9)},
      {BOOTENTRY_LOADER, "same", stored},
  });
  ASSERT_TRUE(WriteFile(dir_ / "img", image));
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  ToolResult r = Unpack({"-i", "img", "-o", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(DirEntries("out"), std::vector<std::string>{"same.bin"});
  EXPECT_EQ(ReadWholeFile(dir_ / "out/same.bin"), plain);
}

// Outputs follow the rule of every output: a link at an entry's name is
// followed to the file it names, which is replaced, when that file lies in
// the output directory; a hard link's other name keeps the previous bytes.
// A link leading out of the directory fails the run before anything is
// written: the image chooses the names.
TEST_F(UnpackCommandTest, LinksAtEntryNames) {
  std::vector<uint8_t> first = Pattern(2048, 1);
  std::vector<uint8_t> second = Pattern(2048, 2);
  // Stored unscrambled, so the files hold the bytes as given.
  LoaderHeader header;
  // With boot_rc4_off set, the files must equal first and second byte for byte.
  header.boot_rc4_off = 1;
  std::vector<uint8_t> image = BuildTestImage(
      {{BOOTENTRY_471, "sym", first, 0}, {BOOTENTRY_471, "hard", second, 0}}, header);
  ASSERT_TRUE(WriteFile(dir_ / "img", image));
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "out/sub").c_str(), 0755), 0);
  std::vector<uint8_t> kept = Pattern(10, 7);
  ASSERT_TRUE(WriteFile(dir_ / "victim", kept));
  ASSERT_TRUE(WriteFile(dir_ / "out/sub/real", kept));
  ASSERT_TRUE(WriteFile(dir_ / "victim2", kept));
  // A relative link to a file inside the output directory: the write follows it into sub/real, and
  // sym.bin stays a link.
  ASSERT_EQ(symlink("sub/real", (dir_ / "out/sym.bin").c_str()), 0);
  // A hard link to a file outside. hard.bin is replaced by a new file rather than written in
  // place, so victim2 keeps its bytes.
  ASSERT_EQ(link((dir_ / "victim2").c_str(), (dir_ / "out/hard.bin").c_str()), 0);

  ToolResult r = Unpack({"-i", "img", "-o", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadWholeFile(dir_ / "victim2"), kept);
  struct stat st;
  ASSERT_EQ(lstat((dir_ / "out/sym.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadWholeFile(dir_ / "out/sub/real"), first);
  EXPECT_EQ(ReadWholeFile(dir_ / "out/hard.bin"), second);
  // No leftover or temporary file may remain beside the results.
  EXPECT_EQ(DirEntries("out"), (std::vector<std::string>{"hard.bin", "sub", "sym.bin"}));

  ASSERT_EQ(unlink((dir_ / "out/sym.bin").c_str()), 0);
  // The same name now leads outside, to ../victim. The run must fail, and sub/real must still hold
  // the first run's bytes, showing that nothing was written before the refusal.
  ASSERT_EQ(symlink("../victim", (dir_ / "out/sym.bin").c_str()), 0);
  r = Unpack({"-i", "img", "-o", "out"});
  EXPECT_EQ(r.status, ExitCode(kUnpackSaveFailed));
  EXPECT_NE(r.out.find("\nError:out/sym.bin leads out of out/\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadWholeFile(dir_ / "victim"), kept);
  EXPECT_EQ(ReadWholeFile(dir_ / "out/sub/real"), first);
}

// An entry file that would replace the image being read is refused before
// anything is written.
TEST_F(UnpackCommandTest, EntryFileThatIsTheInputIsRefused) {
  // The loader entry "img" would be saved as out/img.bin, the very file given as the image.
  std::vector<uint8_t> image = BuildTestImage({
      {BOOTENTRY_471, "first", Pattern(2048, 1)},
      {BOOTENTRY_LOADER, "img", Pattern(2048, 2)},
  });
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir_ / "out/img.bin", image));
  ToolResult r = Unpack({"-i", "out/img.bin", "-o", "out"});
  EXPECT_EQ(r.status, ExitCode(kUnpackSaveFailed));
  EXPECT_EQ(r.out, kBanner + "input loader is out/img.bin\noutput directory is out\n" +
                       "Error:output file out/img.bin is one of the inputs\n");
  // The valid entry "first" is not written either; the image file is left untouched.
  EXPECT_EQ(DirEntries("out"), std::vector<std::string>{"img.bin"});
  EXPECT_EQ(ReadWholeFile(dir_ / "out/img.bin"), image);
}

// Control bytes in a name are shown as '?'; the file keeps the name's bytes.
TEST_F(UnpackCommandTest, ControlBytesInNamesAreShownAsQuestionMarks) {
  // Holds ESC, DEL and a tab, all control bytes.
  const std::string name = "a\x1b[2J\x7f\tb";
  std::vector<uint8_t> image = BuildTestImage({{BOOTENTRY_LOADER, name, Pattern(512, 1)}});
  ASSERT_TRUE(WriteFile(dir_ / "img", image));
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  ToolResult r = Unpack({"-i", "img", "-o", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nextracting entry=loader,file=a?[2J??b.bin\n"), std::string::npos)
      << r.out;
  // On disk, the file name keeps the raw bytes.
  EXPECT_EQ(DirEntries("out"), std::vector<std::string>{name + ".bin"});
}

}  // namespace
