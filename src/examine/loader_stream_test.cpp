// An image examined as it streams past: the same examination as of the
// bytes in memory, and a file changed meanwhile gives the examination of the
// bytes read or a failure.
#include "examine/loader_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "examine/file_examination.h"
#include "loader/test_image.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

// Image bytes that a test changes ahead of a read: `before(offset, n)` is
// called first.
class ChangingSource : public ImageSource {
 public:
  ChangingSource(std::vector<uint8_t>& bytes, std::function<void(uint64_t, size_t)> before)
      : bytes_(bytes), before_(std::move(before)) {}
  ssize_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    if (before_) before_(offset, n);
    if (fail_) {
      errno = EIO;
      return -1;
    }
    if (offset >= bytes_.size()) return 0;
    const size_t got = std::min<size_t>(n, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<long>(offset), got, buf);
    return static_cast<ssize_t>(got);
  }
  bool fail_ = false;

 private:
  std::vector<uint8_t>& bytes_;
  std::function<void(uint64_t, size_t)> before_;
};

// Entries over several stream pieces, one of each kind.
std::vector<uint8_t> LargeImage() {
  std::vector<uint8_t> data(600 << 10);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  std::vector<uint8_t> image = BuildTestImage(
      {{BOOTENTRY_471, "ddr", data},
       {BOOTENTRY_472, "usbplug", std::vector<uint8_t>(data.begin(), data.end() - 4096)},
       {BOOTENTRY_LOADER, "FlashBoot", data}});
  FixCrc(image);
  return image;
}

// LargeImage in whole pages, spread over pages with a blank one after each.
std::vector<uint8_t> InterleavedImage() {
  std::vector<uint8_t> image = LargeImage();
  image.resize((image.size() + 2047) / 2048 * 2048);
  FixCrc(image);
  std::vector<uint8_t> spread(image.size() * 2, 0);
  for (size_t at = 0; at < image.size(); at += 2048) {
    std::copy_n(image.begin() + static_cast<long>(at), 2048,
                spread.begin() + static_cast<long>(2 * at));
  }
  return spread;
}

struct StreamRun {
  LoaderStreamStatus status;
  Examination out;
  int error = 0;
};

StreamRun Stream(std::vector<uint8_t>& bytes, std::function<void(uint64_t, size_t)> before,
                 ChangingSource** source_out = nullptr) {
  auto source = std::make_unique<ChangingSource>(bytes, std::move(before));
  if (source_out != nullptr) *source_out = source.get();
  StreamedLoaderImage image;
  StreamRun run;
  const uint64_t size = bytes.size();
  run.status = ExamineLoaderStream(std::move(source), size, image, run.out, run.error);
  return run;
}

// A read of the stream piece at `at` (the pieces are larger than any read
// made ahead of the stream).
bool StreamRead(uint64_t offset, size_t n, uint64_t at) { return offset == at && n > 64 << 10; }

TEST(LoaderStreamTest, ExaminesAsInMemory) {
  std::vector<uint8_t> image = LargeImage();
  std::vector<uint8_t> copy = image;
  const Examination whole = ExamineBytes(copy);
  StreamRun run = Stream(image, {});
  ASSERT_EQ(run.status, LoaderStreamStatus::kOk);
  EXPECT_EQ(run.out.problems, whole.problems);
  EXPECT_EQ(run.out.notes, whole.notes);
  ASSERT_TRUE(run.out.loader && whole.loader);
  EXPECT_EQ(run.out.loader->crc_computed, whole.loader->crc_computed);
  ASSERT_EQ(run.out.loader->entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.out.loader->entries[i].sha256, whole.loader->entries[i].sha256) << i;
  }
}

TEST(LoaderStreamTest, ChangesDuringTheRun) {
  const uint64_t last_piece = uint64_t{2} * (256u << 10);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, uint64_t, size_t)> change;
    LoaderStreamStatus status;
    bool crc_problem;  // with kOk: the examination of the bytes read
  };
  const Case cases[] = {
      {"header changed after it was read",
       [](std::vector<uint8_t>& b, uint64_t off, size_t n) {
         if (StreamRead(off, n, 0)) b[kHdrVersion] ^= 1;
       },
       LoaderStreamStatus::kChanged, false},
      {"entry data changed ahead of the stream",
       [=](std::vector<uint8_t>& b, uint64_t off, size_t n) {
         if (StreamRead(off, n, last_piece)) b[last_piece + 100] ^= 1;
       },
       LoaderStreamStatus::kOk, true},
      {"entry data changed behind the stream",
       [=](std::vector<uint8_t>& b, uint64_t off, size_t n) {
         if (StreamRead(off, n, last_piece)) b[100 << 10] ^= 1;
       },
       LoaderStreamStatus::kOk, false},
      {"cut short mid-stream",
       [=](std::vector<uint8_t>& b, uint64_t off, size_t n) {
         if (StreamRead(off, n, last_piece)) b.resize(last_piece + 10);
       },
       LoaderStreamStatus::kChanged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = LargeImage();
    StreamRun run = Stream(image, [&](uint64_t off, size_t n) { c.change(image, off, n); });
    ASSERT_EQ(run.status, c.status);
    if (run.status != LoaderStreamStatus::kOk) continue;
    const bool crc_problem =
        !run.out.problems.empty() && run.out.problems.front().rfind("CRC stored", 0) == 0;
    EXPECT_EQ(crc_problem, c.crc_problem);
    if (!c.crc_problem) {
      EXPECT_TRUE(run.out.problems.empty());
    }
  }
}

TEST(LoaderStreamTest, ReadFailureAndInterleaveCandidate) {
  std::vector<uint8_t> image = LargeImage();
  ChangingSource* source = nullptr;
  StreamRun run = Stream(
      image, [&source](uint64_t off, size_t n) { source->fail_ = StreamRead(off, n, 0); }, &source);
  EXPECT_EQ(run.status, LoaderStreamStatus::kReadFailed);
  EXPECT_EQ(run.error, EIO);

  // A 2K-interleaved image is left to the whole-file examination.
  std::vector<uint8_t> spread = InterleavedImage();
  EXPECT_EQ(Stream(spread, {}).status, LoaderStreamStatus::kMayBeInterleaved);
}

// Whole page pairs with blank second pages are told apart as they stream
// past: a file that is no interleaved image is examined as a whole copy
// would be.
TEST(LoaderStreamTest, PagePairsThatAreNoInterleavedImage) {
  std::vector<uint8_t> sparse(64 << 10, 0);
  std::copy_n("BOOT", 4, sparse.begin());
  std::vector<uint8_t> filled_later = sparse;
  filled_later[5 * 2048 + 7] = 1;
  const std::vector<uint8_t> spread = InterleavedImage();
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    LoaderStreamStatus status;
  };
  const Case cases[] = {
      {"sparse", sparse, LoaderStreamStatus::kOk},
      {"filled_later", filled_later, LoaderStreamStatus::kOk},
      {"interleaved", spread, LoaderStreamStatus::kMayBeInterleaved},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(c.name);
    ASSERT_TRUE(WriteFile(path, c.bytes));
    StreamedLoaderImage kept;
    Examination out;
    int error = 0;
    EXPECT_EQ(ExamineLoaderFile(path, kept, out, error), c.status);
    std::vector<uint8_t> copy = c.bytes;
    const Examination whole = ExamineBytes(copy);
    EXPECT_EQ(whole.interleaved, c.status != LoaderStreamStatus::kOk);
    if (c.status == LoaderStreamStatus::kOk) {
      EXPECT_EQ(out.problems, whole.problems);
      EXPECT_EQ(out.notes, whole.notes);
    }
  }
}

}  // namespace
