// update and extract through the real binary: an updated image is the one
// the configuration of `info --ini` packs with the swapped entry files, and
// an extracted entry is the file unpack writes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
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
  // The -e name as given, with or without a "<kind>:" prefix; the expected-output check drops
  // everything up to the first ':'.
  std::string wanted;
  // The name unpack gives this entry's file. The oracle overwrites that file in its unpack folder
  // with the replacement's bytes.
  std::string entry_file;
  // Relative to the fixture folder. It is read there by the oracle and passed to update as is.
  std::string replacement;
};

// Each test gets its own folder in_. Pack writes img.img there, Oracle derives the expected bytes
// in a separate folder, and Update rewrites img.img in place. The oracle must therefore run after
// Pack and before Update, while img.img still holds the packed image.
class UpdateTest : public ::testing::Test {
 protected:
  // Writes the fixture's input files into the fresh folder. Only the sizes matter to the tests:
  // small.bin is 5 bytes, nothing.bin is empty, same.bin is 2048 bytes like ddr.bin (the "same
  // size" swap), and large.bin at 20000 bytes is the largest.
  void SetUp() override {
    // Every later path is built under this folder, so it must exist before anything is written.
    ASSERT_FALSE(in_.path().empty());
    const std::vector<PatternedInput> kFiles = {
        {"init.bin", 3000},   {"dl.bin", 5000}, {"ddr.bin", 2048},  {"FlashBoot.bin", 9000},
        {"large.bin", 20000}, {"small.bin", 5}, {"nothing.bin", 0}, {"same.bin", 2048},
    };
    ASSERT_TRUE(WritePatternedInputs(in_.path(), kFiles));
    // Adds signed.bin and the .param files that the last image of kImages and the "a signed
    // loader" swap use.
    ASSERT_TRUE(WriteSignedAndParameterFiles(in_.path()));
  }

  // Packs img.img with `args` at `epoch`.
  void Pack(std::vector<std::string> args, const std::string& epoch) {
    // Pins the build time so that two packs of the same inputs at the same epoch give the same
    // bytes.
    ScopedEnv env("SOURCE_DATE_EPOCH", epoch);
    args.insert(args.begin(), "pack");
    // The output goes after the entry flags, so each kImages list stays flags-then-entries.
    args.insert(args.end(), {"-o", "img.img"});
    ToolResult r = RunTool(args, in_.path());
    // A failed ASSERT here only returns from Pack. The calling test goes on unless it checks for
    // failure itself.
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // The oracle: img.img unpacked, the entry files swapped, packed again by
  // the configuration info --ini prints for it.
  std::vector<uint8_t> Oracle(const std::vector<Swap>& swaps) {
    // A folder of its own, so the unpacked and repacked files never appear in in_ and the later
    // ListDir comparisons still hold.
    TempDir dir;
    ToolResult unpack = RunTool({"unpack", "-i", in_ / "img.img", "-o", dir.path()});
    // EXPECT rather than ASSERT: gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(unpack.status, 0) << unpack.out;
    ToolResult info = RunTool({"info", "--ini", in_ / "img.img"});
    EXPECT_EQ(info.status, 0) << info.out;
    // The configuration refers to the entry files by the names unpack gave them, so it is written
    // next to them.
    EXPECT_TRUE(WriteText(dir / "re.ini", info.out));
    for (const Swap& s : swaps) {
      EXPECT_TRUE(WriteFile(dir / s.entry_file, ReadWholeFile(in_ / s.replacement)));
    }
    // Repacks at the epoch info reports for the image rather than at a fixed one. This lets
    // OutputElsewhereLeavesTheImage pack at "5" and still match.
    ScopedEnv env("SOURCE_DATE_EPOCH", LineAfter(info.out, "# SOURCE_DATE_EPOCH="));
    // The tool is given only the configuration, run inside dir so its relative file names resolve
    // to the unpacked, swapped files. The repack's img.img lands in dir as well.
    ToolResult r = RunTool({"re.ini"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return ReadWholeFile(dir / "img.img");
  }

  // Every -e is "<wanted>=<replacement>", in swap order, and runs in in_. Without -o, update
  // rewrites `image` itself.
  ToolResult Update(const std::vector<Swap>& swaps, const std::string& image = "img.img") {
    std::vector<std::string> args = {"update", "-i", image};
    for (const Swap& s : swaps) args.insert(args.end(), {"-e", s.wanted + "=" + s.replacement});
    return RunTool(args, in_.path());
  }

  TempDir in_;
};

// The entries every kImages pack ends with: one 471 (init), one 472 (dl) and two loader entries
// (ddr, FlashBoot). PackOracle relies on them being the last kEntries.size() arguments.
const std::vector<std::string> kEntries = {"-1", "init.bin", "-2", "dl.bin",
                                           "-3", "ddr.bin",  "-3", "FlashBoot.bin"};

// Appends the entries after the flags, which is the order PackOracle's flag loop expects.
std::vector<std::string> With(std::vector<std::string> flags) {
  flags.insert(flags.end(), kEntries.begin(), kEntries.end());
  return flags;
}

// One pack configuration per row, labelled by `what`. Other tests index it directly. kImages[0]
// makes boot.img, and kImages[4] makes ldr.img, whose refusals name the UsbHead and FlashHead
// entries it holds.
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

// Crosses every image with every swap. Each round packs afresh, because the previous round's
// update overwrote img.img.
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
      // Same epoch for every round, so each iteration starts from identical bytes.
      Pack(image.args, "1700000000");
      // Must come before Update: the oracle unpacks img.img, which the update then replaces.
      std::vector<uint8_t> expected = Oracle(swap.swaps);
      // Taken after the oracle and before the update, so any file update leaves in in_ shows up in
      // the final comparison.
      const std::vector<std::string> names = ListDir(in_.path());
      ToolResult r = Update(swap.swaps);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadWholeFile(in_ / "img.img"), expected);
      // Expected stdout: banner, input line, one "replacing" line per swap in -e order, then the
      // success line.
      std::string lines = "********ldrforge ver 1.31********\ninput loader is img.img\n";
      for (const Swap& s : swap.swaps) {
        // With no ':' find gives npos and npos + 1 wraps to 0, so the whole name is kept.
        // "loader:ddr" gives "ddr" and "472:dl" gives "dl".
        std::string name = s.wanted.substr(s.wanted.find(':') + 1);
        // The kind follows from the entry file: init.bin is the only 471, dl.bin the only 472, and
        // every other entry is a loader entry.
        std::string kind = s.entry_file == "init.bin" ? "471"
                           : s.entry_file == "dl.bin" ? "472"
                                                      : "loader";
        lines += "replacing entry=" + kind + ",name=" + name + ",file=" + s.replacement + "\n";
      }
      EXPECT_EQ(r.out, lines + "Info:Update loader ok.\n");
      // Info must still read the updated image without error.
      ToolResult info = RunTool({"info", in_ / "img.img"});
      EXPECT_EQ(info.status, 0) << info.out;
      EXPECT_EQ(ListDir(in_.path()), names) << "nothing left beside the image";
    }
  }
}

// With -o, update writes the new image elsewhere. The input must stay byte for byte as packed and
// the output must equal the oracle.
TEST_F(UpdateTest, OutputElsewhereLeavesTheImage) {
  Pack(kImages[0].args, "5");
  std::vector<uint8_t> before = ReadWholeFile(in_ / "img.img");
  std::vector<uint8_t> expected = Oracle({{"ddr", "ddr.bin", "large.bin"}});
  ToolResult r =
      RunTool({"update", "-i", "img.img", "-o", "new.img", "-e", "ddr=large.bin"}, in_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // The "output is" line sits between the input line and the replacing lines.
  EXPECT_EQ(r.out,
            "********ldrforge ver 1.31********\ninput loader is img.img\noutput is new.img\n"
            "replacing entry=loader,name=ddr,file=large.bin\nInfo:Update loader ok.\n");
  EXPECT_EQ(ReadWholeFile(in_ / "img.img"), before);
  EXPECT_EQ(ReadWholeFile(in_ / "new.img"), expected);
}

// An update that is refused: its arguments, status and the line that says why.
struct Refusal {
  // Passed to update after the subcommand, which ExpectRefusals prepends.
  std::vector<std::string> args;
  // A named exit code, turned into the process status through ExitCode.
  int status;
  // A whole line the output must contain. It is searched with a newline on each side, so it can be
  // neither the first line nor a substring of a longer line.
  const char* line;
};

// Runs each refusal in `in`: its status, its line (and the usage text for a
// usage error), and nothing written: the folder and its images boot.img and
// ldr.img as they were.
template <size_t N>
void ExpectRefusals(const TempDir& in, const Refusal (&cases)[N]) {
  // Snapshots taken once before the loop. Every case is then checked against them, so each refusal
  // must leave the state exactly as the previous one did. boot.img and ldr.img must both exist in
  // `in`.
  const std::vector<std::string> before = ListDir(in.path());
  const std::vector<uint8_t> boot = ReadWholeFile(in / "boot.img");
  const std::vector<uint8_t> ldr = ReadWholeFile(in / "ldr.img");
  for (const Refusal& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "update");
    std::string shown;
    // At most twelve arguments are shown, so the trace stays short for the case with 254 --add
    // pairs.
    for (size_t i = 0; i < args.size() && i < 12; ++i) shown += args[i] + " ";
    SCOPED_TRACE(shown);
    ToolResult r = RunTool(args, in.path());
    EXPECT_EQ(r.status, ExitCode(c.status)) << r.out;
    EXPECT_NE(r.out.find(std::string("\n") + c.line + "\n"), std::string::npos) << r.out;
    // Usage errors must also print the usage text, beginning with the update synopsis.
    if (c.status == kUpdateUsage) {
      EXPECT_NE(r.out.find("\tldrforge update -i <image>"), std::string::npos);
    }
    // No partial output or temporary file may be left after a refusal, and neither image may
    // change.
    EXPECT_EQ(ListDir(in.path()), before);
    EXPECT_EQ(ReadWholeFile(in / "boot.img"), boot);
    EXPECT_EQ(ReadWholeFile(in / "ldr.img"), ldr);
  }
}

// Builds boot.img, ldr.img and damaged copies of them, then checks that every refused update
// writes nothing. Finally it checks that a kind-qualified name picks out one of two entries
// sharing a name.
TEST_F(UpdateTest, RefusalsWriteNothing) {
  // 471 "x" and loader "x": one name, two kinds.
  ASSERT_TRUE(WriteFile(in_ / "x.bin", Pattern(10, 3)));
  // Entry order is 471 x, 471 init, loader x, loader ddr, loader ddr. That is the list "x, init,
  // x, ddr, ddr" the name errors print.
  Pack({"-c", "-ZQBA", "-v", "1.31", "-1", "x.bin", "-1", "init.bin", "-3", "x.bin", "-3",
        "ddr.bin", "-3", "ddr.bin"},
       "5");
  // Copied out, because the next Pack overwrites img.img.
  ASSERT_TRUE(WriteFile(in_ / "boot.img", ReadWholeFile(in_ / "img.img")));
  Pack(kImages[4].args, "5");
  ASSERT_TRUE(WriteFile(in_ / "ldr.img", ReadWholeFile(in_ / "img.img")));
  std::vector<uint8_t> bad_crc = ReadWholeFile(in_ / "boot.img");
  // One bit flipped with no CRC fix-up, so the image fails its check on load rather than any
  // layout rule.
  bad_crc[200] ^= 1;
  ASSERT_TRUE(WriteFile(in_ / "crc.img", bad_crc));
  // The two 471 entries with delays of their own: no pack writes that.
  std::vector<uint8_t> patched = ReadWholeFile(in_ / "boot.img");
  // Writes 5 into the delay field of the second entry record, which is 471 init. The first 471 (x)
  // keeps 0. FixCrc makes the image load, so only the one-delay-per-kind layout check can refuse
  // it.
  SetLe32(patched, kLoaderHeaderSize + kEntryRecordSize + kRecDelay, 5);
  FixCrc(patched);
  ASSERT_TRUE(WriteFile(in_ / "patched.img", patched));
  // A byte of a covered entry changed and the CRC made good: the heads no
  // longer hold its digest. FlashBoot is the last entry; init the second 471.
  std::vector<uint8_t> flash_digest = ReadWholeFile(in_ / "ldr.img");
  // Flips the byte 1004 from the end, taken by the test to lie in FlashBoot's data. FixCrc then
  // hides the change from the CRC check, leaving only the FlashHead digest to disagree.
  flash_digest[flash_digest.size() - 4 - 1000] ^= 1;
  FixCrc(flash_digest);
  ASSERT_TRUE(WriteFile(in_ / "flashdigest.img", flash_digest));
  std::vector<uint8_t> usb_digest = ReadWholeFile(in_ / "ldr.img");
  // Reads the data offset from the second entry record and flips byte 7 of that entry's data,
  // which the UsbHead digest covers.
  usb_digest[GetLe32(&usb_digest[kLoaderHeaderSize + kEntryRecordSize + kRecDataOffset]) + 7] ^= 1;
  FixCrc(usb_digest);
  ASSERT_TRUE(WriteFile(in_ / "usbdigest.img", usb_digest));
  // 40 << 20 is 41943040 bytes. As FlashBoot it is too large to build the FlashHead from.
  ASSERT_TRUE(MakeSparseFile(in_ / "huge.bin", 40 << 20));
  // off_t keeps the shift from overflowing an int. The 4294967296-byte file is refused before any
  // data is read.
  ASSERT_TRUE(MakeSparseFile(in_ / "4g.bin", off_t{1} << 32));

  // Grouped by exit code: bad names, unreadable files, missing or damaged images, foreign layouts,
  // limits, a clashing output and usage errors.
  const Refusal kCases[] = {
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
      {{"-i", "boot.img"}, kUpdateUsage, "Error:no entry given (-e, --add or --remove)"},
      {{"-e", "init=small.bin"}, kUpdateUsage, "Error:no image given (-i)"},
      {{"-i", "boot.img", "-e"}, kUpdateUsage, "Error:missing value for -e"},
      {{}, kUpdateUsage, "Error:no image given (-i)"},
  };
  // Every case runs against the same unchanged folder, so the order of kCases does not matter.
  ExpectRefusals(in_, kCases);
  // Named with its kind, each of the two takes its new data.
  ToolResult r = RunTool({"update", "-i", "boot.img", "-e", "loader:x=large.bin"}, in_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  // "-o -" sends the entry to stdout. The 20000-byte large.bin comes back padded to 20480 bytes.
  r = RunTool({"extract", "-i", "boot.img", "-e", "loader:x", "-o", "-"}, in_.path());
  EXPECT_EQ(r.out, AsText(Padded(ReadWholeFile(in_ / "large.bin"), 20480)));
  // The 471 x still holds its original 10 bytes, padded to 2048, so only the loader x was
  // replaced.
  r = RunTool({"extract", "-i", "boot.img", "-e", "471:x", "-o", "-"}, in_.path());
  EXPECT_EQ(r.out, AsText(Padded(Pattern(10, 3), 2048)));
}

// One entry of the oracle's lists: its name and the file of its data.
struct Listed {
  // The entry's name, which PackOracle also uses as the stem of the file it copies.
  std::string name;
  // A file in the fixture folder holding the entry's data.
  std::string file;
};

// The entries of an image of kImages (heads left out), kind by kind.
std::vector<std::vector<Listed>> ListedEntries() {
  return {{{"init", "init.bin"}},
          {{"dl", "dl.bin"}},
          {{"ddr", "ddr.bin"}, {"FlashBoot", "FlashBoot.bin"}}};
}

// A pack of the edited lists, each file copied as <name>.bin so that pack
// names it so, with the flags the image was packed with; under the
// FlashHead each image keeps its load address and flag: `pairs` in the
// order of the edited loader list.
std::vector<uint8_t> PackOracle(const TempDir& in, const std::vector<std::string>& image_args,
                                const std::vector<std::vector<Listed>>& lists,
                                const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  // The oracle packs in a folder of its own, away from in_.
  TempDir dir;
  std::vector<std::string> args = {"pack"};
  // The flags before the entries; parameter files from where they are.
  for (size_t i = 0; i + kEntries.size() < image_args.size(); ++i) {
    const std::string& a = image_args[i];
    // Any argument ending in ".param" is a parameter file. boot0.param and boot1.param are taken
    // from the fixture folder, and loader.param is replaced by the pairs.param built below.
    if (a.size() > 6 && a.compare(a.size() - 6, 6, ".param") == 0) {
      args.push_back(a == "loader.param" ? dir / "pairs.param" : in / a);
    } else {
      args.push_back(a);
    }
  }
  // Four 8-byte records, each a little-endian load word then a flag word. Places beyond `pairs`
  // get 0xFFFFFFFF and 0. The result is 32 bytes.
  std::vector<uint8_t> words;
  for (size_t i = 0; i < 4; ++i) {
    const auto [load, flag] = i < pairs.size() ? pairs[i] : std::pair{0xFFFFFFFFu, 0u};
    words.resize(words.size() + 8);
    PutLe32(&words[words.size() - 8], load);
    PutLe32(&words[words.size() - 4], flag);
  }
  // Written for every image, but read only by a pack whose flags named loader.param.
  EXPECT_TRUE(WriteFile(dir / "pairs.param", words));
  // Indexed by kind, matching the order of the lists.
  const char* flags[] = {"-1", "-2", "-3"};
  for (size_t k = 0; k < 3; ++k) {
    for (const Listed& e : lists[k]) {
      // The copy's stem becomes the entry's name. An added "extra" whose data is large.bin is
      // packed from extra.bin.
      EXPECT_TRUE(WriteFile(dir / (e.name + ".bin"), ReadWholeFile(in / e.file)));
      args.insert(args.end(), {flags[k], e.name + ".bin"});
    }
  }
  args.insert(args.end(), {"-o", "oracle.img"});
  // Must equal the epoch the test packs at, because this is a fresh pack rather than a repack from
  // info's configuration.
  ScopedEnv env("SOURCE_DATE_EPOCH", "1700000000");
  ToolResult r = RunTool(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  return ReadWholeFile(dir / "oracle.img");
}

// For each image and edit, the expected image is a fresh pack of the edited lists. Each kept
// loader entry carries its stored FlashHead pair, looked up by its place.
TEST_F(UpdateTest, AddedAndRemovedEntriesGiveWhatPackWritesForTheEditedList) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    // The edit of the lists (471, 472, loader) and of the loader entries'
    // places among the FlashHead's images.
    std::function<void(std::vector<std::vector<Listed>>&, std::vector<size_t>&)> edit;
    std::vector<std::string> lines;
  } kEdits[] = {
      {"a loader entry added",
       {"--add", "loader:extra=large.bin"},
       [](auto& l, auto& p) {
         l[2].push_back({"extra", "large.bin"});
         // SIZE_MAX marks a new entry with no stored pair. It gets the default pair.
         p.push_back(SIZE_MAX);
       },
       {"adding entry=loader,name=extra,file=large.bin"}},
      {"a 471 and an empty 472 added",
       {"--add", "471:more=small.bin", "--add", "472:none=nothing.bin"},
       [](auto& l, auto&) {
         l[0].push_back({"more", "small.bin"});
         l[1].push_back({"none", "nothing.bin"});
       },
       {"adding entry=471,name=more,file=small.bin",
        "adding entry=472,name=none,file=nothing.bin"}},
      {"the first loader entry removed",
       {"--remove", "ddr"},
       [](auto& l, auto& p) {
         l[2].erase(l[2].begin());
         // With ddr removed, FlashBoot keeps its own pair, place 1, now at the front.
         p.erase(p.begin());
       },
       {"removing entry=loader,name=ddr"}},
      {"the only 472 entry removed",
       {"--remove", "472:dl"},
       [](auto& l, auto&) { l[1].clear(); },
       {"removing entry=472,name=dl"}},
      {"removed and added again under its name: last, with new data",
       {"--remove", "ddr", "--add", "loader:ddr=same.bin"},
       [](auto& l, auto& p) {
         l[2] = {{"FlashBoot", "FlashBoot.bin"}, {"ddr", "same.bin"}};
         // FlashBoot keeps pair 1. The re-added ddr, now last, gets the default rather than its
         // old pair 0.
         p = {1, SIZE_MAX};
       },
       {"adding entry=loader,name=ddr,file=same.bin", "removing entry=loader,name=ddr"}},
      {"replaced, removed and added at once",
       {"-e", "init=large.bin", "--remove", "FlashBoot", "--add", "loader:signed=signed.bin"},
       [](auto& l, auto& p) {
         l[0][0].file = "large.bin";
         l[2] = {{"ddr", "ddr.bin"}, {"signed", "signed.bin"}};
         // ddr stays at place 0. The added signed entry gets the default.
         p = {0, SIZE_MAX};
       },
       {"replacing entry=471,name=init,file=large.bin",
        "adding entry=loader,name=signed,file=signed.bin", "removing entry=loader,name=FlashBoot"}},
  };
  for (const auto& image : kImages) {
    for (const auto& edit : kEdits) {
      SCOPED_TRACE(std::string(image.what) + " / " + edit.what);
      Pack(image.args, "1700000000");
      std::vector<std::vector<Listed>> lists = ListedEntries();
      // Places 0 and 1 are ddr and FlashBoot, the two loader entries as packed.
      std::vector<size_t> places = {0, 1};
      edit.edit(lists, places);
      // The pairs the packed image's FlashHead holds, by place.
      std::vector<std::pair<uint32_t, uint32_t>> stored(4, {0xFFFFFFFFu, 0u});
      const auto& a = image.args;
      // Only an image packed with loader.param holds pairs other than the default. They are read
      // from that file as 8-byte records.
      if (std::find(a.begin(), a.end(), "loader.param") != a.end()) {
        const std::vector<uint8_t> words = ReadWholeFile(in_ / "loader.param");
        for (size_t i = 0; 8 * i + 8 <= words.size(); ++i) {
          stored[i] = {GetLe32(&words[8 * i]), GetLe32(&words[8 * i + 4])};
        }
      }
      std::vector<std::pair<uint32_t, uint32_t>> pairs;
      pairs.reserve(places.size());
      // Turns places into pairs: a stored place picks its pair, and SIZE_MAX gets the default.
      for (size_t p : places) pairs.push_back(p < 4 ? stored[p] : std::pair{0xFFFFFFFFu, 0u});
      const std::vector<uint8_t> expected = PackOracle(in_, image.args, lists, pairs);
      // Taken after PackOracle, which works in its own folder, and before the update.
      const std::vector<std::string> names = ListDir(in_.path());
      std::vector<std::string> args = {"update", "-i", "img.img"};
      args.insert(args.end(), edit.args.begin(), edit.args.end());
      ToolResult r = RunTool(args, in_.path());
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadWholeFile(in_ / "img.img"), expected);
      std::string lines = "********ldrforge ver 1.31********\ninput loader is img.img\n";
      for (const std::string& l : edit.lines) lines += l + "\n";
      EXPECT_EQ(r.out, lines + "Info:Update loader ok.\n");
      EXPECT_EQ(ListDir(in_.path()), names) << "nothing left beside the image";
    }
  }
}

// Add and remove refusals, checked with the same no-write rules as the replace refusals.
TEST_F(UpdateTest, AddAndRemoveRefusalsLeaveTheImageByteForByte) {
  Pack(kImages[0].args, "5");
  ASSERT_TRUE(WriteFile(in_ / "boot.img", ReadWholeFile(in_ / "img.img")));
  Pack(kImages[4].args, "5");
  ASSERT_TRUE(WriteFile(in_ / "ldr.img", ReadWholeFile(in_ / "img.img")));
  // Two of 2 GiB and more make an image of 4 GiB.
  ASSERT_TRUE(MakeSparseFile(in_ / "2g.bin", (off_t{1} << 31) + 4096));
  // boot.img already holds 2 loader entries, so 254 more makes 256. That is one over the limit.
  std::vector<std::string> many = {"-i", "boot.img"};
  for (int i = 0; i < 254; ++i) {
    many.insert(many.end(), {"--add", "loader:e" + std::to_string(i) + "=small.bin"});
  }
  // ldr.img's FlashHead covers ddr and FlashBoot, so three more loader entries make 5 images.
  const Refusal kCases[] = {
      {{"-i", "ldr.img", "--remove", "FlashHead"},
       kUpdateBadEntryName,
       "Error:FlashHead is built from the other entries; it cannot be removed"},
      {{"-i", "ldr.img", "--remove", "471:UsbHead"},
       kUpdateBadEntryName,
       "Error:UsbHead is built from the other entries; it cannot be removed"},
      {{"-i", "boot.img", "--remove", "nope"},
       kUpdateBadEntryName,
       "Error:no entry named nope (entries: init, dl, ddr, FlashBoot)"},
      {{"-i", "boot.img", "--remove", "ddr", "-e", "ddr=small.bin"},
       kUpdateBadEntryName,
       "Error:entry loader:ddr is named twice"},
      {{"-i", "boot.img", "--add", "loader:FlashBoot=small.bin"},
       kUpdateBadEntryName,
       "Error:a loader entry is named FlashBoot already; remove it in the same run (--remove "
       "loader:FlashBoot) to add one of that name"},
      {{"-i", "boot.img", "--add", "472:x=small.bin", "--add", "472:x=large.bin"},
       kUpdateBadEntryName,
       "Error:a 472 entry is named x already; remove it in the same run (--remove 472:x) to add "
       "one of that name"},
      {{"-i", "boot.img", "--add", "loader:a.b=small.bin"},
       kUpdateBadEntryName,
       "Error:entry name a.b holds a '/' or a '.', which no name pack gives an entry has"},
      {{"-i", "boot.img", "--add", "loader:abcdefghijklmnopqrstu=small.bin"},
       kUpdateBadEntryName,
       "Error:entry name abcdefghijklmnopqrstu is longer than 20 characters"},
      {{"-i", "boot.img", "--add", "loader:x=missing.bin"},
       kUpdateFileUnreadable,
       "Error:Failed to open missing.bin,err=2"},
      {{"-i", "boot.img", "--remove", "init"},
       kUpdateLimitExceeded,
       "Error:no 471 entry would be left; pack writes no image without one"},
      {{"-i", "boot.img", "--remove", "ddr", "--remove", "FlashBoot"},
       kUpdateLimitExceeded,
       "Error:no loader entry would be left; pack writes no image without one"},
      {many, kUpdateLimitExceeded,
       "Error:256 loader entries; an image holds at most 255 of a kind"},
      {{"-i", "ldr.img", "--add", "loader:a=small.bin", "--add", "loader:b=small.bin", "--add",
        "loader:c=small.bin"},
       kUpdateLimitExceeded,
       "Error:FlashHead would cover 5 images; a head holds at most 4"},
      {{"-i", "boot.img", "--add", "loader:a=2g.bin", "--add", "loader:b=2g.bin"},
       kUpdateLimitExceeded,
       "Error:loader image too large"},
      {{"-i", "boot.img", "--add", "loader:x"},
       kUpdateUsage,
       "Error:--add takes <kind>:<name>=<file> (kind 471, 472 or loader), not loader:x"},
      {{"-i", "boot.img", "--add", "flash:x=small.bin"},
       kUpdateUsage,
       "Error:--add takes <kind>:<name>=<file> (kind 471, 472 or loader), not flash:x=small.bin"},
      {{"-i", "boot.img", "--remove"}, kUpdateUsage, "Error:missing value for --remove"},
  };
  // Runs against the boot.img and ldr.img packed above.
  ExpectRefusals(in_, kCases);
}

// Makes the update's write fail partway and checks that the existing image and folder stay
// untouched.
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
  // No "Info:" line may appear, so no success is reported after the failure.
  EXPECT_EQ(r.out.find("Info:"), std::string::npos);
  // The failed write must not have replaced or truncated img.img.
  EXPECT_EQ(ReadWholeFile(in_ / "img.img"), before);
  EXPECT_EQ(ListDir(in_.path()), names);
}

// Every file unpack writes is extracted alone by its name. It must land under the same file name
// with the same bytes, and it must also come out as the same bytes on stdout.
TEST_F(UpdateTest, ExtractWritesWhatUnpackWrites) {
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.what);
    Pack(image.args, "5");
    TempDir dir;
    ASSERT_EQ(RunTool({"unpack", "-i", in_ / "img.img", "-o", dir.path()}).status, 0);
    for (const std::string& file : ListDir(dir.path())) {
      // Drops the last four characters of the file name, its extension, to get the entry name
      // extract takes.
      const std::string name = file.substr(0, file.size() - 4);
      const std::vector<uint8_t> expected = ReadWholeFile(dir / file);
      TempDir out;
      ToolResult r = RunTool({"extract", "-i", in_ / "img.img", "-e", name}, out.path());
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(ReadWholeFile(out / file), expected) << file;
      // Extract must write only that one file into the empty folder.
      EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{file});
      r = RunTool({"extract", "-i", in_ / "img.img", "-e", name, "-o", "-"}, out.path());
      // The error stream is shown on failure, because stdout now carries the entry's data.
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, AsText(expected)) << file;
    }
  }
}

// The progress lines go to stdout when the output is a file, and to stderr with "-o -" so stdout
// carries only the data.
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

// Extract refusals must leave the folder and img.img unchanged.
TEST_F(UpdateTest, ExtractRefusals) {
  Pack(kImages[0].args, "5");
  std::vector<uint8_t> bad_crc = ReadWholeFile(in_ / "img.img");
  bad_crc[200] ^= 1;
  ASSERT_TRUE(WriteFile(in_ / "crc.img", bad_crc));
  std::vector<uint8_t> slash = ReadWholeFile(in_ / "img.img");
  // Writes '/' as a little-endian word into the first record's name field, so that name reads "/".
  // FixCrc lets it pass the CRC check. The name check covers every entry, so even a request for
  // ddr is refused.
  SetLe32(slash, kLoaderHeaderSize + kRecName, '/');
  FixCrc(slash);
  ASSERT_TRUE(WriteFile(in_ / "slash.img", slash));
  const Refusal kCases[] = {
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
  // A loop of its own instead of ExpectRefusals, which needs boot.img and ldr.img and checks usage
  // text.
  const std::vector<std::string> before = ListDir(in_.path());
  const std::vector<uint8_t> image = ReadWholeFile(in_ / "img.img");
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "extract");
    // Traces the image name and the last argument, enough to tell the cases apart.
    SCOPED_TRACE(args[2] + " " + args.back());
    ToolResult r = RunTool(args, in_.path());
    EXPECT_EQ(r.status, ExitCode(c.status)) << r.out;
    // Searched with a newline on each side, like ExpectRefusals, so the message must be a whole
    // line.
    EXPECT_NE(r.out.find(std::string("\n") + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ListDir(in_.path()), before);
    EXPECT_EQ(ReadWholeFile(in_ / "img.img"), image);
  }
}

}  // namespace
