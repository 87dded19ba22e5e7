// ldrforge info on files made by the tool's own pack and idb: every kind
// read back field by field through a real JSON parser, one corrupted copy per
// check, unknown and missing files, several files in one call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "checksum/digest.h"
#include "fileutil/byte_order.h"
#include "fileutil/statuses.h"
#include "loader/test_image.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/json_flatten.h"
#include "testing/scoped_env.h"
#include "testing/suite_dir.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

using Leaves = std::map<std::string, std::string>;

// Process exit statuses for each info status, taken through ExitCode. The JSON "status" member
// keeps the raw, negative value instead.
constexpr int kExitUsage = ExitCode(kInfoUsage);
constexpr int kExitUnreadable = ExitCode(kInfoUnreadable);
constexpr int kExitUnrecognised = ExitCode(kInfoUnrecognised);
constexpr int kExitCheckFailed = ExitCode(kInfoCheckFailed);

// String leaves keep their JSON quotes after flattening, so expected strings are quoted the same
// way.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// info digests an entry as stored, padded to PaddedEntrySize, not as the raw input, so the
// expectation pads first. a.bin's 3000 bytes are stored as the 4096 that boot.img's first entry
// reports.
std::string Sha256OfPadded(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> padded = Padded(bytes, PaddedEntrySize(bytes.size()));
  std::vector<uint8_t> digest(32);
  DoHash256(digest.data(), padded.data(), padded.size());
  return Quoted(Hex(digest));
}

// Builds the images and ID blocks once per suite in a shared temporary directory. Tests add their
// own files beside them, each under a distinct name.
class InfoTest : public SuiteDirTest<InfoTest> {
 protected:
  // The inputs and every image and ID block made from them, once.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // Four inputs with different sizes and pattern seeds, so every entry's digest differs and a
    // mix-up in order shows.
    inputs_ = {{"a.bin", Pattern(3000, 11)},
               {"b.bin", Pattern(5000, 12)},
               {"FlashData.bin", Pattern(4000, 13)},
               {"FlashBoot.bin", Pattern(9000, 14)}};
    for (const auto& [name, bytes] : inputs_) WriteFile(Path(name), bytes);
    // Forty bytes 0x10, 0x11 and so on: p0 holds all 40, p1 the first 32, and pl bytes 8 to 39.
    // Read little-endian, p0's first word is 0x13121110 and pl's is 0x1B1A1918, as the ldr_sm3.img
    // expectations check.
    std::vector<uint8_t> words(40);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint8_t>(0x10 + i);
    WriteFile(Path("p0.bin"), words);
    WriteFile(Path("p1.bin"), Slice(words, 0, 32));
    WriteFile(Path("pl.bin"), Slice(words, 8, 32));

    // A fixed SOURCE_DATE_EPOCH makes every pack write the same release time, so release_time can
    // be compared exactly.
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
    // Appended to every pack run. In the JSON these four appear as a 471 entry, a 472 entry and
    // two loader entries, FlashData and FlashBoot.
    const std::vector<std::string> entries = {"-1", "a.bin",         "-2", "b.bin",
                                              "-3", "FlashData.bin", "-3", "FlashBoot.bin"};
    // The idb -l runs read images made by earlier pack runs, so the pack runs must come first in
    // this list.
    const std::vector<std::vector<std::string>> runs = {
        {"pack", "-c", "-ZQBA", "-v", "1.31", "-d", "7", "-s", "9", "-o", "boot.img"},
        {"pack", "-c", "-QYBA", "-v", "2.5", "-r", "3", "-o", "boot_r3.img"},
        {"pack", "-c", "-ZQXY", "-v", "1.1", "-n", "-o", "ldr.img"},
        {"pack", "-c", "-ZQXY", "-v", "1.1", "-n", "-m", "-k", "-r", "1", "-p", "p0.bin", "-q",
         "p1.bin", "-l", "pl.bin", "-o", "ldr_sm3.img"},
        {"idb", "-l", "boot.img", "-o", "legacy.idb"},
        {"idb", "-l", "boot_r3.img", "-2", "-o", "legacy_r3_2k.idb"},
        {"idb", "a.bin", "b.bin", "-o", "legacy_files.idb"},
        {"idb", "-n", "a.bin", "b.bin", "-o", "new_files.idb"},
        {"idb", "-n", "-m", "-2", "a.bin", "b.bin", "-o", "new_files_sm3_2k.idb"},
        {"idb", "-l", "ldr.img", "-o", "new_ldr.idb"},
        {"idb", "-l", "ldr_sm3.img", "-2", "-o", "new_ldr_sm3_2k.idb"},
    };
    for (std::vector<std::string> args : runs) {
      if (args[0] == "pack") args.insert(args.end(), entries.begin(), entries.end());
      ToolResult r = RunTool(args, dir_->path());
      // A failed ASSERT returns from SetUpTestSuite, leaving later files unbuilt; tests then fail
      // on the missing files.
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }

  static ToolResult Info(std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    // Runs in the suite directory, so plain file names resolve there.
    return RunTool(args, dir_->path());
  }

  // The document of `info --json files...`, parsed; the status checked.
  static Leaves Json(const std::vector<std::string>& files, int status) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), files.begin(), files.end());
    ToolResult r = Info(args);
    // EXPECT rather than ASSERT keeps the test running. In JSON mode standard error must stay
    // empty.
    EXPECT_EQ(r.status, status) << r.out;
    EXPECT_EQ(r.err, "");
    std::optional<Leaves> leaves = FlattenJson(r.out);
    EXPECT_TRUE(leaves.has_value()) << r.out;
    // An unparsable document gives empty leaves, so later lookups fail as missing instead of
    // crashing.
    return leaves.value_or(Leaves{});
  }

  // A corrupted copy of `base`, written as `name`.
  static std::string Corrupt(const std::string& base, const std::string& name,
                             const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> bytes = ReadWholeFile(Path(base));
    change(bytes);
    WriteFile(Path(name), bytes);
    return name;
  }

  static std::map<std::string, std::vector<uint8_t>> inputs_;
};

std::map<std::string, std::vector<uint8_t>> InfoTest::inputs_;

// Checks only the keys listed and ignores any other leaves. A key that is absent is reported as
// missing, not compared as an empty string.
void ExpectLeaves(const Leaves& leaves, const std::string& prefix, const Leaves& expected) {
  for (const auto& [key, value] : expected) {
    auto it = leaves.find(prefix + key);
    if (it == leaves.end()) {
      ADD_FAILURE() << "missing " << prefix + key;
    } else {
      EXPECT_EQ(it->second, value) << prefix + key;
    }
  }
}

TEST_F(InfoTest, ValidFilesOfEveryKind) {
  const std::string sha_a = Sha256OfPadded(inputs_["a.bin"]);
  const std::string sha_data = Sha256OfPadded(inputs_["FlashData.bin"]);
  const std::string sha_boot = Sha256OfPadded(inputs_["FlashBoot.bin"]);
  struct Case {
    const char* file;
    Leaves expected;
  };
  // Keys are dotted paths under the file object. Strings keep their quotes and numbers are in
  // decimal. version_value 287 is 0x011F, which VersionText turns into "1.31"; 517 is 0x0205,
  // giving "2.5". Sector counts follow the padded sizes: a.bin takes 8 sectors from offset 4, so
  // b.bin's image starts at 4 + 8 = 12.
  const Case cases[] = {
      {"boot.img",
       {{"kind", "\"loader\""},
        {"size", std::to_string(ReadWholeFile(Path("boot.img")).size())},
        {"interleaved", "false"},
        {"magic", "\"BOOT\""},
        {"version", "\"1.31\""},
        {"version_value", "287"},
        {"merge_version", "16777216"},
        {"release_time", "\"2023-11-14T22:13:20\""},
        {"chip.code", "32"},
        {"chip.name", "\"-ZQBA\""},
        {"rc4_disable", "false"},
        {"boot_rc4_off", "false"},
        {"signed", "false"},
        {"entries.0.kind", "\"471\""},
        {"entries.0.index", "0"},
        {"entries.0.name", "\"a\""},
        {"entries.0.offset", "330"},
        {"entries.0.size", "4096"},
        {"entries.0.delay", "7"},
        {"entries.0.sha256", sha_a},
        {"entries.1.kind", "\"472\""},
        {"entries.1.delay", "9"},
        {"entries.2.name", "\"FlashData\""},
        {"entries.2.sha256", sha_data},
        {"entries.3.kind", "\"loader\""},
        {"entries.3.index", "1"},
        {"entries.3.sha256", sha_boot}}},
      {"boot_r3.img",
       {{"kind", "\"loader\""},
        {"version", "\"2.5\""},
        {"version_value", "517"},
        {"chip.code", "1111556096"},
        {"chip.name", "\"-QYBA\""},
        {"rc4_disable", "true"},
        {"boot_rc4_off", "true"},
        {"entries.0.sha256", sha_a},
        {"entries.3.sha256", sha_boot}}},
      {"ldr.img",
       {{"magic", "\"LDR \""},
        {"chip.name", "\"-ZQXY\""},
        {"entries.0.name", "\"UsbHead\""},
        {"entries.1.sha256", sha_a},
        {"heads.UsbHead.head_size", "2048"},
        {"heads.UsbHead.hash", "\"sha256\""},
        {"heads.UsbHead.header_digest_ok", "true"},
        {"heads.UsbHead.images.0.offset_sectors", "4"},
        {"heads.UsbHead.images.0.sectors", "8"},
        {"heads.UsbHead.images.0.load_address", "4294967295"},
        {"heads.UsbHead.images.0.digest", sha_a},
        {"heads.UsbHead.images.1.digest_ok", "true"},
        {"heads.FlashHead.images.0.digest", sha_data},
        {"heads.FlashHead.images.1.number", "2"},
        {"heads.FlashHead.images.1.digest_ok", "true"}}},
      {"ldr_sm3.img",
       {{"rc4_disable", "true"},
        {"heads.FlashHead.head_size", "4096"},
        {"heads.FlashHead.hash", "\"sm3\""},
        {"heads.FlashHead.boot0.0", std::to_string(0x13121110)},
        {"heads.FlashHead.boot0.9", std::to_string(0x37363534)},
        {"heads.FlashHead.boot1.7", std::to_string(0x2F2E2D2C)},
        {"heads.FlashHead.images.0.offset_sectors", "8"},
        {"heads.FlashHead.images.0.load_address", std::to_string(0x1B1A1918)},
        {"heads.FlashHead.images.1.flag", std::to_string(0x27262524)},
        {"heads.FlashHead.images.1.digest_ok", "true"},
        {"heads.UsbHead.images.1.digest_ok", "true"}}},
      {"legacy.idb",
       {{"kind", "\"idblock\""},
        {"format", "\"legacy\""},
        {"interleaved", "false"},
        {"data_sectors", "8"},
        {"boot_sectors", "20"},
        {"rc4_disable", "false"}}},
      {"legacy_r3_2k.idb",
       {{"format", "\"legacy\""},
        {"interleaved", "true"},
        {"block_size", "16384"},
        {"size", "32768"},
        {"rc4_disable", "true"}}},
      {"legacy_files.idb",
       {{"format", "\"legacy\""}, {"data_sectors", "8"}, {"boot_sectors", "12"}}},
      {"new_files.idb",
       {{"format", "\"new\""},
        {"interleaved", "false"},
        {"scrambled", "false"},
        {"head_size", "2048"},
        {"hash", "\"sha256\""},
        {"boot0.0", "0"},
        {"header_digest_ok", "true"},
        {"images.0.offset_sectors", "4"},
        {"images.0.sectors", "8"},
        {"images.0.flag", "0"},
        {"images.0.number", "1"},
        {"images.0.digest", sha_a},
        {"images.0.digest_ok", "true"},
        {"images.1.offset_sectors", "12"},
        {"images.1.digest_ok", "true"}}},
      {"new_files_sm3_2k.idb",
       {{"format", "\"new\""},
        {"interleaved", "true"},
        {"hash", "\"sm3\""},
        {"images.1.digest_ok", "true"}}},
      {"new_ldr.idb",
       {{"format", "\"new\""},
        {"scrambled", "true"},
        {"images.0.digest", sha_data},
        {"images.1.digest_ok", "true"}}},
      {"new_ldr_sm3_2k.idb",
       {{"scrambled", "false"},
        {"interleaved", "true"},
        {"head_size", "4096"},
        {"hash", "\"sm3\""},
        {"boot1.0", std::to_string(0x13121110)},
        {"images.1.digest_ok", "true"}}},
  };
  // Each file is checked alone: the first file object must pass with an empty problems array, and
  // no second file object may exist.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Leaves leaves = Json({c.file}, 0);
    ExpectLeaves(leaves, "files.0.",
                 {{"path", Quoted(c.file)}, {"ok", "true"}, {"status", "0"}, {"problems", "[]"}});
    ExpectLeaves(leaves, "files.0.", c.expected);
    EXPECT_EQ(leaves.count("files.1.path"), 0u);
  }
}

// Each corrupted copy fails the one check it breaks, and nothing else.
TEST_F(InfoTest, EachCheckFailsOnItsOwn) {
  // Offsets come from info's own JSON for the intact images, so each corruption lands inside the
  // entry it targets.
  Leaves boot = Json({"boot.img"}, 0);
  Leaves ldr = Json({"ldr.img"}, 0);
  auto at = [](const Leaves& l, const std::string& key) {
    return std::stoul(l.at("files.0." + key));
  };
  // Toggles the lowest bit of the byte at `where`.
  auto flip = [](size_t where) {
    return [where](std::vector<uint8_t>& b) {
      SetByte(b, where, static_cast<uint8_t>(b[where] ^ 0x01));
    };
  };
  // Changes the bytes, then calls FixCrc. The unfixed cases show that without it the CRC problem
  // would be reported first.
  auto fixed = [](const std::function<void(std::vector<uint8_t>&)>& change) {
    return [change](std::vector<uint8_t>& b) {
      change(b);
      FixCrc(b);
    };
  };
  // Drops the last n bytes.
  auto cut = [](size_t n) { return [n](std::vector<uint8_t>& b) { b.resize(b.size() - n); }; };
  // Steps two records back from boot.img's first entry data to find the loader table. Record 1's
  // size field is then at loader_table + kEntryRecordSize + kRecDataSize.
  const size_t loader_table = at(boot, "entries.0.offset") - size_t{2} * kEntryRecordSize;
  struct Case {
    const char* base;
    std::function<void(std::vector<uint8_t>&)> change;
    // Each string is a prefix of one problem, in order.
    std::vector<std::string> problems;  // each a prefix of one problem, in order
  };
  // Cutting 4096 bytes breaks the CRC and also leaves loader entry 1's data past the end, giving
  // two problems in that order. In new_files.idb, cutting 2048 bytes from 12288 leaves image 2,
  // which spans sectors 12+12 and so ends at 24 × 512 = 12288, outside the file.
  const Case cases[] = {
      {"boot.img", flip(at(boot, "entries.3.offset") + 10), {"CRC stored 0x"}},
      {"boot.img", cut(4096), {"CRC stored 0x", "loader entry 1 data 0x"}},
      {"ldr.img",
       fixed([](auto& b) { SetLe32(b, kHdrMergeVersion, 0x01000001); }),
       {"merge version 0x01000001 above 0x01000000"}},
      {"boot.img",
       fixed([](auto& b) { SetByte(b, kHdrEntry471Size, 56); }),
       {"471 table record size 56, below 57"}},
      {"boot.img",
       fixed([](auto& b) { SetLe32(b, kHdrEntryLoaderOffset, 0x7FFFFFFF); }),
       {"loader record 0 at 0x7FFFFFFF outside the file"}},
      {"boot.img",
       fixed(
           [&](auto& b) { SetLe32(b, loader_table + kEntryRecordSize + kRecDataSize, 1u << 28); }),
       {"loader entry 1 data 0x"}},
      {"boot.img",
       fixed([](auto& b) { SetByte(b, kLoaderHeaderSize + kRecName, '/'); }),
       {"471 entry 0 name /"}},
      {"ldr.img",
       fixed(flip(at(ldr, "entries.3.offset") + 0x30)),
       {"FlashHead header digest does not match", "UsbHead and FlashHead differ in hash"}},
      {"ldr.img",
       fixed(flip(at(ldr, "entries.4.offset") + 5)),
       {"FlashHead image 1 digest does not match"}},
      {"ldr.img",
       fixed(flip(at(ldr, "entries.2.offset") + 5000)),
       {"UsbHead image 2 digest does not match"}},
      {"new_files.idb", flip(2048 + 5), {"image 1 digest does not match"}},
      {"new_files.idb", flip(0x30), {"header digest does not match"}},
      {"new_files.idb",
       cut(2048),
       {"image 2 (sectors 12+12) outside", "the block ends at byte 12288"}},
      {"new_files.idb",
       [](auto& b) { b.resize(b.size() + 2048, 0x5A); },
       {"2048 bytes after the end"}},
      {"new_files.idb", [](auto& b) { SetByte(b, 0xA, 5); }, {"image count 5, at most 4"}},
      {"new_files.idb", [](auto& b) { SetByte(b, 0xC, 2); }, {"hash mode 2, neither"}},
      {"new_ldr.idb", flip(8192 + 100), {"image 2 digest does not match"}},
      {"new_files_sm3_2k.idb", flip(2048 + 7), {"blank page 1 is not blank (1 such pages)"}},
      {"legacy.idb", flip(512 + 20), {"sector 1 is not the plain header sector"}},
      {"legacy.idb", cut(2048), {"the block ends at byte 16384, past the end"}},
      {"legacy.idb", flip(0x1FD), {"the block ends at byte 147456, past the end"}},
      {"legacy_r3_2k.idb", flip(3 * 2048 + 1), {"blank page 3 is not blank"}},
  };
  // A running count gives every corrupted copy its own file name.
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "corrupt" + std::to_string(n++) + ".bin";
    SCOPED_TRACE(name + " from " + c.base + ": " + c.problems.front());
    Corrupt(c.base, name, c.change);
    Leaves leaves = Json({name}, kExitCheckFailed);
    // The JSON status is the raw check-failed value, -4, while the exit status is
    // kExitCheckFailed.
    ExpectLeaves(leaves, "files.0.", {{"ok", "false"}, {"status", "-4"}});
    for (size_t i = 0; i < c.problems.size(); ++i) {
      std::string got = leaves["files.0.problems." + std::to_string(i)];
      // rfind at position 0 is a prefix test; the leading quote anchors it to the start of the
      // JSON string.
      EXPECT_EQ(got.rfind("\"" + c.problems[i], 0), 0u) << got;
    }
    // No problems beyond the expected ones.
    EXPECT_EQ(leaves.count("files.0.problems." + std::to_string(c.problems.size())), 0u);
  }
}

TEST_F(InfoTest, UnknownMissingAndUnreadableFiles) {
  WriteFile(Path("random.bin"), RandomBytes(5000, 3));
  WriteFile(Path("empty.bin"), {});
  // Turning the first byte into 'b' makes the reported first bytes start with 62, followed by the
  // rest of the magic.
  Corrupt("boot.img", "bad_magic.img", [](auto& b) { b[0] = 'b'; });
  // Not read at all: no loader image or ID block reaches 4 GiB.
  ASSERT_TRUE(MakeSparseFile(Path("huge.bin"), off_t{1} << 32));
  struct Case {
    const char* file;
    int exit;
    const char* problem;
    const char* size;
  };
  // A size of nullptr leaves the size unchecked, while "null" requires that none was reported. A
  // missing file, a directory and an endless device each report no size.
  const Case cases[] = {
      {"random.bin", kExitUnrecognised, "\"not recognised: first bytes ", "5000"},
      {"empty.bin", kExitUnrecognised, "\"not recognised: the file is empty\"", "0"},
      {"bad_magic.img", kExitUnrecognised, "\"not recognised: first bytes 62 4f 4f 54 66 00",
       nullptr},
      {"huge.bin", kExitUnrecognised, "\"not recognised: 4294967296 bytes, too large",
       "4294967296"},
      {"missing.img", kExitUnreadable, "\"cannot be opened,err=2 ", "null"},
      {".", kExitUnreadable, "\"cannot be opened,err=21 ", "null"},
      // A device without end: its first bytes rule every format out.
      {"/dev/zero", kExitUnrecognised, "\"not recognised: first bytes 00 00 00", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Leaves leaves = Json({c.file}, c.exit);
    ExpectLeaves(leaves, "files.0.", {{"kind", "\"unknown\""}, {"ok", "false"}});
    if (c.size != nullptr) {
      EXPECT_EQ(leaves["files.0.size"], c.size);
    }
    // Exactly one problem, beginning with the expected text.
    EXPECT_EQ(leaves["files.0.problems.0"].rfind(c.problem, 0), 0u) << leaves["files.0.problems.0"];
    EXPECT_EQ(leaves.count("files.0.problems.1"), 0u);
  }
}

// A loader image of whole pages spread over pages with blank ones between.
TEST_F(InfoTest, InterleavedLoaderImage) {
  // Sized so the header, one record, the data and the CRC fill exactly two 2048-byte pages, as the
  // ASSERT on 4096 confirms.
  const uint32_t data = 2 * 2048 - kLoaderHeaderSize - kEntryRecordSize - kLoaderCrcSize;
  std::vector<uint8_t> image = BuildTestImage({{BOOTENTRY_471, "one", Pattern(data, 5)}});
  ASSERT_EQ(image.size(), 4096u);
  // Page 0 stays at offset 0 and page 1 moves to 4096, leaving a zero page after each.
  std::vector<uint8_t> spread(8192, 0);
  std::copy_n(image.begin(), 2048, spread.begin());
  std::copy_n(image.begin() + 2048, 2048, spread.begin() + 4096);
  WriteFile(Path("spread.img"), spread);
  Leaves leaves = Json({"spread.img"}, 0);
  ExpectLeaves(
      leaves, "files.0.",
      {{"kind", "\"loader\""}, {"interleaved", "true"}, {"entries.0.size", std::to_string(data)}});
}

// A sparse file that starts with the magic is examined as it streams past
// (it is whole page pairs with blank second pages, but no interleaved image):
// the lines are those of the file read whole.
TEST_F(InfoTest, SparseFileStartingWithMagic) {
  // A 1 MiB sparse file reads back as zeros; only its first four bytes are then set to "BOOT".
  ASSERT_TRUE(MakeSparseFile(Path("sparse.img"), off_t{1} << 20));
  std::vector<uint8_t> bytes = ReadWholeFile(Path("sparse.img"));
  std::copy_n("BOOT", 4, bytes.begin());
  WriteFile(Path("sparse.img"), bytes);
  ToolResult r = Info({"sparse.img"});
  EXPECT_EQ(r.status, kExitCheckFailed);
  EXPECT_EQ(r.err, "");
  // Every header field is zero, so each table's record size fails the 57-byte minimum, and the
  // stored CRC 0 differs from the computed one. With 0 entries, no table heading prints.
  const std::string lines =
      "sparse.img: loader image\n"
      "  size            1048576\n"
      "  magic           \"BOOT\"\n"
      "  version         0.0 (0x0000)\n"
      "  merge version   0x00000000\n"
      "  release time    0000-00-00 00:00:00\n"
      "  chip            0x00000000\n"
      "  471/472 data    stored scrambled\n"
      "  loader entries  for use scrambled\n"
      "  signed          no\n"
      "  crc             0x00000000 stored, 0xFE13884C computed\n"
      "  entries         0\n"
      "Error:sparse.img: CRC stored 0x00000000, computed 0xFE13884C\n"
      "Error:sparse.img: 471 table record size 0, below 57\n"
      "Error:sparse.img: 472 table record size 0, below 57\n"
      "Error:sparse.img: loader table record size 0, below 57\n";
  // find rather than equality, since the tool's banner line comes first in the output.
  EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` does not loop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A file read through a FIFO (copied aside, then examined as the file) gives
// the lines, the document, the configuration and the status of the file
// itself; bytes that start no format end the reading after the first piece.
TEST_F(InfoTest, FileThroughFifoAsTheFile) {
  // a.bin starts no format, so info can stop reading before the writer finishes. Ignoring SIGPIPE
  // turns the broken pipe into a failed write instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  // A flipped byte near the end of a valid image adds a case whose check fails.
  Corrupt("ldr_sm3.img", "bad_ldr.img", [](auto& b) { b[b.size() - 100] ^= 1; });
  // A minimal configuration file, so the configuration output and its status are compared too.
  WriteFile(Path("config.ini"), std::vector<uint8_t>({'[', 'C', 'H', 'I', 'P', ']', '\n'}));
  const std::string fifo_dir = Path("fifo");
  ASSERT_EQ(mkdir(fifo_dir.c_str(), 0777), 0);
  const std::vector<std::vector<std::string>> option_sets = {{}, {"--json"}, {"--ini"}};
  for (const std::string name : {"boot.img", "ldr_sm3.img", "bad_ldr.img", "legacy.idb",
                                 "new_files_sm3_2k.idb", "a.bin", "config.ini"}) {
    for (const std::vector<std::string>& options : option_sets) {
      SCOPED_TRACE(name + (options.empty() ? "" : " " + options[0]));
      const std::string fifo = "fifo/" + name;
      ASSERT_EQ(mkfifo(Path(fifo).c_str(), 0666), 0);
      // open for writing blocks until info opens the FIFO for reading. The (void)! discards
      // write's result, which may be short or failed when info stops early.
      std::thread writer([&] {
        const std::vector<uint8_t> bytes = ReadWholeFile(Path(name));
        int fd = open(Path(fifo).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        (void)!write(fd, bytes.data(), bytes.size());
        close(fd);
      });
      std::vector<std::string> args = options;
      args.push_back(fifo);
      ToolResult piped = Info(args);
      // The writer is joined before the FIFO is removed and before the same run on the real file.
      writer.join();
      ASSERT_EQ(unlink(Path(fifo).c_str()), 0);
      args.back() = name;
      ToolResult file = Info(args);
      EXPECT_EQ(piped.status, file.status);
      // The output names the FIFO's path, so it is replaced with the file name before comparing.
      EXPECT_EQ(Replaced(piped.out, fifo, name), file.out);
      EXPECT_EQ(Replaced(piped.err, fifo, name), file.err);
    }
  }
}

// A character device without end that starts no format is read no further
// than its first piece.
TEST_F(InfoTest, EndlessDeviceStartingNoFormat) {
  // Only the first piece is read; an unrecognised start ends the reading, so the run stops on an
  // endless source.
  ToolResult r = Info({"/dev/zero"});
  EXPECT_EQ(r.status, kExitUnrecognised);
  EXPECT_NE(r.out.find("Error:/dev/zero: not recognised: first bytes 00 00"), std::string::npos)
      << r.out;
}

// Every file is reported; the status is that of the first file that failed.
TEST_F(InfoTest, SeveralFilesInOneCall) {
  // The run's status is that of bad.idb, the first failure, even though a missing file and an
  // unknown file follow it.
  Corrupt("new_files.idb", "bad.idb", [](auto& b) { b[0x30] ^= 1; });
  WriteFile(Path("random2.bin"), RandomBytes(100, 4));
  const std::vector<std::string> files = {"boot.img", "bad.idb", "missing.img", "random2.bin",
                                          "legacy.idb"};
  Leaves leaves = Json(files, kExitCheckFailed);
  // Raw per-file statuses: 0 for a file that passes, -4 for a failed check, -2 for an unreadable
  // file and -3 for an unrecognised one.
  const char* statuses[] = {"0", "-4", "-2", "-3", "0"};
  for (size_t i = 0; i < files.size(); ++i) {
    std::string prefix = "files." + std::to_string(i) + ".";
    EXPECT_EQ(leaves[prefix + "path"], Quoted(files[i]));
    EXPECT_EQ(leaves[prefix + "status"], statuses[i]);
  }
  // Top-level members beside "files": the schema number and an empty messages array.
  EXPECT_EQ(leaves["schema"], "1");
  EXPECT_EQ(leaves["messages"], "[]");

  // In text mode random2.bin fails first, so the exit is kExitUnrecognised, and the output begins
  // with the banner.
  ToolResult r = Info({"random2.bin", "missing.img", "boot.img"});
  EXPECT_EQ(r.status, kExitUnrecognised);
  EXPECT_EQ(r.out.rfind("********ldrforge ver 1.31********\nrandom2.bin: unknown\n"
                        "Error:random2.bin: not recognised: first bytes ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\nError:missing.img: cannot be opened,err=2 (No such file or directory)\n"
                       "boot.img: loader image\n"),
            std::string::npos)
      << r.out;
  // The last 13 characters are exactly "boot.img: ok\n", so the verdict for the last file ends the
  // output.
  EXPECT_EQ(r.out.substr(r.out.size() - 13), "boot.img: ok\n");
}

TEST_F(InfoTest, CommandLine) {
  // The directory listing is kept to prove at the end that info creates no files.
  const std::vector<std::string> before = ListDir(dir_->path());
  // No file: the usage text; in JSON mode on standard error.
  ToolResult r = RunTool({"info"}, dir_->path());
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_EQ(r.out.rfind("********ldrforge ver 1.31********\n", 0), 0u);
  EXPECT_NE(r.out.find("\tldrforge info [-j|--json] <file>...\n"), std::string::npos) << r.out;
  // The command name is matched without regard to case. In JSON mode the usage goes to standard
  // error and standard output stays empty.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"InFo", "--json"}, {"INFO", "-j", "-x"}}) {
    r = RunTool(args, dir_->path());
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\tldrforge info [-j|--json] <file>...\n"), std::string::npos) << r.err;
  }
  // Options and files in any order.
  r = RunTool({"iNfO", "legacy.idb", "--json", "new_files.idb"}, dir_->path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::optional<Leaves> leaves = FlattenJson(r.out);
  ASSERT_TRUE(leaves.has_value()) << r.out;
  EXPECT_EQ((*leaves)["messages"], "[]");
  EXPECT_EQ((*leaves)["files.0.ok"], "true");
  EXPECT_EQ((*leaves)["files.1.ok"], "true");
  // An unknown option ends the run before any file is read.
  r = RunTool({"info", "legacy.idb", "--json", "--bogus"}, dir_->path());
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error:unknown option --bogus\nFunction\n", 0), 0u) << r.err;
  // Nothing was written.
  EXPECT_EQ(ListDir(dir_->path()), before);
}

}  // namespace
