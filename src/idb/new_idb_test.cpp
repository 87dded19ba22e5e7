// New-format ID blocks from files: head layout, image table, digests checked
// against values computed outside the project (sha256sum, openssl dgst -sm3
// on the same fixture bytes), keep-key head and the refusals.
#include "idb/new_idb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileutil/byte_order.h"
#include "fileutil/file_util.h"
#include "idb/idb_test_support.h"
#include "testing/files.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

// Fixture images: 100 and 5000 bytes, so 4 and 12 sectors.
std::vector<uint8_t> ImageA() { return Pattern(100, 7, 3); }
std::vector<uint8_t> ImageB() { return Pattern(5000, 13, 5); }

// CreateNewIDB without parameter words, SM3 or the kept key.
bool CreatePlainHead(std::vector<std::string>& files, const std::string& head) {
  // Zero boot words rather than null, since CreateNewIDB requires both pointers.
  const uint32_t zero0[10] = {};
  const uint32_t zero1[8] = {};
  return CreateNewIDB(files, false, false, zero0, zero1, nullptr, head);
}

// Both builders, the command's and the head file's, on `files` and `out`:
// each must refuse; what they printed.
std::string BothRefuse(std::vector<std::string>& files, const std::string& out) {
  // Both calls print into one capture, so the returned text holds both builders' lines in call
  // order.
  PrintCapture printed;
  EXPECT_FALSE(create_nidb_from_files(files, out, false));
  EXPECT_FALSE(CreatePlainHead(files, out));
  return printed.Stop();
}

struct DigestCase {
  bool sm3;
  uint32_t hash_mode;
  const char* digest_a;  // of A padded to 2048 bytes
  const char* digest_b;  // of B padded to 6144 bytes
  const char* head;      // of head bytes 0x000-0x5FF
};

// One case per hash mode, SHA-256 first; KeepKeyHeadWithParameterWords reuses the SHA-256 digest
// of A from the first case.
const DigestCase kDigestCases[] = {
    {false, 1, "b5c3c61b91fa6a982ba6cb16dd603b1c6d60f9e6542175afec0c8f4b3e9ee5bf",
     "a90505ad3947f67dd829c9afd832ab28101a39332393a74f23d8ae72541a7bf6",
     "71df6a9bb6148daf63d45599065851c6629de709c8516103ee2bb0fb8cde9b88"},
    {true, 3, "e3fb2d1ce9b87e46af84067140c58c47421794e14b05c9b229810e1fbef4294e",
     "d63a214c34a4534e7934d7ae1244e2b7c7a22beb60dc93570a900dc12193010d",
     "541c9dacc3967132fde397f9d8a2d29925bc51babf0b37855ac10791ebacdcdf"},
};

const uint8_t* Entry(const std::vector<uint8_t>& head, int i) {
  return head.data() + kNewIdbTableOffset + size_t{kNewIdbEntrySize} * static_cast<size_t>(i);
}

bool AllZero(const std::vector<uint8_t>& v, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (v[i] != 0) return false;
  }
  return true;
}

TEST(NewIdbTest, FromFilesWithShaAndSm3) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.sm3 ? "sm3" : "sha256");
    TempDir dir;
    std::vector<std::string> files = {dir.WriteFile("a.bin", ImageA()),
                                      dir.WriteFile("b.bin", ImageB())};
    std::string out = dir.Join("idb.img");
    PrintCapture printed;
    ASSERT_TRUE(create_nidb_from_files(files, out, c.sm3));
    EXPECT_EQ(printed.Stop(),
              "Creating new idblock from files...\nidblock binary saving at " + out + "\n");

    std::vector<uint8_t> idb = ReadWholeFile(out);
    // A's 100 bytes round up to 2048 (4 sectors) and B's 5000 bytes to 6144 (12 sectors), after
    // the 2048-byte head.
    ASSERT_EQ(idb.size(), 10240u);  // 2048 + 2048 + 6144
    EXPECT_EQ(std::string(idb.begin(), idb.begin() + 4), "ZQNS");
    // Bytes 4-7, between the magic and the header constant, stay zero.
    EXPECT_EQ(GetLe32(&idb[4]), 0u);
    EXPECT_EQ(GetLe16(&idb[8]), 384);
    EXPECT_EQ(GetLe16(&idb[0xA]), 2);
    EXPECT_EQ(GetLe32(&idb[0xC]), c.hash_mode);
    EXPECT_TRUE(AllZero(idb, 0x10, 0x78));  // reserved and zero parameter words
    // Read as one 32-bit word, an entry's first four bytes hold the offset in the low half and the
    // sector count in the high half: A sits at sector 4 and takes 4 sectors.
    EXPECT_EQ(GetLe32(Entry(idb, 0)), 0x00040004u);
    // B sits at sector 4 + 4 = 8 and takes 12 sectors.
    EXPECT_EQ(GetLe32(Entry(idb, 1)), 0x000C0008u);
    for (int i = 0; i < 2; ++i) {
      // Without loader words, each entry carries the defaults (load address 0xFFFFFFFF, flag 0)
      // and its number i + 1.
      EXPECT_EQ(GetLe32(Entry(idb, i) + 4), 0xFFFFFFFFu);
      EXPECT_EQ(GetLe32(Entry(idb, i) + 8), 0u);
      EXPECT_EQ(GetLe32(Entry(idb, i) + 0xC), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(Hex(Slice(idb, 0x78 + 0x18, 32)), c.digest_a);
    EXPECT_EQ(Hex(Slice(idb, 0x78 + 88 + 0x18, 32)), c.digest_b);
    EXPECT_TRUE(AllZero(idb, 0x78 + 0x38, 0x78 + 88));  // digest bytes 32..63
    // Only two entries are used; the other two and the gap up to the header digest at 0x600 stay
    // zero.
    EXPECT_TRUE(AllZero(idb, 0x78 + 2 * 88, 0x600));    // entries 2, 3 and the rest
    EXPECT_EQ(Hex(Slice(idb, 0x600, 32)), c.head);
    EXPECT_TRUE(AllZero(idb, 0x620, 2048));
    // Images follow the head in table order, each zero-padded to its whole sectors.
    EXPECT_EQ(Slice(idb, 2048, 2048), Padded(ImageA(), 2048));
    EXPECT_EQ(Slice(idb, 4096, 6144), Padded(ImageB(), 6144));
  }
}

TEST(NewIdbTest, HeadFileMatchesTheHeadOfTheBlock) {
  TempDir dir;
  std::vector<std::string> files = {dir.WriteFile("a.bin", ImageA()),
                                    dir.WriteFile("b.bin", ImageB())};
  std::string head_path = dir.Join("FlashHead.bin");
  PrintCapture printed;
  ASSERT_TRUE(CreatePlainHead(files, head_path));
  ASSERT_TRUE(create_nidb_from_files(files, dir.Join("idb.img"), false));
  printed.Stop();
  std::vector<uint8_t> head = ReadWholeFile(head_path);
  ASSERT_EQ(head.size(), 2048u);
  // The head file and the head inside a complete block, built from the same inputs, must be byte
  // for byte the same.
  EXPECT_EQ(head, Slice(ReadWholeFile(dir.Join("idb.img")), 0, 2048));
}

TEST(NewIdbTest, KeepKeyHeadWithParameterWords) {
  TempDir dir;
  std::vector<std::string> files = {dir.WriteFile("a.bin", ImageA()),
                                    dir.WriteFile("b.bin", ImageB())};
  uint32_t boot0[10];
  uint32_t boot1[8];
  for (uint32_t k = 0; k < 10; ++k) boot0[k] = 0x10000000 + k;
  for (uint32_t k = 0; k < 8; ++k) boot1[k] = 0x20000000 + k;
  const uint32_t loader[8] = {0x1000, 1, 0x2000, 2, 0x3000, 3, 0x4000, 4};
  std::string out = dir.Join("head.bin");
  PrintCapture printed;
  // Keep-key head, SHA-256 and all three parameter blocks; nothing is printed on success.
  ASSERT_TRUE(CreateNewIDB(files, false, true, boot0, boot1, loader, out));
  EXPECT_EQ(printed.Stop(), "");

  std::vector<uint8_t> head = ReadWholeFile(out);
  ASSERT_EQ(head.size(), 4096u);
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(GetLe32(&head[0x30 + 4 * k]), boot0[k]);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(GetLe32(&head[0x58 + 4 * k]), boot1[k]);
  // The keep-key head is 8 sectors, so A starts at sector 8 and B at 8 + 4 = 12.
  EXPECT_EQ(GetLe32(Entry(head, 0)), 0x00040008u);  // images from sector 8
  EXPECT_EQ(GetLe32(Entry(head, 1)), 0x000C000Cu);
  // Images take the loader pairs in order: A the first pair, B the second.
  EXPECT_EQ(GetLe32(Entry(head, 0) + 4), 0x1000u);
  EXPECT_EQ(GetLe32(Entry(head, 0) + 8), 1u);
  EXPECT_EQ(GetLe32(Entry(head, 1) + 4), 0x2000u);
  EXPECT_EQ(GetLe32(Entry(head, 1) + 8), 2u);
  // An image's digest does not depend on where the image sits, so A's digest matches the one in
  // the plain block.
  EXPECT_EQ(Hex(Slice(head, 0x78 + 0x18, 32)), kDigestCases[0].digest_a);
  // The header bytes differ from the plain case (boot words, loader words, offsets), so the header
  // digest is a different value.
  EXPECT_EQ(Hex(Slice(head, 0x600, 32)),
            "3af026b835b63841d394f50d4569c9c57d85b88a41a097e4ea19b858d0363d97");
  EXPECT_TRUE(AllZero(head, 0x620, 4096));
}

TEST(NewIdbTest, EmptyImageAndNoImages) {
  TempDir dir;
  std::vector<std::string> files = {dir.WriteFile("empty.bin", {}),
                                    dir.WriteFile("a.bin", ImageA())};
  PrintCapture printed;
  ASSERT_TRUE(create_nidb_from_files(files, dir.Join("one.img"), false));
  std::vector<std::string> none;
  ASSERT_TRUE(create_nidb_from_files(none, dir.Join("none.img"), false));
  printed.Stop();

  std::vector<uint8_t> one = ReadWholeFile(dir.Join("one.img"));
  // The head plus A's 2048 bytes; the empty image adds nothing to the block.
  ASSERT_EQ(one.size(), 4096u);
  EXPECT_EQ(GetLe32(Entry(one, 0)), 0x00000004u);  // offset 4, no sectors
  EXPECT_TRUE(AllZero(one, 0x78 + 0x18, 0x78 + 88));
  EXPECT_EQ(GetLe32(Entry(one, 1)), 0x00040004u);  // the next image takes the same offset
  EXPECT_EQ(Slice(one, 2048, 2048), Padded(ImageA(), 2048));

  std::vector<uint8_t> empty = ReadWholeFile(dir.Join("none.img"));
  // With no files, only the head is written.
  ASSERT_EQ(empty.size(), 2048u);
  EXPECT_EQ(GetLe16(&empty[0xA]), 0);
  // The image table stays zero when there are no images, yet the header digest at 0x600 is still
  // computed.
  EXPECT_TRUE(AllZero(empty, 0x78, 0x600));
  EXPECT_EQ(Hex(Slice(empty, 0x600, 32)),
            "abbe34ab2c85d940271d93eba701d8a564f72c533a1b9e89708cabb9b10c29c1");
}

TEST(NewIdbTest, RefusalsLeaveNothingBehind) {
  TempDir dir;
  std::string a = dir.WriteFile("a.bin", ImageA());
  // Five copies of one input, one more than the table holds.
  std::vector<std::string> five(5, a);
  std::string out = dir.Join("out.img");

  EXPECT_EQ(BothRefuse(five, out),
            "Error:new idblock holds at most 4 images,got 5\n"
            "Error:new idblock holds at most 4 images,got 5\n");
  EXPECT_FALSE(exist_file(out));

  // The output names an input: opening it would truncate the input unread.
  std::vector<std::string> files = {a};
  // A different spelling of a.bin's path, so comparing path strings alone would not catch it;
  // a.bin's unchanged content shows the output was never opened over it.
  std::string alias = dir.path() + "/./a.bin";
  PrintCapture printed;
  EXPECT_FALSE(create_nidb_from_files(files, alias, false));
  EXPECT_EQ(printed.Stop(), "Error:output file " + alias + " is one of the inputs\n");
  EXPECT_EQ(ReadWholeFile(a), ImageA());

  std::vector<std::string> missing = {dir.Join("none.bin")};
  printed.Start();
  // A missing input is refused with its error printed, and no output file appears.
  EXPECT_FALSE(CreatePlainHead(missing, out));
  EXPECT_EQ(printed.Stop(), "Error:open " + dir.Join("none.bin") + " failed,err=2\n");
  EXPECT_FALSE(exist_file(out));
}

TEST(NewIdbTest, OutputFailures) {
  TempDir dir;
  std::vector<std::string> files = {dir.WriteFile("a.bin", ImageA())};
  // The directory does not exist, so the output cannot be created.
  std::string bad = dir.Join("no/such.img");
  // Only the complete-block builder prints its opening line before failing; the head builder
  // prints just the same error.
  EXPECT_EQ(BothRefuse(files, bad),
            "Creating new idblock from files...\n"
            "Error:create " +
                bad +
                "failed,err=2\n"
                "Error:create " +
                bad + "failed,err=2\n");

  // A full device: the failed write is reported, not taken for success.
  EXPECT_EQ(BothRefuse(files, "/dev/full"),
            "Creating new idblock from files...\n"
            "Error:write /dev/full failed,err=28\n"
            "Error:write /dev/full failed,err=28\n");
}

// A head that cannot be written whole is not left behind.
TEST(NewIdbTest, FailedHeadWriteRemovesThePartialFile) {
  TempDir dir;
  std::vector<std::string> files = {dir.WriteFile("a.bin", ImageA())};
  std::string out = dir.Join("head.bin");
  std::string log = dir.Join("stdout.txt");
  // The head is 2048 bytes, more than the 1024-byte limit, so its write fails partway; the test
  // expects the error line in the log and no head file.
  EXPECT_EQ(RunWithFileSizeLimit(1024, log, [&] { return CreatePlainHead(files, out); }), 0);
  std::vector<uint8_t> printed = ReadWholeFile(log);
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "Error:write " + out + " failed,err=27\n");
  EXPECT_FALSE(exist_file(out));
}

TEST(NewIdbTest, InputMissingMidwayLeavesNothing) {
  TempDir dir;
  // The first input exists and the second does not, so the failure comes partway through the
  // inputs.
  std::vector<std::string> files = {dir.WriteFile("a.bin", ImageA()), dir.Join("none.bin")};
  std::string out = dir.Join("out.img");
  PrintCapture printed;
  EXPECT_FALSE(create_nidb_from_files(files, out, false));
  EXPECT_EQ(printed.Stop(),
            "Creating new idblock from files...\n"
            "Error:open " +
                dir.Join("none.bin") + " failed,err=2\n");
  // Only a.bin remains: neither the output nor any other file is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // a.bin alone
}

// Offsets and counts are 16-bit sector fields: 65535 sectors at most.
TEST(NewIdbTest, BlocksBeyondSixteenBitSectorsAreRefused) {
  TempDir dir;
  // 32 << 20 bytes is 33554432, which is 65536 sectors, one more than a 16-bit count holds.
  std::string huge = dir.Join("huge.bin");    // 65536 sectors
  // The 4-sector head plus 2 × 32764 gives 65532 sectors, within 65535.
  std::string half1 = dir.Join("half1.bin");  // 32764 sectors each: 4 + 65528 fits
  std::string half2 = dir.Join("half2.bin");
  std::string over = dir.Join("over.bin");  // 32768 sectors: 4 + 32764 + 32768 does not
  ASSERT_TRUE(MakeSparseFile(huge, 32 << 20));
  ASSERT_TRUE(MakeSparseFile(half1, off_t{32764} * 512));
  ASSERT_TRUE(MakeSparseFile(half2, off_t{32764} * 512));
  ASSERT_TRUE(MakeSparseFile(over, off_t{32768} * 512));
  std::string out = dir.Join("out.img");

  std::vector<std::string> one = {huge};
  std::vector<std::string> two = {half1, over};
  PrintCapture printed;
  // `one` fails on huge's own count; `two` fails on where the block ends, 4 + 32764 + 32768 =
  // 65536 sectors.
  EXPECT_FALSE(create_nidb_from_files(one, out, false));
  EXPECT_FALSE(create_nidb_from_files(two, out, false));
  EXPECT_FALSE(CreatePlainHead(one, out));
  EXPECT_FALSE(CreatePlainHead(two, out));
  // The lines come in call order: code area, then whole block, once from each builder.
  std::string code_area = "Error:code area " + huge + " is too large (65536 sectors,limit 65535)\n";
  std::string whole = "Error:idblock is too large (65536 sectors,limit 65535)\n";
  EXPECT_EQ(printed.Stop(), code_area + whole + code_area + whole);
  EXPECT_FALSE(exist_file(out));

  std::vector<std::string> fits = {half1, half2};
  printed.Start();
  EXPECT_TRUE(create_nidb_from_files(fits, out, false));
  printed.Stop();
  std::vector<uint8_t> idb = ReadWholeFile(out);
  // 65532 sectors: the head's 4 plus 32764 twice.
  ASSERT_EQ(idb.size(), 65532u * 512);
  // half2 sits at offset 4 + 32764 = 32768, with its count 32764 in the high half.
  EXPECT_EQ(GetLe32(Entry(idb, 1)), (32764u << 16) | 32768u);
}

}  // namespace
