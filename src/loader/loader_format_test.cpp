// Record encodings against hand-written bytes, and entry-name rules.
#include "loader/loader_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checksum/rc4_internal.h"
#include "testing/bytes.h"

namespace {

// Header of a small image: chip code 0x20, version 1.31, 2024-01-02 03:04:05,
// one entry of each kind.
const uint8_t kExampleHeader[kLoaderHeaderSize] = {
    0x42, 0x4F, 0x4F, 0x54, 0x66, 0x00, 0x1F, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xE8, 0x07,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x20, 0x00, 0x00, 0x00, 0x01, 0x66, 0x00, 0x00, 0x00, 0x39, 0x01,
    0x9F, 0x00, 0x00, 0x00, 0x39, 0x01, 0xD8, 0x00, 0x00, 0x00, 0x39, 0x00, 0x00, 0x00};

LoaderHeader ExampleHeader() {
  LoaderHeader h;
  h.version = 0x11F;
  h.release_time = {2024, 1, 2, 3, 4, 5};
  h.support_device = 0x20;
  h.entry471_count = 1;
  h.entry472_count = 1;
  h.entry472_offset = 0x9F;
  h.entry_loader_count = 1;
  h.entry_loader_offset = 0xD8;
  return h;
}

TEST(LoaderFormatTest, HeaderBytes) {
  LoaderHeaderBytes out;
  // Filling with 0xAA first means a byte the encoder skipped shows up as 0xAA and fails the match,
  // instead of passing as a leftover zero.
  out.fill(0xAA);
  EncodeLoaderHeader(ExampleHeader(), out);
  std::vector<uint8_t> want(kExampleHeader, kExampleHeader + kLoaderHeaderSize);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), want);

  // Decoding the encoded bytes checks the round trip, including fields ExampleHeader never sets:
  // their values come from the defaults of LoaderHeader or from the encoder.
  LoaderHeader d = DecodeLoaderHeader(out);
  EXPECT_EQ(d.magic, kLoaderMagicBoot);
  EXPECT_EQ(d.header_size, 102);
  EXPECT_EQ(d.version, 0x11Fu);
  EXPECT_EQ(d.merge_version, 0x01000000u);
  EXPECT_EQ(d.release_time.year, 2024);
  EXPECT_EQ(d.release_time.second, 5);
  EXPECT_EQ(d.entry472_offset, 0x9Fu);
  EXPECT_EQ(d.entry_loader_offset, 0xD8u);
  EXPECT_EQ(d.entry_loader_size, 57);
}

// Each wide value has four distinct bytes, so a swapped or shifted byte order shows up: 0xA1B2C3D4
// must be stored as D4 C3 B2 A1 at offset 0x06.
TEST(LoaderFormatTest, HeaderFlagsAndWideFields) {
  LoaderHeader h = ExampleHeader();
  h.magic = kLoaderMagicLdr;
  h.version = 0xA1B2C3D4;
  h.support_device = 0x31323334;
  h.entry471_offset = 0x11223344;
  h.sign_flag = 'S';
  h.rc4_disable_flag = 1;
  h.boot_rc4_off = 1;
  LoaderHeaderBytes out;
  EncodeLoaderHeader(h, out);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "LDR ");
  const uint8_t version[] = {0xD4, 0xC3, 0xB2, 0xA1};
  const uint8_t chip[] = {0x34, 0x33, 0x32, 0x31};
  const uint8_t offset471[] = {0x44, 0x33, 0x22, 0x11};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[0x06 + i], version[i]);
    EXPECT_EQ(out[0x15 + i], chip[i]);
    EXPECT_EQ(out[0x1A + i], offset471[i]);
  }
  EXPECT_EQ(out[0x2B], 'S');
  EXPECT_EQ(out[0x2C], 1);
  EXPECT_EQ(out[0x2D], 1);
  // Everything from kHdrReserved to the end of the header must come out zero, even though `out`
  // was not cleared before encoding.
  for (uint32_t i = kHdrReserved; i < kLoaderHeaderSize; ++i) EXPECT_EQ(out[i], 0) << i;

  LoaderHeader d = DecodeLoaderHeader(out);
  EXPECT_EQ(d.magic, h.magic);
  EXPECT_EQ(d.version, h.version);
  EXPECT_EQ(d.support_device, h.support_device);
  EXPECT_EQ(d.entry471_offset, h.entry471_offset);
  EXPECT_EQ(d.sign_flag, 'S');
  EXPECT_EQ(d.rc4_disable_flag, 1);
  EXPECT_EQ(d.boot_rc4_off, 1);
}

TEST(LoaderFormatTest, EntryRecordBytes) {
  // The 471 record of the example image: name init, data at 0x111, 0x800 bytes.
  const uint8_t want[kEntryRecordSize] = {
      0x39, 0x01, 0x00, 0x00, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x69, 0x00, 0x74, 0x00, 0x00, 0x00,
      0x00, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
      0x11, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  LoaderEntryRecord r;
  r.kind = BOOTENTRY_471;
  r.name[0] = 'i';
  r.name[1] = 'n';
  r.name[2] = 'i';
  r.name[3] = 't';
  r.data_offset = 0x111;
  r.data_size = 0x800;
  LoaderEntryRecordBytes out;
  // As in HeaderBytes, 0xAA exposes any byte of the record the encoder leaves unwritten.
  out.fill(0xAA);
  EncodeLoaderEntryRecord(r, out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
            std::vector<uint8_t>(want, want + kEntryRecordSize));

  // The same record is reused, so the name and offsets written above carry over. Setting name[19]
  // to 0x1234 shows that name characters are 16-bit: the last one is stored little-endian at 0x05
  // + 2 * 19, that is 0x05 + 38 and 0x05 + 39.
  r.kind = BOOTENTRY_LOADER;
  r.name[19] = 0x1234;
  r.delay = 0x0A0B0C0D;
  EncodeLoaderEntryRecord(r, out);
  EXPECT_EQ(out[0x05 + 38], 0x34);
  EXPECT_EQ(out[0x05 + 39], 0x12);
  // The delay 0x0A0B0C0D is stored little-endian at 0x35..0x38, so 0x0D comes first and 0x0A last.
  EXPECT_EQ(out[0x35], 0x0D);
  EXPECT_EQ(out[0x38], 0x0A);
  LoaderEntryRecord d = DecodeLoaderEntryRecord(out);
  EXPECT_EQ(d.record_size, 57);
  EXPECT_EQ(d.kind, 4u);
  // This compares the whole name array, so every character slot must survive the round trip, not
  // just the first four.
  EXPECT_EQ(d.name, r.name);
  EXPECT_EQ(d.data_offset, 0x111u);
  EXPECT_EQ(d.data_size, 0x800u);
  EXPECT_EQ(d.delay, 0x0A0B0C0Du);
}

// The cases show the rules: directories are dropped even if they contain dots, the base name is
// cut at its first dot (so ".hidden" gives ""), a trailing slash gives "", case is kept, and at
// most 20 characters remain.
TEST(LoaderFormatTest, EntryNames) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/b.c/fw.x.bin", "fw"},
      {"fw", "fw"},
      {".hidden", ""},
      {"dir/", ""},
      {"abcdefghijklmnopqrstuvwxy.bin", "abcdefghijklmnopqrst"},
      {"d/FlashBoot.bin", "FlashBoot"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoaderEntryName(c.path), c.name) << c.path;
}

// Sizes round up to a multiple of 2048 and 0 stays 0. For 0xFFFFF801 the result is 0x100000000, so
// the return type must be wider than 32 bits.
TEST(LoaderFormatTest, PaddedSizes) {
  EXPECT_EQ(PaddedEntrySize(0), 0u);
  EXPECT_EQ(PaddedEntrySize(1), 2048u);
  EXPECT_EQ(PaddedEntrySize(2048), 2048u);
  EXPECT_EQ(PaddedEntrySize(2049), 4096u);
  EXPECT_EQ(PaddedEntrySize(0xFFFFF801), 0x100000000u);  // would not fit 32 bits
}

// The second argument turns off scrambling for 471 and 472 entries only. When it is false they are
// scrambled as one run.
TEST(EntryScramblingTest, RuleOfEachKind) {
  EXPECT_EQ(ScramblingOf(BOOTENTRY_471, false), EntryScrambling::kWhole);
  EXPECT_EQ(ScramblingOf(BOOTENTRY_472, false), EntryScrambling::kWhole);
  EXPECT_EQ(ScramblingOf(BOOTENTRY_471, true), EntryScrambling::kNone);
  EXPECT_EQ(ScramblingOf(BOOTENTRY_472, true), EntryScrambling::kNone);
  // Loader data is scrambled whatever the header says about 471/472.
  EXPECT_EQ(ScramblingOf(BOOTENTRY_LOADER, false), EntryScrambling::kPerBlock);
  EXPECT_EQ(ScramblingOf(BOOTENTRY_LOADER, true), EntryScrambling::kPerBlock);
}

// Against the plain algorithm, one call per unit, whatever the pieces the
// scrambler is fed: pieces that split 512-byte blocks and cross the end of
// the precomputed keystream.
TEST(EntryScramblingTest, PiecesEqualScramblingTheWholeEntry) {
  // The entry is longer than the precomputed keystream, so scrambling must continue past its end.
  const size_t total = kRc4FixedKeystream + 5000;  // not a multiple of 512
  std::vector<uint8_t> data = RandomBytes(total, 11);

  // `whole` is one call over the entry. `per_block` restarts the algorithm every 512 bytes, and
  // its last block is shorter.
  std::vector<uint8_t> whole = data;
  P_RC4Plain(whole.data(), static_cast<uint32_t>(total));
  std::vector<uint8_t> per_block = data;
  for (size_t at = 0; at < total; at += 512) {
    P_RC4Plain(per_block.data() + at, static_cast<uint32_t>(std::min<size_t>(512, total - at)));
  }
  struct Case {
    EntryScrambling scrambling;
    const std::vector<uint8_t>* want;
  };
  const Case cases[] = {{EntryScrambling::kNone, &data},
                        {EntryScrambling::kWhole, &whole},
                        {EntryScrambling::kPerBlock, &per_block}};
  // Each split sums to total. The third one has a 1-byte piece, a zero-length piece and a piece
  // that crosses 512-byte boundaries, and it needs total to be at least 65701.
  const std::vector<std::vector<size_t>> splits = {
      {total}, {512, 1024, total - 1536}, {1, 700, 0, 65000, total - 65701}};
  for (const Case& c : cases) {
    for (const std::vector<size_t>& split : splits) {
      std::vector<uint8_t> buf = data;
      // A new scrambler for each split, so no keystream position carries over from the previous
      // split.
      EntryScrambler scrambler(c.scrambling);
      size_t at = 0;
      for (size_t n : split) {
        scrambler.Apply(buf.data() + at, n);
        at += n;
      }
      EXPECT_EQ(buf, *c.want) << static_cast<int>(c.scrambling) << ", " << split.size();
    }
    std::vector<uint8_t> buf = data;
    // The one-shot ScrambleEntry must agree with the piecewise results.
    ScrambleEntry(c.scrambling, buf.data(), buf.size());
    EXPECT_EQ(buf, *c.want) << static_cast<int>(c.scrambling);
  }
}

}  // namespace
