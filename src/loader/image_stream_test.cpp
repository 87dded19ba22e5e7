// Streaming an image: the bytes handed on are the bytes the CRC covered,
// whatever happens to the source between opening and streaming or while
// streaming, and a refused layout gets the reader's own code.
#include "loader/image_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loader/test_image.h"
#include "testing/bytes.h"

namespace {

// An image in memory that a test may change before any read: `before(n)` is
// called ahead of the n-th read (0 for the first).
class ChangingSource : public ImageSource {
 public:
  ChangingSource(std::vector<uint8_t>& bytes, std::function<void(int)> before)
      : bytes_(bytes), before_(std::move(before)) {}

  ssize_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) override {
    if (before_) before_(reads_);
    ++reads_;
    if (fail_) {
      errno = EIO;
      return -1;
    }
    if (offset >= bytes_.size()) return 0;
    size_t got = std::min<size_t>(n, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<long>(offset), got, buf);
    return static_cast<ssize_t>(got);
  }
  void FailFromNow() { fail_ = true; }

 private:
  std::vector<uint8_t>& bytes_;
  std::function<void(int)> before_;
  int reads_ = 0;
  bool fail_ = false;
};

std::vector<uint8_t> TwoEntryImage(size_t big) {
  return BuildTestImage(
      {{BOOTENTRY_471, "a", Pattern(100, 3)}, {BOOTENTRY_LOADER, "big", Pattern(big, 5)}});
}

// Open() reads the header, the 471 table and the loader table (an empty
// table is not read); the stream's reads come after.
constexpr int kOpenReads = 3;

TEST(ImageStreamTest, HandsOnEveryByteInOrderAndKeepsWhatWasAsked) {
  std::vector<uint8_t> bytes = TwoEntryImage(600u << 10);  // several pieces
  StreamedImage image;
  ASSERT_EQ(image.Open(std::make_unique<ChangingSource>(bytes, nullptr), bytes.size()),
            ImageFileStatus::kOk);
  image.Keep(BOOTENTRY_LOADER, 0);
  std::vector<uint8_t> seen;
  ASSERT_EQ(image.Stream([&](uint64_t pos, std::span<uint8_t> piece) {
    EXPECT_EQ(pos, seen.size());
    seen.insert(seen.end(), piece.begin(), piece.end());
    return true;
  }),
            ImageFileStatus::kOk);
  EXPECT_EQ(seen, bytes);
  std::span<const uint8_t> kept;
  ASSERT_TRUE(image.boot()->GetEntryView(BOOTENTRY_LOADER, 0, kept));
  EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.end()), Pattern(600u << 10, 5));
  EXPECT_EQ(image.OffsetOf(kept), bytes.size() - 4 - kept.size());
}

// A change made to the image behind the reader's back, and the status the
// stream ends with.
struct ImageChange {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> change;
  ImageFileStatus status;
};

// Whenever the reader meets it, an image cut short is a short read.
const ImageChange kShortened = {"shortened",
                                [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); },
                                ImageFileStatus::kShortRead};

// A change after Open() that lands in the stream: each is refused, none is
// handed on as if checked. Rewriting the tables and the trailer makes a
// valid image of other entries, which is refused too: its layout is not the
// one the caller planned with.
TEST(ImageStreamTest, ChangesAfterOpeningAreRefused) {
  const std::vector<uint8_t> original = TwoEntryImage(600u << 10);
  const ImageChange cases[] = {
      {"entry byte", [](std::vector<uint8_t>& b) { b[b.size() - 100] ^= 1; },
       ImageFileStatus::kRejected},
      {"table and trailer",
       [](std::vector<uint8_t>& b) {
         SetByte(b, kLoaderHeaderSize + kRecName, 'z');
         FixCrc(b);
       },
       ImageFileStatus::kRejected},
      kShortened,
  };
  for (const ImageChange& c : cases) {
    SCOPED_TRACE(c.what);
    // Before the stream starts, and after its first piece.
    for (int at : {kOpenReads, kOpenReads + 1}) {
      std::vector<uint8_t> bytes = original;
      auto source = std::make_unique<ChangingSource>(bytes, [&](int read) {
        if (read == at) c.change(bytes);
      });
      StreamedImage image;
      ASSERT_EQ(image.Open(std::move(source), original.size()), ImageFileStatus::kOk);
      image.KeepAll();
      EXPECT_EQ(image.Stream(), c.status);
      EXPECT_EQ(image.init_code(), kBootInitBadCrc);
      EXPECT_EQ(image.boot(), nullptr);
    }
  }
}

// Bytes read ahead are served before the stream and checked by it.
TEST(ImageStreamTest, BytesReadAheadMustNotChange) {
  const std::vector<uint8_t> original = TwoEntryImage(600u << 10);
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    std::vector<uint8_t> bytes = original;
    StreamedImage image;
    ASSERT_EQ(image.Open(std::make_unique<ChangingSource>(bytes, nullptr), bytes.size()),
              ImageFileStatus::kOk);
    ASSERT_TRUE(image.ReadAhead(BOOTENTRY_LOADER, 0, 8));
    std::span<const uint8_t> view;
    ASSERT_TRUE(image.boot()->GetEntryView(BOOTENTRY_LOADER, 0, view));
    EXPECT_EQ(std::vector<uint8_t>(view.begin(), view.begin() + 9),
              Padded(Pattern(8, 5), 9));  // the rest is not read
    const uint64_t at = image.OffsetOf(view) + 7;
    if (change) {
      bytes[at] ^= 1;
      FixCrc(bytes);  // a valid image, but not the one read ahead
    }
    EXPECT_EQ(image.Stream(), change ? ImageFileStatus::kRejected : ImageFileStatus::kOk);
  }
}

// A second pass hands on the bytes the first one accepted, or fails: even a
// valid image written in between is refused.
TEST(ImageStreamTest, RestreamGivesTheAcceptedBytesOrFails) {
  const std::vector<uint8_t> original = TwoEntryImage(600u << 10);
  const ImageChange cases[] = {
      {"unchanged", [](std::vector<uint8_t>&) {}, ImageFileStatus::kOk},
      {"entry byte and CRC",
       [](std::vector<uint8_t>& b) {
         b[b.size() - 100] ^= 1;
         FixCrc(b);
       },
       ImageFileStatus::kRejected},
      kShortened,
  };
  for (const ImageChange& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = original;
    StreamedImage image;
    ASSERT_EQ(image.Open(std::make_unique<ChangingSource>(bytes, nullptr), bytes.size()),
              ImageFileStatus::kOk);
    ASSERT_EQ(image.Stream(), ImageFileStatus::kOk);
    c.change(bytes);
    std::vector<uint8_t> seen;
    EXPECT_EQ(image.Restream([&](uint64_t, std::span<uint8_t> piece) {
      seen.insert(seen.end(), piece.begin(), piece.end());
      return true;
    }),
              c.status);
    if (c.status == ImageFileStatus::kOk) {
      EXPECT_EQ(seen, original);
    }
    EXPECT_EQ(image.boot() != nullptr, c.status == ImageFileStatus::kOk);
  }
}

TEST(ImageStreamTest, AFailedReadIsAShortImage) {
  std::vector<uint8_t> bytes = TwoEntryImage(1000);
  auto owned = std::make_unique<ChangingSource>(bytes, nullptr);
  ChangingSource* source = owned.get();
  StreamedImage image;
  ASSERT_EQ(image.Open(std::move(owned), bytes.size()), ImageFileStatus::kOk);
  source->FailFromNow();
  EXPECT_EQ(image.Stream(), ImageFileStatus::kShortRead);
  EXPECT_EQ(image.error(), EIO);
}

// A layout the reader refuses gets ObjectInit's code, the CRC judged first.
TEST(ImageStreamTest, RefusedLayoutsKeepTheReadersOrder) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    int code;
  };
  const Case cases[] = {
      {"magic", [](std::vector<uint8_t>& b) { SetByte(b, 0, 'X'), FixCrc(b); }, kBootInitBadMagic},
      {"magic, bad CRC", [](std::vector<uint8_t>& b) { SetByte(b, 0, 'X'); }, kBootInitBadCrc},
      {"table outside",
       [](std::vector<uint8_t>& b) { SetLe32(b, kHdrEntry471Offset, 0xFFFFFF00), FixCrc(b); },
       kBootInitOutOfBounds},
      {"entry outside, bad CRC",
       [](std::vector<uint8_t>& b) { SetLe32(b, kLoaderHeaderSize + kRecDataSize, 0xFFFFFF); },
       kBootInitBadCrc},
      {"no trailer", [](std::vector<uint8_t>& b) { b.resize(3); }, kBootInitBadCrc},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, kBootInitBadCrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = TwoEntryImage(1000);
    c.change(bytes);
    // The reader on the whole image says the same.
    CZQBoot whole(HeapCopy(bytes), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(whole.ObjectInit(), c.code);
    StreamedImage image;
    EXPECT_EQ(image.Open(std::make_unique<ChangingSource>(bytes, nullptr), bytes.size()),
              ImageFileStatus::kRejected);
    EXPECT_EQ(image.init_code(), c.code);
    EXPECT_EQ(image.boot(), nullptr);
  }
}

}  // namespace
