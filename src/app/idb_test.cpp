// The idb command through the real binary: echo lines, the input listing,
// count rules, builder choice and every status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tool_runner.h"
#include "fileutil/byte_order.h"
#include "fileutil/test_dir.h"
#include "loader/test_image.h"

namespace {

const std::string kBanner = "********ldrforge ver 1.31********\n";

std::vector<uint8_t> Bytes(size_t n, unsigned mul) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * mul + 1);
  return v;
}

struct CountCase {
  std::vector<std::string> args;
  int status;
  std::string out;
};

TEST(IdbCommandTest, CountRulesAndOptionProblems) {
  const CountCase cases[] = {
      {{"idb", "-o", "id.img"}, 255, "output file is id.img\nError:No found any input file!\n"},
      {{"idb", "-m", "-2"},
       255,
       "set sm3 hash flag \nset 2k blank interleave \nError:No found any input file!\n"},
      {{"idb", "-l", "-o", "id.img", "a.img", "b.img"},
       254,
       "set input file as loader \noutput file is id.img\ninput files:\na.img\nb.img\n"
       "Error:Loader source must be only 1 input file!\n"},
      {{"idb", "-n", "1", "2", "3", "4", "5"},
       253,
       "set new idb flag \ninput files:\n1\n2\n3\n4\n5\n"
       "Error:New idblock must be no more than 4 input files\n"},
      {{"idb", "a.bin"}, 252, "input files:\na.bin\nError:idblock must be 2 input files\n"},
      {{"idb", "-m", "a", "b", "c"},
       252,
       "set sm3 hash flag \ninput files:\na\nb\nc\nError:idblock must be 2 input files\n"},
      {{"idb", "-x", "a.bin", "-o"},
       252,
       "Unknown option 120\nMissing option for 111\ninput files:\na.bin\n"
       "Error:idblock must be 2 input files\n"},
  };
  TestDir dir;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    ToolResult r = RunTool(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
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

  TestDir dir_;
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
       251,
       "set input file as loader \ninput files:\nldr.img\ncreating idblock from loader...\n"
       "Error:Failed to create ,err=2\n"},
      {{"idb", "-n", "a.bin"},
       250,
       "set new idb flag \ninput files:\na.bin\nCreating new idblock from files...\n"
       "Error:create failed,err=2\n"},
      {{"idb", "a.bin", "b.bin"},
       249,
       "input files:\na.bin\nb.bin\nCreating new idblock from files...\n"
       "Error:create failed,err=2\n"},
      // Writing the output would truncate the input before it is read.
      {{"idb", "-n", "-o", "./a.bin", "b.bin", "a.bin"},
       250,
       "set new idb flag \noutput file is ./a.bin\ninput files:\nb.bin\na.bin\n"
       "Error:output file ./a.bin is one of the inputs\n"},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ToolResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kBanner + c.out);
  }
  EXPECT_EQ(Read("a.bin"), Bytes(100, 7));
}

// Files beyond 16-bit sector fields are refused with the builder's status.
TEST_F(IdbBuildTest, TooLargeIsRefused) {
  std::string huge = dir_.Join("huge.bin");
  if (FILE* f = std::fopen(huge.c_str(), "wb")) std::fclose(f);
  ASSERT_EQ(truncate(huge.c_str(), 32 << 20), 0);
  ToolResult r = Run({"idb", "-n", "-o", "out.img", "huge.bin"});
  EXPECT_EQ(r.status, 250);
  EXPECT_EQ(r.out, kBanner +
                       "set new idb flag \noutput file is out.img\ninput files:\nhuge.bin\n"
                       "Error:code area huge.bin is too large (65536 sectors,limit 65535)\n");
  r = Run({"idb", "-o", "out.img", "a.bin", "huge.bin"});
  EXPECT_EQ(r.status, 249);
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

TEST_F(IdbBuildTest, FailedInterleaveGivesStatus248) {
  ToolResult r;
  {
    FileSizeLimit limit(8192);  // the block fits, its interleaved form does not
    ASSERT_TRUE(limit.ok());
    r = Run({"idb", "-2", "-o", "id.img", "a.bin", "b.bin"});
  }
  EXPECT_EQ(r.status, 248);
  EXPECT_EQ(r.out,
            kBanner +
                "set 2k blank interleave \noutput file is id.img\ninput files:\na.bin\nb.bin\n"
                "Creating new idblock from files...\nidblock binary saving at id.img\n"
                "Error:failed to interleave 2k,err=27\n");
}

}  // namespace
