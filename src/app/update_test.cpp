// update and extract through the real binary: an updated image is the one
// the configuration of `info --ini` packs with the swapped entry files, and
// an extracted entry is the file unpack writes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "loader/loader_format.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/pack_inputs.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// One -e of update: the entry as named, the file unpack writes for it and
// the replacement file's name.
struct Swap {
  std::string wanted;
  std::string entry_file;
  std::string replacement;
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(in_.path().empty());
    const std::pair<const char*, size_t> kFiles[] = {
        {"init.bin", 3000},   {"dl.bin", 5000}, {"ddr.bin", 2048},  {"FlashBoot.bin", 9000},
        {"large.bin", 20000}, {"small.bin", 5}, {"nothing.bin", 0}, {"same.bin", 2048},
    };
    uint32_t seed = 1;
    for (const auto& [name, size] : kFiles)
      ASSERT_TRUE(WriteFile(in_ / name, Pattern(size, seed++)));
    ASSERT_TRUE(WriteSignedAndParameterFiles(in_.path()));
  }

  // Packs img.img with `args` at `epoch`.
  void Pack(std::vector<std::string> args, const std::string& epoch) {
    ScopedEnv env("SOURCE_DATE_EPOCH", epoch);
    args.insert(args.begin(), "pack");
    args.insert(args.end(), {"-o", "img.img"});
    ToolResult r = RunTool(args, in_.path());
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // The oracle: img.img unpacked, the entry files swapped, packed again by
  // the configuration info --ini prints for it.
  std::vector<uint8_t> Oracle(const std::vector<Swap>& swaps) {
    TempDir dir;
    ToolResult unpack = RunTool({"unpack", "-i", in_ / "img.img", "-o", dir.path()});
    EXPECT_EQ(unpack.status, 0) << unpack.out;
    ToolResult info = RunTool({"info", "--ini", in_ / "img.img"});
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(WriteText(dir / "re.ini", info.out));
    for (const Swap& s : swaps) {
      EXPECT_TRUE(WriteFile(dir / s.entry_file, ReadWholeFile(in_ / s.replacement)));
    }
    ScopedEnv env("SOURCE_DATE_EPOCH", LineAfter(info.out, "# SOURCE_DATE_EPOCH="));
    ToolResult r = RunTool({"re.ini"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return ReadWholeFile(dir / "img.img");
  }

  ToolResult Update(const std::vector<Swap>& swaps, const std::string& image = "img.img") {
    std::vector<std::string> args = {"update", "-i", image};
    for (const Swap& s : swaps) args.insert(args.end(), {"-e", s.wanted + "=" + s.replacement});
    return RunTool(args, in_.path());
  }

  TempDir in_;
};

const std::vector<std::string> kEntries = {"-1", "init.bin", "-2", "dl.bin",
                                           "-3", "ddr.bin",  "-3", "FlashBoot.bin"};

std::vector<std::string> With(std::vector<std::string> flags) {
  flags.insert(flags.end(), kEntries.begin(), kEntries.end());
  return flags;
}

const struct {
  const char* what;
  std::vector<std::string> args;
} kImages[] = {
    {"rc4 0", With({"-c", "-ZQBA", "-v", "1.31", "-d", "7", "-s", "9"})},
    {"rc4 1", With({"-c", "-ZQBA", "-v", "1.31", "-r", "1"})},
    {"rc4 2", With({"-c", "-ZQ1234", "-v", "2.5", "-r", "2"})},
    {"rc4 3", With({"-c", "-QYBA", "-v", "0.0", "-r", "3", "-d", "1"})},
    {"LDR", With({"-n", "-c", "-ZQBA", "-v", "1.31", "-d", "3"})},
    {"LDR, SM3", With({"-n", "-m", "-c", "-ZQCA", "-v", "1.1"})},
    {"LDR, keep key, rc4 2", With({"-n", "-k", "-c", "-ZQCA", "-v", "1.1", "-r", "2"})},
    {"LDR, SM3, keep key, parameter files",
     With({"-n", "-m", "-k", "-p", "boot0.param", "-q", "boot1.param", "-l", "loader.param", "-c",
           "-ZQDB", "-v", "3.4", "-r", "3"})},
};

TEST_F(UpdateTest, EveryUpdateIsTheImageTheConfigurationPacksWithTheNewFiles) {
  const struct {
    const char* what;
    std::vector<Swap> swaps;
  } kSwaps[] = {
      {"last entry larger", {{"FlashBoot", "FlashBoot.bin", "large.bin"}}},
      {"first entry smaller", {{"init", "init.bin", "small.bin"}}},
      {"only 472 entry emptied", {{"dl", "dl.bin", "nothing.bin"}}},
      {"same size, kind named", {{"loader:ddr", "ddr.bin", "same.bin"}}},
      {"a signed loader", {{"ddr", "ddr.bin", "signed.bin"}}},
      {"several at once",
       {{"init", "init.bin", "large.bin"},
        {"472:dl", "dl.bin", "small.bin"},
        {"FlashBoot", "FlashBoot.bin", "nothing.bin"}}},
  };
  for (const auto& image : kImages) {
    for (const auto& swap : kSwaps) {
      SCOPED_TRACE(std::string(image.what) + " / " + swap.what);
      Pack(image.args, "1700000000");
      std::vector<uint8_t> expected = Oracle(swap.swaps);
      const std::vector<std::string> names = ListDir(in_.path());
      ToolResult r = Update(swap.swaps);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadWholeFile(in_ / "img.img"), expected);
      std::string lines = "********ldrforge ver 1.31********\ninput loader is img.img\n";
      for (const Swap& s : swap.swaps) {
        std::string name = s.wanted.substr(s.wanted.find(':') + 1);
        std::string kind = s.entry_file == "init.bin" ? "471"
                           : s.entry_file == "dl.bin" ? "472"
                                                      : "loader";
        lines += "replacing entry=" + kind + ",name=" + name + ",file=" + s.replacement + "\n";
      }
      EXPECT_EQ(r.out, lines + "Info:Update loader ok.\n");
      ToolResult info = RunTool({"info", in_ / "img.img"});
      EXPECT_EQ(info.status, 0) << info.out;
      EXPECT_EQ(ListDir(in_.path()), names) << "nothing left beside the image";
    }
  }
}

TEST_F(UpdateTest, OutputElsewhereLeavesTheImage) {
  Pack(kImages[0].args, "5");
  std::vector<uint8_t> before = ReadWholeFile(in_ / "img.img");
  std::vector<uint8_t> expected = Oracle({{"ddr", "ddr.bin", "large.bin"}});
  ToolResult r =
      RunTool({"update", "-i", "img.img", "-o", "new.img", "-e", "ddr=large.bin"}, in_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "********ldrforge ver 1.31********\ninput loader is img.img\noutput is new.img\n"
            "replacing entry=loader,name=ddr,file=large.bin\nInfo:Update loader ok.\n");
  EXPECT_EQ(ReadWholeFile(in_ / "img.img"), before);
  EXPECT_EQ(ReadWholeFile(in_ / "new.img"), expected);
}

TEST_F(UpdateTest, RefusalsWriteNothing) {
  // 471 "x" and loader "x": one name, two kinds.
  ASSERT_TRUE(WriteFile(in_ / "x.bin", Pattern(10, 3)));
  Pack({"-c", "-ZQBA", "-v", "1.31", "-1", "x.bin", "-1", "init.bin", "-3", "x.bin", "-3",
        "ddr.bin", "-3", "ddr.bin"},
       "5");
  ASSERT_TRUE(WriteFile(in_ / "boot.img", ReadWholeFile(in_ / "img.img")));
  Pack(kImages[4].args, "5");
  ASSERT_TRUE(WriteFile(in_ / "ldr.img", ReadWholeFile(in_ / "img.img")));
  std::vector<uint8_t> bad_crc = ReadWholeFile(in_ / "boot.img");
  bad_crc[200] ^= 1;
  ASSERT_TRUE(WriteFile(in_ / "crc.img", bad_crc));
  // The two 471 entries with delays of their own: no pack writes that.
  std::vector<uint8_t> patched = ReadWholeFile(in_ / "boot.img");
  SetLe32(patched, kLoaderHeaderSize + kEntryRecordSize + kRecDelay, 5);
  FixCrc(patched);
  ASSERT_TRUE(WriteFile(in_ / "patched.img", patched));
  // A byte of a covered entry changed and the CRC made good: the heads no
  // longer hold its digest. FlashBoot is the last entry; init the second 471.
  std::vector<uint8_t> flash_digest = ReadWholeFile(in_ / "ldr.img");
  flash_digest[flash_digest.size() - 4 - 1000] ^= 1;
  FixCrc(flash_digest);
  ASSERT_TRUE(WriteFile(in_ / "flashdigest.img", flash_digest));
  std::vector<uint8_t> usb_digest = ReadWholeFile(in_ / "ldr.img");
  usb_digest[GetLe32(&usb_digest[kLoaderHeaderSize + kEntryRecordSize + kRecDataOffset]) + 7] ^= 1;
  FixCrc(usb_digest);
  ASSERT_TRUE(WriteFile(in_ / "usbdigest.img", usb_digest));
  ASSERT_TRUE(MakeSparseFile(in_ / "huge.bin", 40 << 20));
  ASSERT_TRUE(MakeSparseFile(in_ / "4g.bin", off_t{1} << 32));

  const struct {
    std::vector<std::string> args;
    int status;
    const char* line;
  } kCases[] = {
      {{"-i", "boot.img", "-e", "nope=small.bin"},
       kUpdateBadEntryName,
       "Error:no entry named nope (entries: x, init, x, ddr, ddr)"},
      {{"-i", "boot.img", "-e", "472:x=small.bin"},
       kUpdateBadEntryName,
       "Error:no 472 entry named x (the image has no 472 entries)"},
      {{"-i", "boot.img", "-e", "X=small.bin"},
       kUpdateBadEntryName,
       "Error:no entry named X; did you mean x? (entries: x, init, x, ddr, ddr)"},
      {{"-i", "boot.img", "-e", "x=small.bin"},
       kUpdateBadEntryName,
       "Error:entries of kinds 471 and loader are named x; name one as <kind>:x"},
      {{"-i", "boot.img", "-e", "ddr=small.bin"},
       kUpdateBadEntryName,
       "Error:2 loader entries are named ddr; one cannot be told from the other"},
      {{"-i", "boot.img", "-e", "init=small.bin", "-e", "471:init=large.bin"},
       kUpdateBadEntryName,
       "Error:entry 471:init is named twice"},
      {{"-i", "ldr.img", "-e", "UsbHead=small.bin"},
       kUpdateBadEntryName,
       "Error:UsbHead is built from the other entries; it cannot be replaced"},
      {{"-i", "ldr.img", "-e", "loader:FlashHead=small.bin"},
       kUpdateBadEntryName,
       "Error:FlashHead is built from the other entries; it cannot be replaced"},
      {{"-i", "boot.img", "-e", "init=missing.bin"},
       kUpdateFileUnreadable,
       "Error:Failed to open missing.bin,err=2"},
      {{"-i", "boot.img", "-e", "init=."}, kUpdateFileUnreadable, "Error:Failed to open .,err=21"},
      {{"-i", "missing.img", "-e", "init=small.bin"},
       kUpdateNoInput,
       "Error:Failed to open missing.img,err=2"},
      {{"-i", "crc.img", "-e", "init=small.bin"},
       kUpdateBadImage,
       "Error:Failed to init boot object,err=-2!"},
      {{"-i", "patched.img", "-e", "init=small.bin"},
       kUpdateForeignLayout,
       "Error:patched.img is not laid out as the packer writes it (471 entry 1: delay is 5, entry "
       "0 has 0; pack writes one delay per kind); `ldrforge info --ini patched.img` tells whether "
       "it can be packed again"},
      // Found as the image streams, and told before what was found earlier.
      {{"-i", "flashdigest.img", "-e", "ddr=small.bin"},
       kUpdateForeignLayout,
       "Error:flashdigest.img is not laid out as the packer writes it (FlashHead is not the head "
       "of the loader entries); `ldrforge info --ini flashdigest.img` tells whether it can be "
       "packed again"},
      {{"-i", "flashdigest.img", "-e", "FlashBoot=small.bin"},
       kUpdateForeignLayout,
       "Error:flashdigest.img is not laid out as the packer writes it (FlashHead is not the head "
       "of the loader entries); `ldrforge info --ini flashdigest.img` tells whether it can be "
       "packed again"},
      {{"-i", "usbdigest.img", "-e", "nope=small.bin"},
       kUpdateForeignLayout,
       "Error:usbdigest.img is not laid out as the packer writes it (UsbHead is not the head of "
       "the 471 and 472 entries); `ldrforge info --ini usbdigest.img` tells whether it can be "
       "packed again"},
      {{"-i", "ldr.img", "-e", "FlashBoot=huge.bin"},
       kUpdateLimitExceeded,
       "failed to create flashhead.bin for new idb"},
      {{"-i", "boot.img", "-e", "init=4g.bin"},
       kUpdateLimitExceeded,
       "Error:4g.bin is too large for a loader entry"},
      // The result would take the place of the data it was made from.
      {{"-i", "boot.img", "-e", "init=small.bin", "-o", "./small.bin"},
       kUpdateWriteFailed,
       "Error:output file ./small.bin is one of the inputs"},
      {{"-i", "boot.img", "-x", "-e", "init=small.bin"}, kUpdateUsage, "Error:unknown option -x"},
      {{"-i", "boot.img", "stray", "-e", "init=small.bin"},
       kUpdateUsage,
       "Error:unknown option stray"},
      {{"-i", "boot.img", "-e", "init"}, kUpdateUsage, "Error:-e takes <name>=<file>, not init"},
      {{"-i", "boot.img"}, kUpdateUsage, "Error:no entry given (-e)"},
      {{"-e", "init=small.bin"}, kUpdateUsage, "Error:no image given (-i)"},
      {{"-i", "boot.img", "-e"}, kUpdateUsage, "Error:missing value for -e"},
      {{}, kUpdateUsage, "Error:no image given (-i)"},
  };
  const std::vector<std::string> before = ListDir(in_.path());
  const std::vector<uint8_t> boot = ReadWholeFile(in_ / "boot.img");
  const std::vector<uint8_t> ldr = ReadWholeFile(in_ / "ldr.img");
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "update");
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    ToolResult r = RunTool(args, in_.path());
    EXPECT_EQ(r.status, ExitCode(c.status)) << r.out;
    EXPECT_NE(r.out.find(std::string("\n") + c.line + "\n"), std::string::npos) << r.out;
    if (c.status == kUpdateUsage) {
      EXPECT_NE(r.out.find("\tldrforge update -i <image>"), std::string::npos);
    }
    EXPECT_EQ(ListDir(in_.path()), before);
    EXPECT_EQ(ReadWholeFile(in_ / "boot.img"), boot);
    EXPECT_EQ(ReadWholeFile(in_ / "ldr.img"), ldr);
  }
  // Named with its kind, each of the two takes its new data.
  ToolResult r = RunTool({"update", "-i", "boot.img", "-e", "loader:x=large.bin"}, in_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunTool({"extract", "-i", "boot.img", "-e", "loader:x", "-o", "-"}, in_.path());
  EXPECT_EQ(r.out, AsText(Padded(ReadWholeFile(in_ / "large.bin"), 20480)));
  r = RunTool({"extract", "-i", "boot.img", "-e", "471:x", "-o", "-"}, in_.path());
  EXPECT_EQ(r.out, AsText(Padded(Pattern(10, 3), 2048)));
}

TEST_F(UpdateTest, AFailedWriteLeavesTheImageAsItWas) {
  Pack(kImages[4].args, "5");
  const std::vector<uint8_t> before = ReadWholeFile(in_ / "img.img");
  const std::vector<std::string> names = ListDir(in_.path());
  // The new image outgrows the limit on file size half way.
  RunningTool tool = StartTool({"update", "-i", "img.img", "-e", "FlashBoot=large.bin"}, in_.path(),
                               ToolPath(), [] {
                                 signal(SIGXFSZ, SIG_IGN);
                                 rlimit lim = {16384, 16384};
                                 return setrlimit(RLIMIT_FSIZE, &lim) == 0;
                               });
  ToolResult r = FinishTool(tool);
  EXPECT_EQ(r.status, ExitCode(kUpdateWriteFailed)) << r.out;
  EXPECT_NE(r.out.find("\nError:write img.img failed,err=27\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Info:"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(in_ / "img.img"), before);
  EXPECT_EQ(ListDir(in_.path()), names);
}

TEST_F(UpdateTest, ExtractWritesWhatUnpackWrites) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.what);
    Pack(image.args, "5");
    TempDir dir;
    ASSERT_EQ(RunTool({"unpack", "-i", in_ / "img.img", "-o", dir.path()}).status, 0);
    for (const std::string& file : ListDir(dir.path())) {
      const std::string name = file.substr(0, file.size() - 4);
      const std::vector<uint8_t> expected = ReadWholeFile(dir / file);
      TempDir out;
      ToolResult r = RunTool({"extract", "-i", in_ / "img.img", "-e", name}, out.path());
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadWholeFile(out / file), expected) << file;
      EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{file});
      r = RunTool({"extract", "-i", in_ / "img.img", "-e", name, "-o", "-"}, out.path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, AsText(expected)) << file;
    }
  }
}

TEST_F(UpdateTest, ExtractLines) {
  Pack(kImages[0].args, "5");
  ToolResult r =
      RunTool({"extract", "-i", "img.img", "-e", "FlashBoot", "-o", "fb.bin"}, in_.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "********ldrforge ver 1.31********\ninput loader is img.img\nentry is FlashBoot\n"
            "output is fb.bin\nextracting entry=loader,name=FlashBoot,file=fb.bin\n"
            "Info:Extract entry ok.\n");
  EXPECT_EQ(r.err, "");
  r = RunTool({"extract", "-i", "img.img", "-e", "FlashBoot", "-o", "-"}, in_.path());
  EXPECT_EQ(r.err,
            "********ldrforge ver 1.31********\ninput loader is img.img\nentry is FlashBoot\n"
            "output is -\nextracting entry=loader,name=FlashBoot,file=-\n"
            "Info:Extract entry ok.\n");
}

TEST_F(UpdateTest, ExtractRefusals) {
  Pack(kImages[0].args, "5");
  std::vector<uint8_t> bad_crc = ReadWholeFile(in_ / "img.img");
  bad_crc[200] ^= 1;
  ASSERT_TRUE(WriteFile(in_ / "crc.img", bad_crc));
  std::vector<uint8_t> slash = ReadWholeFile(in_ / "img.img");
  SetLe32(slash, kLoaderHeaderSize + kRecName, '/');
  FixCrc(slash);
  ASSERT_TRUE(WriteFile(in_ / "slash.img", slash));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* line;
  } kCases[] = {
      {{"-i", "img.img", "-e", "nope"},
       kExtractBadEntryName,
       "Error:no entry named nope (entries: init, dl, ddr, FlashBoot)"},
      {{"-i", "img.img", "-e", "init", "-o", "img.img"},
       kExtractOutputIsInput,
       "Error:output file img.img is one of the inputs"},
      {{"-i", "missing.img", "-e", "init"}, kExtractNoInput, "loader is not existed!(missing.img)"},
      {{"-i", "crc.img", "-e", "init"},
       kExtractBadImage,
       "Error:Failed to init boot object,err=-2!"},
      {{"-i", "slash.img", "-e", "ddr"}, kExtractBadImage, "Error:Invalid entry name /"},
      {{"-i", "img.img", "-e", "init", "-q"}, kExtractUsage, "Error:unknown option -q"},
      {{"-i", "img.img", "-e", "init", "x"}, kExtractUsage, "Error:unknown option x"},
      {{"-i", "img.img"}, kExtractUsage, "Error:no entry given (-e)"},
  };
  const std::vector<std::string> before = ListDir(in_.path());
  const std::vector<uint8_t> image = ReadWholeFile(in_ / "img.img");
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "extract");
    SCOPED_TRACE(args[2] + " " + args.back());
    ToolResult r = RunTool(args, in_.path());
    EXPECT_EQ(r.status, ExitCode(c.status)) << r.out;
    EXPECT_NE(r.out.find(std::string("\n") + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ListDir(in_.path()), before);
    EXPECT_EQ(ReadWholeFile(in_ / "img.img"), image);
  }
}

}  // namespace
