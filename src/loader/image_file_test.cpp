// Reading an image file whole: each way a file can fail to be an image
// comes back as its own status, and only a whole, valid image as a reader.
#include "loader/image_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

TEST(ImageFileTest, ReadsAndValidatesAWholeImage) {
  TempDir dir;
  std::string path =
      dir.WriteFile("ok.img", BuildTestImage({{BOOTENTRY_471, "a", Pattern(100, 3)},
                                              {BOOTENTRY_LOADER, "b", Pattern(600, 5)}}));
  ImageFile image = LoadImageFile(path);
  ASSERT_EQ(image.status, ImageFileStatus::kOk);
  ASSERT_NE(image.boot, nullptr);
  EXPECT_EQ(image.boot->GetEntry471Count(), 1);
  EXPECT_EQ(image.boot->GetEntryLoaderCount(), 1);
  // The identity of the file read, for same-file checks of the callers.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_TRUE(image.has_stat);
  EXPECT_EQ(image.st.st_ino, st.st_ino);
}

// Images of several stream pieces: the same entries, and a bad one is still
// refused.
TEST(ImageFileTest, LargeImagesReadTheSame) {
  TempDir dir;
  const std::vector<uint8_t> big = Pattern(3u << 20, 7);
  std::vector<uint8_t> bytes =
      BuildTestImage({{BOOTENTRY_471, "a", Pattern(100, 3)}, {BOOTENTRY_LOADER, "big", big}});
  ImageFile image = LoadImageFile(dir.WriteFile("big.img", bytes));
  ASSERT_EQ(image.status, ImageFileStatus::kOk);
  std::vector<uint8_t> data(bytes.size());
  uint32_t size = 0;
  uint32_t delay = 0;
  ASSERT_TRUE(image.boot->GetEntryProperty(BOOTENTRY_LOADER, 0, size, delay, nullptr));
  ASSERT_TRUE(image.boot->GetEntryData(BOOTENTRY_LOADER, 0, data.data()));
  data.resize(size);
  std::vector<uint8_t> expected(bytes.end() - 4 - size, bytes.end() - 4);
  EXPECT_EQ(data, expected);

  bytes[bytes.size() / 2] ^= 1;
  ImageFile bad = LoadImageFile(dir.WriteFile("bad.img", bytes));
  EXPECT_EQ(bad.status, ImageFileStatus::kRejected);
  EXPECT_EQ(bad.init_code, kBootInitBadCrc);
}

TEST(ImageFileTest, EachFailureHasItsStatus) {
  TempDir dir;
  std::vector<uint8_t> bad_crc = BuildTestImage({{BOOTENTRY_471, "a", Pattern(100, 3)}});
  bad_crc[0x30] ^= 1;
  // Exactly 4 GiB: the first length no image can have.
  ASSERT_TRUE(MakeSparseFile(dir / "huge.img", off_t{1} << 32));
  struct Case {
    std::string path;
    ImageFileStatus status;
    int error;
    int init_code;
  };
  const Case cases[] = {
      {dir / "missing.img", ImageFileStatus::kOpenFailed, ENOENT, kBootInitOk},
      {dir.path(), ImageFileStatus::kOpenFailed, EISDIR, kBootInitOk},
      {dir.WriteFile("bad.img", bad_crc), ImageFileStatus::kRejected, 0, kBootInitBadCrc},
      {dir.WriteFile("empty.img", {}), ImageFileStatus::kRejected, 0, kBootInitBadCrc},
      {dir / "huge.img", ImageFileStatus::kTooLarge, 0, kBootInitOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ImageFile image = LoadImageFile(c.path);
    EXPECT_EQ(image.status, c.status);
    EXPECT_EQ(image.error, c.error);
    EXPECT_EQ(image.init_code, c.init_code);
    EXPECT_EQ(image.boot, nullptr);
  }
}

// A file that yields fewer bytes than its length (a sysfs attribute reports
// a page) is never taken, even if its zero-filled bytes would pass.
TEST(ImageFileTest, ShortReadIsRefused) {
  const std::string attr = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(attr.c_str(), &st) != 0 || st.st_size <= 64) GTEST_SKIP() << "no sysfs attribute";
  ImageFile image = LoadImageFile(attr);
  EXPECT_EQ(image.status, ImageFileStatus::kShortRead);
  EXPECT_NE(image.init_code, kBootInitOk);
  EXPECT_EQ(image.boot, nullptr);
}

}  // namespace
