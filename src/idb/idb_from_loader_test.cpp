// ID blocks from loader images: the choice of format, the legacy assembly
// from FlashData and FlashBoot, the new-format assembly behind a FlashHead
// entry, and refusals.
// Loader images are laid out by hand, entries stored as the packer stores
// them (scrambled per sector).
#include "idb/idb_from_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileutil/byte_order.h"
#include "fileutil/file_util.h"
#include "idb/idb_files.h"
#include "idb/idb_test_support.h"
#include "idb/new_idb.h"
#include "loader/test_image.h"
#include "loader/zq_boot.h"
#include "packer/pack_loader.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

// Every entry built here is a loader entry, the kind an ID block is made from. `stored` goes into
// the image as given, so callers scramble it first when they want it stored as the packer stores
// it.
TestEntry Loader(const std::string& name, std::vector<uint8_t> stored) {
  return {BOOTENTRY_LOADER, name, std::move(stored)};
}

// `rc4_disable` becomes the header flag 1 or 0. The flag decides whether the block gets the
// entries plain or as stored. The magic defaults to kLoaderMagicBoot.
std::vector<uint8_t> Image(const std::vector<TestEntry>& entries, bool rc4_disable,
                           uint32_t magic = kLoaderMagicBoot) {
  LoaderHeader header;
  header.magic = magic;
  header.rc4_disable_flag = rc4_disable ? 1 : 0;
  return BuildTestImage(entries, header);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Expected plain sector 0 of a legacy block: the RC4-disable mark at offset 8, the FlashData
// sectors at 0x1FA, and at 0x1FC the FlashData and FlashBoot sectors together, e.g. 4 + 8 = 12 for
// entries of 2048 and 4096 bytes.
std::vector<uint8_t> Sector0(uint32_t mark, uint16_t data_sectors, uint16_t total) {
  std::vector<uint8_t> s(512, 0);
  PutLe32(&s[0], 0x0FF0AA55);
  PutLe32(&s[8], mark);
  PutLe16(&s[0xC], 4);
  PutLe16(&s[0xE], 4);
  PutLe16(&s[0x1FA], data_sectors);
  PutLe16(&s[0x1FC], total);
  return s;
}

// Runs create_idb_from_loader on `image`; returns what it printed.
std::string BuildFromLoader(const TempDir& dir, const std::vector<uint8_t>& image, bool expect_ok) {
  // The output is idb.img in `dir` on every call, so a second build in one directory replaces the
  // first.
  std::string in = dir.WriteFile("loader.img", image);
  PrintCapture printed;
  EXPECT_EQ(create_idb_from_loader(in, dir.Join("idb.img")), expect_ok);
  return printed.Stop();
}

// The 471 entry "init" is not a loader entry and takes no space: the block is 4 head sectors, 4 of
// FlashData and 8 of FlashBoot, 8192 bytes.
TEST(LegacyIdbTest, FromLoaderWithRc4DisableFlagClearAndSet) {
  std::vector<uint8_t> data = Pattern(2048, 7, 3);
  std::vector<uint8_t> code = Pattern(4096, 11, 1);
  // Sector 0 is stored scrambled under either flag; only its mark and the entries' areas differ.
  for (bool rc4_disable : {false, true}) {
    SCOPED_TRACE(rc4_disable ? "flag set" : "flag clear");
    TempDir dir;
    std::vector<uint8_t> image =
        Image({{BOOTENTRY_471, "init", Pattern(2048, 3, 3)},
               Loader("FlashData", Scrambled(EntryScrambling::kPerBlock, data)),
               Loader("FlashBoot", Scrambled(EntryScrambling::kPerBlock, code))},
              rc4_disable);
    EXPECT_EQ(
        BuildFromLoader(dir, image, true),
        "creating idblock from loader...\nidblock binary saving at " + dir.Join("idb.img") + "\n");
    std::vector<uint8_t> idb = ReadWholeFile(dir.Join("idb.img"));
    ASSERT_EQ(idb.size(), 8192u);
    // The mark copies the image's flag.
    EXPECT_EQ(Unscrambled(idb, 0), Sector0(rc4_disable ? 1 : 0, 4, 12));
    // Sector 1 is read as stored, not unscrambled.
    EXPECT_EQ(GetLe32(&idb[512]), 0xFFFF000Cu);
    EXPECT_EQ(std::string(idb.begin() + 512 + 10, idb.begin() + 512 + 14), "ZQBA");
    EXPECT_EQ(Unscrambled(idb, 2), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(Unscrambled(idb, 3), std::vector<uint8_t>(512, 0));
    // Flag clear: entries as stored. Flag set: unscrambled per sector.
    EXPECT_EQ(Slice(idb, 2048, 2048),
              rc4_disable ? data : Scrambled(EntryScrambling::kPerBlock, data));
    EXPECT_EQ(Slice(idb, 4096, 4096),
              rc4_disable ? code : Scrambled(EntryScrambling::kPerBlock, code));
  }
}

TEST(LegacyIdbTest, PartialAndEmptyEntries) {
  // A recorded size that is not whole blocks: zeros up to the area's end;
  // the last short piece is unscrambled over its own bytes only.
  std::vector<uint8_t> data = Pattern(100, 7, 3);
  std::vector<uint8_t> code = Pattern(2048, 11, 1);
  TempDir dir;
  BuildFromLoader(dir,
                  Image({Loader("FlashData", Scrambled(EntryScrambling::kPerBlock, data)),
                         Loader("FlashBoot", Scrambled(EntryScrambling::kPerBlock, code))},
                        true),
                  true);
  std::vector<uint8_t> idb = ReadWholeFile(dir.Join("idb.img"));
  // 100 bytes still take a whole 4-sector area, so 4 + 4 + 4 sectors make 6144 bytes.
  ASSERT_EQ(idb.size(), 6144u);
  // With the flag set, only the 100 recorded bytes are unscrambled, and the rest of the area stays
  // plain zeros.
  EXPECT_EQ(Slice(idb, 2048, 2048), Padded(data, 2048));
  EXPECT_EQ(Slice(idb, 4096, 2048), code);

  // An empty FlashData takes no sectors: FlashBoot starts at sector 4.
  BuildFromLoader(dir,
                  Image({Loader("FlashData", {}),
                         Loader("FlashBoot", Scrambled(EntryScrambling::kPerBlock, code))},
                        true),
                  true);
  idb = ReadWholeFile(dir.Join("idb.img"));
  // This is 4 head sectors plus the 4 of FlashBoot. Sector 0 records 0 data sectors and 0 + 4 = 4
  // in all.
  ASSERT_EQ(idb.size(), 4096u);
  EXPECT_EQ(Unscrambled(idb, 0), Sector0(1, 0, 4));
  EXPECT_EQ(Slice(idb, 2048, 2048), code);
}

TEST(LegacyIdbTest, FailuresWriteNothing) {
  const std::vector<uint8_t> block(2048, 0x5A);
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    std::string printed;
  };
  std::vector<uint8_t> bad_crc =
      Image({Loader("FlashData", block), Loader("FlashBoot", block)}, false);
  // Flipping one bit after the image is built breaks its CRC. The reader then refuses it with init
  // code -2, before any progress line is printed.
  bad_crc[200] ^= 1;
  // FlashBoot is looked up before FlashData, and lookups are case-sensitive, so "flashdata" gives
  // -3. An empty FlashHead still takes the new-format road and fails with -4 on its size alone.
  const Case cases[] = {
      {"no FlashBoot", Image({Loader("FlashData", block)}, false),
       "creating idblock from loader...\nFailed to create idblock,ret=-1\n"},
      {"FlashData in other letter case",
       Image({Loader("flashdata", block), Loader("FlashBoot", block)}, false),
       "creating idblock from loader...\nFailed to create idblock,ret=-3\n"},
      {"empty FlashHead", Image({Loader("FlashHead", {}), Loader("FlashBoot", block)}, false),
       "creating new idblock from loader...\nFailed to create idblock,ret=-4\n"},
      {"bad CRC", bad_crc, "Error:Failed to init boot object,err=-2!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    EXPECT_EQ(BuildFromLoader(dir, c.image, false), c.printed);
    // No refusal leaves idb.img behind.
    EXPECT_FALSE(exist_file(dir.Join("idb.img")));
  }

  TempDir dir;
  std::string good = dir.WriteFile(
      "good.img", Image({Loader("FlashData", block), Loader("FlashBoot", block)}, false));
  std::string missing = dir.Join("none.img");
  std::string bad_out = dir.Join("no/such.img");
  PrintCapture printed;
  // A missing loader fails before planning, so no progress line precedes its error. A missing
  // output directory and /dev/full fail only after the block is planned, with ENOENT (2) and
  // ENOSPC (28).
  EXPECT_FALSE(create_idb_from_loader(missing, dir.Join("idb.img")));
  EXPECT_FALSE(create_idb_from_loader(good, bad_out));
  EXPECT_FALSE(create_idb_from_loader(good, "/dev/full"));
  EXPECT_EQ(printed.Stop(),
            "Error:Failed to open " + missing +
                ",err=2\n"
                "creating idblock from loader...\nError:Failed to create " +
                bad_out +
                ",err=2\n"
                "creating idblock from loader...\nError:Failed to write /dev/full,err=28\n");
}

// The packer stores loader entries padded and scrambled per sector; with the
// RC4-disable flag clear that is exactly how the builder from files holds
// plain files, so both roads give the same block. With the flag set the
// areas hold the plain padded files.
TEST(LegacyIdbTest, PackedLoaderGivesTheBlockOfItsFiles) {
  // 5000 bytes of code pad to 6144, which is 12 sectors, so the block is 4 + 4 + 12 sectors.
  TempDir dir;
  auto [data, code, files] = WriteLegacyFiles(dir, 5000);
  std::string init = dir.WriteFile("init.bin", Pattern(300, 3, 3));
  PrintCapture printed;
  ASSERT_TRUE(create_idb_from_files(files, dir.Join("files.img")));
  // ldr1 yields mark 1 and plain areas, so the rc4 value passed to PackLoader is the image's
  // RC4-disable flag.
  for (uint32_t rc4 : {0u, 1u}) {
    std::vector<std::string> f471 = {init};
    std::vector<std::string> f472;
    std::vector<std::string> loader = files;
    const uint32_t boot0[10] = {};
    const uint32_t boot1[8] = {};
    const uint32_t params[8] = {};
    std::string ldr = dir.Join("ldr" + std::to_string(rc4) + ".img");
    std::string idb = dir.Join("idb" + std::to_string(rc4) + ".img");
    ASSERT_EQ(PackLoader("-ZQBA", "1.31", f471, f472, loader, rc4, false, false, false, boot0,
                         boot1, params, ldr),
              0);
    ASSERT_TRUE(create_idb_from_loader(ldr, idb));
  }
  printed.Stop();
  std::vector<uint8_t> from_files = ReadWholeFile(dir.Join("files.img"));
  ASSERT_EQ(from_files.size(), (4u + 4 + 12) * 512);
  // With the flag clear, the result is byte for byte the block from the plain files.
  EXPECT_EQ(ReadWholeFile(dir.Join("idb0.img")), from_files);
  std::vector<uint8_t> plain = ReadWholeFile(dir.Join("idb1.img"));
  ASSERT_EQ(plain.size(), from_files.size());
  EXPECT_EQ(Unscrambled(plain, 0), Sector0(1, 4, 16));
  // With the flag set, the areas hold the plain padded files, and the 16 at 0x1FC is 4 data
  // sectors plus 12 boot sectors.
  EXPECT_EQ(Slice(plain, 2048, 2048), Padded(data, 2048));
  EXPECT_EQ(Slice(plain, 4096, 6144), Padded(code, 6144));
}

TEST(LegacyIdbTest, ReaderHelpers) {
  std::vector<uint8_t> image =
      Image({Loader("FlashData", std::vector<uint8_t>(100, 1)), Loader("FlashBoot", {})}, false);
  // The image holds a 100-byte FlashData and an empty FlashBoot.
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  ASSERT_EQ(boot.ObjectInit(), 0);
  uint16_t sectors = 77;
  uint32_t size = 77;
  // A missing name leaves both outputs at their old 77.
  EXPECT_FALSE(get_loader_size_from_name(&boot, "FlashHead", sectors, size));
  EXPECT_EQ(sectors, 77);
  EXPECT_EQ(size, 77u);
  EXPECT_TRUE(get_loader_size_from_name(&boot, "FlashData", sectors, size));
  // Sector counts round up to whole 2048-byte blocks, so 100 bytes give 4 sectors, not 1.
  EXPECT_EQ(sectors, 4);
  EXPECT_EQ(size, 100u);
  EXPECT_TRUE(get_loader_size_from_name(&boot, "FlashBoot", sectors, size));
  // An empty entry is still found: true, with 0 sectors and size 0.
  EXPECT_EQ(sectors, 0);
  EXPECT_EQ(size, 0u);
  // Legacy total: 4 + 0 rounds to 4, and the head adds 4, giving 8. With a nonzero head count the
  // data and boot arguments are ignored, and the entries' own counts are summed, 4 + 0.
  EXPECT_EQ(compute_idb_total_sector(&boot, 4, 0, 0), 8u);
  EXPECT_EQ(compute_idb_total_sector(&boot, 0, 0, 4), 4u);  // all loader entries

  // Sizes that do not match the entries or their areas are refused rather
  // than copied past a buffer.
  std::vector<uint8_t> idb(size_t{8} * 512, 0);
  // The buffer is the 8 sectors of the legacy block. 2048 is not FlashData's recorded 100, and 100
  // does not fit an area of 0 sectors, so both calls get -4. In each call the empty FlashBoot
  // passes its check first.
  EXPECT_EQ(create_idblock(&boot, idb.data(), 4, 0, 2048, 0), kIdblockFlashDataUnreadable);
  EXPECT_EQ(create_idblock(&boot, idb.data(), 0, 0, 100, 0), kIdblockFlashDataUnreadable);
  EXPECT_EQ(create_idblock(&boot, idb.data(), 4, 0, 100, 0), kIdblockOk);
}

// sizes follow names in the same order, and head_index is the position of FlashHead among them.
struct NewCase {
  const char* what;
  std::vector<std::string> names;  // loader entries in image order
  std::vector<size_t> sizes;
  size_t head_index;
};

// The expected block is FlashHead first, then the other entries in image order; FlashData has no
// place of its own here.
TEST(NewIdbFromLoaderTest, HeadThenTheOtherEntries) {
  // A 2048-byte head and entries of 4096 and 2048 bytes: 8192 bytes.
  const NewCase cases[] = {
      {"head first", {"FlashHead", "FlashBoot", "Extra"}, {2048, 4096, 2048}, 0},
      {"head between, with FlashData",
       {"FlashData", "FlashHead", "FlashBoot"},
       {4096, 2048, 2048},
       1},
  };
  for (const NewCase& c : cases) {
    for (bool rc4_disable : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (rc4_disable ? ", flag set" : ", flag clear"));
      std::vector<std::vector<uint8_t>> plain;
      std::vector<TestEntry> entries;
      for (size_t i = 0; i < c.names.size(); ++i) {
        plain.push_back(Pattern(c.sizes[i], 5 + 2 * static_cast<unsigned>(i), 1));
        entries.push_back(Loader(c.names[i], Scrambled(EntryScrambling::kPerBlock, plain.back())));
      }
      // Flag clear gives the stored scrambled bytes, and flag set gives the plain ones.
      auto as_placed = [&](size_t i) {
        return rc4_disable ? plain[i] : Scrambled(EntryScrambling::kPerBlock, plain[i]);
      };
      std::vector<uint8_t> expect = as_placed(c.head_index);
      for (size_t i = 0; i < c.names.size(); ++i) {
        if (i != c.head_index) expect = Concat({expect, as_placed(i)});
      }
      TempDir dir;
      // The road is chosen by the FlashHead entry, not the magic; the empty-FlashHead case above
      // reaches it with the default magic. 2048 + 4096 + 2048 bytes give 16 sectors, with no head
      // sectors added.
      EXPECT_EQ(BuildFromLoader(dir, Image(entries, rc4_disable, kLoaderMagicLdr), true),
                "creating new idblock from loader...\nidblock binary saving at " +
                    dir.Join("idb.img") + "\n");
      std::vector<uint8_t> idb = ReadWholeFile(dir.Join("idb.img"));
      EXPECT_EQ(idb.size(), 8192u);
      EXPECT_EQ(idb, expect);
    }
  }
}

// The library's in-memory builder of the new block: the block the command
// writes, and its codes for a missing head and a head size that is not the
// recorded one.
TEST(NewIdbFromLoaderTest, InMemoryBuilderAndItsCodes) {
  // The head of 2048 bytes is 4 sectors, and A's 5000 bytes pad to 12 sectors, 16 in all.
  std::vector<uint8_t> image =
      Image({Loader("FlashHead", Pattern(2048, 3, 1)), Loader("A", Pattern(5000, 5, 2))}, true,
            kLoaderMagicLdr);
  std::vector<uint8_t> assembled;
  Lines said;
  ASSERT_TRUE(assemble_idb_from_loader(HeapCopy(image), static_cast<uint32_t>(image.size()),
                                       assembled, said));
  EXPECT_EQ(Text(said), "creating new idblock from loader...\n");
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  ASSERT_EQ(boot.ObjectInit(), 0);
  ASSERT_EQ(compute_idb_total_sector(&boot, 0, 0, 4), 16u);
  std::vector<uint8_t> idb(size_t{16} * 512, 0);
  EXPECT_EQ(create_new_idblock(&boot, idb.data(), 4, 2048), kNewIdbOk);
  EXPECT_EQ(idb, assembled);
  // 1024 is not the recorded 2048, so the head is refused.
  EXPECT_EQ(create_new_idblock(&boot, idb.data(), 4, 1024), kNewIdbHeadUnreadable);

  std::vector<uint8_t> headless = Image({Loader("A", Pattern(100, 5, 2))}, false);
  CZQBoot no_head(HeapCopy(headless), static_cast<uint32_t>(headless.size()));
  ASSERT_EQ(no_head.ObjectInit(), 0);
  // Without a FlashHead entry the code is -1, whatever sizes are passed.
  EXPECT_EQ(create_new_idblock(&no_head, idb.data(), 4, 2048), kNewIdbNoHead);
}

// The file is written piece by piece in chunks; it must hold the bytes of
// the block assembled in memory, with entries longer than a chunk, sizes
// that end inside a sector, and unscrambling on and off.
TEST(IdbFromLoaderTest, WrittenBlockEqualsAssembledBlock) {
  // 600 KiB + 777 bytes is longer than a write chunk and ends 777 - 512 = 265 bytes into a sector.
  const size_t big = (600 << 10) + 777;
  const std::vector<std::vector<TestEntry>> layouts = {
      {Loader("FlashData", Pattern(big, 3, 1)), Loader("FlashBoot", Pattern(5000, 5, 2))},
      {Loader("FlashHead", Pattern(2048, 7, 3)), Loader("A", Pattern(big, 9, 4)),
       Loader("B", Pattern(300, 11, 5))},
  };
  for (const std::vector<TestEntry>& entries : layouts) {
    for (bool rc4_disable : {false, true}) {
      // Both layouts use the default magic; only the second has a FlashHead, so each format is
      // compared once per flag.
      SCOPED_TRACE(entries[0].name + (rc4_disable ? ", flag set" : ", flag clear"));
      std::vector<uint8_t> image = Image(entries, rc4_disable);
      std::vector<uint8_t> assembled;
      Lines said;
      ASSERT_TRUE(assemble_idb_from_loader(HeapCopy(image), static_cast<uint32_t>(image.size()),
                                           assembled, said));
      TempDir dir;
      BuildFromLoader(dir, image, true);
      EXPECT_EQ(ReadWholeFile(dir.Join("idb.img")), assembled);
    }
  }
}

// Sector counts and offsets are 16-bit fields: the areas and the whole block
// must stay below 65536 sectors.
TEST(LoaderIdbLimitsTest, BlocksBeyondSixteenBitSectorsAreRefused) {
  // In 512-byte sectors, 32 MiB is 65536 sectors and 16 MiB is 32768.
  const std::vector<uint8_t> head(2048, 1);
  struct Case {
    const char* what;
    std::vector<TestEntry> entries;
    const char* printed;
  };
  // The area refusal names the entry, not a path. The legacy halves round to 65536, and the head
  // adds 4. The new block has no head sectors of its own, so 4 + 65532 = 65536.
  const Case cases[] = {
      {"FlashData of 32 MiB",
       {Loader("FlashData", std::vector<uint8_t>(32 << 20)), Loader("FlashBoot", head)},
       "creating idblock from loader...\n"
       "Error:code area FlashData is too large (65536 sectors,limit 65535)\n"},
      {"legacy block of 65540 sectors",
       {Loader("FlashData", std::vector<uint8_t>(16 << 20)),
        Loader("FlashBoot", std::vector<uint8_t>(16 << 20))},
       "creating idblock from loader...\n"
       "Error:idblock is too large (65540 sectors,limit 65535)\n"},
      {"new block of 65536 sectors",
       {Loader("FlashHead", head), Loader("Big", std::vector<uint8_t>((32 << 20) - 2048))},
       "creating new idblock from loader...\n"
       "Error:idblock is too large (65536 sectors,limit 65535)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = Image(c.entries, false);
    std::vector<uint8_t> idb;
    Lines said;
    // The lines are collected in `said` without printing, and planning fails on the sizes before
    // the output vector is filled.
    EXPECT_FALSE(
        assemble_idb_from_loader(HeapCopy(image), static_cast<uint32_t>(image.size()), idb, said));
    EXPECT_EQ(Text(said), c.printed);
  }
}

}  // namespace
