#include "config/config_rules.h"

#include <cctype>
#include <optional>

#include "examine/loader_examination.h"
#include "fileutil/console.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Key names of the n-th Path/LOADER key carry the index character '1' + i.
// Only some of them can be written and read back as distinct keys: none
// with "=" (the reader splits there) and none past the capitals, since
// "Patha" is read as "PathA". "[" and "]" serve unless the value completes
// a section header (IndexProblem). The list of usable indexes, in order.
const std::vector<size_t>& ConfigListIndexes() {
  static const std::vector<size_t> indexes = [] {
    std::vector<size_t> v;
    for (size_t i = 0; '1' + i < 'a'; ++i) {
      if ('1' + i != '=') v.push_back(i);
    }
    return v;
  }();
  return indexes;
}

// Why the key of index `i` cannot hold `value`: "Path[=" or "LOADER[="
// before a value with a ']' reads as a section header.
std::string ConfigIndexProblem(size_t i, const std::string& value) {
  if ('1' + i == '[' && value.find(']') != std::string::npos) {
    return "has a ']', which makes the line of its '[' key a section header";
  }
  return "";
}

std::string ConfigListKey(const char* stem, size_t i) {
  return std::string(stem) + static_cast<char>('1' + i);
}

// Why a name cannot stand in the configuration as `<name>.bin` (a value)
// or, for a loader entry, also as a key; empty when it can.
namespace {

// Why the character `c` cannot stand in a name; null when it can.
const char* CharProblem(char c, bool loader) {
  auto b = static_cast<unsigned char>(c);
  // A tab inside a value or key is kept as it is; other control bytes
  // would end or garble the line.
  if ((b < 0x20 && c != '\t') || b == 0x7F) return "has a control character";
  if (c == '#') return "has a '#', which starts a comment";
  if (c == '\\') return "has a backslash, which is read as a slash";
  if (loader && c == '=') return "has a '=', which ends a key name";
  return nullptr;
}

}  // namespace

std::string ConfigNameProblem(const std::string& name, bool loader) {
  if (name.find('.') != std::string::npos) return "has a '.', where the packer cuts names";
  for (char c : name) {
    if (const char* why = CharProblem(c, loader)) return why;
  }
  // The reader takes a line with a '[' before its last ']' for a section
  // header. A loader name stands twice on its key line, so there both
  // brackets in any order count; a lone one is read as it is.
  const size_t open = name.find('[');
  const size_t close = name.rfind(']');
  if (open != std::string::npos && close != std::string::npos && (loader || open < close)) {
    return "has a '[' and a ']', which make its line a section header";
  }
  if (loader) {
    if (name.empty()) return "is empty";
    // The reader drops blanks at the end of a line; those at the start of a
    // key are dropped as the key is looked up too, so only the end counts.
    if (IsBlank(name.back())) return "ends with a blank";
  }
  return "";
}

// A loader name as the key its line defines: without leading blanks.
std::string ConfigKeyOf(const std::string& name) {
  const size_t first = name.find_first_not_of(" \t");
  return first == std::string::npos ? "" : name.substr(first);
}

bool ConfigKeysSame(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The chip name (without its leading "-") that packs to `code`; empty
// with `why` set when none does.
std::string ConfigChipName(uint32_t code, std::string* why) {
  std::optional<std::string> name = ChipNameOf(code);
  if (!name) {
    *why = StringPrintf("chip code 0x%08X is not made of printable characters", code);
    return "";
  }
  // The reader drops the blanks at the end of a line.
  if (name->back() == ' ') {
    *why =
        StringPrintf("chip code 0x%08X ends in a blank, which the configuration cannot keep", code);
    return "";
  }
  for (char c : *name) {
    if (c >= 'a' && c <= 'z') {
      *why = StringPrintf("chip code 0x%08X has lower-case characters; chip names are upper-cased",
                          code);
      return "";
    }
  }
  return name->substr(1);
}
