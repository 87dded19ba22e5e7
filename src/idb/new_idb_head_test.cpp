// Heads written by the builder decode back to what was asked for; malformed
// heads are refused without touching the result.
#include "idb/new_idb_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileutil/byte_order.h"
#include "idb/new_idb.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

// One builder setting: hash, head size, and whether loader parameter words are passed.
struct HeadCase {
  bool sm3;
  bool keep_key;
  bool loader_words;
};

// Builds a head file through CreateNewIDB with printing captured and returns its bytes; without
// loader words the defaults (0xFFFFFFFF, 0) apply.
std::vector<uint8_t> BuildHead(TempDir& dir, const HeadCase& c,
                               const std::vector<std::string>& files, const uint32_t* boot0,
                               const uint32_t* boot1, const uint32_t* loader) {
  std::vector<std::string> paths = files;
  std::string out = dir.Join("head.bin");
  PrintCapture printed;
  EXPECT_TRUE(
      CreateNewIDB(paths, c.sm3, c.keep_key, boot0, boot1, c.loader_words ? loader : nullptr, out));
  printed.Stop();
  return ReadWholeFile(out);
}

TEST(NewIdbHeadTest, DecodesHeadsTheBuilderWrites) {
  const HeadCase cases[] = {
      {false, false, false}, {false, true, true}, {true, false, true}, {true, true, false}};
  uint32_t boot0[10];
  uint32_t boot1[8];
  for (uint32_t k = 0; k < 10; ++k) boot0[k] = 0xB0000000 + k;
  for (uint32_t k = 0; k < 8; ++k) boot1[k] = 0xB1000000 + k;
  const uint32_t loader[8] = {0x1000, 1, 0x2000, 2, 0x3000, 3, 0x4000, 4};
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(std::string(c.sm3 ? "sm3" : "sha256") + (c.keep_key ? " keep-key" : "") +
                 (c.loader_words ? " loader words" : ""));
    TempDir dir;
    std::vector<uint8_t> a = Pattern(100, 7, 3);
    std::vector<uint8_t> b = Pattern(5000, 13, 5);
    // An empty image sits between two others, to check that it takes no sectors and gets a zero
    // digest.
    std::vector<std::string> files = {dir.WriteFile("a.bin", a), dir.WriteFile("e.bin", {}),
                                      dir.WriteFile("b.bin", b)};
    std::vector<uint8_t> bytes = BuildHead(dir, c, files, boot0, boot1, loader);
    const uint32_t head_size = c.keep_key ? 4096 : 2048;
    ASSERT_EQ(bytes.size(), head_size);

    NewIdbHead head;
    ASSERT_TRUE(DecodeNewIdbHead(bytes, head));
    EXPECT_EQ(head.head_size, head_size);
    EXPECT_EQ(head.sm3, c.sm3);
    EXPECT_EQ(head.image_count, 3);
    for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(head.boot0[k], boot0[k]);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(head.boot1[k], boot1[k]);

    // The first image starts right after the head: sector 4, or sector 8 for the keep-key head.
    const uint16_t first = static_cast<uint16_t>(head_size / 512);
    // The empty image takes offset first + 4 with no sectors, so b starts at that same offset; a's
    // 100 bytes fill 4 sectors and b's 5000 bytes fill 12.
    const uint16_t offsets[3] = {first, static_cast<uint16_t>(first + 4),
                                 static_cast<uint16_t>(first + 4)};
    const uint16_t sectors[3] = {4, 0, 12};
    // The empty image's expected digest is NewIdbDigest of no bytes, which is all zero.
    const std::vector<uint8_t> padded[3] = {Padded(a, 2048), {}, Padded(b, 6144)};
    for (uint32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const NewIdbHeadImage& image = head.images[i];
      EXPECT_EQ(image.offset_sectors, offsets[i]);
      EXPECT_EQ(image.sectors, sectors[i]);
      // Image i takes pair i of the loader words: the address at 2i, the flag at 2i + 1.
      EXPECT_EQ(image.load_address, c.loader_words ? loader[size_t{2} * i] : 0xFFFFFFFFu);
      EXPECT_EQ(image.flag, c.loader_words ? loader[size_t{2} * i + 1] : 0u);
      EXPECT_EQ(image.number, i + 1);
      EXPECT_EQ(image.digest, NewIdbDigest(padded[i], c.sm3));
    }
    EXPECT_EQ(head.images[3].number, 0u);  // unused entry, as stored
    EXPECT_EQ(head.images[3].digest, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(head.header_digest, NewIdbHeaderDigest(bytes, c.sm3));
    // A zero digest would also equal what NewIdbHeaderDigest returns when it fails, so it is ruled
    // out separately.
    EXPECT_NE(head.header_digest, (std::array<uint8_t, 32>{}));
    // The other hash must give a different value, showing that the stored digest follows the
    // chosen mode.
    EXPECT_NE(head.header_digest, NewIdbHeaderDigest(bytes, !c.sm3));

    // A head is recognised at the start of a longer block too.
    bytes.resize(bytes.size() + 8192, 0x5A);
    NewIdbHead in_block;
    ASSERT_TRUE(DecodeNewIdbHead(bytes, in_block));
    EXPECT_EQ(in_block.head_size, head_size);
  }
}

TEST(NewIdbHeadTest, HeadSizeWithoutImagesFollowsTheKeySlot) {
  for (bool keep_key : {false, true}) {
    SCOPED_TRACE(keep_key);
    TempDir dir;
    const uint32_t zero0[10] = {};
    const uint32_t zero1[8] = {};
    std::vector<uint8_t> bytes =
        BuildHead(dir, {false, keep_key, false}, {}, zero0, zero1, nullptr);
    NewIdbHead head;
    ASSERT_TRUE(DecodeNewIdbHead(bytes, head));
    EXPECT_EQ(head.image_count, 0);
    EXPECT_EQ(head.head_size, keep_key ? 4096u : 2048u);
  }
  // 2048 bytes of a head, then something that is not an empty key slot.
  TempDir dir;
  const uint32_t zero0[10] = {};
  const uint32_t zero1[8] = {};
  std::vector<uint8_t> bytes = BuildHead(dir, {false, false, false}, {}, zero0, zero1, nullptr);
  // 2048 bytes of head, then 2048 more where a key slot would be, zero except for one byte.
  bytes.resize(4096, 0);
  bytes[3000] = 1;
  NewIdbHead head;
  ASSERT_TRUE(DecodeNewIdbHead(bytes, head));
  // Because the slot is not all zero, the head without images is taken as 2048 bytes.
  EXPECT_EQ(head.head_size, 2048u);
}

TEST(NewIdbHeadTest, RefusesMalformedHeads) {
  TempDir dir;
  const uint32_t zero0[10] = {};
  const uint32_t zero1[8] = {};
  std::vector<std::string> files = {dir.WriteFile("a.bin", Pattern(100, 7, 3))};
  const std::vector<uint8_t> good =
      BuildHead(dir, {false, false, false}, files, zero0, zero1, nullptr);
  struct Bad {
    const char* what;
    size_t at;
    uint32_t value;  // written as 16 bits at 0x8 and 0xA, else 32 bits
    const char* why;
  };
  // Each case damages one field of a good head; the expected texts carry the values found.
  const Bad bad[] = {{"magic", 0, 0x534E5159, "head magic is not ZQNS"},
                     {"header constant", 8, 383, "header constant 383, not 384"},
                     {"image count", 0xA, 5, "image count 5, at most 4"},
                     {"hash mode 0", 0xC, 0, "hash mode 0, neither 1 (SHA-256) nor 3 (SM3)"},
                     {"hash mode 2", 0xC, 2, "hash mode 2, neither 1 (SHA-256) nor 3 (SM3)"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::vector<uint8_t> bytes = good;
    // The header constant and the image count are 16-bit fields; the magic and the hash mode are
    // written as 32 bits.
    if (b.at == 8 || b.at == 0xA) {
      PutLe16(&bytes[b.at], static_cast<uint16_t>(b.value));
    } else {
      PutLe32(&bytes[b.at], b.value);
    }
    NewIdbHead head;
    // Sentinel value: a refusal must leave the result untouched.
    head.image_count = 77;
    std::string why;
    EXPECT_FALSE(DecodeNewIdbHead(bytes, head, &why));
    EXPECT_EQ(head.image_count, 77);
    EXPECT_EQ(why, b.why);
  }
  NewIdbHead head;
  std::string why;
  EXPECT_FALSE(DecodeNewIdbHead(std::span<const uint8_t>(good).first(2047), head, &why));
  EXPECT_EQ(why, "head cut short: 2047 bytes, 2048 needed");
  // An empty span is refused too, here with no `why` asked for.
  EXPECT_FALSE(DecodeNewIdbHead({}, head));
  // Under 0x600 bytes the header digest cannot be taken and comes back all zero.
  EXPECT_EQ(NewIdbHeaderDigest(std::span<const uint8_t>(good).first(100), false),
            (std::array<uint8_t, 32>{}));
}

}  // namespace
