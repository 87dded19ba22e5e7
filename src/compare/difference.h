// One difference between two loader images or two ID blocks, as `diff`
// reports it: a line for people and a JSON object for scripts, made from
// the same values so that the two never disagree.
#ifndef LDRFORGE_COMPARE_DIFFERENCE_H_
#define LDRFORGE_COMPARE_DIFFERENCE_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A value of one side: shown in decimal, as a 32-bit hex word, as text, or
// as a SHA-256-sized digest (abbreviated on a line, whole in JSON); none
// where a side has no such value.
struct DiffValue {
  enum class Type { kNone, kNumber, kHex, kText, kDigest };
  Type type = Type::kNone;
  uint64_t number = 0;
  std::string text;  // kText; kDigest: lower-case hex

  static DiffValue Number(uint64_t n) { return {Type::kNumber, n, {}}; }
  static DiffValue Hex(uint32_t n) { return {Type::kHex, n, {}}; }
  static DiffValue Text(std::string t) { return {Type::kText, 0, std::move(t)}; }
  static DiffValue Digest(const std::array<uint8_t, 32>& d);
  bool operator==(const DiffValue& o) const {
    return type == o.type && number == o.number && text == o.text;
  }
};

// Named values of one side of a record (an entry, an image).
using DiffRecord = std::vector<std::pair<std::string, DiffValue>>;

// Where a difference lies, for the summary.
enum class DiffGroup { kForm, kHeader, kEntry, kHead, kBlock, kImage, kCrc };

struct Difference {
  DiffGroup group = DiffGroup::kHeader;
  std::string what;    // "form", "header", "entry", "head", "block", "image", "crc"
  std::string kind;    // entry kind, or head name; empty: none
  std::string name;    // field, entry or image name
  int occurrence = 1;  // among entries of one kind and name
  std::string change;  // "changed", "added", "removed", "moved"
  // A field has one value a side; a record has named values a side, and
  // an added (removed) record has none on the old (new) side.
  bool record = false;
  DiffValue old_value;
  DiffValue new_value;
  DiffRecord old_record;
  DiffRecord new_record;
};

// A field difference.
Difference FieldDifference(DiffGroup group, std::string what, std::string kind, std::string name,
                           DiffValue old_value, DiffValue new_value);

// A record difference: "changed" and "moved" take both sides.
Difference RecordDifference(DiffGroup group, std::string what, std::string kind, std::string name,
                            std::string change, DiffRecord old_record, DiffRecord new_record);

// The line of a difference, e.g. "version: 1.31 -> 1.32" or "changed loader
// FlashBoot: size 9216 -> 10240, sha256 06bf04… -> 9c1a2e…".
std::string DifferenceLine(const Difference& d);

// What the differences come to, e.g. "2 header fields, 1 entry changed, 1
// added". REQUIRES: !diffs.empty().
std::string DifferenceSummary(const std::vector<Difference>& diffs);

class JsonWriter;
// The difference as a JSON object.
void WriteDifference(JsonWriter& j, const Difference& d);

#endif  // LDRFORGE_COMPARE_DIFFERENCE_H_
