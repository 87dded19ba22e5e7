/*
 * Compares two new-format heads and appends a Difference to the caller's list for each field or
 * image that differs; equal values add nothing. CompareHeads first compares the hash choice, head
 * size, image count and every boot0 and boot1 word as single fields through Field. It then walks
 * image numbers up to the larger image count and reports each image as added, removed or changed,
 * using whole records built by ImageRecord. An ID-block side, marked by a non-null sha256 list,
 * also puts offset, sectors and the plain-bytes digest in its records. A loader-image head's
 * records hold only load address, flag and digest.
 */
#include "compare/head_comparison.h"

#include <algorithm>

#include "fileutil/console.h"

namespace {

DiffRecord ImageRecord(const HeadSide& side, uint32_t i) {
  const NewIdbHeadImage& image = side.head->images[i];
  DiffRecord r;
  // The offset and sectors of an image are only compared for an ID block, where the head places
  // its images; a loader image's entries are compared on their own.
  if (side.sha256 != nullptr) {
    r.emplace_back("offset", DiffValue::Number(image.offset_sectors));
    r.emplace_back("sectors", DiffValue::Number(image.sectors));
  }
  r.emplace_back("load address", DiffValue::Hex(image.load_address));
  r.emplace_back("flag", DiffValue::Hex(image.flag));
  r.emplace_back("digest", DiffValue::Digest(image.digest));
  // The sha256 value is added only when the list reaches index i, so a short list leaves it out of
  // that record.
  if (side.sha256 != nullptr && i < side.sha256->size()) {
    r.emplace_back("sha256", DiffValue::Digest((*side.sha256)[i]));
  }
  return r;
}

void Field(const HeadPlace& place, std::string name, DiffValue a, DiffValue b,
           std::vector<Difference>& out) {
  // Equal values add no difference, so callers can pass every field without testing it themselves.
  if (a == b) return;
  out.push_back(FieldDifference(place.fields, place.field_what, place.kind, std::move(name),
                                std::move(a), std::move(b)));
}

template <size_t N>
void Words(const HeadPlace& place, const char* what, const std::array<uint32_t, N>& a,
           const std::array<uint32_t, N>& b, std::vector<Difference>& out) {
  // Each word is its own field, named for example "boot0 word 3", so a single changed word gives a
  // single difference.
  for (size_t i = 0; i < N; ++i) {
    Field(place, StringPrintf("%s word %zu", what, i), DiffValue::Hex(a[i]), DiffValue::Hex(b[i]),
          out);
  }
}

DiffValue HashText(const NewIdbHead& h) { return DiffValue::Text(h.sm3 ? "SM3" : "SHA-256"); }

}  // namespace

void CompareHeads(const HeadPlace& place, const HeadSide& a, const HeadSide& b,
                  std::vector<Difference>& out) {
  const NewIdbHead& ha = *a.head;
  const NewIdbHead& hb = *b.head;
  Field(place, "hash", HashText(ha), HashText(hb), out);
  Field(place, "head size", DiffValue::Number(ha.head_size), DiffValue::Number(hb.head_size), out);
  Field(place, "image count", DiffValue::Number(ha.image_count), DiffValue::Number(hb.image_count),
        out);
  Words(place, "boot0", ha.boot0, hb.boot0, out);
  Words(place, "boot1", ha.boot1, hb.boot1, out);
  // The loop runs to the larger count. For example, with 2 images on the old side and 3 on the
  // new, image 3 is reported "added", with an empty old record and the new side's record.
  const uint32_t count = std::max(ha.image_count, hb.image_count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = StringPrintf("image %u", i + 1);
    if (i >= ha.image_count) {
      out.push_back(RecordDifference(place.images, place.image_what, place.kind, name, "added", {},
                                     ImageRecord(b, i)));
    } else if (i >= hb.image_count) {
      out.push_back(RecordDifference(place.images, place.image_what, place.kind, name, "removed",
                                     ImageRecord(a, i), {}));
    } else if (DiffRecord ra = ImageRecord(a, i), rb = ImageRecord(b, i); ra != rb) {
      out.push_back(RecordDifference(place.images, place.image_what, place.kind, name, "changed",
                                     std::move(ra), std::move(rb)));
    }
  }
}
