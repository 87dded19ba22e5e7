/*
 * Builds, prints and serialises Difference values. FieldDifference and RecordDifference fill a
 * Difference for one changed value or one changed record. DifferenceLine renders it as a line of
 * text, WriteDifference as a JSON object, and DifferenceSummary condenses a whole list into counts
 * per group in a fixed order. Digests are stored as full lowercase hex and shortened only on
 * lines, just far enough that the two sides can be told apart.
 */
#include "compare/difference.h"

#include <algorithm>

#include "fileutil/console.h"
#include "fileutil/json_writer.h"

namespace {

// Digests on a line show this many hex digits at least, more when two
// share them.
constexpr size_t kShortDigest = 6;

// How many hex digits of `a` and `b` tell them apart on a line.
size_t DigestDigits(const DiffValue& a, const DiffValue& b) {
  // Non-digest values keep kShortDigest.
  size_t n = kShortDigest;
  if (a.type != DiffValue::Type::kDigest || b.type != DiffValue::Type::kDigest) return n;
  const size_t len = std::min(a.text.size(), b.text.size());
  while (n < len && a.text.compare(0, n, b.text, 0, n) == 0) ++n;
  return n;
}

std::string ValueText(const DiffValue& v, size_t digits) {
  switch (v.type) {
    case DiffValue::Type::kNone:
      return "none";
    case DiffValue::Type::kNumber:
      return std::to_string(v.number);
    case DiffValue::Type::kHex:
      // Prints the low 32 bits as eight uppercase hex digits.
      return StringPrintf("0x%08X", static_cast<uint32_t>(v.number));
    case DiffValue::Type::kText:
      return Printable(v.text);
    case DiffValue::Type::kDigest:
      // A digest no longer than `digits` is shown whole; a longer one is cut and followed by an
      // ellipsis.
      return v.text.size() <= digits ? v.text : v.text.substr(0, digits) + "\u2026";
  }
  return "";
}

std::string Change(const DiffValue& a, const DiffValue& b) {
  const size_t digits = DigestDigits(a, b);
  return ValueText(a, digits) + " -> " + ValueText(b, digits);
}

const DiffValue* Find(const DiffRecord& r, const std::string& key) {
  // A linear search in which the first matching key wins.
  for (const auto& [k, v] : r) {
    if (k == key) return &v;
  }
  return nullptr;
}

// "loader FlashBoot", "FlashHead image 2", "image 3"; the second entry of a
// kind and name gets "#2".
std::string Label(const Difference& d) {
  // An empty kind is left out. Occurrence 1 adds no suffix, so only repeats are numbered.
  std::string label = d.kind.empty() ? d.name : d.kind + " " + d.name;
  if (d.occurrence > 1) label += "#" + std::to_string(d.occurrence);
  return Printable(label);
}

void WriteValue(JsonWriter& j, const DiffValue& v) {
  // Numbers and hex values are both written as JSON numbers, texts and digests as strings, and
  // kNone as null.
  switch (v.type) {
    case DiffValue::Type::kNone:
      j.Null();
      return;
    case DiffValue::Type::kNumber:
    case DiffValue::Type::kHex:
      j.Number(v.number);
      return;
    case DiffValue::Type::kText:
    case DiffValue::Type::kDigest:
      j.String(v.text);
      return;
  }
}

void WriteRecord(JsonWriter& j, const DiffRecord& r) {
  // An empty record, such as the missing side of an added or removed entry, is written as null.
  if (r.empty()) {
    j.Null();
    return;
  }
  j.BeginObject();
  for (const auto& [k, v] : r) {
    j.Key(k);
    WriteValue(j, v);
  }
  j.EndObject();
}

// "1 entry changed", then "2 added": the noun comes with the first count
// of its group only.
void CountChanges(const std::vector<Difference>& diffs, DiffGroup group, const char* one,
                  const char* many, std::vector<std::string>& parts) {
  bool named = false;
  // Change kinds are counted in this fixed order whatever order the differences come in, and a
  // kind with no differences is skipped.
  for (const char* change : {"changed", "added", "removed", "moved"}) {
    const auto n = std::count_if(diffs.begin(), diffs.end(), [&](const Difference& d) {
      return d.group == group && d.change == change;
    });
    if (n == 0) continue;
    // The noun's number follows the first count alone; each later count prints no noun.
    parts.push_back(
        named ? StringPrintf("%ld %s", static_cast<long>(n), change)
              : StringPrintf("%ld %s %s", static_cast<long>(n), n == 1 ? one : many, change));
    named = true;
  }
}

void CountFields(const std::vector<Difference>& diffs, DiffGroup group, const char* one,
                 const char* many, std::vector<std::string>& parts) {
  // Counts every difference of the group, whatever its change text.
  const auto n = std::count_if(diffs.begin(), diffs.end(),
                               [group](const Difference& d) { return d.group == group; });
  if (n > 0) parts.push_back(StringPrintf("%ld %s", static_cast<long>(n), n == 1 ? one : many));
}

}  // namespace

DiffValue DiffValue::Digest(const std::array<uint8_t, 32>& d) {
  std::string hex;
  // Two lowercase hex digits per byte, 64 characters in all, with the number field left 0.
  for (uint8_t b : d) hex += StringPrintf("%02x", b);
  return {Type::kDigest, 0, hex};
}

Difference FieldDifference(DiffGroup group, std::string what, std::string kind, std::string name,
                           DiffValue old_value, DiffValue new_value) {
  Difference d;
  d.group = group;
  d.what = std::move(what);
  d.kind = std::move(kind);
  d.name = std::move(name);
  // A field difference is always "changed"; added, removed and moved come only through
  // RecordDifference.
  d.change = "changed";
  d.old_value = std::move(old_value);
  d.new_value = std::move(new_value);
  return d;
}

Difference RecordDifference(DiffGroup group, std::string what, std::string kind, std::string name,
                            std::string change, DiffRecord old_record, DiffRecord new_record) {
  Difference d;
  d.group = group;
  d.what = std::move(what);
  d.kind = std::move(kind);
  d.name = std::move(name);
  d.change = std::move(change);
  d.record = true;
  d.old_record = std::move(old_record);
  d.new_record = std::move(new_record);
  return d;
}

std::string DifferenceLine(const Difference& d) {
  // A single-value difference reads as its label, then old -> new, with digests shortened per
  // pair.
  if (!d.record) return Label(d) + ": " + Change(d.old_value, d.new_value);
  if (d.change == "added" || d.change == "removed") {
    // Added and removed lines show only the side that exists, with its size, or else its sectors;
    // for example "added loader FlashBoot (1024 bytes)".
    const DiffRecord& r = d.change == "added" ? d.new_record : d.old_record;
    std::string line = d.change + " " + Label(d);
    if (const DiffValue* size = Find(r, "size")) {
      line += StringPrintf(" (%llu bytes)", static_cast<unsigned long long>(size->number));
    } else if (const DiffValue* sectors = Find(r, "sectors")) {
      line += StringPrintf(" (%llu sectors)", static_cast<unsigned long long>(sectors->number));
    }
    return line;
  }
  std::string fields;
  // Lists only keys present on both sides whose values differ, in the old record's order, such as
  // "size 10 -> 12, sha256 a1b2c3 -> d4e5f6".
  for (const auto& [key, old_value] : d.old_record) {
    const DiffValue* new_value = Find(d.new_record, key);
    if (new_value == nullptr || *new_value == old_value) continue;
    fields += (fields.empty() ? "" : ", ") + key + " " + Change(old_value, *new_value);
  }
  return d.change + " " + Label(d) + ": " + fields;
}

std::string DifferenceSummary(const std::vector<Difference>& diffs) {
  std::vector<std::string> parts;
  // The summary's parts follow a fixed order: form, header, entries, heads, block, images, CRC.
  if (std::any_of(diffs.begin(), diffs.end(),
                  [](const Difference& d) { return d.group == DiffGroup::kForm; })) {
    parts.emplace_back("stored form");
  }
  CountFields(diffs, DiffGroup::kHeader, "header field", "header fields", parts);
  CountChanges(diffs, DiffGroup::kEntry, "entry", "entries", parts);
  CountFields(diffs, DiffGroup::kHead, "head field", "head fields", parts);
  CountFields(diffs, DiffGroup::kBlock, "block field", "block fields", parts);
  CountChanges(diffs, DiffGroup::kImage, "image", "images", parts);
  if (std::any_of(diffs.begin(), diffs.end(),
                  [](const Difference& d) { return d.group == DiffGroup::kCrc; })) {
    parts.emplace_back("the CRC");
  }
  std::string text;
  // Joins the parts with commas, so an empty list gives an empty summary.
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

void WriteDifference(JsonWriter& j, const Difference& d) {
  j.BeginObject();
  j.Key("what");
  j.String(d.what);
  j.Key("kind");
  // Keys are written in a fixed order. kind is null when empty, and occurrence appears only for
  // repeats, as in Label.
  if (d.kind.empty()) {
    j.Null();
  } else {
    j.String(d.kind);
  }
  j.Key("name");
  j.String(d.name);
  if (d.occurrence > 1) {
    j.Key("occurrence");
    j.Number(d.occurrence);
  }
  j.Key("change");
  j.String(d.change);
  j.Key("old");
  // old and new hold records for record differences and single values otherwise.
  if (d.record) {
    WriteRecord(j, d.old_record);
  } else {
    WriteValue(j, d.old_value);
  }
  j.Key("new");
  if (d.record) {
    WriteRecord(j, d.new_record);
  } else {
    WriteValue(j, d.new_value);
  }
  j.EndObject();
}
