// Loads arbitrary bytes as an INI document, writes it with both writers and
// checks two properties: merging the same bytes again changes nothing, and a
// document the writer can represent reads back unchanged after a save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ini/ini_file.h"

namespace {

using cm::cmIniFileA;

void LoadBytes(cmIniFileA& doc, const std::string& bytes, bool merge) {
  std::istringstream in(bytes);
  doc.Load(in, merge);
}

std::string SaveText(const cmIniFileA& doc, bool by_order) {
  std::ostringstream out;
  if (by_order) {
    doc.SaveByOrder(out);
  } else {
    doc.Save(out);
  }
  return out.str();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The reader trims names of blanks and splits lines at LF.
bool NameFits(const std::string& name) {
  if (name.find('\n') != std::string::npos) return false;
  return name.empty() || (!IsBlank(name.front()) && !IsBlank(name.back()));
}

// The line "name=value" reads back as this key only when nothing in it
// looks like a header, a comment or an earlier "=", and the value has no
// end that the reader's line trimming would take away.
bool KeyFits(const std::string& name, const std::string& value) {
  if (!NameFits(name) || name.find_first_of("=#") != std::string::npos) return false;
  if (value.find_first_of("\n#") != std::string::npos) return false;
  if (!value.empty() && (IsBlank(value.back()) || value.back() == '\r')) return false;
  const std::string line = name + "=" + value;
  const size_t open = line.find('[');
  return open == std::string::npos || line.rfind(']') == std::string::npos ||
         line.rfind(']') < open;
}

bool Representable(const cmIniFileA& doc) {
  for (const auto& section : doc.GetSections()) {
    if (!NameFits(section.second->GetSectionName())) return false;
    for (const auto& key : section.second->GetKeys()) {
      if (!KeyFits(key.second->GetKeyName(), key.second->GetValue())) return false;
    }
  }
  return true;
}

// Same names (exact bytes) and values in name order, read through the tables.
bool SameInNameOrder(const cmIniFileA& a, const cmIniFileA& b) {
  const auto& sa = a.GetSections();
  const auto& sb = b.GetSections();
  if (sa.size() != sb.size()) return false;
  for (auto i = sa.begin(), j = sb.begin(); i != sa.end(); ++i, ++j) {
    if (i->second->GetSectionName() != j->second->GetSectionName()) return false;
    const auto& ka = i->second->GetKeys();
    const auto& kb = j->second->GetKeys();
    if (ka.size() != kb.size()) return false;
    for (auto k = ka.begin(), l = kb.begin(); k != ka.end(); ++k, ++l) {
      if (k->second->GetKeyName() != l->second->GetKeyName() ||
          k->second->GetValue() != l->second->GetValue()) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cmIniFileA doc;
  LoadBytes(doc, bytes, false);
  const std::string by_name = SaveText(doc, false);
  const std::string by_order = SaveText(doc, true);
  if (by_name.size() != by_order.size()) abort();

  // Reading the same bytes again in a merge only repeats what happened.
  cmIniFileA twice;
  LoadBytes(twice, bytes, false);
  LoadBytes(twice, bytes, true);
  if (!SameInNameOrder(doc, twice) || SaveText(twice, true) != by_order) abort();

  if (!Representable(doc)) return 0;

  // Written in creation order and read back, both orders are the same.
  cmIniFileA back;
  LoadBytes(back, by_order, false);
  if (!SameInNameOrder(doc, back)) abort();
  if (SaveText(back, true) != by_order || SaveText(back, false) != by_name) abort();

  // Written in name order, only the creation order may change.
  cmIniFileA sorted;
  LoadBytes(sorted, by_name, false);
  if (!SameInNameOrder(doc, sorted) || SaveText(sorted, true) != by_name) abort();
  return 0;
}
