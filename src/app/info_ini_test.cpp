// info --ini: the configuration it prints packs, in the directory unpack
// filled, the very image it was printed for; images no configuration can
// re-create get reasons instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "loader/loader_format.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/pack_inputs.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// Statuses as the shell sees them.
constexpr int kMissingExit = ExitCode(kInfoUnreadable);
// Each kInfo status is turned into the exit code a shell sees, so the tests compare run results
// against these rather than against the internal statuses.
constexpr int kUnrecognisedExit = ExitCode(kInfoUnrecognised);
constexpr int kCheckFailedExit = ExitCode(kInfoCheckFailed);
constexpr int kInexpressibleExit = ExitCode(kInfoIniInexpressible);

// Runs `info --ini` on `image` alone, with no other option and no working directory, so `image`
// must be a full path such as in_ / "out.img".
ToolResult InfoIni(const std::string& image) { return RunTool({"info", "--ini", image}); }

// Keeps only the lines of `out` that begin with "Error:". Tests compare how many there are with
// the number of newlines, which holds only when every line is an Error: line ending in a newline.
// A file name holding a newline must therefore be printed without a raw one.
std::vector<std::string> ErrorLines(const std::string& out) {
  std::vector<std::string> errors;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    if (line.rfind("Error:", 0) == 0) errors.push_back(line);
    // When no newline is left, the rest of the text still counts as a line and the loop ends;
    // otherwise it goes on just past the newline.
    pos = end == std::string::npos ? out.size() : end + 1;
  }
  return errors;
}

// Each test gets a fresh `in_` directory holding the input entries, so packing in one test never
// sees files another test left behind.
class InfoIniTest : public ::testing::Test {
 protected:
  // Writes every entry file the tests pack. The names with brackets, tabs and leading blanks exist
  // for the cases that check how such names fare as configuration keys and values. The cases also
  // name signed.bin and .param files that kInputs does not list.
  void SetUp() override {
    ASSERT_FALSE(in_.path().empty());
    const struct {
      const char* name;
      size_t size;
    } kInputs[] = {
        {"init.bin", 100},       {"usb.plug.v2.bin", 3000},
        {"ddr.v1.2.bin", 2048},  {"dl.bin", 5000},
        {"FlashBoot.bin", 9000}, {"empty.bin", 0},
        {"spl.bin", 4096},       {"extra.bin", 1},
        {"tiny.bin", 3},         {"r]s[t.bin", 7},
        {"a[b.bin", 8},          {"c]d.bin", 9},
        {"c]d[e.bin", 10},       {"p[q]r.bin", 11},
        {"t\tab.bin", 12},       {" lead.bin", 13},
        {"\tx.bin", 14},
    };
    // Each file's Pattern seed is its size, so files of different sizes also differ in content;
    // empty.bin has zero bytes.
    for (const auto& input : kInputs) {
      ASSERT_TRUE(
          WriteFile(in_ / input.name, Pattern(input.size, static_cast<uint32_t>(input.size))));
    }
    ASSERT_TRUE(WriteSignedAndParameterFiles(in_.path()));
  }

  // Packs with `args` (the output is out.img) at `epoch`; the image bytes.
  std::vector<uint8_t> Pack(std::vector<std::string> args, const std::string& epoch) {
    // SOURCE_DATE_EPOCH holds only while pack runs, which fixes the image's release time so two
    // packs of one case are comparable byte for byte.
    ScopedEnv env("SOURCE_DATE_EPOCH", epoch);
    args.insert(args.begin(), "pack");
    args.insert(args.end(), {"-o", "out.img"});
    // The tool runs inside `in_`, so the bare entry names in `args` and the output out.img resolve
    // there.
    ToolResult r = RunTool(args, in_.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // Reads out.img even when pack failed; callers that need an image check it is not empty.
    return ReadWholeFile(in_ / "out.img");
  }

  // unpack into `dir`, info --ini into re.ini there; the printed TIME.
  std::string UnpackAndDescribe(const TempDir& dir) {
    // unpack extracts the entries into `dir`, the directory the printed configuration is later run
    // in.
    ToolResult unpack = RunTool({"unpack", "-i", in_ / "out.img", "-o", dir.path()});
    EXPECT_EQ(unpack.status, 0) << unpack.out;
    ToolResult info = InfoIni(in_ / "out.img");
    EXPECT_EQ(info.status, 0) << info.out;
    // The configuration printed on standard output becomes re.ini beside the unpacked entries;
    // Repack runs it from there.
    EXPECT_TRUE(WriteText(dir / "re.ini", info.out));
    // The TIME value, for example "1969-12-31 23:59:60", which is 19 characters long.
    return LineAfter(info.out, "TIME=");
  }

  // The configuration mode in `dir`, with no SOURCE_DATE_EPOCH and a time
  // zone far from UTC: the configuration alone gives the time; the image
  // it wrote.
  std::vector<uint8_t> Repack(const TempDir& dir) {
    // With no epoch set and a POSIX TZ fourteen hours east of UTC, any release time taken from the
    // clock or the local zone instead of from TIME would change the header and fail the byte
    // comparison.
    ScopedEnv epoch("SOURCE_DATE_EPOCH", std::nullopt);
    ScopedEnv zone("TZ", "EAST-14");
    // The tool given only a configuration file name packs in configuration mode; the image is then
    // expected at out.img in `dir`.
    ToolResult r = RunTool({"re.ini"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    return ReadWholeFile(dir / "out.img");
  }

  // The packing directory: the entry inputs and the out.img each test works on.
  TempDir in_;
};

TEST_F(InfoIniTest, EveryImageThePackerMakesIsMadeAgain) {
  // 47 loader entries, the most the index characters of the LOADERn keys
  // can name: the keys skip "=" and stop before the lower case; "LOADER["
  // and "LOADER]" hold names without brackets.
  std::vector<std::string> most = {"-c", "-ZQBA", "-v", "1.31", "-1", "init.bin"};
  // m0.bin to m46.bin, ten bytes each, every one added as a "-3" loader entry after the fixed
  // arguments.
  for (int i = 0; i < 47; ++i) {
    std::string name = "m" + std::to_string(i) + ".bin";
    ASSERT_TRUE(WriteFile(in_ / name, Pattern(10, static_cast<uint32_t>(i))));
    most.insert(most.end(), {"-3", name});
  }
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* epoch;
  } kCases[] = {
      {"rc4 0", {"-c", "-ZQBA", "-v", "1.31", "-1", "init.bin", "-3", "FlashBoot.bin"}, "0"},
      {"rc4 1",
       {"-c", "-zqfa", "-v", "2", "-r", "1", "-1", "init.bin", "-2", "dl.bin", "-3",
        "FlashBoot.bin"},
       "1700000000"},
      {"rc4 2",
       {"-c", "-ZQBA", "-v", "1.2.3", "-r", "2", "-1", "init.bin", "-2", "dl.bin", "-3",
        "FlashBoot.bin"},
       "253402300799"},
      {"rc4 3, delays, several entries of each kind, dotted names, empty and signed entries",
       {"-c", "-ZQ1234",
        "-v", "255.255",
        "-r", "3",
        "-d", "250",
        "-s", "4294967295",
        "-1", "init.bin",
        "-1", "usb.plug.v2.bin",
        "-1", "empty.bin",
        "-2", "dl.bin",
        "-2", "tiny.bin",
        "-3", "ddr.v1.2.bin",
        "-3", "FlashBoot.bin",
        "-3", "signed.bin",
        "-3", "extra.bin"},
       "86399"},
      {"packed chip names", {"-c", "-QYBA", "-v", "0.0", "-1", "init.bin", "-3", "spl.bin"}, "1"},
      {"short packed chip", {"-c", "-ZQX", "-v", "1.0", "-1", "init.bin", "-3", "spl.bin"}, "2"},
      {"chip with an inner blank",
       {"-c", "-ZQA B", "-v", "1.0", "-1", "init.bin", "-3", "spl.bin"},
       "3"},
      {"new ID block",
       {"-n", "-c", "-ZQBA", "-v", "1.31", "-d", "3", "-1", "init.bin", "-2", "dl.bin", "-3",
        "ddr.v1.2.bin", "-3", "FlashBoot.bin"},
       "1700000000"},
      {"new ID block, SM3",
       {"-n", "-m", "-c", "-ZQCA", "-v", "1.1", "-1", "init.bin", "-3", "FlashBoot.bin"},
       "1700000001"},
      {"new ID block, keep key",
       {"-n", "-k", "-c", "-ZQCA", "-v", "1.1", "-r", "1", "-1", "init.bin", "-3", "FlashBoot.bin"},
       "1700000002"},
      {"new ID block, SM3, keep key, parameter files, four images a side",
       {"-n",
        "-m",
        "-k",
        "-p",
        "boot0.param",
        "-q",
        "boot1.param",
        "-l",
        "loader.param",
        "-c",
        "-ZQDB",
        "-v",
        "3.4",
        "-r",
        "2",
        "-d",
        "9",
        "-s",
        "8",
        "-1",
        "init.bin",
        "-1",
        "usb.plug.v2.bin",
        "-2",
        "dl.bin",
        "-2",
        "empty.bin",
        "-3",
        "ddr.v1.2.bin",
        "-3",
        "FlashBoot.bin",
        "-3",
        "signed.bin",
        "-3",
        "tiny.bin"},
       "1234567890"},
      {"new ID block, parameters without SM3 or keep key",
       {"-n", "-p", "boot0.param", "-l", "loader.param", "-c", "-ZQ9", "-v", "1.31", "-1",
        "init.bin", "-3", "spl.bin"},
       "1700000000"},
      {"47 loader entries", most, "5"},
      {"a tab in a 471 name, a loader name with a leading blank",
       {"-c", "-ZQBA", "-v", "1", "-1", "t\tab.bin", "-3", " lead.bin", "-3", "\tx.bin"},
       "7"},
      {"lone brackets in names",
       {"-c", "-ZQBA", "-v", "1", "-1", "r]s[t.bin", "-3", "a[b.bin", "-3", "c]d.bin"},
       "6"},
  };
  // SCOPED_TRACE tags any failure with the case name, because every case runs the same three
  // steps.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> original = Pack(c.args, c.epoch);
    ASSERT_FALSE(original.empty());
    // A new directory per case, so entries unpacked for one case cannot satisfy another case's
    // configuration.
    TempDir dir;
    EXPECT_EQ(UnpackAndDescribe(dir).size(), 19u);
    // The repacked image must equal the packed one byte for byte, not merely hold the same
    // entries.
    EXPECT_EQ(Repack(dir), original);
  }
}

// TIME carries the stored fields as they are: a local time before 1970 and a
// leap second, which no SOURCE_DATE_EPOCH gives, come back byte for byte.
TEST_F(InfoIniTest, TimeKeepsFieldsNoEpochGives) {
  std::vector<uint8_t> image =
      Pack({"-c", "-ZQBA", "-v", "1", "-1", "init.bin", "-3", "spl.bin"}, "0");
  // The fields are written straight into the header, giving values pack would never produce from
  // an epoch.
  SetByte(image, kHdrReleaseTime + kTimeYear, 0xB1);  // 1969
  SetByte(image, kHdrReleaseTime + kTimeMonth, 12);
  SetByte(image, kHdrReleaseTime + kTimeDay, 31);
  SetByte(image, kHdrReleaseTime + kTimeHour, 23);
  SetByte(image, kHdrReleaseTime + kTimeMinute, 59);
  SetByte(image, kHdrReleaseTime + kTimeSecond, 60);
  // The CRC is recomputed after the edits; without this, info --ini would refuse the image as
  // failing its check and UnpackAndDescribe would see a nonzero status.
  FixCrc(image);
  // Overwrites out.img, since UnpackAndDescribe and unpack always read in_ / "out.img".
  ASSERT_TRUE(WriteFile(in_ / "out.img", image));
  TempDir dir;
  EXPECT_EQ(UnpackAndDescribe(dir), "1969-12-31 23:59:60");
  EXPECT_EQ(Repack(dir), image);
}

// A half-open byte range [at, at + size). The sum is taken in 64 bits, so at = 0xFFFFFFF0 with
// size 0x20 does not wrap to a small end.
struct Range {
  uint32_t at;
  uint32_t size;
  bool Holds(size_t off) const { return off >= at && off < uint64_t{at} + size; }
};

// Which kinds of bytes an edit touched; `other` stops the scan at the first such byte.
struct ChangedParts {
  bool data = false;
  bool digests = false;
  bool other = false;  // anything else but the CRC
};

// Where `edited` differs from `original`: in `data`, in one of `digests`,
// or elsewhere before the CRC (the first such byte is reported).
ChangedParts ClassifyChanges(const std::vector<uint8_t>& original,
                             const std::vector<uint8_t>& edited, Range data,
                             std::span<const Range> digests) {
  // `edited` is indexed by `original`'s positions, so callers must first check both are the same
  // length.
  ChangedParts changed;
  for (size_t at = 0; at < original.size() && !changed.other; ++at) {
    if (edited[at] == original[at]) continue;
    // Data is tested before the digests, so a byte inside both counts as data.
    if (data.Holds(at)) {
      changed.data = true;
    } else if (std::any_of(digests.begin(), digests.end(),
                           [at](const Range& r) { return r.Holds(at); })) {
      changed.digests = true;
    } else if (at < original.size() - kLoaderCrcSize) {
      changed.other = true;
      ADD_FAILURE() << "byte " << at << " changed";
    }
  }
  return changed;
}

// Replacing one unpacked entry by another of the same padded length changes
// only that entry's data, the CRC and, in an "LDR " image, the FlashHead
// digests of it and of the head itself.
TEST_F(InfoIniTest, EditingOneEntryChangesOnlyItsBytes) {
  // Both image kinds are checked: BOOT (no -n) with no digests, and LDR (-n) whose FlashHead holds
  // digests.
  for (bool nidb : {false, true}) {
    SCOPED_TRACE(nidb ? "LDR" : "BOOT");
    std::vector<std::string> args = {"-c",       "-ZQBA", "-v",           "1.31", "-1",
                                     "init.bin", "-3",    "ddr.v1.2.bin", "-3",   "FlashBoot.bin"};
    if (nidb) args.insert(args.begin(), "-n");
    std::vector<uint8_t> original = Pack(args, "1700000000");
    // The records are read from it below.
    ASSERT_GT(original.size(), size_t{kLoaderHeaderSize});
    TempDir dir;
    EXPECT_EQ(UnpackAndDescribe(dir), "2023-11-14 22:13:20");
    // FlashBoot: 9000 bytes, padded to 10240; the new one is as long.
    ASSERT_TRUE(WriteFile(dir / "FlashBoot.bin", Pattern(10000, 77)));
    std::vector<uint8_t> edited = Repack(dir);
    ASSERT_EQ(edited.size(), original.size());

    // `k` 0 picks the 471 table, any other value the loader table; both offsets are read from the
    // original header, and the record is the `i`-th of that table.
    auto record = [&](uint32_t k, uint32_t i) {
      uint32_t table = GetLe32(&original[k == 0 ? kHdrEntry471Offset : kHdrEntryLoaderOffset]);
      return &original[table + kEntryRecordSize * i];
    };
    // Loader order is FlashHead (LDR only), ddr.v1.2.bin, FlashBoot.bin, so FlashBoot is record 2
    // in LDR and 1 in BOOT.
    const uint32_t loader_index = nidb ? 2 : 1;  // FlashHead comes first
    const uint8_t* rec = record(2, loader_index);
    const uint32_t data = GetLe32(rec + kRecDataOffset);
    const uint32_t size = GetLe32(rec + kRecDataSize);
    // Record 0 is FlashHead only in LDR; in BOOT this value is computed but the digest ranges are
    // not passed.
    const uint32_t head = GetLe32(record(2, 0) + kRecDataOffset);
    // The entry is the second image of FlashHead: its digest, then the
    // header digest.
    const uint32_t image_digest = head + 0x078 + 88 * 1 + 0x18;
    const uint32_t head_digest = head + 0x600;
    const Range digests[2] = {{image_digest, 32}, {head_digest, 32}};
    // A BOOT image gets no digest ranges, so any changed byte outside FlashBoot's data and the CRC
    // counts as other.
    ChangedParts changed =
        ClassifyChanges(original, edited, {data, size},
                        nidb ? std::span<const Range>(digests) : std::span<const Range>());
    const bool data_changed = changed.data;
    const bool digests_changed = changed.digests;
    const bool other_changed = changed.other;
    EXPECT_TRUE(data_changed);
    EXPECT_EQ(digests_changed, nidb);
    EXPECT_FALSE(other_changed);
  }
}

TEST_F(InfoIniTest, ImagesNoConfigurationMakesAreRefusedWithTheReason) {
  // The base image has two 471 entries sharing delay 5, and no 472 entries; patched cases below
  // break one rule at a time.
  std::vector<uint8_t> base = Pack({"-c", "-ZQBA", "-v", "1.31", "-d", "5", "-1", "init.bin", "-1",
                                    "dl.bin", "-3", "FlashBoot.bin"},
                                   "1700000000");
  ASSERT_FALSE(base.empty());
  // Distinct names, one past what the index characters of the Path keys
  // can name.
  std::vector<std::string> many = {"-c", "-ZQBA", "-v", "1", "-1", "init.bin", "-3", "spl.bin"};
  // 48 files, one more "-2" entry than the 47 index characters.
  for (int i = 0; i < 48; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    ASSERT_TRUE(WriteFile(in_ / name, Pattern(1, static_cast<uint32_t>(i))));
    many.insert(many.end(), {"-2", name});
  }
  // The 42nd Path key is "Path[": a name with a ']' cannot stand there.
  const std::ptrdiff_t first_41 = 8 + 2 * 41;  // the fixed arguments, then 41 "-2 name" pairs
  std::vector<std::string> bracket(many.begin(), many.begin() + first_41);
  bracket.insert(bracket.end(), {"-2", "g]h.bin"});
  ASSERT_TRUE(WriteFile(in_ / "g]h.bin", Pattern(1, 99)));
  // The 471 records start right after the header; with two 471 entries in `base`, the first loader
  // record follows them.
  const uint32_t rec471 = kLoaderHeaderSize;
  const uint32_t rec_loader = kLoaderHeaderSize + 2 * kEntryRecordSize;
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;  // applied to `base`
    const char* reason;
  } kPatched[] = {
      {"471 delays differ", [&](auto& img) { SetLe32(img, rec471 + kRecDelay, 6); },
       "share one delay"},
      {"loader entry with a delay", [&](auto& img) { SetLe32(img, rec_loader + kRecDelay, 1); },
       "packed with none"},
      {"chip ending in a blank", [](auto& img) { SetLe32(img, kHdrSupportDevice, 0x41422000); },
       "ends in a blank"},
      {"lower-case chip", [](auto& img) { SetLe32(img, kHdrSupportDevice, 0x61626364); },
       "lower-case"},
      {"month 13", [](auto& img) { SetByte(img, kHdrReleaseTime + kTimeMonth, 13); }, "TIME"},
      {"second 61", [](auto& img) { SetByte(img, kHdrReleaseTime + kTimeSecond, 61); },
       "release time"},
      {"version above 16 bits", [](auto& img) { SetLe32(img, kHdrVersion, 0x10101); }, "version"},
      {"reserved header byte", [](auto& img) { SetByte(img, kHdrReserved, 1); },
       "differs first in the header field reserved header bytes"},
      {"loader name with a backslash",
       [&](auto& img) { SetByte(img, rec_loader + kRecName, '\\'); }, "backslash"},
  };
  // One 471 entry, then the loader entries.
  auto named = [](const char* first, const std::vector<std::string>& loaders) {
    std::vector<std::string> args = {"-c", "-ZQBA", "-v", "1", "-1", first};
    for (const std::string& loader : loaders) args.insert(args.end(), {"-3", loader});
    return args;
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  } kPacked[] = {
      {"20-character name", named("abcdefghijklmnopqrstuvwxyz.bin", {"spl.bin"}),
       "20-character name"},
      {"two entries of one name", named("init.bin", {"init.bin"}),
       "has the name of 471 entry 0 (init)"},
      {"loader names differing in case", named("init.bin", {"spl.bin", "sub/SPL.bin"}),
       "letter case"},
      {"loader named like NUM", named("init.bin", {"num.bin"}), "letter case"},
      {"loader name with #", named("init.bin", {"a#b.bin"}), "'#'"},
      {"loader name with =", named("init.bin", {"a=b.bin"}), "'='"},
      {"loader name ending in a blank", named("init.bin", {"a .bin"}), "blank"},
      {"loader named like a LOADERn key", named("init.bin", {"loader1.bin"}), "letter case"},
      {"loader name with both brackets", named("init.bin", {"c]d[e.bin"}), "section header"},
      {"471 name with a bracket pair", named("p[q]r.bin", {"spl.bin"}), "section header"},
      {"more 472 entries than index characters", many, "at most 47"},
      {"a ']' in the name at the key Path[", bracket, "472 entry 41 (g]h): the name has a ']'"},
  };
  // Entry files only the packed cases use; a.b files share a seed because only their names matter.
  ASSERT_TRUE(WriteFile(in_ / "abcdefghijklmnopqrstuvwxyz.bin", Pattern(10, 1)));
  ASSERT_TRUE(WriteFile(in_ / "num.bin", Pattern(10, 2)));
  ASSERT_TRUE(WriteFile(in_ / "a#b.bin", Pattern(10, 3)));
  ASSERT_TRUE(WriteFile(in_ / "a=b.bin", Pattern(10, 3)));
  ASSERT_TRUE(WriteFile(in_ / "a .bin", Pattern(10, 3)));
  ASSERT_TRUE(WriteFile(in_ / "loader1.bin", Pattern(10, 3)));
  std::filesystem::create_directory(in_ / "sub");
  ASSERT_TRUE(WriteFile(in_ / "sub/SPL.bin", Pattern(10, 4)));
  // info --ini on `image`: refused, with `reason` among its Error: lines.
  auto expect_refused = [&](const std::vector<uint8_t>& image, const char* reason) {
    ASSERT_TRUE(WriteFile(in_ / "odd.img", image));
    ToolResult r = InfoIni(in_ / "odd.img");
    EXPECT_EQ(r.status, kInexpressibleExit);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> errors = ErrorLines(r.err);
    ASSERT_FALSE(errors.empty()) << r.err;
    EXPECT_EQ(errors.size(), std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    bool found = false;
    for (const std::string& e : errors) found = found || e.find(reason) != std::string::npos;
    EXPECT_TRUE(found) << r.err;
    EXPECT_EQ(errors[0].rfind("Error:" + (in_ / "odd.img") + ": ", 0), 0u) << errors[0];
  };
  for (const auto& c : kPatched) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = base;
    // Each patch applies to a copy of `base`; fixing the CRC afterwards leaves the patched field
    // as the only reason for refusal.
    c.patch(image);
    FixCrc(image);
    expect_refused(image, c.reason);
  }
  for (const auto& c : kPacked) {
    SCOPED_TRACE(c.what);
    expect_refused(Pack(c.args, "1700000000"), c.reason);
  }
}

TEST_F(InfoIniTest, StatusesOfFilesThatAreNoGoodImage) {
  std::vector<uint8_t> image =
      Pack({"-c", "-ZQBA", "-v", "1", "-1", "init.bin", "-3", "spl.bin"}, "0");
  ASSERT_GT(image.size(), 200u);
  // Flipping one bit of a packed image, without fixing the CRC, makes it fail its check.
  image[200] ^= 1;
  ASSERT_TRUE(WriteFile(in_ / "bad_crc.img", image));
  // The same image under a name with a newline: the line count check below needs that newline not
  // to reach standard error raw.
  ASSERT_TRUE(WriteFile(in_ / "bad\ncrc.img", image));
  // 600 bytes of pattern start no format, so the file is unrecognised.
  ASSERT_TRUE(WriteFile(in_ / "noise.img", Pattern(600, 5)));
  // The idb command makes an ID block, which info reads but has no configuration for.
  ASSERT_EQ(RunTool({"idb", "-o", "block.img", "init.bin", "spl.bin"}, in_.path()).status, 0);
  const struct {
    const char* file;
    int status;
  } kCases[] = {
      {"missing.img", kMissingExit},     {"noise.img", kUnrecognisedExit},
      {"bad_crc.img", kCheckFailedExit}, {"bad\ncrc.img", kCheckFailedExit},
      {"block.img", kInexpressibleExit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    ToolResult r = InfoIni(in_ / c.file);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Nothing on standard output, so a redirected configuration stays empty.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(ErrorLines(r.err).empty());
    // Only Error: lines, one per reason, whatever the file name holds.
    EXPECT_EQ(ErrorLines(r.err).size(),
              static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')))
        << r.err;
  }
}

// The configuration is the whole output for one file; anything else asks
// for the usage text, on standard error.
TEST_F(InfoIniTest, OneFileAndNoOtherForm) {
  Pack({"-c", "-ZQBA", "-v", "1", "-1", "init.bin", "-3", "spl.bin"}, "0");
  // Upper-case "INFO" and --ini after the file name are accepted.
  ToolResult ok = RunTool({"INFO", "out.img", "--ini"}, in_.path());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out.rfind("# ldrforge configuration", 0), 0u) << ok.out;
  EXPECT_EQ(ok.err, "");
  // --ini with no file, with --json or -j, or with a second file, is a usage error.
  const std::vector<std::vector<std::string>> kUsage = {
      {"info", "--ini"},
      {"info", "--ini", "--json", "out.img"},
      {"info", "--ini", "-j", "out.img"},
      {"info", "--ini", "out.img", "out.img"},
  };
  for (const auto& args : kUsage) {
    ToolResult r = RunTool(args, in_.path());
    EXPECT_EQ(r.status, ExitCode(kInfoUsage)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--ini <image>"), std::string::npos) << r.err;
  }
}

// The configuration and the JSON document are files the user keeps: a
// standard output that takes nothing (a full disk) fails the run.
TEST_F(InfoIniTest, UnwritableOutputFails) {
  Pack({"-c", "-ZQBA", "-v", "1", "-1", "init.bin", "-3", "spl.bin"}, "0");
  // Points the tool's standard output at /dev/full, where every write fails with ENOSPC, errno 28
  // on Linux.
  auto full_stdout = [] {
    int fd = open("/dev/full", O_WRONLY);
    return fd >= 0 && dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
  };
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info", "--ini", "out.img"}, {"info", "--json", "out.img"}, {"info", "out.img"}}) {
    // args[1] is the option or file that tells the three runs apart.
    SCOPED_TRACE(args[1]);
    ToolResult r = RunTool(args, in_.path(), ToolPath(), full_stdout);
    EXPECT_EQ(r.status, ExitCode(kInfoOutputFailed));
    // Standard error holds only the write failure, since standard output cannot carry it.
    EXPECT_EQ(r.err, "Error:write standard output failed,err=28\n");
  }
}

}  // namespace
