// Chip names read back from chip codes, and examination of hand-made images
// the packer would never write.
#include "examine/loader_examination.h"

#include <gtest/gtest.h>

#include "loader/test_image.h"
#include "testing/bytes.h"

namespace {

TEST(LoaderExaminationTest, ChipNames) {
  struct Case {
    uint32_t code;
    const char* name;  // null: no name
  };
  const Case cases[] = {
      {0x20, "-ZQBA"},         {0x80, "-ZQFA"},
      {0x58590000, "-ZQXY"},   {0x42410000, "-QYBA"},
      {0x31323334, "-ZQ1234"}, {0x41000000, "-ZQA"},
      {0x41424344, "-ZQABCD"}, {0, nullptr},
      {0x12, nullptr},         {0x41004200, nullptr},
      {0x41200000, "-ZQA "},   {0xC1000000, nullptr},
      {0x41204200, "-ZQA B"},  {0x1F000000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::optional<std::string> name = ChipNameOf(c.code);
    if (c.name == nullptr) {
      EXPECT_FALSE(name.has_value()) << *name;
    } else {
      EXPECT_EQ(name.value_or("(none)"), c.name);
    }
  }
}

// Any prefix of an image is taken apart without reading past its end.
TEST(LoaderExaminationTest, EveryPrefixOfAnImage) {
  std::vector<uint8_t> image = BuildTestImage(
      {{BOOTENTRY_471, "a", Pattern(700, 1)}, {BOOTENTRY_LOADER, "b", Pattern(900, 2)}});
  ASSERT_TRUE(ExamineLoaderImage(image).problems.empty());
  for (size_t n = 4; n < image.size(); ++n) {
    std::vector<uint8_t> prefix(image.begin(), image.begin() + static_cast<long>(n));
    LoaderExamination in = ExamineLoaderImage(prefix);
    EXPECT_FALSE(in.problems.empty()) << n;
    for (const LoaderEntryInfo& e : in.entries) {
      if (e.inside) {
        EXPECT_LE(uint64_t{e.offset} + e.size, n - 4);
      }
    }
  }
}

}  // namespace
