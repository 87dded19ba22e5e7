// ldrforge diff on pairs of files made by the tool's own pack and idb, one
// pair per kind of difference: exactly its lines and status, the same pair
// the other way round, the JSON document against the lines, and the
// troubles that give status 2.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/digest.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/statuses.h"
#include "idb/idb_units.h"
#include "loader/loader_format.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/json_flatten.h"
#include "testing/scoped_env.h"
#include "testing/suite_dir.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

using Leaves = std::map<std::string, std::string>;

// Expected as the first standard output line of every run, before any result or error line.
constexpr const char* kBanner = "********ldrforge ver 1.31********";

// Splits on '\n'; a trailing newline adds no empty last element, so "a\nb\n" gives {"a", "b"} and
// "" gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Two lowercase hex digits per byte; Expand passes 3 bytes, giving 6 digits.
std::string HexOf(const uint8_t* d, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += StringPrintf("%02x", d[i]);
  return s;
}

// The images are built once for the whole suite in a temporary directory; every test runs the tool
// with that directory as its working directory and names files relative to it.
class DiffTest : public SuiteDirTest<DiffTest> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("diff_test");
    // FlashData.bin and FlashBoot.bin repeat the patterns of fd.bin and fb.bin; v3/fb.bin has
    // fb.bin's size but another seed, so only its content differs, while v2/fb.bin is larger, so
    // its padded size changes as well.
    inputs_ = {{"init.bin", Pattern(100, 1)},      {"usb.bin", Pattern(3000, 2)},
               {"fd.bin", Pattern(5000, 3)},       {"fb.bin", Pattern(9000, 4)},
               {"v2/fb.bin", Pattern(11000, 5)},   {"v3/fb.bin", Pattern(9000, 6)},
               {"fb2.bin", Pattern(10000, 7)},     {"FlashData.bin", Pattern(5000, 3)},
               {"FlashBoot.bin", Pattern(9000, 4)}};
    // The subdirectories let v2/fb.bin and v3/fb.bin keep the entry name fb, so the diff pairs
    // each with fb.bin as a changed entry instead of an added and a removed one.
    for (const char* sub : {"v2", "v3"}) ASSERT_EQ(::mkdir(Path(sub).c_str(), 0700), 0);
    for (const auto& [name, bytes] : inputs_) ASSERT_TRUE(WriteFile(Path(name), bytes));
    // Word 3 (byte offset 12) is 0x11223344 and the rest zero; boot1.param is the first 32 bytes
    // of the same data, so both expected lines show word 3 going from 0 to 0x11223344.
    std::vector<uint8_t> boot0(40, 0);
    PutLe32(boot0.data() + 12, 0x11223344);
    ASSERT_TRUE(WriteFile(Path("boot0.param"), boot0));
    ASSERT_TRUE(WriteFile(Path("boot1.param"), Slice(boot0, 0, 32)));
    // Four 8-byte pairs start as all 0xFF; only the first gets load address 0x00200000 and flag 1,
    // the other three get flag 0 and keep address 0xFFFFFFFF, so the expected output shows only
    // image 1 changing.
    std::vector<uint8_t> pairs(32, 0xFF);
    PutLe32(pairs.data(), 0x00200000);
    PutLe32(pairs.data() + 4, 1);
    for (size_t i = 1; i < 4; ++i) PutLe32(pairs.data() + 8 * i + 4, 0);
    ASSERT_TRUE(WriteFile(Path("loader.param"), pairs));

    // A fixed time zone makes the release times printed from SOURCE_DATE_EPOCH the same on every
    // machine; 1700000000 and 1700000100 give times 100 seconds apart.
    ScopedEnv tz("TZ", "UTC");
    // base packs one 471 entry, one 472 entry and two loader entries; ldr passes -n and has no 472
    // entry.
    const std::vector<std::string> base = {"-1", "init.bin", "-2", "usb.bin",
                                           "-3", "fd.bin",   "-3", "fb.bin"};
    const std::vector<std::string> ldr = {"-n", "-1", "init.bin", "-3", "fd.bin", "-3", "fb.bin"};
    struct Build {
      std::vector<std::string> args;
      // Builds that leave the epoch alone share this time, so their images differ only where their
      // options differ.
      const char* epoch = "1700000000";
    };
    // The head options come after the common ones, so chip.img's second -c replaces -ZQBA, as its
    // expected "chip: -ZQBA -> -ZQ1234" line shows.
    auto pack = [](const std::vector<std::string>& head, const std::vector<std::string>& tail) {
      std::vector<std::string> args = {"pack", "-c", "-ZQBA", "-v", "1.31"};
      args.insert(args.end(), head.begin(), head.end());
      args.insert(args.end(), tail.begin(), tail.end());
      return args;
    };
    // plus_fb2 adds a fifth entry; twice names fd.bin a second time, so that entry appears as
    // fd#2.
    std::vector<std::string> plus_fb2 = base;
    plus_fb2.insert(plus_fb2.end(), {"-3", "fb2.bin"});
    std::vector<std::string> twice = base;
    twice.insert(twice.end(), {"-3", "fd.bin"});
    const std::vector<Build> builds = {
        {pack({"-o", "base.img"}, base)},
        {pack({"-o", "later.img"}, base), "1700000100"},
        {pack({"-v", "1.32", "-o", "version.img"}, base), "1700000100"},
        {pack({"-c", "-ZQ1234", "-o", "chip.img"}, base)},
        {pack({"-r", "1", "-o", "r1.img"}, base)},
        {pack({"-r", "2", "-o", "r2.img"}, base)},
        {pack({"-d", "7", "-o", "delay.img"}, base)},
        {pack({"-o", "added.img"}, plus_fb2)},
        {pack({"-o", "removed.img"}, {"-1", "init.bin", "-3", "fd.bin", "-3", "fb.bin"})},
        {pack({"-o", "moved.img"},
              {"-1", "init.bin", "-2", "usb.bin", "-3", "fb.bin", "-3", "fd.bin"})},
        {pack({"-o", "grown.img"},
              {"-1", "init.bin", "-2", "usb.bin", "-3", "fd.bin", "-3", "v2/fb.bin"})},
        {pack({"-o", "content.img"},
              {"-1", "init.bin", "-2", "usb.bin", "-3", "fd.bin", "-3", "v3/fb.bin"})},
        {pack({"-o", "twice.img"}, twice)},
        {pack({"-o", "ldr.img"}, ldr)},
        {pack({"-o", "ldr_later.img"}, ldr), "1700000100"},
        {pack({"-k", "-o", "ldr_keep.img"}, ldr)},
        {pack({"-m", "-o", "ldr_sm3.img"}, ldr)},
        {pack({"-q", "boot1.param", "-o", "ldr_boot1.img"}, ldr)},
        {pack({"-o", "ldr_more.img"},
              {"-n", "-1", "init.bin", "-3", "fd.bin", "-3", "fb.bin", "-3", "fb2.bin"})},
        {pack({"-p", "boot0.param", "-o", "ldr_boot0.img"}, ldr)},
        {pack({"-l", "loader.param", "-o", "ldr_pairs.img"}, ldr)},
        {pack({"-o", "ldr_fb.img"}, {"-n", "-1", "init.bin", "-3", "fd.bin", "-3", "v3/fb.bin"})},
        {pack({"-o", "flash.img"},
              {"-1", "init.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin"})},
        {pack({"-r", "1", "-o", "flash_r1.img"},
              {"-1", "init.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin"})},
        {{"idb", "-o", "legacy.idb", "fd.bin", "fb.bin"}},
        {{"idb", "-o", "legacy_fb.idb", "fd.bin", "v3/fb.bin"}},
        {{"idb", "-2", "-o", "legacy_2k.idb", "fd.bin", "fb.bin"}},
        {{"idb", "-l", "-o", "from_loader.idb", "flash.img"}},
        {{"idb", "-l", "-o", "from_loader_r1.idb", "flash_r1.img"}},
        {{"idb", "-n", "-o", "new.idb", "fd.bin", "fb.bin"}},
        {{"idb", "-n", "-o", "new_fb.idb", "fd.bin", "v3/fb.bin"}},
        {{"idb", "-n", "-m", "-o", "new_sm3.idb", "fd.bin", "fb.bin"}},
        {{"idb", "-n", "-o", "new_3.idb", "fd.bin", "fb.bin", "init.bin"}},
        {{"idb", "-n", "-2", "-o", "new_2k.idb", "fd.bin", "fb.bin"}},
    };
    // Order matters: the idb -l builds read flash.img and flash_r1.img, which are built earlier in
    // the list; each run sees its own SOURCE_DATE_EPOCH, and a failure names the output file.
    for (const Build& b : builds) {
      ScopedEnv epoch("SOURCE_DATE_EPOCH", b.epoch);
      ToolResult r = RunTool(b.args, dir_->path());
      ASSERT_EQ(r.status, 0) << b.args.back() << "\n" << r.out;
    }
    // Fields pack does not write otherwise, the CRC made good again.
    Patch("base.img", "magic.img",
          [](std::vector<uint8_t>& b) { PutLe32(&b[0], kLoaderMagicLdr); });
    // Offset 0x0A is the merge version, 0x2B the sign flag and 0x40 a reserved byte, as the
    // expected lines for these images show.
    Patch("base.img", "merge.img", [](std::vector<uint8_t>& b) { PutLe32(&b[0x0A], 0x01000001); });
    Patch("base.img", "sign.img", [](std::vector<uint8_t>& b) { b[0x2B] = 'S'; });
    Patch("base.img", "reserved.img", [](std::vector<uint8_t>& b) { b[0x40] = 1; });
    // The ID block copies pass crc false, so their last four bytes are left as the change made
    // them.
    Patch(
        "new.idb", "new_scrambled.idb",
        [](std::vector<uint8_t>& b) { IdbPerSectorRc4(b.data(), b.size()); }, false);
    Patch(
        "new.idb", "new_padded.idb", [](std::vector<uint8_t>& b) { b.insert(b.end(), 4096, 0xFF); },
        false);
    Patch(
        "new.idb", "new_reserved.idb", [](std::vector<uint8_t>& b) { b[4] = 1; }, false);
  }

  // Reads `from`, applies `change` and, when `crc` is set, stores CRC-32 of all but the last four
  // bytes into those four, little endian; with `crc` the file must be at least 4 bytes long.
  static void Patch(const std::string& from, const std::string& to,
                    const std::function<void(std::vector<uint8_t>&)>& change, bool crc = true) {
    std::vector<uint8_t> bytes = ReadWholeFile(Path(from));
    change(bytes);
    if (crc) {
      const size_t body = bytes.size() - 4;
      PutLe32(&bytes[body], CRC_32(bytes.data(), static_cast<uint32_t>(body)));
    }
    ASSERT_TRUE(WriteFile(Path(to), bytes));
  }

  // `{sha:f}`: the first hex digits of the SHA-256 of input f padded to
  // whole blocks (an entry's plain data); `{sm3:f}` the same in SM3;
  // `{file:f}` of the whole file f; `{crc:f}` the CRC trailer of image f.
  static std::string Expand(std::string line) {
    // Each pass replaces the leftmost {what:file} token, so a line may hold several tokens, e.g.
    // the old and new digests of one change.
    for (size_t at; (at = line.find('{')) != std::string::npos;) {
      const size_t end = line.find('}', at);
      const std::string token = line.substr(at + 1, end - at - 1);
      const std::string what = token.substr(0, token.find(':'));
      const std::string file = token.substr(token.find(':') + 1);
      std::string value;
      if (what == "crc") {
        std::vector<uint8_t> bytes = ReadWholeFile(Path(file));
        // The trailer is the last four bytes read little endian, shown as eight uppercase hex
        // digits after 0x.
        value = StringPrintf("0x%08X", GetLe32(&bytes[bytes.size() - 4]));
      } else {
        std::vector<uint8_t> bytes = what == "file" ? ReadWholeFile(Path(file)) : inputs_.at(file);
        // An entry's digest covers its data padded to the entry size, so the input is padded
        // first: 9000-byte fb.bin hashes as 10240 bytes.
        if (what != "file") bytes = Padded(bytes, PaddedEntrySize(bytes.size()));
        uint8_t d[32] = {};
        if (what == "sm3") {
          DoSM3(d, bytes.data(), bytes.size());
        } else {
          DoHash256(d, bytes.data(), bytes.size());
        }
        // Three bytes give six hex digits followed by the ellipsis character, e.g. "{sha:fb.bin}"
        // becomes six digits and "…".
        value = HexOf(d, 3) + "\u2026";
      }
      line.replace(at, end - at + 1, value);
    }
    return line;
  }

  // Runs the tool's diff subcommand in the suite directory with `args` after it.
  static ToolResult Diff(std::vector<std::string> args) {
    args.insert(args.begin(), "diff");
    return RunTool(args, dir_->path());
  }

  // Input name to bytes, filled in SetUpTestSuite and read by Expand; a name missing from it makes
  // at() throw.
  static std::map<std::string, std::vector<uint8_t>> inputs_;
};

std::map<std::string, std::vector<uint8_t>> DiffTest::inputs_;

struct Pair {
  const char* a;
  const char* b;
  std::vector<std::string> lines;
  // symmetric is false where reading b against a does not swap each line, e.g. a moved entry's
  // index or lines that come out in another order.
  const char* summary;    // after "differ: "; null: the same
  bool symmetric = true;  // reversed, the lines read the other way round
};

// Each pair isolates one kind of difference; the expected lines exclude the banner and summary,
// which the tests add around them.
const Pair kPairs[] = {
    // Header fields.
    {"base.img",
     "version.img",
     {"version: 1.31 -> 1.32", "release time: 2023-11-14 22:13:20 -> 2023-11-14 22:15:00"},
     "2 header fields"},
    {"base.img",
     "later.img",
     {"release time: 2023-11-14 22:13:20 -> 2023-11-14 22:15:00"},
     "1 header field"},
    {"base.img", "magic.img", {"magic: BOOT -> LDR "}, "1 header field"},
    {"base.img", "merge.img", {"merge version: 0x01000000 -> 0x01000001"}, "1 header field"},
    {"base.img", "chip.img", {"chip: -ZQBA -> -ZQ1234"}, "1 header field"},
    {"base.img", "sign.img", {"sign flag: 0 -> S"}, "1 header field"},
    {"base.img", "r1.img", {"rc4 disable flag: 0 -> 1"}, "1 header field"},
    // 471 and 472 data stored plain: the same data.
    {"base.img", "r2.img", {"boot rc4 off: 0 -> 1"}, "1 header field"},
    // Entries.
    {"base.img", "delay.img", {"changed 471 init: delay 0 -> 7"}, "1 entry changed"},
    {"base.img", "added.img", {"added loader fb2 (10240 bytes)"}, "1 entry added"},
    {"base.img", "removed.img", {"removed 472 usb (4096 bytes)"}, "1 entry removed"},
    {"base.img", "moved.img", {"moved loader fb: index 1 -> 0"}, "1 entry moved", false},
    {"base.img",
     "grown.img",
     {"changed loader fb: size 10240 -> 12288, sha256 {sha:fb.bin} -> {sha:v2/fb.bin}"},
     "1 entry changed"},
    {"base.img",
     "content.img",
     {"changed loader fb: sha256 {sha:fb.bin} -> {sha:v3/fb.bin}"},
     "1 entry changed"},
    {"base.img", "twice.img", {"added loader fd#2 (6144 bytes)"}, "1 entry added"},
    // Nothing but the CRC tells a reserved byte.
    {"base.img", "reserved.img", {"crc: {crc:base.img} -> {crc:reserved.img}"}, "the CRC"},
    {"base.img", "base.img", {}, nullptr},
    // Heads of "LDR " images.
    {"ldr.img",
     "ldr_keep.img",
     {"UsbHead head size: 2048 -> 4096", "FlashHead head size: 2048 -> 4096"},
     "2 head fields"},
    {"ldr.img",
     "ldr_sm3.img",
     {"UsbHead hash: SHA-256 -> SM3",
      "changed UsbHead image 1: digest {sha:init.bin} -> {sm3:init.bin}",
      "FlashHead hash: SHA-256 -> SM3",
      "changed FlashHead image 1: digest {sha:fd.bin} -> {sm3:fd.bin}",
      "changed FlashHead image 2: digest {sha:fb.bin} -> {sm3:fb.bin}"},
     "5 head fields"},
    {"ldr.img",
     "ldr_boot1.img",
     {"UsbHead boot1 word 3: 0x00000000 -> 0x11223344",
      "FlashHead boot1 word 3: 0x00000000 -> 0x11223344"},
     "2 head fields"},
    {"ldr.img",
     "ldr_more.img",
     {"added loader fb2 (10240 bytes)", "FlashHead image count: 2 -> 3", "added FlashHead image 3"},
     "1 entry added, 2 head fields"},
    {"ldr.img",
     "ldr_boot0.img",
     {"UsbHead boot0 word 3: 0x00000000 -> 0x11223344",
      "FlashHead boot0 word 3: 0x00000000 -> 0x11223344"},
     "2 head fields"},
    {"ldr.img",
     "ldr_pairs.img",
     {"changed FlashHead image 1: load address 0xFFFFFFFF -> 0x00200000, flag 0x00000000 -> "
      "0x00000001"},
     "1 head field"},
    {"ldr.img",
     "ldr_fb.img",
     {"changed loader fb: sha256 {sha:fb.bin} -> {sha:v3/fb.bin}",
      "changed FlashHead image 2: digest {sha:fb.bin} -> {sha:v3/fb.bin}"},
     "1 entry changed, 1 head field"},
    {"base.img",
     "ldr.img",
     {"magic: BOOT -> LDR ", "added 471 UsbHead (2048 bytes)", "removed 472 usb (4096 bytes)",
      "added loader FlashHead (2048 bytes)"},
     "1 header field, 2 entries added, 1 removed",
     false},
    // ID blocks.
    {"legacy.idb",
     "legacy_fb.idb",
     {"changed FlashBoot: sha256 {sha:fb.bin} -> {sha:v3/fb.bin}"},
     "1 image changed"},
    {"legacy.idb", "new.idb", {"format: legacy -> new"}, "1 block field"},
    {"legacy.idb", "legacy_2k.idb", {"form: plain -> plain, 2K interleaved"}, "stored form"},
    // Two builders, one block: the areas compare by content.
    {"legacy.idb", "from_loader.idb", {}, nullptr},
    {"from_loader.idb", "from_loader_r1.idb", {"rc4 mark: 0 -> 1"}, "1 block field"},
    {"new.idb",
     "new_fb.idb",
     {"changed image 2: digest {sha:fb.bin} -> {sha:v3/fb.bin}, sha256 {sha:fb.bin} -> "
      "{sha:v3/fb.bin}"},
     "1 image changed"},
    {"new.idb",
     "new_sm3.idb",
     {"hash: SHA-256 -> SM3", "changed image 1: digest {sha:fd.bin} -> {sm3:fd.bin}",
      "changed image 2: digest {sha:fb.bin} -> {sm3:fb.bin}"},
     "1 block field, 2 images changed"},
    {"new.idb",
     "new_3.idb",
     {"image count: 2 -> 3", "added image 3 (4 sectors)"},
     "1 block field, 1 image added"},
    {"new.idb", "new_2k.idb", {"form: plain -> plain, 2K interleaved"}, "stored form"},
    {"new.idb", "new_scrambled.idb", {"form: plain -> scrambled per sector"}, "stored form"},
    {"new.idb",
     "new_padded.idb",
     {"form: plain -> plain, 4096 bytes of 0xFF after the block"},
     "stored form"},
    {"new.idb",
     "new_reserved.idb",
     {"content: {file:new.idb} -> {file:new_reserved.idb}"},
     "1 block field"},
};

// The line of a difference read from b to a.
std::string Reversed(const std::string& line) {
  // added and removed lines swap their leading word and keep the rest, e.g. "added loader fb2
  // (10240 bytes)" becomes "removed loader fb2 (10240 bytes)".
  for (const auto& [from, to] : {std::pair{"added ", "removed "}, {"removed ", "added "}}) {
    if (line.rfind(from, 0) == 0) return to + line.substr(std::string(from).size());
  }
  // `head` keeps everything up to and including the first ": ", so the label stays in place and
  // only values move.
  const size_t colon = line.find(": ");
  std::string head = line.substr(0, colon + 2);
  std::string rest = line.substr(colon + 2);
  // Swaps one "key old -> new" part: the key is the text up to the last space before the arrow, so
  // "load address 0xFFFFFFFF -> 0x00200000" becomes "load address 0x00200000 -> 0xFFFFFFFF".
  auto swap = [](const std::string& part) {
    const size_t arrow = part.find(" -> ");
    const size_t space = part.rfind(' ', arrow - 1);
    const std::string key = space == std::string::npos ? "" : part.substr(0, space + 1);
    return key + part.substr(arrow + 4) + " -> " + part.substr(key.size(), arrow - key.size());
  };
  // Field lines swap the whole rest without splitting at commas, because values may contain ", ":
  // "form: plain -> plain, 2K interleaved" becomes "form: plain, 2K interleaved -> plain".
  if (line.rfind("changed ", 0) != 0) {
    const size_t arrow = rest.find(" -> ");
    return head + rest.substr(arrow + 4) + " -> " + rest.substr(0, arrow);
  }
  std::string out;
  // Changed lines list several "key old -> new" parts joined by ", "; each part is swapped on its
  // own and the order is kept, e.g. "size 10240 -> 12288, sha256 …" keeps size first.
  for (size_t at = 0; at < rest.size();) {
    size_t end = rest.find(", ", at);
    if (end == std::string::npos) end = rest.size();
    out += (out.empty() ? "" : ", ") + swap(rest.substr(at, end - at));
    at = end + 2;
  }
  return head + out;
}

// Checks the exact status, lines and empty standard error for a against b, then b against a: same
// status and line count always, and reversed middle lines only for symmetric pairs.
TEST_F(DiffTest, EachKindOfDifferenceBothWays) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(p.a) + " " + p.b);
    std::vector<std::string> expected = {kBanner};
    for (const std::string& l : p.lines) expected.push_back(Expand(l));
    expected.push_back(p.summary == nullptr
                           ? std::string(p.a) + " and " + p.b + " are the same"
                           : std::string(p.a) + " and " + p.b + " differ: " + p.summary);
    ToolResult r = Diff({p.a, p.b});
    EXPECT_EQ(r.status, p.summary == nullptr ? kDiffSame : kDiffDifferent);
    EXPECT_EQ(Lines(r.out), expected);
    EXPECT_EQ(r.err, "");

    ToolResult back = Diff({p.b, p.a});
    EXPECT_EQ(back.status, r.status);
    std::vector<std::string> lines = Lines(back.out);
    ASSERT_EQ(lines.size(), expected.size()) << back.out;
    if (!p.symmetric) continue;
    // Index 0 is the banner and the last index is the summary, whose counts of added and removed
    // entries are not mirrored, so only the lines between are compared.
    for (size_t i = 1; i + 1 < expected.size(); ++i) {
      EXPECT_EQ(lines[i], Reversed(expected[i]));
    }
  }
}

// The value `v` (as the document holds it) as `line` shows it: a number in
// decimal or as a hex word, a digest by its first digits, a text whole.
void ExpectShown(const std::string& line, const std::string& v) {
  // Numbers in the flattened document are unquoted; the line must show the same value in decimal
  // or as 0x plus eight uppercase hex digits, e.g. 16777217 as 0x01000001.
  if (v[0] != '"') {
    const unsigned long long n = std::stoull(v);
    EXPECT_TRUE(line.find(std::to_string(n)) != std::string::npos ||
                line.find(StringPrintf("0x%08llX", n)) != std::string::npos)
        << line << " " << v;
    return;
  }
  // Only the first six characters of a text are looked for, the length of a shown digest prefix;
  // shorter texts are matched whole.
  const std::string unquoted = v.substr(1, v.size() - 2);
  EXPECT_NE(line.find(unquoted.substr(0, 6)), std::string::npos) << line << " " << v;
}

// Difference `i` of `doc` stands for `line`: the same change, kind and
// name, and for a field the same values.
void ExpectLineOf(const Leaves& doc, size_t i, const std::string& line) {
  // FlattenJson keys the document by dotted paths, so difference i's fields sit under
  // "differences.<i>."; a null text reads as empty.
  const std::string at = StringPrintf("differences.%zu.", i);
  auto text = [&](const std::string& key) {
    const std::string& v = doc.at(at + key);
    return v == "null" ? std::string() : v.substr(1, v.size() - 2);
  };
  const std::string change = text("change");
  const std::string label = text("kind").empty() ? text("name") : text("kind") + " " + text("name");
  const bool field = doc.count(at + "old") == 1 && doc.count(at + "new") == 1 &&
                     doc.at(at + "old") != "null" && doc.at(at + "new") != "null";
  // Without both old and new values the line only has to begin with change, kind and name, e.g.
  // "added loader fb2".
  if (!field) {
    EXPECT_EQ(line.rfind(change + " " + label, 0), 0u) << line;
    return;
  }
  // A field difference must be a change whose line starts with its label and a colon, e.g.
  // "version: ", and shows both values.
  EXPECT_EQ(change, "changed");
  EXPECT_EQ(line.rfind(label + ": ", 0), 0u) << line;
  ExpectShown(line, doc.at(at + "old"));
  ExpectShown(line, doc.at(at + "new"));
}

// Each difference of the document stands for the line at its place.
TEST_F(DiffTest, JsonTellsWhatTheLinesTell) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(p.a) + " " + p.b);
    const std::vector<std::string> lines = Lines(Diff({p.a, p.b}).out);
    ToolResult r = Diff({"--json", p.a, p.b});
    EXPECT_EQ(r.status, p.summary == nullptr ? kDiffSame : kDiffDifferent);
    EXPECT_EQ(r.err, "");
    std::optional<Leaves> doc = FlattenJson(r.out);
    ASSERT_TRUE(doc.has_value()) << r.out;
    EXPECT_EQ(doc->at("schema"), "1");
    EXPECT_EQ(doc->at("same"), p.summary == nullptr ? "true" : "false");
    EXPECT_EQ(doc->at("a"), "\"" + std::string(p.a) + "\"");
    // n is the number of difference lines; the document must have no n-th difference, and at()
    // fails the test if one of the first n is missing.
    const size_t n = lines.size() - 2;  // banner and summary aside
    EXPECT_EQ(doc->count(StringPrintf("differences.%zu.what", n)), 0u);
    if (n == 0) {
      EXPECT_EQ(doc->at("differences"), "[]");
    }
    for (size_t i = 0; i < n; ++i) ExpectLineOf(*doc, i, lines[i + 1]);
  }
}

// base.img and later.img differ only in release time and hence in CRC; with --ignore-time both
// vanish, and the option may come before or after the file names.
TEST_F(DiffTest, IgnoreTime) {
  // Two builds of the same inputs at different times.
  EXPECT_EQ(Diff({"base.img", "later.img"}).status, kDiffDifferent);
  ToolResult r = Diff({"--ignore-time", "base.img", "later.img"});
  EXPECT_EQ(r.status, kDiffSame);
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{kBanner, "base.img and later.img are the same"}));
  EXPECT_EQ(Diff({"ldr.img", "ldr_later.img", "--ignore-time"}).status, kDiffSame);
  // What else differs is still told; the CRC it changes is not.
  r = Diff({"--ignore-time", "base.img", "version.img"});
  EXPECT_EQ(Lines(r.out),
            (std::vector<std::string>{kBanner, "version: 1.31 -> 1.32",
                                      "base.img and version.img differ: 1 header field"}));
  // A CRC the time does not explain is.
  Patch(
      "later.img", "later_bad_crc.img", [](std::vector<uint8_t>& b) { b.back() ^= 1; }, false);
  r = Diff({"--ignore-time", "base.img", "later_bad_crc.img"});
  EXPECT_EQ(r.status, kDiffDifferent);
  EXPECT_EQ(Lines(r.out).at(1), Expand("crc: {crc:base.img} -> {crc:later_bad_crc.img}"));
}

TEST_F(DiffTest, TroubleGivesTwoAndAnErrorLine) {
  ASSERT_TRUE(WriteFile(Path("random.bin"), RandomBytes(5000, 9)));
  ASSERT_TRUE(WriteFile(Path("empty.bin"), {}));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"base.img", "missing.img"},
       "Error:missing.img: cannot be opened,err=2 (No such file or directory)"},
      {{"v2", "base.img"}, "Error:v2: cannot be opened,err=21 (Is a directory)"},
      {{"base.img", "random.bin"}, "Error:random.bin: not recognised: first bytes "},
      {{"empty.bin", "base.img"}, "Error:empty.bin: not recognised: the file is empty"},
      {{"base.img", "new.idb"},
       "Error:base.img is a loader image and new.idb an ID block; only files of one kind "
       "compare"},
      {{"base.img"}, "Error:diff compares two files"},
      {{"base.img", "later.img", "ldr.img"}, "Error:diff compares two files"},
      {{"--bogus", "base.img", "later.img"}, "Error:unknown option --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolResult r = Diff(c.args);
    EXPECT_EQ(r.status, kDiffTrouble);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kBanner);
    // Only a prefix is matched, because some errors go on with file-dependent text such as the
    // first bytes of random.bin.
    EXPECT_EQ(lines[1].rfind(c.error, 0), 0u) << lines[1];
    // With --json the document is the product: the line goes to standard error.
    std::vector<std::string> json_args = c.args;
    json_args.insert(json_args.begin(), "-j");
    r = Diff(json_args);
    EXPECT_EQ(r.status, kDiffTrouble);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
  }
  // diff without arguments is a usage error with status 2, while --help succeeds with status 0.
  ToolResult r = RunTool({"diff"}, dir_->path());
  EXPECT_EQ(r.status, kDiffTrouble);
  EXPECT_EQ(RunTool({"diff", "--help"}, dir_->path()).status, 0);
}

}  // namespace
