// The examination behind `info` rebuilds what it checks: every file the
// builders make is ok, and each hand-made file (a builder's output patched,
// digests and CRC mended) fails exactly the rule it breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "examine/file_examination.h"
#include "fileutil/byte_order.h"
#include "idb/idb_files.h"
#include "idb/idb_from_loader.h"
#include "idb/idb_units.h"
#include "idb/legacy_idb.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"
#include "loader/test_image.h"
#include "packer/pack_assembly.h"
#include "packer/pack_layout.h"
#include "packer/pack_loader.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/lines.h"
#include "testing/print_capture.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Change = std::function<void(Bytes&)>;

// The page of the 2K interleave: Interleaved puts a blank page of this size after each page of a
// block.
constexpr size_t kPage = 2048;

// Four patterned inputs, built once and kept for the whole run. The entries Pack plans and the
// files IdbOfFiles writes all refer to these same bytes.
const Bytes& Input(int i) {
  static const std::vector<Bytes> inputs = {Pattern(3000, 21), Pattern(5000, 22), Pattern(4000, 23),
                                            Pattern(9000, 24)};
  return inputs[static_cast<size_t>(i)];
}

// An image as pack writes it: 471 a (3000 bytes), 472 b (5000), loaders
// FlashData (4000) and FlashBoot (9000).
Bytes Pack(uint32_t rc4, bool nidb, bool sm3, bool keep_key) {
  // Owns the entry inputs. PlannedEntry holds only a raw pointer to one, so this vector must
  // outlive PackLoaderInMemory, and it does until Pack returns.
  std::vector<std::unique_ptr<SpanEntryInput>> inputs;
  auto entry = [&inputs](const char* name, int i) {
    inputs.push_back(std::make_unique<SpanEntryInput>(Input(i)));
    return PlannedEntry{name, static_cast<uint32_t>(Input(i).size()), inputs.back().get()};
  };
  std::array<uint32_t, 10> boot0{};
  std::array<uint32_t, 8> boot1{};
  // Four load address and flag pairs: two set, and two at 0xFFFFFFFF and 0. LoaderParamOf reads
  // pairs from a table in this same order.
  std::array<uint32_t, 8> loader_param{0x1000, 1, 0x2000, 2, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
  // Every boot word differs from the others, so a word that is shifted or swapped shows up as a
  // difference.
  for (uint32_t k = 0; k < boot0.size(); ++k) boot0[k] = 0x100 + k;
  for (uint32_t k = 0; k < boot1.size(); ++k) boot1[k] = 0x200 + k;
  PackSettings s;
  s.chip = "-ZQBA";
  s.version = "1.31";
  s.rc4 = rc4;
  s.nidb = nidb;
  s.sm3 = sm3;
  s.keep_key = keep_key;
  s.boot0_param = boot0.data();
  s.boot1_param = boot1.data();
  s.loader_param = loader_param.data();
  s.delay471 = 5;
  s.release_time = {2024, 1, 2, 3, 4, 5};
  VectorSink sink;
  Lines said;
  // The 471 entry is "a", the 472 entry is "b", and FlashData and FlashBoot are the loader
  // entries. On failure the builder's messages are printed, and the sink's bytes are still
  // returned.
  EXPECT_EQ(PackLoaderInMemory(s, {entry("a", 0)}, {entry("b", 1)},
                               {entry("FlashData", 2), entry("FlashBoot", 3)}, sink, said),
            0)
      << Text(said);
  return sink.bytes;
}

// The ID block idb -l makes of `image`.
Bytes IdbOf(const Bytes& image) {
  // assemble_idb_from_loader takes ownership of a buffer, so it gets its own copy and `image`
  // stays untouched.
  auto copy = std::make_unique<uint8_t[]>(image.size());
  std::copy(image.begin(), image.end(), copy.get());
  Bytes idb;
  Lines said;
  EXPECT_TRUE(
      assemble_idb_from_loader(std::move(copy), static_cast<uint32_t>(image.size()), idb, said));
  return idb;
}

// The ID block idb (with -n: new format) makes of two input files.
Bytes IdbOfFiles(bool nidb, bool sm3) {
  TempDir dir;
  WriteFile(dir / "x.bin", Input(0));
  WriteFile(dir / "y.bin", Input(1));
  std::vector<std::string> files = {dir / "x.bin", dir / "y.bin"};
  PrintCapture quiet;
  // The output is read back before `dir` goes out of scope at the end of the function.
  EXPECT_TRUE(nidb ? create_nidb_from_files(files, dir / "out", sm3)
                   : create_idb_from_files(files, dir / "out"));
  return ReadWholeFile(dir / "out");
}

// What interleave_2k_file makes of a block: a blank page after each page.
Bytes Interleaved(const Bytes& block) {
  Bytes out;
  // A short last page is copied as it is but still gets a full blank page after it. For example, a
  // 5000-byte block becomes 2048, 2048 blank, 2048, 2048 blank, 904, 2048 blank: 11144 bytes.
  for (size_t at = 0; at < block.size(); at += kPage) {
    out.insert(out.end(), block.begin() + static_cast<long>(at),
               block.begin() + static_cast<long>(std::min(at + kPage, block.size())));
    out.resize(out.size() + kPage, 0);
  }
  return out;
}

// Takes its argument by value because ExamineBytes works on a mutable buffer, and each case's base
// must stay as it is.
Examination Examine(Bytes bytes) { return ExamineBytes(bytes); }

// ---- mending ----

void MendHeaderDigest(Bytes& head) {
  // The mended digest uses the hash the head's own mode word selects, the same one HeaderDigestOk
  // will use.
  const bool sm3 = GetLe32(head.data() + kNewIdbHashModeOffset) == kNewIdbHashSm3;
  const auto digest = NewIdbHeaderDigest(head, sm3);
  // Every change must be made before this step, or the examination reports a header digest
  // mismatch first.
  std::copy(digest.begin(), digest.end(), head.begin() + kNewIdbHeadDigestOffset);
}

LoaderEntryRecord RecordOf(const Bytes& image, ENUM_ZQBOOTENTRY kind, uint32_t index) {
  // The header is decoded from its first 102 bytes, the header size pack writes.
  const LoaderHeader h = DecodeLoaderHeader(std::span<const uint8_t>(image).first<102>());
  for (const LoaderTable& t : LoaderTablesOf(h)) {
    if (t.kind != kind) continue;
    return DecodeLoaderEntryRecord(std::span<const uint8_t, kEntryRecordSize>(
        image.data() + t.offset + size_t{index} * t.record_size, kEntryRecordSize));
  }
  // A kind with no table gives a default record.
  return {};
}

size_t RecordAt(const Bytes& image, ENUM_ZQBOOTENTRY kind, uint32_t index) {
  const LoaderHeader h = DecodeLoaderHeader(std::span<const uint8_t>(image).first<102>());
  const auto tables = LoaderTablesOf(h);
  // This relies on LoaderTablesOf listing the 471, 472 and loader tables in that order; any kind
  // other than 471 and 472 maps to the loader table.
  const size_t k = kind == BOOTENTRY_471 ? 0 : kind == BOOTENTRY_472 ? 1 : 2;
  return tables[k].offset + size_t{index} * tables[k].record_size;
}

// Changes the plain bytes of head entry `kind` 0 of an image, then mends
// the head's header digest and the image's CRC.
Change InHead(ENUM_ZQBOOTENTRY kind, const Change& change) {
  return [kind, change](Bytes& image) {
    const LoaderEntryRecord rec = RecordOf(image, kind, 0);
    // The scrambling of a head entry depends on its kind and on the header's boot-RC4 byte, the
    // same inputs the examination reads.
    const bool plain_boot = image[kHdrBootRc4Off] != 0;
    const EntryScrambling scrambling = ScramblingOf(kind, plain_boot);
    Bytes head(image.begin() + rec.data_offset, image.begin() + rec.data_offset + rec.data_size);
    // The same ScrambleEntry call is used both to take the stored bytes to plain and, after the
    // change, to take them back.
    ScrambleEntry(scrambling, head.data(), head.size());
    change(head);
    MendHeaderDigest(head);
    ScrambleEntry(scrambling, head.data(), head.size());
    // The head keeps its length, so the entry record needs no change.
    std::copy(head.begin(), head.end(), image.begin() + rec.data_offset);
    // The CRC is mended last, over the final bytes, so only the intended rule is broken.
    FixCrc(image);
  };
}

// Changes the plain head of a new-format ID block (kept as stored) and
// mends its header digest.
Change InBlockHead(bool scrambled, const Change& change) {
  return [scrambled, change](Bytes& block) {
    // As in InHead, the one IdbPerSectorRc4 call both unscrambles and scrambles again.
    if (scrambled) IdbPerSectorRc4(block.data(), block.size());
    change(block);
    MendHeaderDigest(block);
    if (scrambled) IdbPerSectorRc4(block.data(), block.size());
  };
}

// Changes the plain sector 0 of a legacy ID block.
Change InSector0(const Change& change) {
  return [change](Bytes& block) {
    // Only sector 0 is scrambled with P_RC4 here; a change to sectors 1 to 3 is made to the
    // block's stored bytes directly.
    Bytes sector(block.begin(), block.begin() + kIdbSectorSize);
    P_RC4(sector.data(), kIdbSectorSize);
    change(sector);
    P_RC4(sector.data(), kIdbSectorSize);
    std::copy(sector.begin(), sector.end(), block.begin());
  };
}

// The offset of `field` in table row `i` of a head; the tests' Row(2, 6) is byte 0x12E.
size_t Row(uint32_t i, uint32_t field) { return kNewIdbTableOffset + i * kNewIdbEntrySize + field; }

Change Le16(size_t at, uint16_t v) {
  return [at, v](Bytes& b) { PutLe16(b.data() + at, v); };
}
Change Le32(size_t at, uint32_t v) {
  return [at, v](Bytes& b) { PutLe32(b.data() + at, v); };
}
Change Byte(size_t at, uint8_t v) {
  return [at, v](Bytes& b) { b[at] = v; };
}

struct Case {
  const char* what;
  const Bytes* base;
  Change change;
  std::vector<std::string> problems;  // exactly these, in order
};

// Each case starts from a fresh copy of its base, so changes never pile up, and the problems must
// match in both content and order.
void ExpectProblems(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = *c.base;
    c.change(bytes);
    Examination ex = Examine(bytes);
    EXPECT_EQ(ex.problems, c.problems);
  }
}

class VerifyTest : public ::testing::Test {
 protected:
  // The bases are built once per suite and shared read-only by the cases. ldr_ is a new-format
  // image, ldr_keep_ is the same with keep-key, and legacy_marked_ is the block idb -l makes of an
  // image packed with rc4 1.
  static void SetUpTestSuite() {
    ldr_ = new Bytes(Pack(0, true, false, false));
    ldr_keep_ = new Bytes(Pack(0, true, false, true));
    new_files_ = new Bytes(IdbOfFiles(true, false));
    legacy_files_ = new Bytes(IdbOfFiles(false, false));
    legacy_marked_ = new Bytes(IdbOf(Pack(1, false, false, false)));
  }
  static void TearDownTestSuite() {
    for (Bytes* b : {ldr_, ldr_keep_, new_files_, legacy_files_, legacy_marked_}) delete b;
  }
  static Bytes* ldr_;
  static Bytes* ldr_keep_;
  static Bytes* new_files_;
  static Bytes* legacy_files_;
  static Bytes* legacy_marked_;
};

Bytes* VerifyTest::ldr_ = nullptr;
Bytes* VerifyTest::ldr_keep_ = nullptr;
Bytes* VerifyTest::new_files_ = nullptr;
Bytes* VerifyTest::legacy_files_ = nullptr;
Bytes* VerifyTest::legacy_marked_ = nullptr;

// Every image pack writes and every ID block made of it or of files is ok,
// over rc4 flags, formats, hashes, keep-key and the 2K interleave.
TEST_F(VerifyTest, EverythingTheBuildersWriteIsOk) {
  // Every rc4 value from 0 to 3 is paired with each mode: 0 is legacy, 1 new format with the other
  // hash, 2 new format with SM3, and 3 new format with keep-key.
  for (uint32_t rc4 = 0; rc4 < 4; ++rc4) {
    for (int mode = 0; mode < 4; ++mode) {
      const bool nidb = mode > 0;
      const bool sm3 = mode == 2;
      const bool keep_key = mode == 3;
      SCOPED_TRACE(testing::Message() << "rc4 " << rc4 << " mode " << mode);
      const Bytes image = Pack(rc4, nidb, sm3, keep_key);
      const Bytes idb = IdbOf(image);
      // The image, the ID block made of it, and that block 2K-interleaved must each pass.
      for (const Bytes& file : {image, idb, Interleaved(idb)}) {
        Examination ex = Examine(file);
        EXPECT_EQ(ex.problems, std::vector<std::string>{});
        EXPECT_TRUE(ex.hints.empty());
        // The code-areas note is the only note allowed.
        for (const std::string& note : ex.notes) {
          EXPECT_EQ(note, "code areas: not covered by any checksum");
        }
      }
      EXPECT_EQ(PackLayoutDifference(image), "");
    }
  }
  // Kind 0 is a legacy block, 1 a new-format block and 2 a new-format block with SM3.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const Bytes block = IdbOfFiles(kind > 0, kind == 2);
    EXPECT_EQ(Examine(block).problems, std::vector<std::string>{});
    EXPECT_EQ(Examine(Interleaved(block)).problems, std::vector<std::string>{});
  }
}

// The images the builders' heads describe: offsets, sizes, numbers and the
// bytes the builders leave zero, in the heads of an "LDR " image.
TEST_F(VerifyTest, LoaderImageHeadsAreWhatTheHeadFileStepBuilds) {
  const auto flash = [](const Change& c) { return InHead(BOOTENTRY_LOADER, c); };
  const auto usb = [](const Change& c) { return InHead(BOOTENTRY_471, c); };
  // The byte offset of the loader table's entry 0 record, which holds the FlashHead in a
  // new-format image.
  const size_t flash_record = RecordAt(*ldr_, BOOTENTRY_LOADER, 0);
  const std::vector<Case> cases = {
      {"image 1 at sector 5, a junk sector at 4",
       ldr_,
       flash(Le16(Row(0, kNewIdbEntryOffsetField), 5)),
       {"FlashHead: image 1 offset is sector 5, the layout gives 4"}},
      {"a 2048-byte head whose images start at 8",
       ldr_,
       flash([](Bytes& h) {
         // Both offsets are wrong, but only image 1 is named, since HeadDifference stops at the
         // first difference. A 2048-byte head takes four 512-byte sectors, so the layout puts
         // image 1 at sector 4.
         PutLe16(h.data() + Row(0, 0), 8);
         PutLe16(h.data() + Row(1, 0), 16);
       }),
       {"FlashHead: image 1 offset is sector 8, the layout gives 4"}},
      {"image 2 four sectors late",
       ldr_,
       flash(Le16(Row(1, kNewIdbEntryOffsetField), 12 + 4)),
       {"FlashHead: image 2 offset is sector 16, the layout gives 12"}},
      {"two images at one offset",
       ldr_,
       flash(Le16(Row(1, kNewIdbEntryOffsetField), 4)),
       {"FlashHead: image 2 offset is sector 4, the layout gives 12"}},
      {"images in reverse order",
       ldr_,
       flash([](Bytes& h) {
         // Swapping whole rows also swaps the sector counts and digests. So the size and digest
         // checks fail for both images before the head difference, which again names only image 1,
         // now at sector 12.
         std::swap_ranges(h.begin() + static_cast<long>(Row(0, 0)),
                          h.begin() + static_cast<long>(Row(1, 0)),
                          h.begin() + static_cast<long>(Row(1, 0)));
       }),
       {"FlashHead image 1: 20 sectors, its entry holds 4096 bytes",
        "FlashHead image 1 digest does not match",
        "FlashHead image 2: 8 sectors, its entry holds 10240 bytes",
        "FlashHead image 2 digest does not match",
        "FlashHead: image 1 offset is sector 12, the layout gives 4"}},
      {"image numbers 7 and 9",
       ldr_,
       flash([](Bytes& h) {
         // Only image 1's number is named; image 2's is never reached.
         PutLe32(h.data() + Row(0, kNewIdbEntryNumberField), 7);
         PutLe32(h.data() + Row(1, kNewIdbEntryNumberField), 9);
       }),
       {"FlashHead: image 1 number is 7, the builders write 1"}},
      {"a table row after the last image",
       ldr_,
       flash(Byte(Row(2, 6), 1)),
       {"FlashHead: table row 3, after the last image, is not zero (byte 0x12E)"}},
      {"the reserved word at 0x004",
       ldr_,
       flash(Le32(4, 1)),
       {"FlashHead: reserved word at 0x004 is 0x00000001, the builders write 0"}},
      {"the reserved word at 0x010",
       ldr_,
       flash(Le32(0x10, 1)),
       {"FlashHead: byte 0x010 of the header is 0x01, the builders write 0x00"}},
      {"the image reserved bytes",
       ldr_,
       flash(Byte(Row(0, 0x12), 1)),
       {"FlashHead: image 1 reserved byte 0x08A is not zero"}},
      {"the digest field's second half",
       ldr_,
       flash(Byte(Row(0, 0x40), 1)),
       {"FlashHead: image 1 digest field byte 0x0B8, past the digest, is not zero"}},
      {"the zero area 0x200-0x5FF",
       ldr_,
       flash(Byte(0x300, 1)),
       {"FlashHead: byte 0x300 of the zero area 0x200-0x5FF is 0x01, the builders write 0x00"}},
      {"the zero area 0x620-0x7FF",
       ldr_,
       flash(Byte(0x700, 1)),
       {"FlashHead: byte 0x700 of the zero area 0x620-0x7FF is 0x01, the builders write 0x00"}},
      {"the keep-key half",
       ldr_keep_,
       flash(Byte(0x900, 1)),
       {"FlashHead: byte 0x900 of the keep-key half 0x800-0xFFF is 0x01, the builders write "
        "0x00"}},
      {"a 4096-byte head whose images start at 4",
       ldr_keep_,
       flash([](Bytes& h) {
         // With images at 4 and 12, the table describes a 2048-byte head, which matches the
         // rebuilt bytes. Only the size is left to report, and the UsbHead still has a 4096-byte
         // head, so the heads also differ.
         PutLe16(h.data() + Row(0, 0), 4);
         PutLe16(h.data() + Row(1, 0), 12);
       }),
       {"FlashHead: the head is 4096 bytes, its table gives 2048",
        "UsbHead and FlashHead differ in hash, head size or boot words; the head-file step makes "
        "both from one setting"}},
      {"a FlashHead recorded as 2560 bytes",
       ldr_,
       [flash_record](Bytes& image) {
         // Only the record's data size and the CRC change; the head bytes stay as they were.
         PutLe32(image.data() + flash_record + kRecDataSize, 2560);
         FixCrc(image);
       },
       {"FlashHead: the head is 2560 bytes, its table gives 2048"}},
      {"a load address other than the UsbHead default",
       ldr_,
       usb(Le32(Row(0, kNewIdbEntryLoadField), 0x1000)),
       {"UsbHead: image 1 load address is 0x00001000, the builders write 0xFFFFFFFF"}},
      {"UsbHead image 2 at offset 0",
       ldr_,
       usb(Le16(Row(1, kNewIdbEntryOffsetField), 0)),
       {"UsbHead: image 2 offset is sector 0, the layout gives 12"}},
      {"boot words that differ between the heads",
       ldr_,
       usb(Le32(kNewIdbBoot0Offset, 7)),
       {"UsbHead and FlashHead differ in hash, head size or boot words; the head-file step makes "
        "both from one setting"}},
  };
  ExpectProblems(cases);
}

// New-format ID blocks: the head rebuilt from its own table and images.
TEST_F(VerifyTest, NewIdBlockIsRebuiltFromItsHead) {
  // This block is scrambled per sector, unlike new_files_, so it exercises the InBlockHead(true,
  // ...) path.
  const Bytes from_loader = IdbOf(*ldr_);  // scrambled per sector
  const auto head = [](const Change& c) { return InBlockHead(false, c); };
  const std::vector<Case> cases = {
      {"the reserved word at 0x004",
       new_files_,
       head(Le32(4, 9)),
       {"reserved word at 0x004 is 0x00000009, the builders write 0"}},
      {"image 1 at sector 5",
       new_files_,
       head(Le16(Row(0, 0), 5)),
       {"image 1 digest does not match", "image 1 offset is sector 5, the layout gives 4"}},
      {"image number 3",
       new_files_,
       head(Le32(Row(1, kNewIdbEntryNumberField), 3)),
       {"image 2 number is 3, the builders write 2"}},
      {"a row after the last image",
       new_files_,
       head(Byte(Row(3, 0), 1)),
       {"table row 4, after the last image, is not zero (byte 0x180)"}},
      {"the zero area 0x620-0x7FF",
       new_files_,
       head(Byte(0x7FF, 0xFF)),
       {"byte 0x7FF of the zero area 0x620-0x7FF is 0xFF, the builders write 0x00"}},
      {"scrambled: the zero area 0x200-0x5FF",
       &from_loader,
       InBlockHead(true, Byte(0x200, 2)),
       {"byte 0x200 of the zero area 0x200-0x5FF is 0x02, the builders write 0x00"}},
  };
  ExpectProblems(cases);
  // The ID block idb -l makes of an image whose FlashHead puts image 1 at
  // sector 5: the image is refused, and so is the block.
  Bytes image = *ldr_;
  // The FlashHead is patched before idb -l runs, so the block carries the same fault and gives the
  // same problems as a block patched directly.
  InHead(BOOTENTRY_LOADER, Le16(Row(0, kNewIdbEntryOffsetField), 5))(image);
  EXPECT_EQ(Examine(IdbOf(image)).problems,
            (std::vector<std::string>{"image 1 digest does not match",
                                      "image 1 offset is sector 5, the layout gives 4"}));
  // What the block declares is its content: other load addresses are ok.
  Bytes loaded = *new_files_;
  // Unlike the UsbHead case above, a load address the block declares gives no problem.
  head(Le32(Row(0, kNewIdbEntryLoadField), 0x12345678))(loaded);
  EXPECT_EQ(Examine(loaded).problems, std::vector<std::string>{});
}

// Legacy ID blocks: the four header sectors rebuilt for their counts and mark.
TEST_F(VerifyTest, LegacyHeaderSectorsAreRebuilt) {
  // Sector 0 is changed in its plain form. Sectors 1 to 3 are changed as stored, since they are
  // compared in that form.
  const std::vector<Case> cases = {
      {"the constants at 0x00C",
       legacy_files_,
       InSector0(Le32(0x00C, 0x00040005)),
       {"sector 0 words at 0x00C are 0x00040005, the builders write 0x00040004"}},
      {"byte 0x004",
       legacy_files_,
       InSector0(Byte(0x004, 1)),
       {"sector 0 byte 0x004 is 0x01, the builders write 0x00"}},
      {"the zero area 0x010-0x1F9",
       legacy_files_,
       InSector0(Byte(0x100, 0x80)),
       {"sector 0 byte 0x100 is 0x80, the builders write 0x00"}},
      {"byte 0x1FE",
       legacy_files_,
       InSector0(Byte(0x1FE, 1)),
       {"sector 0 byte 0x1FE is 0x01, the builders write 0x00"}},
      {"an RC4-disable mark of 2",
       legacy_marked_,
       InSector0(Le32(kLegacyIdbMarkOffset, 2)),
       {"RC4-disable mark is 2, the builders write 0 or 1"}},
      {"sector 1",
       legacy_files_,
       Byte(512 + 0x20, 1),
       {"sector 1 is not the plain header sector: byte 0x020 is 0x01, the builders write 0x00"}},
      {"sector 2",
       legacy_files_,
       [](Bytes& b) { b[1024 + 5] ^= 1; },
       {"sector 2 is not a scrambled zero sector: byte 0x005"}},
      {"sector 3",
       legacy_files_,
       [](Bytes& b) { b[1536 + 511] ^= 1; },
       {"sector 3 is not a scrambled zero sector: byte 0x1FF"}},
      {"areas of no whole blocks",
       legacy_files_,
       InSector0(Le16(kLegacyIdbDataSectorsOffset, 6)),
       {"FlashData sector count 6 is not whole blocks of 4 sectors",
        "FlashBoot sector count 14 is not whole blocks of 4 sectors"}},
  };
  ExpectProblems(cases);
  // The mark of a block whose code areas are plain is rebuilt as 1.
  EXPECT_EQ(Examine(*legacy_marked_).problems, std::vector<std::string>{});
  EXPECT_EQ(Examine(*legacy_marked_).idb->rc4_mark, 1u);
}

// A read-back of flash: one padding value after the block is a note, unless
// the block could be a 2K-interleaved file cut short.
TEST_F(VerifyTest, PaddingAfterAnIdBlock) {
  struct PaddingCase {
    const char* what;
    Bytes file;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
  };
  const std::string code = "code areas: not covered by any checksum";
  // Appends `n` bytes of `fill` to a copy of `b`.
  auto with = [](Bytes b, size_t n, uint8_t fill) {
    b.resize(b.size() + n, fill);
    return b;
  };
  // A 4-page legacy block (16 sectors) whose header is real and whose
  // other pages are given.
  Bytes legacy16 = IdbOf(Pack(0, false, false, false));
  // 4 header sectors plus a total of 12 makes 16 sectors of 512 bytes: exactly four 2048-byte
  // pages.
  InSector0([](Bytes& s) {
    PutLe16(s.data() + kLegacyIdbDataSectorsOffset, 8);
    PutLe16(s.data() + kLegacyIdbTotalSectorsOffset, 12);
  })(legacy16);
  legacy16.resize(4 * kPage);
  Bytes cut = Interleaved(legacy16);  // P0 Z P1 Z P2 Z P3 Z
  std::fill(cut.begin() + 4 * kPage, cut.end(), 0);
  // Six pages remain, and the last two are zero. Read as an interleaved block, the examination
  // reports the 4096 bytes after the block as a problem.
  cut.resize(6 * kPage);  // P0 Z P1 Z, then zeros where P2 Z were
  const PaddingCase cases[] = {
      {"zeros after a new-format block",
       with(*new_files_, 4096, 0x00),
       {},
       {"padding: 4096 bytes of 0x00 after the end of the block"}},
      {"0xFF after a legacy block",
       with(*legacy_files_, 1000, 0xFF),
       {},
       {"padding: 1000 bytes of 0xFF after the end of the block", code}},
      {"mixed bytes",
       with(with(*new_files_, 10, 0x00), 10, 0xFF),
       {"20 bytes after the end of the block"},
       {}},
      {"a 2K-interleaved legacy block cut short",
       cut,
       {"4096 bytes after the end of the block"},
       {code}},
      {"the same block, not interleaved",
       with(legacy16, 6144, 0x00),
       {},
       {code, "padding: 6144 bytes of 0x00 after the end of the block"}},
  };
  for (const PaddingCase& c : cases) {
    SCOPED_TRACE(c.what);
    Examination ex = Examine(c.file);
    EXPECT_EQ(ex.problems, c.problems);
    std::vector<std::string> notes = ex.notes;
    std::vector<std::string> want = c.notes;
    // Notes are compared in any order.
    std::sort(notes.begin(), notes.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(notes, want);
  }
}

// A scrambled keep-key head without images, 2K-interleaved: its second
// page is the file's third, blank only in its stored form.
TEST_F(VerifyTest, KeepKeyHeadWithoutImagesInterleaved) {
  // Zero images, the other hash, keep-key, and no boot words: the head alone, 4096 bytes.
  NewIdbHeadBuilder builder(0, false, true, nullptr, nullptr);
  Bytes head;
  std::string why;
  ASSERT_TRUE(builder.Head(head, &why)) << why;
  ASSERT_EQ(head.size(), 4096u);
  // The head is stored scrambled, so its second page is not blank as stored.
  IdbPerSectorRc4(head.data(), head.size());
  Examination ex = Examine(Interleaved(head));
  EXPECT_EQ(ex.problems, std::vector<std::string>{});
  EXPECT_TRUE(ex.interleaved);
  ASSERT_TRUE(ex.idb && ex.idb->head);
  EXPECT_EQ(ex.idb->head->head.head_size, 4096u);
  EXPECT_TRUE(ex.idb->scrambled);
}

// Both heads of an "LDR " image unreadable: a hint at the scrambling.
TEST_F(VerifyTest, ScramblingHints) {
  // Applies `f` to the stored bytes of entry 0 of `kind` in place.
  const auto restore = [](ENUM_ZQBOOTENTRY kind, const std::function<void(uint8_t*, size_t)>& f) {
    return [kind, f](Bytes& image) {
      const LoaderEntryRecord rec = RecordOf(image, kind, 0);
      f(image.data() + rec.data_offset, rec.data_size);
    };
  };
  const auto plain = [](ENUM_ZQBOOTENTRY kind) {
    // Applying the entry's scrambling once more leaves a head that decodes only under a scrambling
    // state other than the one the header declares.
    return [kind](uint8_t* p, size_t n) { ScrambleEntry(ScramblingOf(kind, false), p, n); };
  };
  const auto other_key = [](uint8_t* p, size_t n) {
    // An arbitrary mask, so that no scrambling state decodes either head.
    for (size_t i = 0; i < n; ++i) p[i] ^= static_cast<uint8_t>(0x5A + i);
  };
  Bytes stored_plain = *ldr_;
  restore(BOOTENTRY_471, plain(BOOTENTRY_471))(stored_plain);
  restore(BOOTENTRY_LOADER, plain(BOOTENTRY_LOADER))(stored_plain);
  FixCrc(stored_plain);
  Bytes keyed = *ldr_;
  restore(BOOTENTRY_471, other_key)(keyed);
  restore(BOOTENTRY_LOADER, other_key)(keyed);
  FixCrc(keyed);
  const std::pair<const Bytes*, const char*> cases[] = {
      {&stored_plain, "both heads decode when read with another scrambling state"},
      {&keyed, "neither head decodes with any scrambling state"},
  };
  for (const auto& [file, hint] : cases) {
    SCOPED_TRACE(hint);
    Examination ex = Examine(*file);
    // One problem for each head, and a single hint naming the scrambling case.
    EXPECT_EQ(ex.problems.size(), 2u);
    ASSERT_EQ(ex.hints.size(), 1u);
    EXPECT_EQ(ex.hints[0].rfind(hint, 0), 0u) << ex.hints[0];
  }
  // One unreadable head is no scrambling matter.
  Bytes one = *ldr_;
  // With only the UsbHead spoiled, the FlashHead still decodes, so no hint is given.
  restore(BOOTENTRY_471, other_key)(one);
  FixCrc(one);
  EXPECT_TRUE(Examine(one).hints.empty());
}

// The container: what the reader accepts stays ok; what pack would not
// write is named in a note, by PackLayoutDifference.
TEST_F(VerifyTest, ContainerLayoutIsANote) {
  // A legacy-format image. Loader entry 1 is FlashBoot, 9000 bytes stored in 10240.
  const Bytes boot = Pack(0, false, false, false);
  const size_t rec471 = RecordAt(boot, BOOTENTRY_471, 0);
  const size_t rec_loader = RecordAt(boot, BOOTENTRY_LOADER, 1);
  struct LayoutCase {
    const char* what;
    Change change;
    std::string difference;
  };
  // Each change is one the reader still accepts, so it shows up only as a layout note, not as a
  // problem.
  const LayoutCase cases[] = {
      {"header size", Le32(kHdrHeaderSize, 100), "header size is 100, pack writes 102"},
      {"merge version", Le32(kHdrMergeVersion, 0x00010000),
       "merge version is 0x00010000, pack writes 0x01000000"},
      {"reserved header byte", Byte(0x50, 1), "reserved header byte 0x50 is not zero"},
      {"rc4 flag of 2", Byte(kHdrRc4DisableFlag, 2), "rc4 flags are 2 and 0, pack writes 0 or 1"},
      {"record kind", Byte(rec471 + kRecKind, 2), "471 entry 0: kind is 2, pack writes 1"},
      {"name high byte", Byte(rec471 + kRecName + 1, 1),
       "471 entry 0: the name field holds characters pack does not write"},
      {"a dot in a name", Byte(rec471 + kRecName + 2, '.'),
       "471 entry 0: the name holds a '.', where pack cuts names"},
      {"loader delay", Le32(rec_loader + kRecDelay, 3),
       "loader entry 1: delay is 3, pack writes 0"},
      {"data size", Le32(rec_loader + kRecDataSize, 10240 - 512),
       "loader entry 1: data size 9728 is not a multiple of 2048"},
      {"sign flag", Byte(kHdrSignFlag, 'S'), "sign flag is 0x53, the loader entries give 0x00"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = boot;
    c.change(image);
    // The CRC is mended after the change, so only the layout difference remains.
    FixCrc(image);
    Examination ex = Examine(image);
    EXPECT_EQ(ex.problems, std::vector<std::string>{});
    EXPECT_EQ(PackLayoutDifference(image), c.difference);
    ASSERT_EQ(ex.notes.size(), 1u);
    EXPECT_EQ(ex.notes[0], "layout differs from what pack writes (" + c.difference +
                               "); update and info --ini cannot re-create it");
  }
}

}  // namespace
