// What a typed number becomes once stored, and why that differs from what was
// typed: the written options read numbers without an end check ("2abc" is
// 2, "x" is 0), and the version's numbers are kept to 8 bits each. Such a
// run goes on as written; these say what happened to the value.
#ifndef LDRFORGE_PACKER_STORED_VALUE_H_
#define LDRFORGE_PACKER_STORED_VALUE_H_

#include <cstdint>
#include <string>

struct StoredValue {
  std::string stored;  // the value stored, as text
  std::string reason;  // empty when the value stored is the one typed

  bool changed() const { return !reason.empty(); }
};

// A version text "major.minor" as the packer stores it (VersionValue), e.g.
// "1.256" -> "1.0" because each number is kept to 8 bits. An empty major
// ("" or ".31") or minor ("1", "1.") counts as 0 without a reason.
StoredValue VersionAsStored(const std::string& typed);

// A decimal value (strtol, base 10, no end check, cut to 32 bits) as
// stored: "2abc" -> 2, text after the number ignored; "x" -> 0, no number;
// "-1" -> 4294967295; "4294967296" -> 0. Leading blanks are no reason.
StoredValue DecimalAsStored(const std::string& typed);

// A whole number (strtoul, base 0, the whole text consumed) as stored in a
// 32-bit word: "0x100000000" -> 0. The caller has refused other text.
StoredValue WholeNumberAsStored(const std::string& typed);

// "<what> "<typed>" is stored as <stored> (<reason>)".
std::string StoredValueText(const char* what, const std::string& typed, const StoredValue& value);
// The same after "Warning:".
std::string StoredValueWarning(const char* what, const std::string& typed,
                               const StoredValue& value);

#endif  // LDRFORGE_PACKER_STORED_VALUE_H_
