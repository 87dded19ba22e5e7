// ldrforge scan on disk images made with the system's own partitioning and
// file-system tools, a sparse image of several GiB, the same through a pipe,
// and inputs holding nothing: each find must be what `info` says of the same
// bytes carved out on their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fileutil/console.h"
#include "fileutil/statuses.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/json_flatten.h"
#include "testing/pack_inputs.h"
#include "testing/scoped_env.h"
#include "testing/suite_dir.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

using Leaves = std::map<std::string, std::string>;

// Sector size used to turn placements into byte offsets.
constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = uint64_t{1} << 20;

bool HaveTool(const std::string& name) {
  // Looks only in these four directories, not along PATH.
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (access((dir + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

ToolResult Shell(const std::string& command, const std::string& cwd) {
  // Runs the command through /bin/sh -c, so pipes, redirection and set -e work in it.
  return RunTool({"-c", command}, cwd, "/bin/sh");
}

void PutAt(std::vector<uint8_t>& into, uint64_t at, const std::vector<uint8_t>& what) {
  // Grows the vector to fit and overwrites what lies there: putting 5000 bytes at 8192 into 8192
  // bytes grows it to 13192.
  if (into.size() < at + what.size()) into.resize(at + what.size());
  std::copy(what.begin(), what.end(), into.begin() + static_cast<long>(at));
}

// The leaves under `prefix`, keyed by the rest of their path, less `drop`.
Leaves Under(const Leaves& leaves, const std::string& prefix,
             const std::vector<std::string>& drop) {
  Leaves out;
  for (const auto& [key, value] : leaves) {
    // rfind at position 0 is a prefix test; the trailing dot in a prefix such as
    // "files.0.finds.1." keeps it from matching "files.0.finds.10.".
    if (key.rfind(prefix, 0) != 0) continue;
    const std::string rest = key.substr(prefix.size());
    bool dropped = false;
    // Only whole keys are dropped: "offset" drops "offset" but not "offset2".
    for (const std::string& d : drop) dropped = dropped || rest == d;
    if (!dropped) out[rest] = value;
  }
  return out;
}

// The inputs made in SetUpTestSuite live in one directory shared by all tests, which add their own
// files to it.
class ScanTest : public SuiteDirTest<ScanTest> {
 protected:
  // The tool-made ID blocks and images every test places.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // Two patterned inputs of 3000 and 5000 bytes, from the pattern seed 21, fill the images
    // below.
    ASSERT_TRUE(WritePatternedInputs(dir_->path(), {{"a.bin", 3000}, {"b.bin", 5000}}, 21));
    // Fixed while these runs go, so anything the tools take from SOURCE_DATE_EPOCH is the same on
    // every run.
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
    const std::vector<std::vector<std::string>> runs = {
        {"pack", "-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-3", "b.bin", "-o", "boot.img"},
        {"pack", "-c", "-ZQXY", "-v", "1.1", "-n", "-1", "a.bin", "-3", "b.bin", "-o", "ldr.img"},
        {"idb", "a.bin", "b.bin", "-o", "legacy.idb"},
        {"idb", "-2", "a.bin", "b.bin", "-o", "legacy_2k.idb"},
        {"idb", "-n", "a.bin", "b.bin", "-o", "new.idb"},
        {"idb", "-n", "-2", "a.bin", "b.bin", "-o", "new_2k.idb"},
        {"idb", "-l", "ldr.img", "-o", "scrambled.idb"},
    };
    for (const std::vector<std::string>& args : runs) {
      ToolResult r = RunTool(args, dir_->path());
      // An assertion here ends setup at the first failing run.
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }

  static std::vector<uint8_t> Bytes(const std::string& name) { return ReadWholeFile(Path(name)); }

  // The document of `scan --json args...`, parsed; the status checked.
  static Leaves ScanJson(const std::vector<std::string>& args, int status) {
    std::vector<std::string> all = {"scan", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    ToolResult r = RunTool(all, dir_->path());
    // The status is only expected, so a wrong status still lets the document be checked.
    EXPECT_EQ(r.status, ExitCode(status)) << r.out << r.err;
    std::optional<Leaves> leaves = FlattenJson(r.out);
    EXPECT_TRUE(leaves.has_value()) << r.out;
    // An unparsable document yields empty leaves, so a later at() throws and fails the test.
    return leaves.value_or(Leaves{});
  }

  // Every find of file 0 of `doc` is what `info --json` says of its bytes
  // carved out of `image`. The number of finds.
  static size_t ExpectFindsAreInfosOwn(const Leaves& doc, const std::string& image) {
    size_t i = 0;
    // Walks finds by index until one has no "offset" member.
    for (;; ++i) {
      const std::string prefix = "files.0.finds." + std::to_string(i) + ".";
      auto offset = doc.find(prefix + "offset");
      if (offset == doc.end()) break;
      const uint64_t at = std::stoull(offset->second);
      const uint64_t size = std::stoull(doc.at(prefix + "size"));
      const std::string carved = "carved_" + std::to_string(at) + ".bin";
      // skip_bytes and count_bytes make dd read skip and count as bytes, while bs=1M keeps the
      // copy in large blocks.
      ToolResult dd =
          Shell("dd if=" + image + " of=" + carved + " bs=1M skip=" + std::to_string(at) +
                    " count=" + std::to_string(size) + " iflag=skip_bytes,count_bytes status=none",
                dir_->path());
      EXPECT_EQ(dd.status, 0) << dd.err;
      ToolResult info = RunTool({"info", "--json", carved}, dir_->path());
      std::optional<Leaves> own = FlattenJson(info.out);
      EXPECT_TRUE(own.has_value()) << info.out;
      if (!own) break;
      // Members only scan writes are dropped from the find, and info's "path" from its report;
      // everything else must match.
      EXPECT_EQ(Under(doc, prefix, {"offset", "sector", "same_as", "saved"}),
                Under(*own, "files.0.", {"path"}))
          << "find at " << at;
      EXPECT_EQ(doc.at(prefix + "sector"), std::to_string(at / kSector));
      std::remove(Path(carved).c_str());
    }
    // The first index with no find, so the number of finds.
    return i;
  }
};

// Where the disk image of DiskImageTest holds its ID blocks, in sectors,
// between the partition table and the first partition.
struct Placed {
  // Placement of the file in sectors; it must stay below kFatStart.
  uint64_t sector;
  const char* file;
  // Held with its quotes, as the JSON leaf text compares.
  const char* format;  // the find's "format" member
  bool interleaved;
};
// Ascending, so find i is kPlaced[i]; new.idb is placed twice so the second is reported as the
// same as the first.
constexpr Placed kPlaced[] = {
    {64, "legacy.idb", "\"legacy\"", false},   {1024, "new_2k.idb", "\"new\"", true},
    {2048, "scrambled.idb", "\"new\"", false}, {4096, "legacy_2k.idb", "\"legacy\"", true},
    {8192, "new.idb", "\"new\"", false},       {12288, "new.idb", "\"new\"", false},
    {14336, "flipped.idb", "\"new\"", false},
};
// 16384 sectors is 8 MiB; the FAT partition's 32768 sectors end at kExtStart, 24 MiB.
constexpr uint64_t kFatStart = 16384;  // sectors
// The ext4 partition's 49152 sectors run to 48 MiB, inside the 64 MiB disk.
constexpr uint64_t kExtStart = 49152;

TEST_F(ScanTest, DiskImageWithPartitionsAndFileSystems) {
  for (const char* tool : {"sfdisk", "mkfs.vfat", "mcopy", "mkfs.ext4"}) {
    // Each tool is needed to build the disk; the test is skipped rather than failed without them.
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  std::vector<uint8_t> flipped = Bytes("new.idb");
  // Flipping one bit leaves the block found but its check failing.
  flipped[flipped.size() - 700] ^= 0x20;  // inside image 2, under its digest
  WriteFile(Path("flipped.idb"), flipped);
  // Pattern seed 23.
  WriteFile(Path("data1.bin"), Pattern(3 * kMiB, 23));
  ASSERT_EQ(
      Shell("mkdir -p tree/sub && cp data1.bin tree/ && cp a.bin tree/sub/", dir_->path()).status,
      0);
  // A GPT with a FAT and an ext4 partition, each made as a file and copied in.
  const std::string script =
      "set -e\n"
      "truncate -s 64M disk.img\n"
      "printf 'label: gpt\\nstart=" +
      std::to_string(kFatStart) +
      ", size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\nstart=" +
      std::to_string(kExtStart) +
      ", size=49152, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n' | sfdisk -q disk.img\n"
      "mkfs.vfat -C fat.img 16384 >/dev/null\n"
      "mcopy -i fat.img data1.bin boot.img ::/\n"
      "mkfs.ext4 -q -F -d tree ext.img 24M\n"
      "dd if=fat.img of=disk.img bs=512 seek=" +
      std::to_string(kFatStart) +
      " conv=notrunc status=none\n"
      "dd if=ext.img of=disk.img bs=512 seek=" +
      std::to_string(kExtStart) + " conv=notrunc status=none\n";
  ToolResult made = Shell(script, dir_->path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::vector<uint8_t> disk = Bytes("disk.img");
  // Copied in after partitioning, between the GPT and the first partition; the last, at sector
  // 14336, ends at sector 14360.
  for (const Placed& p : kPlaced) PutAt(disk, p.sector * kSector, Bytes(p.file));
  WriteFile(Path("disk.img"), disk);

  // The flipped copy fails its check, so the whole file reports kScanCheckFailed.
  const Leaves doc = ScanJson({"disk.img"}, kScanCheckFailed);
  // Seven placed blocks plus boot.img, found inside the FAT file system.
  EXPECT_EQ(ExpectFindsAreInfosOwn(doc, "disk.img"), std::size(kPlaced) + 1);
  EXPECT_EQ(doc.at("schema"), "1");
  EXPECT_EQ(doc.at("files.0.path"), "\"disk.img\"");
  // 64 MiB is 67108864 bytes.
  EXPECT_EQ(doc.at("files.0.size"), std::to_string(64 * kMiB));
  for (size_t i = 0; i < std::size(kPlaced); ++i) {
    const Placed& p = kPlaced[i];
    const std::string prefix = "files.0.finds." + std::to_string(i) + ".";
    EXPECT_EQ(doc.at(prefix + "offset"), std::to_string(p.sector * kSector)) << p.file;
    EXPECT_EQ(doc.at(prefix + "format"), p.format) << p.file;
    EXPECT_EQ(doc.at(prefix + "interleaved"), p.interleaved ? "true" : "false") << p.file;
    EXPECT_EQ(doc.at(prefix + "ok"), p.file == std::string("flipped.idb") ? "false" : "true");
  }
  EXPECT_EQ(doc.at("files.0.finds.4.same_as"), "null");
  // The repeat at 12288 names its first copy, at 8192 sectors, 4194304 bytes.
  EXPECT_EQ(doc.at("files.0.finds.5.same_as"), std::to_string(8192 * kSector));
  // Index 2 is scrambled.idb, at sector 2048.
  EXPECT_EQ(doc.at("files.0.finds.2.scrambled"), "true");
  // The loader image is a file of the FAT partition, at a byte offset there.
  const std::string loader = "files.0.finds." + std::to_string(std::size(kPlaced)) + ".";
  EXPECT_EQ(doc.at(loader + "kind"), "\"loader\"");
  EXPECT_EQ(doc.at(loader + "magic"), "\"BOOT\"");
  // Its offset comes from the FAT's layout, so it is bounded by the partition rather than matched
  // exactly.
  const uint64_t at = std::stoull(doc.at(loader + "offset"));
  EXPECT_GT(at, kFatStart * kSector);
  EXPECT_LT(at, kExtStart * kSector);

  // The same through a pipe, found alike.
  ToolResult piped = Shell("cat disk.img | " + ToolPath() + " scan --json -", dir_->path());
  EXPECT_EQ(piped.status, ExitCode(kScanCheckFailed));
  std::optional<Leaves> pipe_doc = FlattenJson(piped.out);
  ASSERT_TRUE(pipe_doc.has_value()) << piped.out;
  // All finds must match; the file's members, such as size, are compared elsewhere.
  EXPECT_EQ(Under(*pipe_doc, "files.0.finds.", {}), Under(doc, "files.0.finds.", {}));

  // The lines: one per find with its problem below, and the file's count.
  ToolResult lines = RunTool({"scan", "disk.img"}, dir_->path());
  EXPECT_EQ(lines.status, ExitCode(kScanCheckFailed));
  // Sector 2048 is byte 0x100000.
  EXPECT_NE(lines.out.find("disk.img: 0x100000 (sector 2048): new-format ID block, scrambled per "
                           "sector, 8192 bytes, 1 image: ok\n"),
            std::string::npos)
      << lines.out;
  // Sector 12288 is byte 0x600000; its first copy lies at 0x400000.
  EXPECT_NE(lines.out.find("disk.img: 0x600000 (sector 12288): new-format ID block, 12288 bytes, 2 "
                           "images: same as 0x400000, ok\n"),
            std::string::npos)
      << lines.out;
  EXPECT_NE(lines.out.find(": 1 problem\n  Error:image 2 digest does not match\n"),
            std::string::npos)
      << lines.out;
  EXPECT_NE(lines.out.find("disk.img: 8 found in 64 MiB\n"), std::string::npos) << lines.out;
}

TEST_F(ScanTest, SparseImageOfSeveralGiBAndThroughAPipe) {
  // 5 GiB, sparse, so it takes little disk space.
  const uint64_t size = uint64_t{5} << 30;
  ASSERT_TRUE(MakeSparseFile(Path("sparse.img"), static_cast<off_t>(size)));
  // 3 GiB and 32768 bytes, on a sector boundary.
  const uint64_t idb_at = (uint64_t{3} << 30) + 64 * kSector;
  // An odd offset 100001 bytes from the end, not on a sector boundary.
  const uint64_t boot_at = size - 100001;
  const std::string script =
      "set -e\n"
      "dd if=legacy.idb of=sparse.img bs=512 seek=" +
      std::to_string(idb_at / kSector) +
      " conv=notrunc status=none\n"
      "dd if=boot.img of=sparse.img bs=1 seek=" +
      std::to_string(boot_at) + " oflag=seek_bytes conv=notrunc status=none\n";
  ToolResult made = Shell(script, dir_->path());
  ASSERT_EQ(made.status, 0) << made.err;
  // Both finds pass, so the status is ok.
  const Leaves doc = ScanJson({"sparse.img"}, kScanOk);
  EXPECT_EQ(ExpectFindsAreInfosOwn(doc, "sparse.img"), 2u);
  EXPECT_EQ(doc.at("files.0.finds.0.offset"), std::to_string(idb_at));
  EXPECT_EQ(doc.at("files.0.finds.1.offset"), std::to_string(boot_at));
  EXPECT_EQ(doc.at("files.0.size"), std::to_string(size));
  ToolResult piped = Shell("cat sparse.img | " + ToolPath() + " scan --json -", dir_->path());
  EXPECT_EQ(piped.status, 0);
  std::optional<Leaves> pipe_doc = FlattenJson(piped.out);
  ASSERT_TRUE(pipe_doc.has_value()) << piped.out;
  EXPECT_EQ(Under(*pipe_doc, "files.0.finds.", {}), Under(doc, "files.0.finds.", {}));
  // From a pipe the size is counted as read, and must still come to 5 GiB.
  EXPECT_EQ(pipe_doc->at("files.0.size"), std::to_string(size));
  // Removed here so the 5 GiB file does not stay in the shared directory.
  std::remove(Path("sparse.img").c_str());
}

TEST_F(ScanTest, NothingInRandomDataOrOtherFirmware) {
  // 8 MiB of patterned data, seed 24, holding no image.
  WriteFile(Path("random.bin"), Pattern(8 * kMiB, 24));
  // The tool's own binary serves as other firmware-sized input.
  ToolResult r = RunTool({"scan", "random.bin", ToolPath()}, dir_->path());
  EXPECT_EQ(r.status, ExitCode(kScanNothingFound)) << r.out;
  EXPECT_NE(r.out.find("random.bin: nothing found in 8 MiB\n"), std::string::npos) << r.out;
  // The binary's size varies, so only the line's start is checked.
  EXPECT_NE(r.out.find(ToolPath() + ": nothing found in "), std::string::npos) << r.out;
}

TEST_F(ScanTest, CutShortMissingAndUnreadableInputs) {
  // 4096 zero bytes, then the first half of boot.img.
  std::vector<uint8_t> cut(4096, 0);
  const std::vector<uint8_t> boot = Bytes("boot.img");
  cut.insert(cut.end(), boot.begin(), boot.begin() + static_cast<long>(boot.size() / 2));
  WriteFile(Path("cut.bin"), cut);
  // A missing file, a cut image and a directory: three kinds of failure in one run.
  const Leaves doc = ScanJson({"missing.bin", "cut.bin", "."}, kScanUnreadable);
  EXPECT_EQ(doc.at("files.0.status"), std::to_string(kScanUnreadable));
  // Null because the file was never opened.
  EXPECT_EQ(doc.at("files.0.size"), "null");
  EXPECT_EQ(doc.at("files.0.problems.0"), "\"cannot be opened,err=2 (No such file or directory)\"");
  // The scan of the other files goes on.
  EXPECT_EQ(doc.at("files.1.status"), std::to_string(kScanCheckFailed));
  // The find is still reported, cut short at the end of the input.
  EXPECT_EQ(doc.at("files.1.finds.0.offset"), "4096");
  EXPECT_EQ(doc.at("files.1.finds.0.size"), std::to_string(boot.size() / 2));
  // A directory opens but its first read fails with EISDIR.
  EXPECT_EQ(doc.at("files.2.problems.0"), "\"read failed at 0x0,err=21 (Is a directory)\"");
  // Alone, the cut file's own status is a failed check with its one find.
  EXPECT_EQ(ExpectFindsAreInfosOwn(ScanJson({"cut.bin"}, kScanCheckFailed), "cut.bin"), 1u);
}

TEST_F(ScanTest, SaveWritesEachFindAsStored) {
  // legacy.idb goes at 1024 (0x400) inside 0xFF filler.
  std::vector<uint8_t> input(8192, 0xFF);
  PutAt(input, 1024, Bytes("legacy.idb"));
  input.resize(input.size() + 333, 0xFF);
  const std::string loader_name = StringPrintf("0x%zx-loader.bin", input.size());
  // The loader starts 333 bytes past 8192, an offset off any sector boundary.
  PutAt(input, input.size(), Bytes("ldr.img"));
  WriteFile(Path("two.bin"), input);
  ASSERT_EQ(Shell("rm -rf saved && mkdir saved", dir_->path()).status, 0);
  const Leaves doc = ScanJson({"--save", "saved", "two.bin"}, kScanOk);
  EXPECT_EQ(ListDir(Path("saved")), (std::vector<std::string>{loader_name, "0x400-idblock.bin"}));
  EXPECT_EQ(Bytes("saved/0x400-idblock.bin"), Bytes("legacy.idb"));
  EXPECT_EQ(Bytes("saved/" + loader_name), Bytes("ldr.img"));
  EXPECT_EQ(doc.at("files.0.finds.1.saved"), "\"saved/" + loader_name + "\"");
  // The saved bytes must pass info on their own.
  ToolResult info = RunTool({"info", "saved/" + loader_name}, dir_->path());
  EXPECT_EQ(info.status, 0) << info.out;
}

TEST_F(ScanTest, LargeLoaderImageStreamedFromAFileHeldFromAPipe) {
  // Above what a file's scan holds: checked as it streams past, as info
  // checks a file; a pipe's scan holds it. Both must say the same.
  WriteFile(Path("large.bin"), Pattern(6 * kMiB + 5, 25));
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  ToolResult packed = RunTool({"pack", "-c", "-ZQBA", "-v", "1.31", "-n", "-1", "a.bin", "-3",
                               "large.bin", "-o", "large.img"},
                              dir_->path());
  ASSERT_EQ(packed.status, 0) << packed.out;
  std::vector<uint8_t> input = Pattern(kMiB + 77, 26);
  // kMiB + 77 is 1048653, off any sector boundary.
  const uint64_t at = input.size();
  PutAt(input, at, Bytes("large.img"));
  PutAt(input, input.size(), Pattern(kMiB, 27));
  WriteFile(Path("holds_large.bin"), input);
  ASSERT_EQ(Shell("rm -rf large_saved && mkdir large_saved", dir_->path()).status, 0);
  const Leaves doc = ScanJson({"--save", "large_saved", "holds_large.bin"}, kScanOk);
  EXPECT_EQ(ExpectFindsAreInfosOwn(doc, "holds_large.bin"), 1u);
  EXPECT_EQ(doc.at("files.0.finds.0.offset"), std::to_string(at));
  EXPECT_EQ(Bytes("large_saved/" + StringPrintf("0x%llx", static_cast<unsigned long long>(at)) +
                  "-loader.bin"),
            Bytes("large.img"));
  ToolResult piped = Shell("cat holds_large.bin | " + ToolPath() + " scan --json -", dir_->path());
  EXPECT_EQ(piped.status, 0);
  std::optional<Leaves> pipe_doc = FlattenJson(piped.out);
  ASSERT_TRUE(pipe_doc.has_value()) << piped.out;
  // Only the file run had --save, so "saved" is dropped from both sides.
  EXPECT_EQ(Under(*pipe_doc, "files.0.finds.", {"0.saved"}),
            Under(doc, "files.0.finds.", {"0.saved"}));
}

TEST_F(ScanTest, FindTooLargeToCheckThroughAPipe) {
  // A loader header whose entry claims 100 MiB, in 45 MiB of a pipe.
  std::vector<uint8_t> input(45 * kMiB, 0);
  // A header claiming an entry of 100 MiB.
  PutAt(input, 0, HeadClaiming(200, 100 * kMiB));
  WriteFile(Path("claims.bin"), input);
  ToolResult piped = Shell("cat claims.bin | " + ToolPath() + " scan --json -", dir_->path());
  EXPECT_EQ(piped.status, ExitCode(kScanCheckFailed));
  std::optional<Leaves> doc = FlattenJson(piped.out);
  ASSERT_TRUE(doc.has_value()) << piped.out;
  EXPECT_EQ(doc->at("files.0.finds.0.kind"), "\"loader\"");
  EXPECT_EQ(doc->at("files.0.finds.0.ok"), "false");
  // The find's size is what was left of the 45 MiB input.
  EXPECT_EQ(doc->at("files.0.finds.0.size"), std::to_string(45 * kMiB));
  // Too large to check, so no header members such as "magic" are reported.
  EXPECT_EQ(doc->count("files.0.finds.0.magic"), 0u);
  EXPECT_NE(doc->at("files.0.finds.0.problems.0").find("more than scan holds"), std::string::npos);
  std::remove(Path("claims.bin").c_str());
}

TEST_F(ScanTest, CommandLine) {
  const std::vector<std::vector<std::string>> usage_errors = {
      {"scan"}, {"scan", "--bogus", "x"}, {"scan", "--save"}, {"scan", "--save", "a.bin", "a.bin"}};
  for (const std::vector<std::string>& args : usage_errors) {
    ToolResult r = RunTool(args, dir_->path());
    EXPECT_EQ(r.status, ExitCode(kScanUsage)) << args.back();
    EXPECT_NE(r.out.find("ldrforge scan [-j|--json] [--save <dir>] <file>..."), std::string::npos);
  }
  // With --json the usage goes to standard error; standard output stays empty.
  ToolResult r = RunTool({"scan", "--json", "--bogus", "a.bin"}, dir_->path());
  EXPECT_EQ(r.status, ExitCode(kScanUsage));
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error:unknown option --bogus"), std::string::npos) << r.err;
  // Progress is for terminals: none here.
  r = RunTool({"SCAN", "-j", "boot.img"}, dir_->path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
