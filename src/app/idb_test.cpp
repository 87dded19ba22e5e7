// The idb command through the real binary: echo lines, the input listing,
// count rules, builder choice and every status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

const std::string kBanner = "********ldrforge ver 1.31********\n";

std::vector<uint8_t> Bytes(size_t n, unsigned mul) { return Pattern(n, mul, 1); }

struct CountCase {
  std::vector<std::string> args;
  int status;
  std::string out;
};

TEST(IdbCommandTest, CountRulesAndOptionProblems) {
  const CountCase cases[] = {
      {{"idb", "-o", "id.img"},
       kIdbNoInput,
       "output file is id.img\nError:No found any input file!\n"},
      {{"idb", "-m", "-2"},
       kIdbNoInput,
       "set sm3 hash flag \nset 2k blank interleave \nError:No found any input file!\n"},
      {{"idb", "-l", "-o", "id.img", "a.img", "b.img"},
       kIdbLoaderNotSingle,
       "set input file as loader \noutput file is id.img\ninput files:\na.img\nb.img\n"
       "Error:Loader source must be only 1 input file!\n"},
      {{"idb", "-n", "1", "2", "3", "4", "5"},
       kIdbNewTooMany,
       "set new idb flag \ninput files:\n1\n2\n3\n4\n5\n"
       "Error:New idblock must be no more than 4 input files\n"},
      {{"idb", "a.bin"},
       kIdbLegacyNotTwo,
       "input files:\na.bin\nError:idblock must be 2 input files\n"},
      {{"idb", "-m", "a", "b", "c"},
       kIdbLegacyNotTwo,
       "set sm3 hash flag \ninput files:\na\nb\nc\nError:idblock must be 2 input files\n"},
      {{"idb", "-x", "a.bin", "-o"},
       kIdbLegacyNotTwo,
       "Unknown option 120\n"
       "Warning:-x is no option of idb and was ignored; \"ldrforge idb --help\" lists its options\n"
       "Missing option for 111\ninput files:\na.bin\n"
       "Error:idblock must be 2 input files\n"},
  };
  TempDir dir;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    ToolResult r = RunTool(c.args, dir.path());
    EXPECT_EQ(r.status, ExitCode(c.status));
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, "");
  }
  // The counts are checked before any file is touched.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

class IdbBuildTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("a.bin", Bytes(100, 7));
    dir_.WriteFile("b.bin", Bytes(3000, 11));
    LoaderHeader header;
    dir_.WriteFile("ldr.img", BuildTestImage({{BOOTENTRY_LOADER, "FlashData", Bytes(2048, 3)},
                                              {BOOTENTRY_LOADER, "FlashBoot", Bytes(4096, 5)}},
                                             header));
  }
  std::vector<uint8_t> Read(const std::string& name) const {
    return ReadWholeFile(dir_.Join(name));
  }
  ToolResult Run(const std::vector<std::string>& args) const { return RunTool(args, dir_.path()); }

  TempDir dir_;
};

TEST_F(IdbBuildTest, OptionsMayStandBetweenTheFiles) {
  ToolResult r = Run({"idb", "a.bin", "-o", "id1.img", "b.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "output file is id1.img\ninput files:\na.bin\nb.bin\n"
                       "Creating new idblock from files...\nidblock binary saving at id1.img\n"
                       "Info:Creating idblock ok.\n");
  // The same block whatever the order of options, and -m has no effect here.
  EXPECT_EQ(Run({"idb", "-o", "id2.img", "a.bin", "b.bin"}).status, 0);
  EXPECT_EQ(Run({"idb", "-m", "a.bin", "b.bin", "--out", "id3.img"}).status, 0);
  // Input paths have their backslashes taken as slashes.
  std::filesystem::create_directory(dir_.Join("sub"));
  dir_.WriteFile("sub/a.bin", Bytes(100, 7));
  r = Run({"idb", "-o", "id4.img", "sub\\a.bin", "b.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("input files:\nsub\\a.bin\nb.bin\n"), std::string::npos);
  std::vector<uint8_t> id1 = Read("id1.img");
  EXPECT_EQ(id1.size(), 8192u);
  EXPECT_EQ(Read("id2.img"), id1);
  EXPECT_EQ(Read("id3.img"), id1);
  EXPECT_EQ(Read("id4.img"), id1);
}

TEST_F(IdbBuildTest, BuilderChoice) {
  ToolResult r = Run({"idb", "-n", "-m", "-o", "n1.img", "a.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "set new idb flag \nset sm3 hash flag \noutput file is n1.img\n"
                       "input files:\na.bin\nCreating new idblock from files...\n"
                       "idblock binary saving at n1.img\nInfo:Creating idblock ok.\n");
  std::vector<uint8_t> n1 = Read("n1.img");
  ASSERT_EQ(n1.size(), 4096u);
  EXPECT_EQ(GetLe32(&n1[0xC]), 3u);  // SM3
  EXPECT_EQ(Run({"idb", "--new", "--sm3", "a.bin", "--out", "n2.img"}).status, 0);
  EXPECT_EQ(Read("n2.img"), n1);

  // -l decides by the image's content; -n plays no part.
  r = Run({"idb", "-l", "-n", "-o", "l.img", "ldr.img"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "set input file as loader \nset new idb flag \noutput file is l.img\n"
                       "input files:\nldr.img\ncreating idblock from loader...\n"
                       "idblock binary saving at l.img\nInfo:Creating idblock ok.\n");
  EXPECT_EQ(Read("l.img").size(), 8192u);

  // 2K interleave: every page followed by a blank page.
  r = Run({"idb", "-2", "-o", "i.img", "a.bin", "b.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            kBanner +
                "set 2k blank interleave \noutput file is i.img\ninput files:\na.bin\nb.bin\n"
                "Creating new idblock from files...\nidblock binary saving at i.img\n"
                "Info:Creating idblock ok.\n");
  EXPECT_EQ(Run({"idb", "-o", "plain.img", "a.bin", "b.bin"}).status, 0);
  std::vector<uint8_t> plain = Read("plain.img");
  std::vector<uint8_t> expect;
  for (size_t page = 0; page < plain.size(); page += 2048) {
    expect.insert(expect.end(), plain.begin() + static_cast<long>(page),
                  plain.begin() + static_cast<long>(page + 2048));
    expect.resize(expect.size() + 2048, 0);
  }
  EXPECT_EQ(Read("i.img"), expect);
}

TEST_F(IdbBuildTest, BuilderFailuresGiveTheBuildersStatus) {
  // Without -o the empty path cannot be created.
  const CountCase cases[] = {
      {{"idb", "-l", "ldr.img"},
       kIdbFromLoaderFailed,
       "set input file as loader \ninput files:\nldr.img\ncreating idblock from loader...\n"
       "Error:Failed to create ,err=2\n"
       "Error:no output file given; name it with -o\n"},
      {{"idb", "-n", "a.bin"},
       kIdbNewFailed,
       "set new idb flag \ninput files:\na.bin\nCreating new idblock from files...\n"
       "Error:create failed,err=2\n"
       "Error:no output file given; name it with -o\n"},
      {{"idb", "a.bin", "b.bin"},
       kIdbLegacyFailed,
       "input files:\na.bin\nb.bin\nCreating new idblock from files...\n"
       "Error:create failed,err=2\n"
       "Error:no output file given; name it with -o\n"},
      // Writing the output would truncate the input before it is read.
      {{"idb", "-n", "-o", "./a.bin", "b.bin", "a.bin"},
       kIdbNewFailed,
       "set new idb flag \noutput file is ./a.bin\ninput files:\nb.bin\na.bin\n"
       "Error:output file ./a.bin is one of the inputs\n"},
      {{"idb", "-l", "-o", "./ldr.img", "ldr.img"},
       kIdbFromLoaderFailed,
       "set input file as loader \noutput file is ./ldr.img\ninput files:\nldr.img\n"
       "Error:output file ./ldr.img is one of the inputs\n"},
      {{"idb", "-o", "sub/../b.bin", "a.bin", "b.bin"},
       kIdbLegacyFailed,
       "output file is sub/../b.bin\ninput files:\na.bin\nb.bin\n"
       "Error:output file sub/../b.bin is one of the inputs\n"},
      // Compared as paths too: an input that does not exist is still one.
      {{"idb", "-o", "new.bin", "a.bin", "./new.bin"},
       kIdbLegacyFailed,
       "output file is new.bin\ninput files:\na.bin\n./new.bin\n"
       "Error:output file new.bin is one of the inputs\n"},
  };
  std::filesystem::create_directory(dir_.Join("sub"));
  std::vector<uint8_t> loader = Read("ldr.img");
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, ExitCode(c.status));
    EXPECT_EQ(r.out, kBanner + c.out);
  }
  EXPECT_EQ(Read("a.bin"), Bytes(100, 7));
  EXPECT_EQ(Read("b.bin"), Bytes(3000, 11));
  EXPECT_EQ(Read("ldr.img"), loader);
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("new.bin")));
}

// An input whose reported size is not what it yields (sysfs attributes
// report a page and yield a few bytes) is read to its end: its real bytes
// are built in. As an image to read, it fails without zero padding taken
// for the missing part.
TEST_F(IdbBuildTest, SizesAreReadNotTrusted) {
  const std::string attr = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(attr.c_str(), &st) != 0 || st.st_size <= 64) GTEST_SKIP() << "no sysfs attribute";
  const std::vector<std::vector<std::string>> built = {
      {"idb", "-o", "id.img", "a.bin", attr},
      {"idb", "-o", "id.img", attr, "b.bin"},
      {"idb", "-n", "-o", "id.img", "a.bin", attr},
      {"pack", "-c", "-ZQBA", "-v", "1", "-n", "-1", attr, "-3", "b.bin", "-o", "id.img"},
  };
  for (const auto& args : built) {
    SCOPED_TRACE(args[args.size() - 1] + " " + args[1]);
    ToolResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Info:"), std::string::npos) << r.out;
    std::filesystem::remove(dir_.Join("id.img"));
  }
  ToolResult r = Run({"idb", "-l", "-o", "id.img", attr});
  EXPECT_EQ(r.status, ExitCode(kIdbFromLoaderFailed));
  EXPECT_NE(r.out.find("Error:read " + attr + " failed\n"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("id.img")));
}

// The digests come from the tool's own crypto context: a host configuration
// that activates only the base provider (no digests at all) changes no byte.
TEST_F(IdbBuildTest, DigestsIgnoreTheHostCryptoConfiguration) {
  std::string conf = dir_.Join("base-only.cnf");
  std::ofstream(conf) << "openssl_conf = openssl_init\n"
                         "[openssl_init]\nproviders = provider_sect\n"
                         "[provider_sect]\nbase = base_sect\n"
                         "[base_sect]\nactivate = 1\n";
  const std::vector<std::vector<std::string>> runs = {
      {"idb", "-n", "-o", "OUT", "a.bin", "b.bin"},
      {"idb", "-n", "-m", "-o", "OUT", "a.bin"},
      // Loader entries marked for plain use, so that the ID block holds the
      // head unscrambled.
      {"pack", "-c", "-ZQBA", "-v", "1", "-n", "-m", "-r", "1", "-1", "a.bin", "-3", "b.bin", "-o",
       "OUT"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[2]);
    std::vector<std::vector<uint8_t>> blocks;
    for (const char* tag : {"plain", "base"}) {
      std::optional<std::string> value;
      if (std::string(tag) == "base") value = conf;
      ScopedEnv env("OPENSSL_CONF", value);
      std::vector<std::string> a = args;
      std::string out = std::string(tag) + ".out";
      for (std::string& word : a) {
        if (word == "OUT") word = out;
      }
      ToolResult r = Run(a);
      ASSERT_EQ(r.status, 0) << r.out;
      if (args[0] == "pack") {
        // The image carries the time; its ID block holds the head as packed.
        std::string block = std::string(tag) + ".idb";
        ASSERT_EQ(Run({"idb", "-l", "-o", block, out}).status, 0);
        out = block;
      }
      blocks.push_back(Read(out));
    }
    EXPECT_EQ(blocks[0], blocks[1]);
    ASSERT_GE(blocks[1].size(), 0x620u);
    // The head's own digest, at 0x600, is there.
    EXPECT_FALSE(std::all_of(blocks[1].begin() + 0x600, blocks[1].begin() + 0x620,
                             [](uint8_t b) { return b == 0; }));
  }
}

// glibc stops permuting arguments under POSIXLY_CORRECT; no command may
// read its options differently because of it.
TEST_F(IdbBuildTest, OptionsParsedAlikeUnderPosixlyCorrect) {
  std::filesystem::create_directory(dir_.Join("u1"));
  std::filesystem::create_directory(dir_.Join("u2"));
  const std::vector<std::vector<std::string>> runs = {
      {"idb", "a.bin", "-o", "OUT.img", "b.bin"},
      {"idb", "a.bin", "--new", "-m", "--out", "OUT.img"},
      {"idb", "-x", "a.bin", "--", "-o", "b.bin"},
      {"pack", "-c", "-ZQBA", "stray", "-v", "1", "-1", "a.bin", "-3", "b.bin", "-o", "OUT.img"},
      {"unpack", "stray", "-i", "ldr.img", "-o", "OUT"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1]);
    std::vector<ToolResult> results;
    for (const char* tag : {"u1", "u2"}) {
      std::optional<std::string> value;
      if (std::string(tag) == "u2") value = "1";
      ScopedEnv env("POSIXLY_CORRECT", value);
      std::vector<std::string> a = args;
      for (std::string& word : a) {
        if (word.rfind("OUT", 0) == 0) word = tag + word.substr(3);
      }
      results.push_back(Run(a));
    }
    EXPECT_EQ(results[1].status, results[0].status);
    std::string expected = results[0].out;
    for (size_t at; (at = expected.find("u1")) != std::string::npos;) expected.replace(at, 2, "u2");
    EXPECT_EQ(results[1].out, expected);
    // An ID block is the same byte for byte (an image would differ in time).
    if (args[0] == "idb") {
      EXPECT_EQ(Read("u1.img"), Read("u2.img"));
    }
  }
}

// Files beyond 16-bit sector fields are refused with the builder's status.
TEST_F(IdbBuildTest, TooLargeIsRefused) {
  std::string huge = dir_.Join("huge.bin");
  ASSERT_TRUE(MakeSparseFile(huge, 32 << 20));
  ToolResult r = Run({"idb", "-n", "-o", "out.img", "huge.bin"});
  EXPECT_EQ(r.status, ExitCode(kIdbNewFailed));
  EXPECT_EQ(r.out, kBanner +
                       "set new idb flag \noutput file is out.img\ninput files:\nhuge.bin\n"
                       "Error:code area huge.bin is too large (65536 sectors,limit 65535)\n");
  r = Run({"idb", "-o", "out.img", "a.bin", "huge.bin"});
  EXPECT_EQ(r.status, ExitCode(kIdbLegacyFailed));
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("out.img")));
}

// Lowers this process's file-size limit (inherited by the tool) for a scope;
// writes past it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

TEST_F(IdbBuildTest, FailedInterleaveGivesItsStatus) {
  ToolResult r;
  {
    FileSizeLimit limit(8192);  // the block fits, its interleaved form does not
    // (and nothing says the block was saved: it never was)
    ASSERT_TRUE(limit.ok());
    r = Run({"idb", "-2", "-o", "id.img", "a.bin", "b.bin"});
  }
  EXPECT_EQ(r.status, ExitCode(kIdbInterleaveFailed));
  EXPECT_EQ(r.out,
            kBanner +
                "set 2k blank interleave \noutput file is id.img\ninput files:\na.bin\nb.bin\n"
                "Creating new idblock from files...\n"
                "Error:failed to interleave 2k,err=27\n");
}

}  // namespace
