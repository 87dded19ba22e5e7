// The image reader: header values, entry access, and rejection of damaged
// or malformed images before any entry can be read.
#include "loader/zq_boot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fileutil/byte_order.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) { return Pattern(n, 7, seed); }

// Three 471 entries, no 472 entry, two loader entries; data kept small so
// that whole-image loops stay cheap.
std::vector<TestEntry> SampleEntries() {
  // Entry "b" has no data, which exercises the zero-size paths. The third name fills all 20 stored
  // characters to show the forced terminator.
  return {
      {BOOTENTRY_471, "a", Bytes(16, 1), 10},
      {BOOTENTRY_471, "b", Bytes(0, 0), 10},
      {BOOTENTRY_471, "twentycharactername!", Bytes(8, 3), 10},
      {BOOTENTRY_LOADER, "FlashData", Bytes(32, 4), 0},
      {BOOTENTRY_LOADER, "FlashBoot", Bytes(24, 5), 0},
  };
}

// Each call gets its own heap copy, exactly as long as the image, and the reader is gone on
// return; only the result code remains.
int Init(const std::vector<uint8_t>& image) {
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  return boot.ObjectInit();
}

TEST(ZQBootTest, ReadsHeaderAndEntries) {
  // merge_version is left at the LoaderHeader default, which the test expects to read back as
  // 0x01000000.
  LoaderHeader h;
  h.version = 0x11F;
  h.support_device = 0x31323334;
  h.release_time = {2024, 1, 2, 3, 4, 5};
  h.rc4_disable_flag = 1;
  h.sign_flag = 'S';
  std::vector<TestEntry> entries = SampleEntries();
  std::vector<uint8_t> image = BuildTestImage(entries, h);
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  ASSERT_EQ(boot.ObjectInit(), 0);
  EXPECT_TRUE(boot.CrcCheck());
  EXPECT_FALSE(boot.BootRc4Off);
  EXPECT_TRUE(boot.Rc4DisableFlag);
  EXPECT_TRUE(boot.SignFlag);
  EXPECT_EQ(boot.Version, 0x11Fu);
  EXPECT_EQ(boot.MergeVersion, 0x01000000u);
  LoaderTime t = boot.ReleaseTime;
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.second, 5);
  EXPECT_EQ(boot.SupportDevice, 0x31323334u);
  EXPECT_EQ(boot.Entry471Count, 3);
  EXPECT_EQ(boot.Entry472Count, 0);
  EXPECT_EQ(boot.EntryLoaderCount, 2);

  const struct {
    ENUM_ZQBOOTENTRY kind;
    uint8_t index;
    size_t entry;
    const char* name;
  } cases[] = {
      {BOOTENTRY_471, 0, 0, "a"},
      {BOOTENTRY_471, 1, 1, "b"},
      {BOOTENTRY_471, 2, 2, "twentycharactername"},  // 20 stored, 19 returned
      {BOOTENTRY_LOADER, 0, 3, "FlashData"},
      {BOOTENTRY_LOADER, 1, 4, "FlashBoot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // size and delay start at 1, so a zero read back for entry "b" shows that the call wrote them.
    uint32_t size = 1;
    uint32_t delay = 1;
    char name[20];
    // The 'x' fill means only the terminator that GetEntryProperty writes can end the string for
    // EXPECT_STREQ.
    std::memset(name, 'x', sizeof name);
    ASSERT_TRUE(boot.GetEntryProperty(c.kind, c.index, size, delay, name));
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(size, entries[c.entry].data.size());
    EXPECT_EQ(delay, entries[c.entry].delay);
    // A single 0xEE guard byte past `size` shows that exactly data_size bytes are copied. For
    // entry "b" the vector holds only the guard.
    std::vector<uint8_t> data(size + 1, 0xEE);
    ASSERT_TRUE(boot.GetEntryData(c.kind, c.index, data.data()));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + size), entries[c.entry].data);
    EXPECT_EQ(data[size], 0xEE);  // nothing past data_size
  }

  uint32_t size = 0;
  uint32_t delay = 0;
  // A null name is allowed, and size and delay are still reported.
  ASSERT_TRUE(boot.GetEntryProperty(BOOTENTRY_LOADER, 1, size, delay, nullptr));
  EXPECT_EQ(size, 24u);
}

TEST(ZQBootTest, BadKindOrIndexChangesNothing) {
  std::vector<uint8_t> image = BuildTestImage(SampleEntries());
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  ASSERT_EQ(boot.ObjectInit(), 0);
  const struct {
    ENUM_ZQBOOTENTRY kind;
    uint8_t index;
  } cases[] = {
      {BOOTENTRY_472, 0},
      {BOOTENTRY_471, 3},
      {BOOTENTRY_LOADER, 255},
      {static_cast<ENUM_ZQBOOTENTRY>(3), 0},
      {static_cast<ENUM_ZQBOOTENTRY>(0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << int{c.index});
    uint32_t size = 77;
    uint32_t delay = 88;
    char name[20] = "keep";
    EXPECT_FALSE(boot.GetEntryProperty(c.kind, c.index, size, delay, name));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(delay, 88u);
    EXPECT_STREQ(name, "keep");
    uint8_t data[4] = {9, 9, 9, 9};
    EXPECT_FALSE(boot.GetEntryData(c.kind, c.index, data));
    EXPECT_EQ(data[0], 9);
    // ReadRecord fails before any file is opened, so no file is created.
    EXPECT_FALSE(boot.SaveEntryFile(c.kind, c.index, "/nonexistent-dir/x.bin"));
  }
  EXPECT_EQ(boot.GetIndexByName(static_cast<ENUM_ZQBOOTENTRY>(3), "a"), -1);
}

TEST(ZQBootTest, IndexByName) {
  std::vector<uint8_t> image = BuildTestImage(SampleEntries());
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  ASSERT_EQ(boot.ObjectInit(), 0);
  // Matching is exact and case-sensitive: prefixes, longer names, other cases and names from
  // another kind all give -1.
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_LOADER, "FlashBoot"), 1);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_LOADER, "FlashData"), 0);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_LOADER, "flashboot"), -1);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_LOADER, "Flash"), -1);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_LOADER, "FlashBootX"), -1);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_471, "FlashBoot"), -1);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_472, "a"), -1);
  // Found by all 20 characters, though GetEntryProperty returns 19.
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_471, "twentycharactername!"), 2);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_471, "twentycharactername"), -1);
}

TEST(ZQBootTest, SignFlagOnlyForS) {
  // Only a sign byte of exactly 'S' sets SignFlag; 's', 1 and 0xFF do not.
  for (int v : {0, 1, int{'S'}, int{'s'}, 0xFF}) {
    LoaderHeader h;
    h.sign_flag = static_cast<uint8_t>(v);
    std::vector<uint8_t> image = BuildTestImage({}, h);
    CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
    ASSERT_EQ(boot.ObjectInit(), 0);
    EXPECT_EQ(static_cast<bool>(boot.SignFlag), v == 'S') << v;
  }
}

TEST(ZQBootTest, SaveEntryFileWritesStoredBytes) {
  std::vector<TestEntry> entries = SampleEntries();
  std::vector<uint8_t> image = BuildTestImage(entries);
  CZQBoot boot(HeapCopy(image), static_cast<uint32_t>(image.size()));
  ASSERT_EQ(boot.ObjectInit(), 0);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir / "e.bin";
  ASSERT_TRUE(boot.SaveEntryFile(BOOTENTRY_LOADER, 1, path));
  std::optional<std::vector<uint8_t>> got = TryReadWholeFile(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, entries[4].data);
}

TEST(ZQBootTest, WcharToChar) {
  // 0xFF43 keeps only its low byte, 'C'. The expected "ABC\0x" shows the zero from src[3] and
  // shows that dst[4], past len, stays 'x'. Lengths 0 and -3 leave dst alone.
  const uint16_t src[4] = {0x0141, 0x0042, 0xFF43, 0};
  char dst[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  CZQBoot::wchar_To_char(src, dst, 0);
  CZQBoot::wchar_To_char(src, dst, -3);
  EXPECT_EQ(dst[0], 'x');
  CZQBoot::wchar_To_char(src, dst, 4);
  EXPECT_EQ(std::string(dst, 5), std::string("ABC\0x", 5));
}

TEST(ZQBootTest, EveryFlippedByteFailsCrc) {
  std::vector<uint8_t> image = BuildTestImage(SampleEntries());
  // The loop leaves the trailer alone. CRC-32 detects every single-bit change, so each flip in the
  // body must give -2.
  for (size_t i = 0; i + kLoaderCrcSize < image.size(); ++i) {
    std::vector<uint8_t> bad = image;
    bad[i] ^= 0x01;
    CZQBoot boot(HeapCopy(bad), static_cast<uint32_t>(bad.size()));
    EXPECT_FALSE(boot.CrcCheck()) << i;
    EXPECT_EQ(boot.ObjectInit(), kBootInitBadCrc) << i;
  }
}

TEST(ZQBootTest, MagicAndMergeVersion) {
  std::vector<uint8_t> image = BuildTestImage(SampleEntries());
  // "LDR\0" differs from the accepted "LDR " only in its last byte. FixCrc makes sure the magic,
  // not the CRC, is what fails.
  for (const char* magic : {"BOOS", "boot", "LDR\0", "\0\0\0\0"}) {
    std::vector<uint8_t> bad = image;
    for (size_t i = 0; i < 4; ++i) SetByte(bad, i, static_cast<uint8_t>(magic[i]));
    FixCrc(bad);
    EXPECT_EQ(Init(bad), kBootInitBadMagic) << magic;
  }
  const struct {
    uint32_t magic;
    uint32_t merge;
    int want;
  } cases[] = {
      {kLoaderMagicLdr, 0x01000001, kBootInitBadMergeVersion},
      {kLoaderMagicLdr, 0xFFFFFFFF, kBootInitBadMergeVersion},
      {kLoaderMagicLdr, 0x01000000, kBootInitOk},
      {kLoaderMagicLdr, 0, kBootInitOk},
      {kLoaderMagicBoot, 0x01000001, kBootInitOk},
  };
  // These cases sit on the boundary: 0x01000000 passes and 0x01000001 fails for "LDR ", while
  // "BOOT" ignores the value.
  for (const auto& c : cases) {
    std::vector<uint8_t> v = image;
    SetLe32(v, kHdrMagic, c.magic);
    SetLe32(v, kHdrMergeVersion, c.merge);
    FixCrc(v);
    EXPECT_EQ(Init(v), c.want) << std::hex << c.magic << " " << c.merge;
  }
}

TEST(ZQBootTest, ShortBuffers) {
  // A null buffer gives -1 even with a nonzero size, because the constructor stores size 0.
  EXPECT_EQ(CZQBoot(std::unique_ptr<uint8_t[]>(), 100).ObjectInit(), kBootInitNoBuffer);
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_EQ(Init(std::vector<uint8_t>(n, 0)), kBootInitBadCrc) << n;
  }
  // A CRC-valid prefix that is too short for the header.
  std::vector<uint8_t> image = BuildTestImage({});
  ASSERT_EQ(image.size(), 106u);
  // Each n keeps the first n-4 bytes of a valid empty image, pads them to n and fixes the trailer.
  // A "BOOT" prefix therefore passes the CRC and fails on length.
  for (size_t n = 8; n < image.size(); ++n) {
    std::vector<uint8_t> v(image.begin(), image.begin() + static_cast<long>(n) - 4);
    v.resize(n);
    FixCrc(v);
    EXPECT_EQ(Init(v), kBootInitOutOfBounds) << n;
    // As "LDR ", short prefixes have the trailer where merge_version sits.
    SetLe32(v, kHdrMagic, kLoaderMagicLdr);
    FixCrc(v);
    // This mirrors the reader: the value is judged only when the buffer is long enough to hold it,
    // and it may be made of trailer bytes.
    bool merge_too_new = n >= 14 && GetLe32(&v[kHdrMergeVersion]) > kLoaderMergeVersion;
    EXPECT_EQ(Init(v), merge_too_new ? kBootInitBadMergeVersion : kBootInitOutOfBounds) << n;
  }
  // "LDR " too short even to hold merge_version.
  std::vector<uint8_t> tiny = {'L', 'D', 'R', ' ', 0xFF, 0xFF, 0, 0, 0, 0};
  FixCrc(tiny);
  EXPECT_EQ(Init(tiny), kBootInitOutOfBounds);
  // The untrimmed 106-byte image passes, which marks the boundary of the loop above.
  EXPECT_EQ(Init(image), kBootInitOk);
}

// The form callers write by hand: a raw new[] array the reader adopts and
// frees (the sanitizer builds catch a leak or a mismatched delete), and a
// null buffer.
TEST(ZQBootTest, RawArrayAndNullBuffer) {
  std::vector<uint8_t> image = BuildTestImage(SampleEntries());
  uint32_t size = static_cast<uint32_t>(image.size());
  // The reader frees this array with delete[], so the test must not free it.
  uint8_t* buf = new uint8_t[size];
  std::memcpy(buf, image.data(), size);
  CZQBoot boot(buf, size);
  ASSERT_EQ(boot.ObjectInit(), kBootInitOk);
  EXPECT_EQ(boot.EntryLoaderCount, 2);
  EXPECT_EQ(boot.GetIndexByName(BOOTENTRY_LOADER, "FlashBoot"), 1);

  CZQBoot none(nullptr, 0);
  EXPECT_EQ(none.ObjectInit(), kBootInitNoBuffer);
  EXPECT_FALSE(none.CrcCheck());
}

// Reading a property that was never bound stops the program, and the message
// names this file and the condition (checked where assertions are compiled in).
#ifndef NDEBUG
struct Holder {
  uint32_t Value() const { return 7; }
};
using HolderProperty = property<Holder, uint32_t, 1>;

// The return converts through the property, which is what triggers the assertion checks.
uint32_t ReadProperty(const HolderProperty& p) { return p; }

TEST(PropertyDeathTest, UnboundPropertyAsserts) {
  Holder h;
  HolderProperty p;
  // The first death comes from the missing container and the second from the missing getter;
  // binding both then yields 7.
  EXPECT_DEATH(ReadProperty(p), "Property:[0-9]+.*m_cObject != NULL");
  p.setContainer(&h);
  EXPECT_DEATH(ReadProperty(p), "Get != NULL");
  p.getter(&Holder::Value);
  EXPECT_EQ(ReadProperty(p), 7u);
}
#endif

TEST(ZQBootTest, TablesAndDataOutsideTheImage) {
  std::vector<uint8_t> image = BuildTestImage(SampleEntries());
  const uint32_t body = static_cast<uint32_t>(image.size()) - kLoaderCrcSize;
  // The offsets assume BuildTestImage writes the records back to back after the header: three 471
  // records, then loader records 0 and 1.
  const uint32_t rec471 = kLoaderHeaderSize;
  const uint32_t rec_loader1 = kLoaderHeaderSize + 4 * kEntryRecordSize;
  const struct {
    const char* what;
    uint32_t at;
    int width;
    uint32_t value;
  } cases[] = {
      {"471 record size 56", kHdrEntry471Size, 1, 56},
      {"empty 472 table, record size 0", kHdrEntry472Size, 1, 0},
      {"loader table offset past end", kHdrEntryLoaderOffset, 4, body},
      {"loader table offset wraps", kHdrEntryLoaderOffset, 4, 0xFFFFFFF0},
      {"last loader record overlaps the trailer", kHdrEntryLoaderOffset, 4, body - 2 * 57 + 1},
      {"472 count beyond the file", kHdrEntry472Count, 1, 255},
      {"record size stretches the table", kHdrEntry471Size, 1, 255},
      {"data offset past end", rec_loader1 + kRecDataOffset, 4, body + 1},
      {"data reaches into the trailer", rec_loader1 + kRecDataSize, 4, 25},
      {"data offset + size wraps", rec471 + kRecDataOffset, 4, 0xFFFFFFF8},
      {"data size huge", rec471 + kRecDataSize, 4, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = image;
    if (c.width == 1) {
      SetByte(bad, c.at, static_cast<uint8_t>(c.value));
    } else {
      SetLe32(bad, c.at, c.value);
    }
    FixCrc(bad);
    EXPECT_EQ(Init(bad), kBootInitOutOfBounds) << c.what;
  }
  // The 472 table is empty, so its offset may point anywhere.
  std::vector<uint8_t> ok = image;
  // The 472 offset is left unchecked only because that table has no records.
  SetLe32(ok, kHdrEntry472Offset, 0xFFFFFFFF);
  FixCrc(ok);
  EXPECT_EQ(Init(ok), kBootInitOk);
}

TEST(ZQBootTest, EveryTruncationIsRejected) {
  std::vector<uint8_t> image = BuildTestImage(SampleEntries());
  for (size_t n = 0; n < image.size(); ++n) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(n));
    EXPECT_NE(Init(cut), kBootInitOk) << n;
    // The same prefix with a valid trailer gets past the CRC and must still
    // fail on the bounds.
    if (n >= kLoaderCrcSize) {
      // Shrinking and then regrowing keeps the first n-4 bytes and zeroes the last four, so FixCrc
      // writes a valid trailer.
      cut.resize(n - kLoaderCrcSize);
      cut.resize(n);
      FixCrc(cut);
      EXPECT_NE(Init(cut), kBootInitOk) << n;
    }
  }
}

}  // namespace
