// The packer: whole images byte for byte, layout rules, chip and version
// encoding, scrambling per rc4 flag, and every failure status.
#include "packer/pack_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "loader/test_image.h"
#include "loader/zq_boot.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

// Fixed header time used by every pack in these tests, so two images from the same inputs can be
// compared byte for byte.
const LoaderTime kFixedTime = {2024, 1, 2, 3, 4, 5};

// Result of one Pack call: the PackStatus code together with everything PackLoader printed while
// running.
struct PackResult {
  int status;
  std::string out;  // what was printed
};

// Fixture giving each test its own temporary directory for inputs and outputs, plus a Pack helper
// that captures what gets printed.
class PackLoaderTest : public ::testing::Test {
 protected:
  // The sleep delays are process-wide globals that some tests set, so they are put back to 0 here;
  // otherwise later tests would write stale delays into their 471/472 records.
  void TearDown() override {
    g_471_sleep_ms = 0;
    g_472_sleep_ms = 0;
  }

  // Writes `bytes` into the temporary directory under `name` and returns the path. A failed write
  // is only an EXPECT failure, so the test still runs with the path.
  std::string Input(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir_ / name;
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }

  // Defaults mirror the worked example: no rc4 flags, chip -ZQBA, version 1.31, no new IDB.
  PackResult Pack(std::vector<std::string> f471, std::vector<std::string> f472,
                  std::vector<std::string> fl, const std::string& out, uint32_t rc4 = 0,
                  const std::string& chip = "-ZQBA", const std::string& version = "1.31",
                  bool nidb = false) {
    // All-zero parameter blocks with 10, 8 and 8 words. sm3 and keep_key are always false through
    // this helper, so these blocks only matter when nidb is set.
    uint32_t boot0[10] = {};
    uint32_t boot1[8] = {};
    uint32_t loader[8] = {};
    // Capture starts before the call, so any line PackLoader prints, success or error, ends up in
    // PackResult::out.
    PrintCapture printed;
    int status = PackLoader(chip, version, f471, f472, fl, rc4, false, nidb, false, boot0, boot1,
                            loader, out, kFixedTime);
    return {status, printed.Stop()};
  }

  TempDir dir_;
};

// A record written out by hand, independent of the encoder.
void AppendRecord(std::vector<uint8_t>& img, uint8_t kind, const char* name, uint32_t off,
                  uint32_t size, uint32_t delay) {
  // The record is 57 bytes. It starts with 0x39 and the entry kind, and every byte not set below
  // stays zero.
  uint8_t rec[57] = {0x39, kind};
  // Each name character goes into the low byte of a 2-byte slot starting at offset 5, and the high
  // byte stays zero. A 20-character name therefore ends at 5 + 40 = 0x2D, right where the offset
  // field begins.
  for (size_t i = 0; name[i] != '\0'; ++i) rec[5 + 2 * i] = static_cast<uint8_t>(name[i]);
  // Data offset, size and delay are little-endian 32-bit fields at 0x2D, 0x31 and 0x35; the delay
  // ends the record at 0x39 = 57.
  PutLe32(rec + 0x2D, off);
  PutLe32(rec + 0x31, size);
  PutLe32(rec + 0x35, delay);
  img.insert(img.end(), rec, rec + 57);
}

// One entry of each kind, with the expected image built independently: header, three records,
// padded and scrambled data, then a CRC.
TEST_F(PackLoaderTest, WorkedExampleByteForByte) {
  std::vector<uint8_t> init = Pattern(100, 1);
  std::vector<uint8_t> download = Pattern(3000, 2);
  std::vector<uint8_t> flash = Pattern(5000, 3);
  std::string out = dir_ / "loader.bin";
  PackResult r = Pack({Input("init.bin", init)}, {Input("download.bin", download)},
                      {Input("FlashBoot.bin", flash)}, out);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Info:Pack loader ok.\n");

  const uint8_t header[0x30] = {0x42, 0x4F, 0x4F, 0x54, 0x66, 0x00, 0x1F, 0x01, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x01, 0xE8, 0x07, 0x01, 0x02, 0x03, 0x04,
                                0x05, 0x20, 0x00, 0x00, 0x00, 0x01, 0x66, 0x00, 0x00, 0x00,
                                0x39, 0x01, 0x9F, 0x00, 0x00, 0x00, 0x39, 0x01, 0xD8, 0x00,
                                0x00, 0x00, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<uint8_t> want(header, header + sizeof header);
  // Zero-fills the header out to 102 bytes, where the first record starts;
  // EmptyListsGiveBareHeader shows the same 102.
  want.resize(102, 0);
  const uint8_t rec471[57] = {
      0x39, 0x01, 0x00, 0x00, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x69, 0x00, 0x74, 0x00, 0x00, 0x00,
      0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0x11, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  want.insert(want.end(), rec471, rec471 + 57);
  // Entry data starts right after the three records at 0x111 (102 + 3 × 57). The first entry of
  // 100 bytes pads to 0x800, so download starts at 0x111 + 0x800 = 0x911, and its 3000 bytes pad
  // to 0x1000.
  AppendRecord(want, 2, "download", 0x911, 0x1000, 0);
  // FlashBoot starts at 0x911 + 0x1000 = 0x1911, and its 5000 bytes pad to 0x1800, the next
  // multiple of 2048.
  AppendRecord(want, 4, "FlashBoot", 0x1911, 0x1800, 0);
  ASSERT_EQ(want.size(), 0x111u);
  // The 471 and 472 entries are scrambled as a whole, while the loader entry is scrambled per
  // block; this is with rc4 = 0.
  for (const auto& data : {Scrambled(EntryScrambling::kWhole, PaddedEntry(init)),
                           Scrambled(EntryScrambling::kWhole, PaddedEntry(download)),
                           Scrambled(EntryScrambling::kPerBlock, PaddedEntry(flash))}) {
    want.insert(want.end(), data.begin(), data.end());
  }
  // 0x111 + 0x800 + 0x1000 + 0x1800 = 0x3111 bytes go before the CRC.
  ASSERT_EQ(want.size(), 0x3111u);
  uint8_t crc[4];
  // The CRC covers every byte before it and is appended little-endian, which gives 0x3111 + 4 =
  // 12565 bytes.
  PutLe32(crc, CRC_32(want.data(), static_cast<uint32_t>(want.size())));
  want.insert(want.end(), crc, crc + 4);

  std::vector<uint8_t> got = ReadWholeFile(out);
  EXPECT_EQ(got.size(), 12565u);
  EXPECT_EQ(got, want);
}

// Returns the image position of the i-th record of `kind`. The header field holds where that
// kind's first record is, and the records follow one another at kEntryRecordSize steps.
uint32_t RecordOffset(const std::vector<uint8_t>& image, ENUM_ZQBOOTENTRY kind, size_t i) {
  uint32_t field = kind == BOOTENTRY_471   ? kHdrEntry471Offset
                   : kind == BOOTENTRY_472 ? kHdrEntry472Offset
                                           : kHdrEntryLoaderOffset;
  return GetLe32(&image[field]) + static_cast<uint32_t>(i) * kEntryRecordSize;
}

// Packs mixed inputs (empty, exact multiples of 2048, entries longer than
// the packer's buffer) and reads every entry back through the reader.
TEST_F(PackLoaderTest, RoundTripEveryRc4Flag) {
  // The empty input and the input of 1 MiB + 3000 sit among ordinary ones, so offsets after them
  // have to account for their padded sizes.
  std::vector<std::vector<uint8_t>> in471 = {Pattern(100, 1), {}, Pattern((1 << 20) + 3000, 2)};
  std::vector<std::vector<uint8_t>> in472 = {Pattern(2048, 3)};
  std::vector<std::vector<uint8_t>> inl = {Pattern(2049, 4), Pattern(3 * (1 << 20) + 512, 5), {}};
  std::vector<std::string> p471, p472, pl;
  for (size_t i = 0; i < in471.size(); ++i)
    p471.push_back(Input("a" + std::to_string(i), in471[i]));
  for (size_t i = 0; i < in472.size(); ++i)
    p472.push_back(Input("b" + std::to_string(i), in472[i]));
  for (size_t i = 0; i < inl.size(); ++i) pl.push_back(Input("c" + std::to_string(i), inl[i]));
  // These delays should appear in every 471 and 472 record respectively. Loader records are
  // checked for 0.
  g_471_sleep_ms = 7;
  g_472_sleep_ms = 9;

  // rc4 = 7 has a bit beyond the two flags; the header checks below show only bits 0 and 1 reach
  // the image.
  for (uint32_t rc4 : {0u, 1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(rc4);
    std::string out = dir_ / "img";
    ASSERT_EQ(Pack(p471, p472, pl, out, rc4).status, 0);
    std::vector<uint8_t> image = ReadWholeFile(out);
    CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
    ASSERT_EQ(boot.ObjectInit(), 0);
    // The reader's view and the raw header bytes are both checked, so the flag encoding agrees
    // with CZQBoot as well as with the offsets in loader_format.
    EXPECT_EQ(static_cast<bool>(boot.Rc4DisableFlag), (rc4 & 1) != 0);
    EXPECT_EQ(static_cast<bool>(boot.BootRc4Off), (rc4 & 2) != 0);
    EXPECT_EQ(image[kHdrRc4DisableFlag], rc4 & 1);
    EXPECT_EQ(image[kHdrBootRc4Off], (rc4 >> 1) & 1);
    ASSERT_EQ(boot.Entry471Count, 3);
    ASSERT_EQ(boot.Entry472Count, 1);
    ASSERT_EQ(boot.EntryLoaderCount, 3);

    // Data is laid out right after all 7 records, in the order 471, 472, loader. expect_offset
    // walks through it entry by entry.
    uint32_t expect_offset = kLoaderHeaderSize + 7 * kEntryRecordSize;
    auto check = [&](ENUM_ZQBOOTENTRY kind, const std::vector<std::vector<uint8_t>>& inputs,
                     const std::string& prefix, uint32_t delay) {
      for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(prefix + std::to_string(i));
        uint32_t size = 0;
        uint32_t d = 0;
        char name[20];
        ASSERT_TRUE(boot.GetEntryProperty(kind, static_cast<uint8_t>(i), size, d, name));
        EXPECT_EQ(std::string(name), prefix + std::to_string(i));
        EXPECT_EQ(d, delay);
        std::vector<uint8_t> want = PaddedEntry(inputs[i]);
        ASSERT_EQ(size, want.size());
        // Each record's data offset must equal the running sum of the padded sizes before it, so
        // entries are contiguous with no gaps.
        EXPECT_EQ(GetLe32(&image[RecordOffset(image, kind, i) + kRecDataOffset]), expect_offset);
        expect_offset += size;
        std::vector<uint8_t> stored(size);
        ASSERT_TRUE(boot.GetEntryData(kind, static_cast<uint8_t>(i), stored.data()));
        // Loader data is scrambled per block for every rc4 value, so bit 0 only sets the header
        // flag. Bit 1 leaves 471/472 data plain; otherwise they are scrambled whole.
        if (kind == BOOTENTRY_LOADER) {
          EXPECT_TRUE(stored == Scrambled(EntryScrambling::kPerBlock, want));
        } else if (rc4 & 2) {
          EXPECT_TRUE(stored == want);
        } else {
          EXPECT_TRUE(stored == Scrambled(EntryScrambling::kWhole, want));
        }
      }
    };
    check(BOOTENTRY_471, in471, "a", 7);
    check(BOOTENTRY_472, in472, "b", 9);
    check(BOOTENTRY_LOADER, inl, "c", 0);
    // After the last entry, only the 4-byte CRC remains.
    EXPECT_EQ(expect_offset + 4, image.size());
  }
}

// With no inputs, the image is the 102-byte header plus its CRC. All three record offsets point at
// 102, where records would have started.
TEST_F(PackLoaderTest, EmptyListsGiveBareHeader) {
  std::string out = dir_ / "empty.img";
  ASSERT_EQ(Pack({}, {}, {}, out).status, 0);
  std::vector<uint8_t> image = ReadWholeFile(out);
  ASSERT_EQ(image.size(), 106u);
  EXPECT_EQ(image[kHdrEntry471Count], 0);
  EXPECT_EQ(image[kHdrEntry472Count], 0);
  EXPECT_EQ(image[kHdrEntryLoaderCount], 0);
  for (uint32_t field : {kHdrEntry471Offset, kHdrEntry472Offset, kHdrEntryLoaderOffset}) {
    EXPECT_EQ(GetLe32(&image[field]), 102u);
  }
  // The CRC here covers exactly the header bytes.
  EXPECT_EQ(GetLe32(&image[102]), CRC_32(image.data(), 102));
}

// A signed byte below zero subtracts from the byte above it. For example "A\x80" gives 0x41000000
// − 0x800000 = 0x40800000, and four 0xFF bytes give −0x01010101 = 0xFEFEFEFF.
TEST(ChipValueTest, PacksCharactersSigned) {
  const struct {
    std::string text;
    uint32_t value;
  } cases[] = {
      {"", 0},
      {"1234", 0x31323334},
      {"12345", 0x31323334},
      {"A", 0x41000000},
      {"BA", 0x42410000},
      {"\x80", 0x80000000},              // -128 in the top byte
      {"A\x80", 0x40800000},             // 0x80 borrows from the byte above
      {"\xFF\xFF\xFF\xFF", 0xFEFEFEFF},  // each -1 borrows from the next
  };
  // The empty string must give 0, since missing characters count as zero bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(GetChipValueFromString(c.text), c.value) << c.text;
  }
}

// The chip name maps through a table when it is a known row; otherwise the text after -ZQ/-QY goes
// through GetChipValueFromString ("-ZQ1234X" uses "1234"). Versions keep 8 bits per part:
// "256.300" gives 0 << 8 | (300 & 0xFF) = 0x2C, " +3.-1" gives 0x300 | 0xFF, "a1.5" gives 0x005,
// and "1.2.3" ignores the third part.
TEST_F(PackLoaderTest, ChipCodesAndVersions) {
  std::string in = Input("l.bin", Pattern(10, 1));
  const struct {
    const char* chip;
    const char* version;
    int status;
    uint32_t chip_code;
    uint32_t version_value;
    const char* printed;
  } cases[] = {
      {"-ZQBA", "1.31", kPackOk, 0x20, 0x11F, "Info:Pack loader ok.\n"},
      {"-ZQAA", "2", kPackOk, 0x30, 0x200, nullptr},
      {"-ZQFA", "1.2.3", kPackOk, 0x80, 0x102, nullptr},
      {"-ZQBE", "a1.5", kPackOk, 0x11, 0x005, nullptr},
      {"-ZQ1234X", "256.300", kPackOk, 0x31323334, 0x2C, nullptr},
      {"-QY12", " +3.-1", kPackOk, 0x31320000, 0x3FF, nullptr},
      {"-ZQBAX", "1.31", kPackOk, 0x42415800, 0x11F, nullptr},  // not a table row
      {"-zqba", "1.31", kPackBadChip, 0, 0,
       "Error:Chip is invalid,must be started with -ZQ or -QY!\n"},
      {"ZQBA", "1.31", kPackBadChip, 0, 0,
       "Error:Chip is invalid,must be started with -ZQ or -QY!\n"},
      {"-ZQ", "1.31", kPackBadChip, 0, 0, "Error:Chip = -ZQis invalid!\n"},
      {"-QY", "1.31", kPackBadChip, 0, 0, "Error:Chip = -QYis invalid!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    std::string out = dir_ / "v.img";
    // Any earlier image is removed, so a refused case can be shown to create no output.
    unlink(out.c_str());
    PackResult r = Pack({}, {}, {in}, out, 0, c.chip, c.version);
    EXPECT_EQ(r.status, c.status);
    if (c.printed != nullptr) {
      EXPECT_EQ(r.out, c.printed);
    }
    // A bad chip is refused before any file is written.
    if (c.status != kPackOk) {
      EXPECT_FALSE(FileExists(out));
      continue;
    }
    std::vector<uint8_t> image = ReadWholeFile(out);
    ASSERT_GE(image.size(), 106u);
    EXPECT_EQ(GetLe32(&image[kHdrSupportDevice]), c.chip_code);
    EXPECT_EQ(GetLe32(&image[kHdrVersion]), c.version_value);
  }
}

// The sign flag becomes 'S' when any loader input starts with "RSAK" or "ZQSS". 471 inputs are
// ignored, and a 3-byte file is too short to carry the tag.
TEST_F(PackLoaderTest, SignFlagFromLoaderInputsOnly) {
  std::string plain = Input("plain", Pattern(100, 1));
  std::string rsak = Input("rsak", {'R', 'S', 'A', 'K', 1, 2});
  std::string zqss = Input("zqss", {'Z', 'Q', 'S', 'S'});
  std::string short_tag = Input("short", {'R', 'S', 'A'});
  const struct {
    std::vector<std::string> f471;
    std::vector<std::string> fl;
    uint8_t flag;
  } cases[] = {
      {{plain}, {plain}, 0}, {{plain}, {plain, rsak}, 'S'}, {{plain}, {zqss}, 'S'},
      {{rsak}, {plain}, 0},  {{plain}, {short_tag}, 0},
  };
  for (const auto& c : cases) {
    std::string out = dir_ / "s.img";
    ASSERT_EQ(Pack(c.f471, {}, c.fl, out).status, 0);
    EXPECT_EQ(ReadWholeFile(out)[kHdrSignFlag], c.flag);
  }
  // A path that cannot be opened counts as untagged.
  EXPECT_FALSE(HasSecureTag(dir_ / "missing"));
}

// With nidb the image carries the "LDR " magic and must still load through the reader.
TEST_F(PackLoaderTest, NewIdbMagic) {
  std::string out = dir_ / "n.img";
  std::vector<std::string> f471 = {Input("usb.bin", Pattern(100, 1))};
  std::vector<std::string> fl = {Input("boot.bin", Pattern(100, 2))};
  ASSERT_EQ(Pack(f471, {}, fl, out, 0, "-ZQBA", "1.31", true).status, 0);
  std::vector<uint8_t> image = ReadWholeFile(out);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "LDR ");
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  EXPECT_EQ(boot.ObjectInit(), 0);
}

// Each list fails with its own status when one of its files is missing, even when that file is
// last in the list. err=2 is ENOENT.
TEST_F(PackLoaderTest, MissingInputsLeaveThePreviousImage) {
  std::string a = Input("a.bin", Pattern(10, 1));
  std::string b = Input("b.bin", Pattern(10, 2));
  std::string gone = dir_ / "gone.bin";
  std::vector<uint8_t> previous = Pattern(300, 7);
  // The output already holds 300 known bytes, so the test can show a failed pack leaves it
  // untouched.
  std::string out = Input("p.img", previous);
  const struct {
    std::vector<std::string> f471, f472, fl;
    int status;
  } cases[] = {
      {{a, gone}, {b}, {a}, kPackSize471Failed},
      {{a, b}, {b, gone}, {a}, kPackSize472Failed},
      {{a}, {}, {b, a, gone}, kPackSizeLoaderFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    PackResult r = Pack(c.f471, c.f472, c.fl, out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "Error:open " + gone + " failed,err=2\n");
    // The previous image survives byte for byte. The directory count shows no partial or temporary
    // file is left beside it.
    EXPECT_EQ(ReadWholeFile(out), previous);
    // a.bin, b.bin and p.img: no temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              3);
  }
}

// Each of these checks fails before any output is created.
TEST_F(PackLoaderTest, RefusalsBeforeAnythingIsCreated) {
  std::string a = Input("a.bin", Pattern(10, 1));
  std::string out = dir_ / "r.img";

  // 256 copies break the 255-per-kind limit. Each list is tried in turn, with the other lists kept
  // valid.
  std::vector<std::string> many(256, a);
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<std::string> lists[3] = {{a}, {}, {a}};
    lists[kind] = many;
    PackResult r = Pack(lists[0], lists[1], lists[2], out);
    EXPECT_EQ(r.status, kPackTooManyEntries);
    EXPECT_EQ(r.out, "Error:too many entries,at most 255 of each kind\n");
    EXPECT_FALSE(FileExists(out));
  }
  // Exactly 255 in one list is accepted.
  many.pop_back();
  EXPECT_EQ(Pack({a}, many, {a}, out).status, 0);  // 255 is fine
  unlink(out.c_str());

  // The output names an input, directly or through another path.
  std::string keep = Input("keep.bin", Pattern(3000, 9));
  std::string link = dir_ / "link.bin";
  ASSERT_EQ(symlink(keep.c_str(), link.c_str()), 0);
  // The same file is named three ways: directly, through a symlink, and through a "./" path. All
  // three must be recognised as an input, and the input must stay unchanged.
  for (const std::string& target : {keep, link, dir_.path() + "/./keep.bin"}) {
    PackResult r = Pack({a}, {keep}, {a}, target);
    EXPECT_EQ(r.status, kPackCreateFailed);
    EXPECT_EQ(r.out, "Error:output file " + target + " is one of the inputs\n");
    EXPECT_EQ(ReadWholeFile(keep), Pattern(3000, 9));
  }

  // Three sparse inputs of 1.5 GiB would make an image past 4 GiB.
  std::string big = dir_ / "big.bin";
  // truncate makes a sparse 3 << 29 = 1.5 GiB file with no disk use. Three copies total 4.5 GiB,
  // past what 32-bit offsets can address.
  ASSERT_TRUE(WriteFile(big, {}));
  ASSERT_EQ(truncate(big.c_str(), 3LL << 29), 0);
  PackResult r = Pack({big}, {big}, {big}, out);
  EXPECT_EQ(r.status, kPackImageTooLarge);
  EXPECT_EQ(r.out, "Error:loader image too large\n");
  EXPECT_FALSE(FileExists(out));

  // A missing directory fails at create with ENOENT. This message has no "Error:" prefix.
  r = Pack({a}, {}, {a}, dir_ / "no/such/dir.img");
  EXPECT_EQ(r.status, kPackCreateFailed);
  EXPECT_EQ(r.out, "create loader failed,err=2\n");
}

TEST_F(PackLoaderTest, WriteFailureIsReported) {
  // /dev/full rejects writes with ENOSPC (err=28), which exercises the write-failure path.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string a = Input("a.bin", Pattern(5000, 1));
  PackResult r = Pack({a}, {}, {a}, "/dev/full");
  EXPECT_EQ(r.status, kPackWriteFailed);
  EXPECT_EQ(r.out, "Error:write /dev/full failed,err=28\n");
}

// A directory fails when it is opened as an input, with err=21 (EISDIR), and reports the
// loader-size status because it is in the loader list.
TEST_F(PackLoaderTest, DirectoryAsInput) {
  std::string a = Input("a.bin", Pattern(10, 1));
  PackResult r = Pack({a}, {}, {dir_.path()}, dir_ / "d.img");
  EXPECT_EQ(r.status, kPackSizeLoaderFailed);
  EXPECT_EQ(r.out, "Error:open " + dir_.path() + " failed,err=21\n");
}

// A file that reports more bytes than it yields (sysfs attributes report a
// page) is read to its end: its real bytes are packed.
TEST_F(PackLoaderTest, SizesAreReadNotTrusted) {
  const std::string attr = "/sys/devices/system/cpu/online";
  struct stat st;
  // The test needs an attribute whose stat size (over 64) is larger than what reading it yields;
  // it is skipped when none is found.
  if (stat(attr.c_str(), &st) != 0 || st.st_size <= 64) GTEST_SKIP() << "no sysfs attribute";
  std::string out = dir_ / "short.img";
  // The attribute is appended once to the 471 list and once to the loader list. The value 0 or 2
  // only selects which list.
  for (const auto& lists : {std::vector<int>{0}, std::vector<int>{2}}) {
    std::vector<std::string> f471 = {Input("a.bin", Pattern(10, 1))};
    std::vector<std::string> fl = {Input("b.bin", Pattern(10, 1))};
    (lists[0] == 0 ? f471 : fl).push_back(attr);
    PackResult r = Pack(f471, {}, fl, out);
    EXPECT_EQ(r.status, kPackOk) << r.out;
    // Every entry, the attribute included, fits in one 2048-byte block. This shows the packed size
    // comes from the bytes actually read, not from stat.
    EXPECT_EQ(ReadWholeFile(out).size(),
              kLoaderHeaderSize + 3 * kEntryRecordSize + 3 * kEntryDataAlign + kLoaderCrcSize);
  }
}

}  // namespace

namespace {

// The same inputs packed from files and from memory give the same bytes, so
// an image can be proven re-creatable without writing one.
TEST_F(PackLoaderTest, InMemoryPackingMatchesTheFile) {
  // The inputs include an empty entry, an exact 2048 and a tagged loader input, so sizes, padding
  // and the sign flag all have to agree between the two paths.
  const std::vector<uint8_t> kBytes[] = {
      Pattern(100, 1), Pattern(3000, 2), {}, Pattern(5000, 3), Pattern(2048, 4)};
  std::vector<uint8_t> tagged = Pattern(700, 5);
  // The "ZQSS" prefix makes the file pack set the sign flag, and the in-memory pack must set it
  // too.
  std::memcpy(tagged.data(), "ZQSS", 4);
  const uint32_t boot0[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const uint32_t boot1[8] = {11, 12, 13, 14, 15, 16, 17, 18};
  // Loader parameters that are not all zero, so the new-IDB head built from them varies in each
  // nidb case.
  const uint32_t loader[8] = {0x100, 1, 0x200, 2, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
  const struct {
    uint32_t rc4;
    bool nidb, sm3, keep_key;
  } kCases[] = {{0, false, false, false},
                {3, false, false, false},
                {1, true, false, false},
                {2, true, true, true}};
  for (const auto& c : kCases) {
    // Encodes the case into one number for the trace.
    SCOPED_TRACE(c.rc4 * 8 + c.nidb * 4 + c.sm3 * 2 + c.keep_key);
    g_471_sleep_ms = 7;
    g_472_sleep_ms = 9;
    // The in-memory entry for this file is named "a". The final equality therefore requires the
    // file packer to derive "a" from "a.x.bin".
    std::vector<std::string> f471 = {Input("a.x.bin", kBytes[0]), Input("empty.bin", kBytes[2])};
    std::vector<std::string> f472 = {Input("dl.bin", kBytes[1])};
    std::vector<std::string> fl = {Input("ddr.bin", kBytes[3]), Input("signed.bin", tagged),
                                   Input("boot.bin", kBytes[4])};
    std::vector<std::vector<uint8_t>> plain;
    // Plain copies are read before packing, in the order 471, 472, loader; the in-memory entries
    // are built from these.
    for (const auto* list : {&f471, &f472, &fl}) {
      for (const std::string& path : *list) plain.push_back(ReadWholeFile(path));
    }
    {
      PrintCapture quiet;
      ASSERT_EQ(PackLoader("-ZQBA", "1.31", f471, f472, fl, c.rc4, c.sm3, c.nidb, c.keep_key, boot0,
                           boot1, loader, dir_ / "file.img", kFixedTime),
                0);
    }
    const std::vector<uint8_t> from_file = ReadWholeFile(dir_ / "file.img");

    // Keeps each SpanEntryInput alive for as long as the PlannedEntry pointers refer to it.
    std::vector<std::unique_ptr<SpanEntryInput>> inputs;
    auto planned = [&](std::vector<uint8_t>& bytes, const std::string& name) {
      inputs.push_back(std::make_unique<SpanEntryInput>(bytes));
      return PlannedEntry{name, static_cast<uint32_t>(bytes.size()), inputs.back().get()};
    };
    PackSettings s;
    s.chip = "-ZQBA";
    s.version = "1.31";
    s.rc4 = c.rc4;
    s.nidb = c.nidb;
    s.sm3 = c.sm3;
    s.keep_key = c.keep_key;
    s.boot0_param = boot0;
    s.boot1_param = boot1;
    s.loader_param = loader;
    s.delay471 = 7;
    s.delay472 = 9;
    s.release_time = kFixedTime;
    VectorSink sink;
    PrintCapture printed;
    // Any failure text goes to `said` and is shown through the ASSERT message.
    Lines said;
    ASSERT_EQ(
        PackLoaderInMemory(
            s, {planned(plain[0], "a"), planned(plain[1], "empty")}, {planned(plain[2], "dl")},
            {planned(plain[3], "ddr"), planned(plain[4], "signed"), planned(plain[5], "boot")},
            sink, said),
        0)
        << Text(said);
    // The in-memory pack prints nothing, even on success.
    EXPECT_EQ(printed.Stop(), "");
    // The whole image must match the file's bytes, CRC included.
    EXPECT_EQ(sink.bytes, from_file);
  }
}

// Packing in memory prints nothing: each failure comes back as the lines the
// file packer prints for it.
TEST_F(PackLoaderTest, InMemoryFailuresAreReturnedNotPrinted) {
  std::vector<uint8_t> bytes = Pattern(600, 1);
  SpanEntryInput span(bytes);
  FileEntryInput gone(dir_ / "gone.bin");
  const PlannedEntry kEntry{"a", 600, &span};
  // A record can promise more than its input holds; the head checks the
  // sizes before it reads.
  const PlannedEntry kHuge{"huge", 40u << 20, &span};
  // This input's file never exists, so reading it fails with kPackReadFailed.
  const PlannedEntry kGone{"gone", 10, &gone};
  // Cases cover a bad chip prefix, too many entries, five entries (too many for the new-IDB head),
  // an oversized head area, and a missing input. kHuge claims 40 << 20 bytes = 81920 sectors of
  // 512, above 65535.
  const struct {
    const char* chip;
    bool nidb;
    std::vector<PlannedEntry> e471;
    int status;
    std::string why;
  } kCases[] = {
      {"-XXBA",
       false,
       {kEntry},
       kPackBadChip,
       "Error:Chip is invalid,must be started with -ZQ or -QY!\n"},
      {"-ZQBA", false, std::vector<PlannedEntry>(256, kEntry), kPackTooManyEntries,
       "Error:too many entries,at most 255 of each kind\n"},
      {"-ZQBA", true, std::vector<PlannedEntry>(5, kEntry), kPackHeadFilesFailed,
       "failed to create usbhead.bin for new idb,images is too more\n"},
      {"-ZQBA",
       true,
       {kHuge},
       kPackHeadFilesFailed,
       "Error:code area huge is too large (81920 sectors,limit 65535)\n"
       "failed to create usbhead.bin for new idb\n"},
      {"-ZQBA", false, {kGone}, kPackReadFailed, "Error:read " + (dir_ / "gone.bin") + " failed\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PackSettings s;
    s.chip = c.chip;
    s.version = "1.31";
    s.nidb = c.nidb;
    VectorSink sink;
    Lines said;
    PrintCapture printed;
    // Only 471 entries are given; the other lists are empty.
    EXPECT_EQ(PackLoaderInMemory(s, c.e471, {}, {}, sink, said), c.status);
    EXPECT_EQ(printed.Stop(), "");
    EXPECT_EQ(Text(said), c.why);
  }
}

// CompareSink reports whether the written bytes equal `expected`. first_difference is the expected
// length when they match, the written length when the write stops short, and the expected length
// when it runs long.
TEST(CompareSinkTest, FindsTheFirstDifferenceAndALengthMismatch) {
  const std::vector<uint8_t> expected = Pattern(100, 1);
  std::vector<uint8_t> other = expected;
  // Two bytes differ; only the first one, at 60, is reported.
  other[60] ^= 1;
  other[80] ^= 1;
  const struct {
    std::vector<uint8_t> written;
    bool equal;
    uint64_t first;
  } kCases[] = {
      {expected, true, 100},
      {other, false, 60},
      {std::vector<uint8_t>(expected.begin(), expected.begin() + 40), false, 40},
      {Pattern(120, 1), false, 100},
  };
  for (const auto& c : kCases) {
    // Each case gets a fresh sink, so no state carries over from an earlier comparison.
    CompareSink sink(expected);
    // In two pieces, as the packer writes.
    uint32_t half = static_cast<uint32_t>(c.written.size() / 2);
    std::string why;
    sink.Write(c.written.data(), half, &why);
    sink.Write(c.written.data() + half, static_cast<uint32_t>(c.written.size()) - half, &why);
    EXPECT_EQ(sink.equal(), c.equal);
    EXPECT_EQ(sink.first_difference(), c.first);
  }
}

}  // namespace
