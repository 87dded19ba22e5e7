/*
 * Tests of the scanner: FindLoaderMagic on random bytes, then ScanInput over inputs built in
 * memory from sample files placed at known offsets among zeros and random bytes. Most tests run
 * through Scan, which keeps each find's stored bytes and checks that its reported problems match
 * what ExamineBytes says of a copy of just those bytes. The tests check each find's offset, size,
 * problem count and `same_as` link to an earlier copy, and the outcome's byte count and read
 * failure. They also cover inputs read in pieces down to one byte, a source whose reads start
 * failing, a pipe too short to hold a find, and inputs with nothing in them.
 */
#include "scan/scanner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "loader/test_image.h"
#include "scan/candidate.h"
#include "scan/scan_source.h"
#include "testing/files.h"

namespace {

// Empty when the corpus file cannot be opened, since ReadWholeFile gives an empty vector then.
std::vector<uint8_t> Sample(const std::string& name) {
  return ReadWholeFile(std::string(LDRFORGE_SOURCE_DIR) + "/src/app/testdata/info_report_corpus/" +
                       name);
}

// The same seed gives the same bytes each run, so the tests that rely on noise holding no magic
// stay repeatable.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// ASSERT_LE needs a function returning void; on failure it returns before copying, leaving `into`
// unchanged.
void Put(std::vector<uint8_t>& into, size_t at, const std::vector<uint8_t>& what) {
  ASSERT_LE(at + what.size(), into.size());
  std::copy(what.begin(), what.end(), into.begin() + static_cast<long>(at));
}

struct Seen {
  uint64_t offset;
  uint64_t size;
  std::optional<uint64_t> same_as;
  size_t problems;
};

// A memory source with regions, read at most `piece` bytes at a time. Seen keeps only what the
// tests compare, because `f.stored` is valid only during the call.
std::vector<Seen> Scan(const std::vector<uint8_t>& input, size_t piece,
                       ScanOutcome* outcome = nullptr) {
  std::unique_ptr<ScanSource> source = MemoryScanSource(input, piece);
  std::vector<Seen> seen;
  ScanCallbacks callbacks;
  callbacks.keep_stored = true;
  callbacks.on_find = [&seen](const ScanFind& f) {
    seen.push_back({f.offset, f.size, f.same_as, f.examination.problems.size()});
    // What is reported is what the checks of a file holding the bytes say.
    std::vector<uint8_t> carved(f.stored.begin(), f.stored.end());
    EXPECT_EQ(ExamineBytes(carved).problems, f.examination.problems) << f.offset;
  };
  ScanOutcome out = ScanInput(*source, callbacks);
  if (outcome != nullptr) *outcome = out;
  return seen;
}

TEST(FindLoaderMagic, FindsEveryPlaceAndNothingElse) {
  std::vector<uint8_t> bytes = RandomBytes(4096, 1);
  // Random bytes hold no magic of their own with this seed.
  ASSERT_EQ(FindLoaderMagic(bytes), bytes.size());
  // The places cover the start, offsets around 16, and 4092, the last place a four-byte magic fits
  // in 4096 bytes; a result equal to the span's size means no magic.
  for (size_t at :
       {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4000}, size_t{4092}}) {
    for (const char* magic : {"BOOT", "LDR "}) {
      std::vector<uint8_t> copy = bytes;
      std::memcpy(copy.data() + at, magic, 4);
      EXPECT_EQ(FindLoaderMagic(copy), at) << magic << " at " << at;
      // Cut one byte short, it is no magic.
      EXPECT_EQ(FindLoaderMagic(std::span<const uint8_t>(copy).first(at + 3)), at + 3);
    }
  }
  // Half a magic at each start ("BO" then no "OT") does not stop the search.
  std::vector<uint8_t> near(64, 'B');
  // Even bytes stay 'B' and odd ones become 'O', giving "BOBO...", so every 'B' is followed by "O"
  // and then 'B', never "OT".
  for (size_t i = 0; i + 1 < near.size(); i += 2) near[i + 1] = 'O';
  EXPECT_EQ(FindLoaderMagic(near), near.size());
}

TEST(ScanInput, FindsEachKindWhereverItLiesAndWhateverThePieces) {
  const std::vector<uint8_t> legacy = Sample("legacy.idb");
  const std::vector<uint8_t> fresh = Sample("new.idb");
  const std::vector<uint8_t> scrambled = Sample("new_scrambled.idb");
  const std::vector<uint8_t> boot = Sample("boot.img");
  const std::vector<uint8_t> ldr = Sample("ldr.img");
  // Three MiB: two of zeros, then one MiB of noise from offset 2 MiB on, so finds are tried both
  // among zeros and among random bytes.
  std::vector<uint8_t> input(3 << 20, 0);
  // Zeros, then random bytes between the finds: neither starts anything.
  std::vector<uint8_t> noise = RandomBytes(1 << 20, 2);
  Put(input, 2 << 20, noise);
  // In input order, as finds are reported, so seen[i] is compared with placed[i]. The ID blocks
  // lie at multiples of 512; the two loader images lie at odd offsets (512007 and 2197153), since
  // a loader magic is looked for at every byte.
  const std::vector<std::pair<size_t, const std::vector<uint8_t>*>> placed = {
      {64 * 512, &legacy},      {300 * 512, &fresh},         {1000 * 512 + 7, &boot},
      {3000 * 512, &scrambled}, {(2 << 20) + 4096, &legacy}, {(2 << 20) + 100001, &ldr},
  };
  for (const auto& [at, bytes] : placed) Put(input, at, *bytes);
  // Piece sizes from one MiB down to a single byte, with 4093 dividing no sector, so magics and
  // finds are split across reads in many ways.
  for (size_t piece : {size_t{1} << 20, size_t{4093}, size_t{512}, size_t{1}}) {
    ScanOutcome outcome;
    std::vector<Seen> seen = Scan(input, piece, &outcome);
    ASSERT_EQ(seen.size(), placed.size()) << "piece " << piece;
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(seen[i].offset, placed[i].first) << i;
      EXPECT_EQ(seen[i].size, placed[i].second->size()) << i;
      EXPECT_EQ(seen[i].problems, 0u) << i;
    }
    // The second legacy block is the first one's copy.
    EXPECT_FALSE(seen[0].same_as);
    EXPECT_EQ(seen[4].same_as, std::optional<uint64_t>(64 * 512));
    EXPECT_EQ(outcome.bytes, input.size());
    EXPECT_EQ(outcome.finds, placed.size());
    EXPECT_FALSE(outcome.read_failed);
  }
}

TEST(ScanInput, MagicsWithoutTheirStructureAreNoFinds) {
  std::vector<uint8_t> input = RandomBytes(1 << 20, 3);
  const std::vector<uint8_t> boot = Sample("boot.img");
  const std::vector<uint8_t> legacy = Sample("legacy.idb");
  // A magic followed by random bytes, and by text as firmware holds it.
  std::memcpy(input.data() + 1000, "BOOT", 4);
  std::memcpy(input.data() + 5000, "LDR ", 4);
  const char text[] = "BOOT from eMMC failed, LDR  not found";
  std::memcpy(input.data() + 9000, text, sizeof text);
  std::memcpy(input.data() + size_t{512} * 30, "ZQNS", 4);
  // The scrambled legacy tag alone, its header sectors random.
  std::memcpy(input.data() + size_t{512} * 40, legacy.data(), 4);
  // A header whose tables hold records of another kind.
  std::vector<uint8_t> wrong(boot.begin(), boot.begin() + 400);
  wrong[102 + 1] ^= 0x7;
  Put(input, 20000, wrong);
  EXPECT_TRUE(Scan(input, 1 << 20).empty());
}

TEST(ScanInput, FindsCutShortByTheEndOfTheInputHaveProblems) {
  const std::vector<uint8_t> boot = Sample("boot.img");
  const std::vector<uint8_t> legacy = Sample("legacy.idb");
  for (const std::vector<uint8_t>* bytes : {&boot, &legacy}) {
    // For a sample of 10000 bytes, the input is 8192 + 5000 bytes and the find must be 5000 bytes
    // long, cut short by the end of the input.
    std::vector<uint8_t> input(8192 + bytes->size() / 2, 0);
    Put(input, 8192,
        std::vector<uint8_t>(bytes->begin(),
                             bytes->begin() + static_cast<long>(bytes->size() / 2)));
    std::vector<Seen> seen = Scan(input, 4096);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].offset, 8192u);
    EXPECT_EQ(seen[0].size, bytes->size() / 2);
    EXPECT_GT(seen[0].problems, 0u);
  }
}

TEST(ScanInput, AFlippedByteIsAProblemOfTheFind) {
  std::vector<uint8_t> fresh = Sample("new.idb");
  fresh[fresh.size() - 100] ^= 1;  // in the last image, covered by its digest
  // 64 KiB of zeros, which the sample must fit in at offset 4096 or Put fails.
  std::vector<uint8_t> input(1 << 16, 0);
  Put(input, 4096, fresh);
  std::vector<Seen> seen = Scan(input, 1 << 20);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].problems, 1u);
}

// A device whose read fails once `good` bytes have been read.
class FailingSource : public ScanSource {
 public:
  FailingSource(std::span<const uint8_t> bytes, size_t good) : bytes_(bytes), good_(good) {}
  // Hands out bytes until `good_` have been read, then fails with EIO on every later call. Only
  // the required methods are overridden, so the source has no length and no region, as a pipe has.
  ssize_t Read(uint8_t* buf, size_t n) override {
    if (pos_ >= good_) {
      errno = EIO;
      return -1;
    }
    const size_t len = std::min(n, good_ - pos_);
    std::copy_n(bytes_.begin() + static_cast<long>(pos_), len, buf);
    pos_ += len;
    return static_cast<ssize_t>(len);
  }
  uint64_t position() const override { return pos_; }
  // Moves anywhere, even past `good_`, and never fails.
  bool SkipTo(uint64_t offset) override {
    pos_ = offset;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t good_;
  size_t pos_ = 0;
};

TEST(ScanInput, AFailedReadEndsTheScanAfterTheFindsBeforeIt) {
  std::vector<uint8_t> input(4 << 20, 0);
  Put(input, 1024, Sample("legacy.idb"));
  Put(input, (3 << 20) + 512, Sample("new.idb"));
  // Reads fail after 2 MiB + 100 bytes: the block at 1024 is found before that, the one at 3 MiB +
  // 512 lies beyond it, and the failure is reported where the window ended, 2 MiB + 100.
  FailingSource source(input, (2 << 20) + 100);
  std::vector<uint64_t> offsets;
  ScanCallbacks callbacks;
  callbacks.on_find = [&offsets](const ScanFind& f) { offsets.push_back(f.offset); };
  const ScanOutcome out = ScanInput(source, callbacks);
  EXPECT_EQ(offsets, std::vector<uint64_t>{1024});
  EXPECT_TRUE(out.read_failed);
  EXPECT_EQ(out.error, EIO);
  EXPECT_EQ(out.error_offset, (2u << 20) + 100);
}

TEST(ScanInput, AFindTooLargeToHoldIsReportedUncheckedAndSkipped) {
  // A loader image whose one entry claims 100 MiB, in 45 MiB of a pipe.
  std::vector<uint8_t> input(45 << 20, 0);
  Put(input, 512, HeadClaiming(200, 100u << 20));
  // Inside it: no find of its own.
  Put(input, 30 << 20, Sample("legacy.idb"));
  // Standard input: read once, no length, no region to read again.
  const std::unique_ptr<ScanSource> source = MemoryScanSource(input, input.size(), false);
  std::vector<ScanFind> finds;
  ScanCallbacks callbacks;
  callbacks.keep_stored = true;
  callbacks.on_find = [&finds](const ScanFind& f) { finds.push_back(f); };
  // With no region the image cannot be streamed, so Judge fills the window to 40 MiB + 1 past 512.
  // Finding more than kScanMaxHeld held, it reports the image unchecked and skips to 512 + 100
  // MiB, which the input ends before. The find's size is therefore 45 MiB less 512, and the legacy
  // block at 30 MiB, lying inside it, is never judged.
  const ScanOutcome out = ScanInput(*source, callbacks);
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0].offset, 512u);
  EXPECT_FALSE(finds[0].held);
  EXPECT_TRUE(finds[0].stored.empty());
  EXPECT_EQ(finds[0].size, input.size() - 512);
  ASSERT_EQ(finds[0].examination.problems.size(), 1u);
  EXPECT_NE(finds[0].examination.problems[0].find("more than scan holds"), std::string::npos);
  EXPECT_EQ(out.bytes, input.size());
  EXPECT_FALSE(out.read_failed);
}

TEST(ScanInput, AnInputWithNothingGivesNoFind) {
  // Lengths of 0 and 3 are too short for a four-byte magic, and 5 MiB spans several reads; each
  // must still count every byte in `bytes`.
  for (size_t n : {size_t{0}, size_t{3}, size_t{511}, size_t{5} << 20}) {
    ScanOutcome outcome;
    EXPECT_TRUE(Scan(RandomBytes(n, 4), 65536, &outcome).empty()) << n;
    EXPECT_EQ(outcome.bytes, n);
  }
}

}  // namespace
