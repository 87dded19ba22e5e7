/*
 * Works out what the packer stores for a typed version, decimal or whole number, and gives the
 * reason whenever that differs from what was typed. The version and decimal paths both use
 * ScanDecimal, which splits off the leading strtol number from the text after it. Reasons are
 * collected in a list and joined with "; ", in the order they are found. StoredValueText and
 * StoredValueWarning then format a value with its reason.
 */
#include "packer/stored_value.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "fileutil/console.h"
#include "packer/pack_loader.h"

namespace {

// True for the empty text as well, so an empty major or minor part gives no reason.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// The number a text begins with, as strtol reads it, and the text after it.
struct Scan {
  bool number = false;
  long value = 0;
  std::string rest;
};

// strtol skips leading blanks. When it reads no digits, end stays at the start, number is false
// and rest keeps the whole text.
Scan ScanDecimal(const std::string& s) {
  Scan scan;
  char* end = nullptr;
  scan.value = std::strtol(s.c_str(), &end, 10);
  scan.number = end != s.c_str();
  scan.rest = scan.number ? std::string(end) : s;
  return scan;
}

std::string Join(const std::vector<std::string>& reasons) {
  std::string out;
  for (const std::string& r : reasons) out += (out.empty() ? "" : "; ") + r;
  return out;
}

// Each reason is kept only once: for "256.256" both parts are too large, but the reason is given
// once.
void AddOnce(std::vector<std::string>& reasons, const std::string& reason) {
  for (const std::string& r : reasons) {
    if (r == reason) return;
  }
  reasons.push_back(reason);
}

// The reasons one number of a version (major or minor) is not stored as
// typed. `minor`: the text after the first dot, where a second dot ends it.
void VersionPartReasons(const std::string& part, bool minor, std::vector<std::string>& reasons) {
  if (Blank(part)) return;
  const Scan scan = ScanDecimal(part);
  if (!scan.number) {
    AddOnce(reasons, StringPrintf("\"%s\" does not begin with a number and counts as 0",
                                  Printable(part).c_str()));
    return;
  }
  // Blanks after a number change nothing ("1 .2" is 1.2).
  if (!Blank(scan.rest)) {
    const std::string rest = Printable(scan.rest);
    // Only the minor part can hold a second dot, because the major part ends at the first dot. For
    // "1.2.3" the minor part is "2.3" and its rest is ".3". rest is not blank here, so rest[0]
    // exists.
    AddOnce(reasons, minor && scan.rest[0] == '.'
                         ? StringPrintf("only one dot is read; \"%s\" is ignored", rest.c_str())
                         : StringPrintf("\"%s\" after a number is ignored", rest.c_str()));
  }
  // "-1.5" reads a major of -1, which is below 0 and gives this reason.
  if (scan.value < 0 || scan.value > 0xFF) AddOnce(reasons, "each number is kept to 8 bits");
}

}  // namespace

StoredValue VersionAsStored(const std::string& typed) {
  const uint32_t value = VersionValue(typed);
  StoredValue v;
  v.stored = StringPrintf("%u.%u", (value >> 8) & 0xFFu, value & 0xFFu);
  std::vector<std::string> reasons;
  // With no dot, substr(0, npos) is the whole text and no minor part is checked, so "1" is stored
  // as 1.0 with no reason.
  const size_t dot = typed.find('.');
  VersionPartReasons(typed.substr(0, dot), false, reasons);
  if (dot != std::string::npos) VersionPartReasons(typed.substr(dot + 1), true, reasons);
  v.reason = Join(reasons);
  return v;
}

StoredValue DecimalAsStored(const std::string& typed) {
  const Scan scan = ScanDecimal(typed);
  StoredValue v;
  // Computed before the check for a number, so text with no number is stored as 0. The cast wraps:
  // 5000000000 - 4294967296 = 705032704.
  v.stored = std::to_string(static_cast<uint32_t>(scan.value));
  if (!scan.number) {
    v.reason = "it does not begin with a number";
    return v;
  }
  std::vector<std::string> reasons;
  // Unlike a version, any rest counts, trailing blanks included.
  if (!scan.rest.empty()) {
    reasons.push_back(
        StringPrintf("\"%s\" after the number is ignored", Printable(scan.rest).c_str()));
  }
  if (scan.value < 0) {
    reasons.emplace_back("a negative number wraps around in 32 bits");
  } else if (scan.value > static_cast<long>(std::numeric_limits<uint32_t>::max())) {
    reasons.emplace_back("the number is kept to 32 bits");
  }
  v.reason = Join(reasons);
  return v;
}

StoredValue WholeNumberAsStored(const std::string& typed) {
  // Base 0 reads "0x" as hex and a leading "0" as octal. strtoul negates text that begins with '-'
  // into a large unsigned value, and gives its maximum on overflow.
  const unsigned long value = std::strtoul(typed.c_str(), nullptr, 0);
  StoredValue v;
  v.stored = std::to_string(static_cast<uint32_t>(value));
  const size_t first = typed.find_first_not_of(" \t\n\v\f\r");
  // This is checked first because a negated value such as "-1" is also above the 32-bit maximum.
  // "-0" is 0, so it gives no reason.
  if (first != std::string::npos && typed[first] == '-' && value != 0) {
    v.reason = "a negative number wraps around in 32 bits";
  } else if (value > std::numeric_limits<uint32_t>::max()) {
    v.reason = "the number is kept to 32 bits";
  }
  return v;
}

std::string StoredValueText(const char* what, const std::string& typed, const StoredValue& value) {
  return StringPrintf("%s \"%s\" is stored as %s (%s)", what, Printable(typed).c_str(),
                      value.stored.c_str(), value.reason.c_str());
}

std::string StoredValueWarning(const char* what, const std::string& typed,
                               const StoredValue& value) {
  // No space follows the colon.
  return "Warning:" + StoredValueText(what, typed, value);
}
