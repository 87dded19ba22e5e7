#include "ini/ini_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// Names are trimmed of blanks only; whole lines also lose CR and LF at the
// right end, which is what makes CR LF files read like LF files.
const std::string kNameSet = " \t";
const std::string kLineEndSet = " \t\r\n";

constexpr size_t kNone = std::string::npos;

// Output is gathered in one buffer and handed to the stream in large pieces:
// one stream call per line costs more than the formatting itself.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  ~LineWriter() { Flush(); }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void Header(const std::string& name) {
    buf_ += '[';
    buf_ += name;
    buf_ += "]\n";
    MaybeFlush();
  }
  void Key(const std::string& name, const std::string& value) {
    buf_ += name;
    buf_ += '=';
    buf_ += value;
    buf_ += '\n';
    MaybeFlush();
  }

 private:
  static constexpr size_t kChunk = size_t{64} * 1024;

  void MaybeFlush() {
    if (buf_.size() >= kChunk) Flush();
  }
  void Flush() {
    if (buf_.empty()) return;
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

  std::ostream& out_;
  std::string buf_;
};

// A document's sections and a section's keys are both tables of this kind:
// name to entry, the entries owned through the raw pointers.
template <typename Entry>
using NameTable = std::map<std::string, Entry*, cm::ci_less_a>;

// The entry filed under `name`, made by `make(name)` and filed when missing.
// One descent serves both the lookup and the insertion.
template <typename Entry, typename Make>
Entry* FindOrAdd(NameTable<Entry>& table, std::string name, Make make) {
  auto it = table.lower_bound(name);
  if (it != table.end() && !table.key_comp()(name, it->first)) return it->second;
  // Held by a smart pointer until the table has taken it.
  std::unique_ptr<Entry> entry = make(name);
  table.emplace_hint(it, std::move(name), entry.get());
  return entry.release();
}

// Files `entry`, filed under `from`, under `to` instead; false when `to` is
// taken. The object, and so every pointer to it, stays. An entry not filed
// under `from` (made by hand, not by AddKey or AddSection) stays out.
template <typename Entry>
bool Refile(NameTable<Entry>& table, const std::string& from, const std::string& to, Entry* entry) {
  if (table.find(to) != table.end()) return false;
  auto it = table.find(from);
  if (it != table.end() && it->second == entry) {
    table.erase(it);
    table.emplace(to, entry);
  }
  return true;
}

// Takes the entry filed under `name` out of the table and destroys it.
template <typename Entry>
void Remove(NameTable<Entry>& table, const std::string& name) {
  auto it = table.find(name);
  if (it == table.end()) return;
  Entry* entry = it->second;
  table.erase(it);
  delete entry;
}

// Emptied first, so that no destructor can see a pointer already freed.
template <typename Entry>
void RemoveAll(NameTable<Entry>& table) {
  NameTable<Entry> entries;
  entries.swap(table);
  for (auto& filed : entries) delete filed.second;
}

}  // namespace

void RTrim(std::string& s, const std::string& set) {
  // npos + 1 wraps to 0: a string made only of `set` becomes empty.
  s.erase(s.find_last_not_of(set) + 1);
}

void LTrim(std::string& s, const std::string& set) {
  const size_t first = s.find_first_not_of(set);
  if (first == kNone) {
    s.clear();
  } else {
    s.erase(0, first);
  }
}

void Trim(std::string& s, const std::string& set) {
  RTrim(s, set);
  LTrim(s, set);
}

namespace cm {

// strcasecmp as it behaves in the POSIX locale, written out so that the
// order never depends on the process locale (a Latin-1 locale would fold
// bytes above 0x7F) and so that the table code can inline it.
bool ci_less_a::operator()(const std::string& a, const std::string& b) const {
  const auto* p = reinterpret_cast<const unsigned char*>(a.c_str());
  const auto* q = reinterpret_cast<const unsigned char*>(b.c_str());
  for (;; ++p, ++q) {
    const int c = (*p >= 'A' && *p <= 'Z') ? *p + ('a' - 'A') : *p;
    const int d = (*q >= 'A' && *q <= 'Z') ? *q + ('a' - 'A') : *q;
    if (c != d) return c < d;
    if (c == 0) return false;
  }
}

// ---- cmIniKeyA ----

cmIniFileA::cmIniSectionA::cmIniKeyA::cmIniKeyA(cmIniSectionA* owner, std::string name)
    : name_(std::move(name)), owner_(owner) {}

void cmIniFileA::cmIniSectionA::cmIniKeyA::SetValue(std::string value) {
  value_ = std::move(value);
}

bool cmIniFileA::cmIniSectionA::cmIniKeyA::SetKeyName(std::string name) {
  Trim(name, kNameSet);
  if (owner_ != nullptr && !Refile(owner_->keys_, name_, name, this)) return false;
  name_ = std::move(name);
  return true;
}

// ---- cmIniSectionA ----

cmIniFileA::cmIniSectionA::cmIniSectionA(cmIniFileA* owner, std::string name)
    : owner_(owner), name_(std::move(name)) {}

cmIniFileA::cmIniSectionA::~cmIniSectionA() { RemoveAllKeys(); }

cmIniFileA::cmIniSectionA::cmIniKeyA* cmIniFileA::cmIniSectionA::FindKey(
    const std::string& trimmed) const {
  auto it = keys_.find(trimmed);
  return it == keys_.end() ? nullptr : it->second;
}

cmIniFileA::cmIniSectionA::cmIniKeyA* cmIniFileA::cmIniSectionA::GetKey(std::string name) {
  Trim(name, kNameSet);
  return FindKey(name);
}

const cmIniFileA::cmIniSectionA::cmIniKeyA* cmIniFileA::cmIniSectionA::GetKey(
    std::string name) const {
  Trim(name, kNameSet);
  return FindKey(name);
}

std::string cmIniFileA::cmIniSectionA::GetKeyValue(std::string name) const {
  const cmIniKeyA* key = GetKey(std::move(name));
  return key == nullptr ? std::string() : key->value_;
}

cmIniFileA::cmIniSectionA::cmIniKeyA* cmIniFileA::cmIniSectionA::AddKey(std::string name) {
  Trim(name, kNameSet);
  return FindOrAdd(keys_, std::move(name), [this](const std::string& trimmed) {
    auto key = std::make_unique<cmIniKeyA>(this, trimmed);
    key->number_ = next_key_number_++;
    return key;
  });
}

void cmIniFileA::cmIniSectionA::SetKeyValue(std::string key, std::string value) {
  AddKey(std::move(key))->SetValue(std::move(value));
}

bool cmIniFileA::cmIniSectionA::SetSectionName(std::string name) {
  Trim(name, kNameSet);
  if (owner_ != nullptr && !Refile(owner_->sections_, name_, name, this)) return false;
  name_ = std::move(name);
  return true;
}

void cmIniFileA::cmIniSectionA::RemoveKey(std::string name) {
  Trim(name, kNameSet);
  Remove(keys_, name);
}

void cmIniFileA::cmIniSectionA::RemoveKey(const cmIniKeyA* key) {
  if (key == nullptr) return;
  // Copy first: removing may destroy `key` itself.
  RemoveKey(std::string(key->name_));
}

void cmIniFileA::cmIniSectionA::RemoveAllKeys() { RemoveAll(keys_); }

// ---- cmIniFileA ----

cmIniFileA::~cmIniFileA() { RemoveAllSections(); }

cmIniFileA::cmIniSectionA* cmIniFileA::FindSection(const std::string& trimmed) const {
  auto it = sections_.find(trimmed);
  return it == sections_.end() ? nullptr : it->second;
}

cmIniFileA::cmIniSectionA* cmIniFileA::GetSection(std::string name) {
  Trim(name, kNameSet);
  return FindSection(name);
}

const cmIniFileA::cmIniSectionA* cmIniFileA::GetSection(std::string name) const {
  Trim(name, kNameSet);
  return FindSection(name);
}

std::string cmIniFileA::GetKeyValue(std::string section, std::string key) const {
  const cmIniSectionA* found = GetSection(std::move(section));
  return found == nullptr ? std::string() : found->GetKeyValue(std::move(key));
}

cmIniFileA::cmIniSectionA* cmIniFileA::AddSection(std::string name) {
  Trim(name, kNameSet);
  return FindOrAdd(sections_, std::move(name), [this](const std::string& trimmed) {
    auto section = std::make_unique<cmIniSectionA>(this, trimmed);
    section->number_ = next_section_number_++;
    return section;
  });
}

void cmIniFileA::SetKeyValue(std::string section, std::string key, std::string value) {
  AddSection(std::move(section))->SetKeyValue(std::move(key), std::move(value));
}

bool cmIniFileA::RenameSection(std::string oldName, std::string newName) {
  cmIniSectionA* section = GetSection(std::move(oldName));
  return section != nullptr && section->SetSectionName(std::move(newName));
}

bool cmIniFileA::RenameKey(std::string section, std::string oldName, std::string newName) {
  cmIniSectionA* found = GetSection(std::move(section));
  if (found == nullptr) return false;
  cmIniSectionA::cmIniKeyA* key = found->GetKey(std::move(oldName));
  return key != nullptr && key->SetKeyName(std::move(newName));
}

void cmIniFileA::RemoveSection(std::string name) {
  Trim(name, kNameSet);
  Remove(sections_, name);
}

void cmIniFileA::RemoveSection(const cmIniSectionA* section) {
  if (section == nullptr) return;
  RemoveSection(std::string(section->name_));
}

void cmIniFileA::RemoveAllSections() { RemoveAll(sections_); }

bool cmIniFileA::Load(std::string path, bool merge) {
  // A directory opens like a file here but yields nothing; without this
  // check it would count as an empty file and wipe the document.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  Load(in, merge);
  in.close();
  return true;
}

void cmIniFileA::Load(std::istream& in, bool merge) {
  if (!merge) RemoveAllSections();
  // Each stream starts outside any section, so in a merge the key lines
  // before its first header do not land in the previous stream's last one.
  cmIniSectionA* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    LTrim(line, kNameSet);
    RTrim(line, kLineEndSet);
    if (line.empty()) continue;

    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    const size_t hash = line.find('#');
    // kNone is larger than any index, so a missing "#" never comes first.
    if (open != kNone && close != kNone && open < close) {
      if (hash < open) continue;
      current = AddSection(line.substr(open + 1, close - open - 1));
      continue;
    }

    const size_t eq = line.find('=');
    if (eq == kNone || hash < eq || current == nullptr) continue;
    cmIniSectionA::cmIniKeyA* key = current->AddKey(line.substr(0, eq));
    const size_t end = hash == kNone ? line.size() : hash;
    // An empty value keeps what an earlier line set.
    if (end > eq + 1) key->value_.assign(line, eq + 1, end - eq - 1);
  }
}

void cmIniFileA::LoadFromString(const std::string& text, bool merge) {
  std::istringstream in(text);
  Load(in, merge);
}

void cmIniFileA::Save(std::ostream& out) const {
  LineWriter writer(out);
  for (const auto& section : sections_) {
    writer.Header(section.second->name_);
    for (const auto& key : section.second->keys_) writer.Key(key.second->name_, key.second->value_);
  }
}

void cmIniFileA::SaveByOrder(std::ostream& out) const {
  // Lists a table's entries by creation number. Numbers are unique and below
  // the counter; while removals have left few gaps, placing each entry at
  // its number is linear, otherwise (or should a number be out of range)
  // the entries are sorted.
  auto in_creation_order = [](const auto& table, uint32_t next_number, auto& list) {
    list.clear();
    if (next_number <= 2 * table.size() + 64) {
      list.assign(next_number, nullptr);
      bool placed = true;
      for (const auto& entry : table) {
        const uint32_t number = entry.second->number_;
        if (number >= next_number) {
          placed = false;
          break;
        }
        list[number] = entry.second;
      }
      if (placed) {
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
        return;
      }
      list.clear();
    }
    for (const auto& entry : table) list.push_back(entry.second);
    std::sort(list.begin(), list.end(),
              [](const auto* a, const auto* b) { return a->number_ < b->number_; });
  };

  std::vector<const cmIniSectionA*> sections;
  in_creation_order(sections_, next_section_number_, sections);
  LineWriter writer(out);
  std::vector<const cmIniSectionA::cmIniKeyA*> keys;
  for (const cmIniSectionA* section : sections) {
    writer.Header(section->name_);
    in_creation_order(section->keys_, section->next_key_number_, keys);
    for (const cmIniSectionA::cmIniKeyA* key : keys) writer.Key(key->name_, key->value_);
  }
}

bool cmIniFileA::Save(std::string path, bool byOrder) const {
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  if (byOrder) {
    SaveByOrder(out);
  } else {
    Save(out);
  }
  out.close();
  return true;
}

std::istream& operator>>(std::istream& in, cmIniFileA& doc) {
  doc.Load(in, false);
  return in;
}

std::istream& operator>>(std::istream& in, const cmIniFileA::cmIniMergeA& merge) {
  merge.doc.Load(in, true);
  return in;
}

std::ostream& operator<<(std::ostream& out, const cmIniFileA& doc) {
  doc.Save(out);
  return out;
}

}  // namespace cm
