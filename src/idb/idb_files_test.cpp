// Legacy ID blocks from two plain files, and the 2K interleave.
#include "idb/idb_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileutil/byte_order.h"
#include "fileutil/file_util.h"
#include "idb/idb_test_support.h"
#include "testing/files.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

// The block is 16 sectors, 8192 bytes: 4 of head, then a data area of 4 sectors and a boot area of
// 8, each file zero-padded to whole 2048-byte blocks.
TEST(IdbFilesTest, LegacyBlockFromTwoFiles) {
  TempDir dir;
  auto [data, code, files] = WriteLegacyFiles(dir, 3000);
  std::string out = dir.Join("idb.img");
  PrintCapture printed;
  ASSERT_TRUE(create_idb_from_files(files, out));
  EXPECT_EQ(printed.Stop(),
            "Creating new idblock from files...\nidblock binary saving at " + out + "\n");

  std::vector<uint8_t> idb = ReadWholeFile(out);
  ASSERT_EQ(idb.size(), 8192u);  // (4 + 4 + 8) sectors
  // Expected plain sector 0: 4 data sectors at 0x1FA, and at 0x1FC the data and boot sectors
  // together, 4 + 8 = 12.
  std::vector<uint8_t> sector0(512, 0);
  PutLe32(&sector0[0], 0x0FF0AA55);
  PutLe16(&sector0[0xC], 4);
  PutLe16(&sector0[0xE], 4);
  PutLe16(&sector0[0x1FA], 4);
  PutLe16(&sector0[0x1FC], 12);
  EXPECT_EQ(Unscrambled(idb, 0), sector0);  // RC4-disable mark at 8 stays 0
  std::vector<uint8_t> sector1(512, 0);
  // Sector 1 is compared as it lies in the file, without unscrambling.
  PutLe32(&sector1[0], 0xFFFF000C);
  std::copy_n("ZQBA", 4, sector1.begin() + 10);
  EXPECT_EQ(Slice(idb, 512, 512), sector1);
  // The last two head sectors unscramble to zeros.
  EXPECT_EQ(Unscrambled(idb, 2), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(Unscrambled(idb, 3), std::vector<uint8_t>(512, 0));
  // Padding is scrambled with the code: key-stream bytes, not zeros, in the file.
  EXPECT_EQ(Unscrambled(idb, 4), Padded(data, 512));
  // This reads the stored bytes 100 to 511 of sector 4 without unscrambling; they are not all
  // zero, which checks the padding of the data area in the file itself.
  EXPECT_NE(Slice(idb, 2048 + 100, 412), std::vector<uint8_t>(412, 0));
  // Applying the per-block scrambling to the stored bytes gives the plain bytes back, so the whole
  // data area reads as the data padded to 2048 bytes.
  EXPECT_EQ(Scrambled(EntryScrambling::kPerBlock, Slice(idb, 2048, 2048)), Padded(data, 2048));
  EXPECT_EQ(Scrambled(EntryScrambling::kPerBlock, Slice(idb, 4096, 4096)), Padded(code, 4096));
}

// An empty file counts 0 sectors, so each block is 4 head sectors plus the 8 of the 3000-byte code
// file, 12 sectors in all.
TEST(IdbFilesTest, EmptyFilesTakeNoSectors) {
  TempDir dir;
  std::vector<uint8_t> code = Pattern(3000, 11, 1);
  std::string empty = dir.WriteFile("empty.bin", {});
  std::string boot = dir.WriteFile("boot.bin", code);
  std::vector<std::string> no_data = {empty, boot};
  std::vector<std::string> no_boot = {boot, empty};
  PrintCapture printed;
  ASSERT_TRUE(create_idb_from_files(no_data, dir.Join("a.img")));
  ASSERT_TRUE(create_idb_from_files(no_boot, dir.Join("b.img")));
  printed.Stop();

  std::vector<uint8_t> a = ReadWholeFile(dir.Join("a.img"));
  ASSERT_EQ(a.size(), (4u + 8) * 512);
  EXPECT_EQ(GetLe16(&Unscrambled(a, 0)[0x1FA]), 0);
  EXPECT_EQ(GetLe16(&Unscrambled(a, 0)[0x1FC]), 8);
  EXPECT_EQ(Scrambled(EntryScrambling::kPerBlock, Slice(a, 2048, 4096)), Padded(code, 4096));

  std::vector<uint8_t> b = ReadWholeFile(dir.Join("b.img"));
  ASSERT_EQ(b.size(), (4u + 8) * 512);
  // With the code as FlashData and an empty boot file, both fields are 8, since 0x1FC counts data
  // and boot sectors together.
  EXPECT_EQ(GetLe16(&Unscrambled(b, 0)[0x1FA]), 8);
  EXPECT_EQ(GetLe16(&Unscrambled(b, 0)[0x1FC]), 8);
  EXPECT_EQ(Scrambled(EntryScrambling::kPerBlock, Slice(b, 2048, 4096)), Padded(code, 4096));
}

// Whichever of the two inputs is missing, the open fails with ENOENT (2), and no output is
// created.
TEST(IdbFilesTest, FailuresWriteNothing) {
  TempDir dir;
  std::string a = dir.WriteFile("a.bin", Pattern(100, 7, 3));
  std::string missing = dir.Join("none.bin");
  std::string out = dir.Join("out.img");
  std::vector<std::string> first_missing = {missing, a};
  std::vector<std::string> second_missing = {a, missing};
  PrintCapture printed;
  EXPECT_FALSE(create_idb_from_files(first_missing, out));
  EXPECT_FALSE(create_idb_from_files(second_missing, out));
  EXPECT_EQ(printed.Stop(), "Creating new idblock from files...\nError:open " + missing +
                                " failed,err=2\n"
                                "Creating new idblock from files...\nError:open " +
                                missing + " failed,err=2\n");
  EXPECT_FALSE(exist_file(out));

  std::vector<std::string> files = {a, a};
  std::string bad = dir.Join("no/such.img");
  printed.Start();
  // A missing output directory fails the create with ENOENT. /dev/full accepts the open, but its
  // write fails with ENOSPC (28).
  EXPECT_FALSE(create_idb_from_files(files, bad));
  EXPECT_FALSE(create_idb_from_files(files, "/dev/full"));
  EXPECT_EQ(printed.Stop(),
            "Creating new idblock from files...\nError:create " + bad +
                "failed,err=2\n"
                "Creating new idblock from files...\nError:write /dev/full failed,err=28\n");

  // 65536 sectors do not fit the 16-bit area field; 32768 + 32768 + 4 do not
  // fit a whole block.
  std::string huge = dir.Join("huge.bin");
  std::string half = dir.Join("half.bin");
  // Sparse files give the sizes without the disk space: 32 MiB is 65536 sectors of 512 bytes, and
  // 16 MiB is 32768.
  ASSERT_TRUE(MakeSparseFile(huge, 32 << 20));
  ASSERT_TRUE(MakeSparseFile(half, 16 << 20));
  std::vector<std::string> too_big_area = {a, huge};
  std::vector<std::string> too_big_block = {half, half};
  printed.Start();
  // huge is files[1], the boot area, and its message names the path. Two 32768-sector halves pass
  // each area check, but they round to 65536, and the head adds 4 to make 65540.
  EXPECT_FALSE(create_idb_from_files(too_big_area, out));
  EXPECT_FALSE(create_idb_from_files(too_big_block, out));
  EXPECT_EQ(printed.Stop(),
            "Creating new idblock from files...\n"
            "Error:code area " +
                huge +
                " is too large (65536 sectors,limit 65535)\n"
                "Creating new idblock from files...\n"
                "Error:idblock is too large (65540 sectors,limit 65535)\n");
  // Neither size refusal leaves an output behind.
  EXPECT_FALSE(exist_file(out));
}

// An empty file is a multiple of 2048, so it stays empty and succeeds. Two pages become page 0,
// 2048 zeros, page 1 and 2048 zeros, with nothing printed.
TEST(InterleaveTest, PagesGetABlankPageEach) {
  TempDir dir;
  std::vector<uint8_t> two_pages = Pattern(4096, 5, 9);
  std::string empty = dir.WriteFile("empty.img", {});
  std::string pages = dir.WriteFile("pages.img", two_pages);
  PrintCapture printed;
  EXPECT_TRUE(interleave_2k_file(empty));
  EXPECT_TRUE(interleave_2k_file(pages));
  EXPECT_EQ(printed.Stop(), "");
  EXPECT_TRUE(ReadWholeFile(empty).empty());
  std::vector<uint8_t> expect = Slice(two_pages, 0, 2048);
  expect.resize(4096, 0);
  std::vector<uint8_t> page1 = Slice(two_pages, 2048, 2048);
  expect.insert(expect.end(), page1.begin(), page1.end());
  expect.resize(8192, 0);
  EXPECT_EQ(ReadWholeFile(pages), expect);
}

TEST(InterleaveTest, MisalignedOrMissingFileIsLeftAlone) {
  TempDir dir;
  std::vector<uint8_t> odd = Pattern(2560, 5, 9);
  std::string path = dir.WriteFile("odd.img", odd);
  std::string missing = dir.Join("none.img");
  PrintCapture printed;
  // 2560 bytes is one page and a quarter, so the file is refused and left byte for byte as it was.
  EXPECT_FALSE(interleave_2k_file(path));
  EXPECT_FALSE(interleave_2k_file(missing));
  // A missing file prints the open error and then the wrong-align line as well.
  EXPECT_EQ(printed.Stop(),
            "Error:failed to interleave 2k,err=wrong align \n"
            "Error:open " +
                missing +
                " failed,err=2\n"
                "Error:failed to interleave 2k,err=wrong align \n");
  EXPECT_EQ(ReadWholeFile(path), odd);
}

// A write the system refuses (here: beyond the file-size limit, EFBIG) is
// reported with its errno, not taken for success.
TEST(InterleaveTest, FailedWriteIsReported) {
  TempDir dir;
  std::string path = dir.WriteFile("pages.img", Pattern(4096, 5, 9));
  std::string log = dir.Join("stdout.txt");
  // The limit lets the file keep its 4096 bytes but not grow to the 8192 the interleave writes.
  // The write fails with EFBIG (27), and only that line reaches the captured stdout.
  EXPECT_EQ(RunWithFileSizeLimit(4096, log, [&path] { return interleave_2k_file(path); }), 0);
  std::vector<uint8_t> printed = ReadWholeFile(log);
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "Error:failed to interleave 2k,err=27\n");
}

}  // namespace
