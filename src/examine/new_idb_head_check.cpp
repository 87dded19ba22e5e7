/*
 * Judges a new-format head by rebuilding the head the builders would write for the same settings
 * and images, then naming the first byte where the two part. RebuiltHead feeds the head's own hash
 * choice, head size and boot words, with each image's sector count and digest from HeadImages, to
 * NewIdbHeadBuilder. LoaderParamOf turns a decoded table back into the load address and flag words
 * that HeadImages::loader_param can carry into that rebuild. HeadDifference walks both heads byte
 * by byte and lets HeadFieldDifference turn an offset into a message, passing over digest bytes,
 * which HeaderDigestOk and the digest checks name.
 */
#include "examine/new_idb_head_check.h"

#include <algorithm>

#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "idb/new_idb.h"

namespace {

// Names the byte at `off`, where the plain head `a` differs from the
// rebuilt `e`; empty for a digest field, which the digest checks name.
std::string HeadFieldDifference(const uint8_t* a, const uint8_t* e, size_t off, uint32_t count) {
  // The table always spans four rows, whatever `count` is; rows at or past `count` must stay all
  // zero.
  constexpr size_t kTableEnd = kNewIdbTableOffset + size_t{4} * kNewIdbEntrySize;
  if (off >= kNewIdbTableOffset && off < kTableEnd) {
    // In the tests, a byte at Row(2, 6), 0x12E, lands here with row 2 and field 6; with two images
    // that row is past the last, so the message names table row 3.
    const size_t row = (off - kNewIdbTableOffset) / kNewIdbEntrySize;
    const size_t field = (off - kNewIdbTableOffset) % kNewIdbEntrySize;
    const uint8_t* ar = a + kNewIdbTableOffset + row * kNewIdbEntrySize;
    const uint8_t* er = e + kNewIdbTableOffset + row * kNewIdbEntrySize;
    // Rows are counted from 1 in every message.
    const unsigned n = static_cast<unsigned>(row + 1);
    if (row >= count) {
      return StringPrintf("table row %u, after the last image, is not zero (byte 0x%03zX)", n, off);
    }
    // Fields are tried in ascending order of offset, each bound being the start of the next field.
    // Both heads' whole values are printed, so a single differing byte still shows the full 16- or
    // 32-bit value.
    if (field < kNewIdbEntrySectorsField) {
      return StringPrintf("image %u offset is sector %u, the layout gives %u", n,
                          GetLe16(ar + kNewIdbEntryOffsetField),
                          GetLe16(er + kNewIdbEntryOffsetField));
    }
    if (field < kNewIdbEntryLoadField) {
      return StringPrintf("image %u sector count is %u, the layout gives %u", n,
                          GetLe16(ar + kNewIdbEntrySectorsField),
                          GetLe16(er + kNewIdbEntrySectorsField));
    }
    if (field < kNewIdbEntryFlagField) {
      return StringPrintf("image %u load address is 0x%08X, the builders write 0x%08X", n,
                          GetLe32(ar + kNewIdbEntryLoadField), GetLe32(er + kNewIdbEntryLoadField));
    }
    if (field < kNewIdbEntryNumberField) {
      return StringPrintf("image %u flag is 0x%08X, the builders write 0x%08X", n,
                          GetLe32(ar + kNewIdbEntryFlagField), GetLe32(er + kNewIdbEntryFlagField));
    }
    // The number field is four bytes wide; whatever lies between its end and the digest is
    // reserved.
    if (field < kNewIdbEntryNumberField + 4) {
      return StringPrintf("image %u number is %u, the builders write %u", n,
                          GetLe32(ar + kNewIdbEntryNumberField),
                          GetLe32(er + kNewIdbEntryNumberField));
    }
    if (field < kNewIdbEntryDigestOffset) {
      return StringPrintf("image %u reserved byte 0x%03zX is not zero", n, off);
    }
    // An empty answer makes HeadDifference move on to the next differing byte.
    if (field < kNewIdbEntryDigestOffset + kNewIdbDigestSize) return "";
    return StringPrintf("image %u digest field byte 0x%03zX, past the digest, is not zero", n, off);
  }
  // The head's own digest is left to HeaderDigestOk in the same way.
  if (off >= kNewIdbHeadDigestOffset && off < kNewIdbHeadDigestOffset + kNewIdbDigestSize) {
    return "";
  }
  // The word only gets its own message when its first byte is the first to differ; a difference
  // that starts at 0x005 falls to the general message below.
  if (off == kNewIdbMagicOffset + 4) {
    return StringPrintf("reserved word at 0x004 is 0x%08X, the builders write 0", GetLe32(a + 4));
  }
  const char* area = "header";
  // Bounds are tried from the highest down, so each area is what lies between two bounds. The head
  // digest was already taken out above.
  if (off >= kNewIdbKeepKeyHeadSize / 2) {
    area = "keep-key half 0x800-0xFFF";
  } else if (off >= kNewIdbHeadDigestOffset) {
    area = "zero area 0x620-0x7FF";
  } else if (off >= kNewIdbHeaderSize) {
    area = "zero area 0x200-0x5FF";
  }
  return StringPrintf("byte 0x%03zX of the %s is 0x%02X, the builders write 0x%02X", off, area,
                      a[off], e[off]);
}

}  // namespace

std::string HeadFault(std::span<const uint8_t> bytes) {
  NewIdbHead unused;
  std::string why;
  // The decoded head is thrown away; `why` starts empty and stays so unless DecodeNewIdbHead
  // writes a reason.
  DecodeNewIdbHead(bytes, unused, &why);
  return why;
}

bool HeaderDigestOk(std::span<const uint8_t> head_bytes, const NewIdbHead& head,
                    const std::string& what, std::vector<std::string>& problems) {
  // The hash is the one the head itself selects, so the header digest is recomputed the same way
  // the head claims it was made.
  if (NewIdbHeaderDigest(head_bytes, head.sm3) == head.header_digest) return true;
  problems.push_back(what + "header digest does not match");
  return false;
}

std::vector<uint8_t> RebuiltHead(const NewIdbHead& head, const HeadImages& images) {
  // Keep-key is read from the decoded head size, and the boot words come from the head itself, so
  // these never differ from the rebuild.
  NewIdbHeadBuilder builder(images.count, head.sm3, head.head_size == kNewIdbKeepKeyHeadSize,
                            head.boot0.data(), head.boot1.data());
  for (uint32_t i = 0; i < images.count; ++i) {
    builder.AddImageDigest(i, images.sectors[i], images.loader_param, images.digests[i]);
  }
  std::vector<uint8_t> rebuilt;
  // A digest that cannot be had leaves it unlike any head: reported as a
  // difference.
  std::string why;
  builder.Head(rebuilt, &why);
  return rebuilt;
}

std::array<uint32_t, 8> LoaderParamOf(const NewIdbHead& head) {
  // Words go address, flag for each of the four rows; this is the order of the loader_param array
  // in the tests' Pack.
  std::array<uint32_t, 8> words{};
  for (size_t i = 0; i < 4; ++i) {
    words[2 * i] = head.images[i].load_address;
    words[2 * i + 1] = head.images[i].flag;
  }
  return words;
}

std::string HeadDifference(std::span<const uint8_t> actual, size_t actual_size,
                           std::span<const uint8_t> rebuilt, uint32_t count) {
  // Only the shared prefix is compared, since `actual` may hold just the first bytes of a longer
  // head.
  const size_t n = std::min(actual.size(), rebuilt.size());
  for (size_t off = 0; off < n; ++off) {
    if (actual[off] == rebuilt[off]) continue;
    std::string field = HeadFieldDifference(actual.data(), rebuilt.data(), off, count);
    // The first difference outside a digest wins, and later ones are never reported.
    if (!field.empty()) return field;
  }
  // The size is only checked once every compared byte matched, so a field message comes before a
  // size message.
  if (actual_size != rebuilt.size()) {
    return StringPrintf("the head is %zu bytes, its table gives %zu", actual_size, rebuilt.size());
  }
  return "";
}
