/*
 * Reviews the text of a packer configuration and collects problems, each tied to a line number,
 * along with the list of entries the pack would hold. ReviewConfig builds a Reviewer, and its Run
 * first lets ReadConfigText fill the settings. Scan then records every key line with its section,
 * and the checks run in a fixed order: keys against those the mode reads, the NUM lists and the
 * inputs they name, inputs and outputs on disk, NEWIDB head capacity, and finally the
 * configuration mode's own check. Later steps depend on state filled in by earlier ones: the
 * settings, keys_, section_lines_, and inputs_ (filled by CheckLists, read by CheckInputs).
 * LooksLikeConfig is a separate cheap test that guesses whether bytes are a configuration at all.
 */
#include "config/config_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "fileutil/console.h"
#include "fileutil/edit_distance.h"
#include "fileutil/file_util.h"
#include "fileutil/output_place.h"
#include "fileutil/statuses.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"
#include "ini/ini_file.h"
#include "loader/loader_format.h"
#include "packer/pack_loader.h"
#include "packer/stored_value.h"

namespace {

// A key line as the reader sees it.
struct KeyLine {
  // A 1-based line number; Scan increments its counter before it stores a line.
  size_t line = 0;
  std::string section;   // upper case
  std::string key;       // as written, trimmed
  // The value is not trimmed, so blanks on either side of it stay in place for CheckLayout to
  // report.
  std::string value;     // what the reader stores: up to a '#'
  bool comment = false;  // a '#' follows the value
};

// The sections the mode reads. A header that names any other section makes the keys under it be
// skipped.
const char* const kSections[] = {
    "CHIP_NAME",     "VERSION",       "OUTPUT",         "SYSTEM",         "BOOT0_PARAM",
    "BOOT1_PARAM",   "FLAG",          "CODE471_OPTION", "CODE472_OPTION", "LOADER_OPTION",
    "LOADER1_PARAM", "LOADER2_PARAM", "LOADER3_PARAM",  "LOADER4_PARAM",
};

// Keys whose value must be true or false, but only when they appear in [SYSTEM] or [FLAG].
const char* const kFlagKeys[] = {"NEWIDB",      "KEEPCERT", "SM3HASH",
                                 "471_RC4_OFF", "RC4_OFF",  "CREATE_IDB"};

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A string made only of characters from the set ends up empty. The tail is cut first, so the
// search for the first kept character runs on the shortened string.
void Trim(std::string& s, const char* set) {
  size_t end = s.find_last_not_of(set);
  if (end == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(end + 1);
  s.erase(0, s.find_first_not_of(set));
}

// Appends exactly one character, first + i. For example, ("LOADER", '1', 2) gives "LOADER3".
std::string Indexed(const char* stem, char first, size_t i) {
  return std::string(stem) + static_cast<char>(static_cast<unsigned char>(first + i));
}

// Returns the candidate with the smallest edit distance. On a tie the earlier candidate wins,
// because the comparison is strict; an empty list gives an empty string.
std::string Nearest(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const std::string& k : known) {
    size_t d = EditDistance(name, k, SwappedLetters::kTwoSlips);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

// A byte order mark before a comment or nothing: the reader ignores such a
// line as it ignores the comment.
bool MarkBeforeComment(const std::string& line) {
  // The prefix test uses rfind from position 0, so it matches only when the line starts with the
  // UTF-8 byte order mark.
  if (line.rfind("\xEF\xBB\xBF", 0) != 0) return false;
  const size_t first = line.find_first_not_of(" \t\r", 3);
  return first == std::string::npos || line[first] == '#' || line[first] == ';';
}

// Base 0 accepts decimal, hex with 0x and octal with a leading 0, and strtoul skips leading
// blanks. The whole string must be consumed, so "12ab" fails, while an empty string passes.
bool WholeNumber(const std::string& value) {
  char* end = nullptr;
  std::strtoul(value.c_str(), &end, 0);
  return end == value.c_str() + value.size();
}

// Each Reviewer is made for one text, and Run is called once on it.
class Reviewer {
 public:
  Reviewer(const std::string& path, const std::string& text) : path_(path), text_(text) {}
  ConfigReview Run();

 private:
  void Problem(size_t line, std::string what) {
    review_.problems.push_back({line, std::move(what)});
  }
  void Scan();
  void ScanHeader(const std::string& line, size_t number, size_t open, size_t close);
  void ScanKey(const std::string& line, size_t number, size_t eq, size_t hash);
  void CheckValue(const KeyLine& k);
  void CheckLayout(const KeyLine& k);
  void CheckKind(const KeyLine& k);
  std::map<std::string, std::vector<std::string>> KnownKeys() const;
  void UnknownKey(const KeyLine& k, const std::vector<std::string>& names);
  void CheckKeys();
  void CheckLists();
  void CheckList(const char* section);
  void CheckInputs();
  void CheckOutput(const std::string& output, const char* key,
                   const std::vector<std::string>& others);
  void CheckLegacyIdbEntries();
  void CheckVersion(const KeyLine& k);
  void CheckNumbers(const KeyLine& k, const std::string& up, bool word);
  // A number the packer stores other than written.
  void CheckStored(const KeyLine& k, const char* what, const StoredValue& stored);
  void MissingListKeys(const char* section, long num, const std::vector<std::string>& missing);
  void CheckRepeatedKeys();
  void CheckOutputPlace(const std::string& output, const char* key);
  void CheckHead(const char* head, const std::vector<std::pair<std::string, size_t>>& images,
                 size_t count_line, const char* kinds);
  void CheckHeads();
  // The line of the key of `section` whose value (slashes for backslashes)
  // is `value`; 0 when none.
  size_t LineOfValue(const std::string& section, const std::string& value) const;
  void CheckAsTheModeDoes();
  // The line that gave `key` of `section` its value; 0 when none did.
  size_t LineOf(const std::string& section, const std::string& key) const;
  long Num(const char* section) const;

  std::string path_;
  std::string text_;
  ConfigReview review_;
  std::vector<KeyLine> keys_;
  // The line of each section's first header. Because emplace keeps the first entry, a repeated
  // header does not move it.
  std::map<std::string, size_t> section_lines_;
  // The section the scan is in, and whether the mode reads it.
  std::string section_;
  bool known_section_ = false;
  // Inputs with the line of the key that names them.
  std::vector<std::pair<std::string, size_t>> inputs_;
};

void Reviewer::ScanHeader(const std::string& line, size_t number, size_t open, size_t close) {
  std::string name = line.substr(open + 1, close - open - 1);
  Trim(name, " \t");
  section_ = Upper(name);
  // Unknown sections are recorded here too, which lets ScanKey tell that a header has been seen.
  section_lines_.emplace(section_, number);
  known_section_ =
      std::find(std::begin(kSections), std::end(kSections), section_) != std::end(kSections);
  if (!known_section_) {
    std::vector<std::string> all(std::begin(kSections), std::end(kSections));
    Problem(number, StringPrintf("unknown section [%s], ignored; nearest known: [%s]", name.c_str(),
                                 Nearest(name, all).c_str()));
  }
}

void Reviewer::ScanKey(const std::string& line, size_t number, size_t eq, size_t hash) {
  // An empty map means no header of any kind has come yet.
  if (section_lines_.empty()) {
    Problem(number, "a key before the first section header, ignored");
    return;
  }
  // Keys under an unknown section are dropped silently, because the header's own line already
  // carries the problem.
  if (!known_section_) return;
  KeyLine k;
  k.line = number;
  k.section = section_;
  k.key = line.substr(0, eq);
  Trim(k.key, " \t");
  k.comment = hash != std::string::npos;
  // For example, "PATH=out.img #x" gives the value "out.img " with its trailing blank kept, and
  // comment set to true.
  k.value = line.substr(eq + 1, k.comment ? hash - eq - 1 : std::string::npos);
  keys_.push_back(k);
}

void Reviewer::Scan() {
  size_t number = 0;
  size_t pos = 0;
  if (MarkBeforeComment(text_.substr(0, text_.find('\n')))) {
    number = 1;
    pos = std::min(text_.find('\n'), text_.size() - 1) + 1;
  }
  while (pos < text_.size()) {
    size_t end = text_.find('\n', pos);
    if (end == std::string::npos) end = text_.size();
    std::string line = text_.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    // Leading blanks are removed, along with trailing blanks and carriage returns, before the line
    // is classified.
    line.erase(0, line.find_first_not_of(" \t"));
    size_t last = line.find_last_not_of(" \t\r\n");
    line.erase(last == std::string::npos ? 0 : last + 1);
    if (line.empty()) continue;
    const size_t open = line.find('[');
    const size_t close = line.rfind(']');
    const size_t eq = line.find('=');
    const size_t hash = line.find('#');
    // A header needs a '[' before the last ']'. A '#' that comes before the '[' makes the line a
    // comment instead; for example, "# [X]" is ignored. A missing '#' is npos and so passes the
    // test.
    if (open != std::string::npos && close != std::string::npos && open < close) {
      if (hash >= open) ScanHeader(line, number, open, close);
    } else if (eq == std::string::npos) {
      if (line[0] != '#' && line[0] != ';') {
        Problem(number, "neither a section header nor a key=value line, ignored");
      }
    } else if (hash >= eq) {
      ScanKey(line, number, eq, hash);
    }
  }
}

// Returns the last matching line, because the reader keeps the last value. Keys match without
// regard to case, and empty values never count, so "NUM=" gives no line.
size_t Reviewer::LineOf(const std::string& section, const std::string& key) const {
  size_t line = 0;
  for (const KeyLine& k : keys_) {
    if (k.section == section && Upper(k.key) == Upper(key) && !k.value.empty()) line = k.line;
  }
  return line;
}

// Returns 0 when the section is absent, when no NUM has a value, or when the value is not a
// number. strtol stops at the first non-digit, so "3x" reads as 3.
long Reviewer::Num(const char* section) const {
  if (section_lines_.count(section) == 0) return 0;
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    if (it->section == section && Upper(it->key) == "NUM" && !it->value.empty()) {
      return std::strtol(it->value.c_str(), nullptr, 10);
    }
  }
  return 0;
}

void Reviewer::CheckValue(const KeyLine& k) {
  CheckLayout(k);
  // The kind checks run only on non-empty values; layout is checked for every key line.
  if (!k.value.empty()) CheckKind(k);
}

// Comments and blanks around the value.
void Reviewer::CheckLayout(const KeyLine& k) {
  const std::string& v = k.value;
  const char* key = k.key.c_str();
  if (k.comment) {
    bool blanks = !v.empty() && IsBlank(v.back());
    Problem(k.line,
            StringPrintf("%s: a '#' comment after the value; comments stand on lines of "
                         "their own%s%s%s",
                         key, blanks ? ", and the value keeps the blanks before it: \"" : "",
                         blanks ? v.c_str() : "", blanks ? "\"" : ""));
  } else if (!v.empty() && IsBlank(v.back())) {
    Problem(k.line,
            StringPrintf("%s: the value \"%s\" ends in blanks, which it keeps", key, v.c_str()));
  }
  if (v.empty()) return;
  // The scan starts at index 1, because only a ';' with a blank before it looks like a trailing
  // comment. For example, "a.bin ;old" gives one problem, since the loop stops after the first
  // hit.
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] == ';' && IsBlank(v[i - 1])) {
      Problem(k.line, StringPrintf("%s: a ';' comment after the value is part of the value \"%s\"",
                                   key, v.c_str()));
      break;
    }
  }
  if (IsBlank(v.front())) {
    Problem(k.line, StringPrintf("%s: the value \"%s\" begins with a blank, which it keeps (write "
                                 "key=value, no blanks around '=')",
                                 key, v.c_str()));
  }
}

// The value against what its key takes: a flag, a number, a time.
void Reviewer::CheckKind(const KeyLine& k) {
  const std::string& v = k.value;
  const char* key = k.key.c_str();
  const std::string up = Upper(k.key);
  if (std::find(std::begin(kFlagKeys), std::end(kFlagKeys), up) != std::end(kFlagKeys) &&
      (k.section == "SYSTEM" || k.section == "FLAG")) {
    std::string lower = Lower(v);
    if (lower != "true" && lower != "false") {
      Problem(k.line, StringPrintf("%s: \"%s\" is no flag (true or false, any case); read as false",
                                   key, v.c_str()));
    }
  }
  // Words are every WORD_ key, LOAD_ADDR, and FLAG inside a LOADER section; the FLAG section's
  // keys are the flags above instead.
  const bool word = up.rfind("WORD_", 0) == 0 || up == "LOAD_ADDR" ||
                    (up == "FLAG" && k.section.rfind("LOADER", 0) == 0);
  if (word && !WholeNumber(v)) {
    Problem(k.line,
            StringPrintf("%s: \"%s\" is no whole number; the value is not used", key, v.c_str()));
  }
  CheckNumbers(k, up, word);
  // NUM is read in base 10, so "0x10" stops at the 'x' and is reported as read as 0.
  if (up == "NUM") {
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (end != v.c_str() + v.size()) {
      Problem(k.line,
              StringPrintf("%s: \"%s\" has text after the number; read as %ld", key, v.c_str(), n));
    }
  }
  if (up == "TIME" && k.section == "VERSION") {
    LoaderTime t;
    if (!ParseConfigTime(v, &t)) {
      Problem(k.line, StringPrintf("%s: \"%s\" is no time YYYY-MM-DD HH:MM:SS", key, v.c_str()));
      // mode_refuses marks a problem the configuration mode itself fails on, not only a warning.
      review_.problems.back().mode_refuses = true;
    }
  }
}

// Numbers the packer stores other than written: a word beyond 32 bits, a
// delay or a version number read up to its first character that is no digit.
void Reviewer::CheckNumbers(const KeyLine& k, const std::string& up, bool word) {
  // Only whole numbers are checked for what is stored, since the others were already reported as
  // not used.
  if (word && WholeNumber(k.value)) CheckStored(k, "the word", WholeNumberAsStored(k.value));
  if (up == "SLEEP") CheckStored(k, "the delay", DecimalAsStored(k.value));
  if ((up == "MAJOR" || up == "MINOR") && k.section == "VERSION") CheckVersion(k);
}

void Reviewer::CheckStored(const KeyLine& k, const char* what, const StoredValue& stored) {
  if (!stored.changed()) return;
  Problem(k.line,
          StringPrintf("%s: %s", k.key.c_str(), StoredValueText(what, k.value, stored).c_str()));
}

// MAJOR and MINOR make the version text: each number is kept to 8 bits,
// and the packer reads each up to its first character that is no digit.
void Reviewer::CheckVersion(const KeyLine& k) {
  const bool major = Upper(k.key) == "MAJOR";
  // The part the key gives: alone, MINOR stands after a dot.
  const StoredValue part = VersionAsStored(major ? k.value : "." + k.value);
  if (!part.changed()) return;
  const std::string& version = review_.settings.version;
  Problem(k.line, StringPrintf("%s: version \"%s\" is stored as %s (%s)", k.key.c_str(),
                               Printable(version).c_str(), VersionAsStored(version).stored.c_str(),
                               part.reason.c_str()));
}

// The reader keeps the last value of a key given twice in one section.
void Reviewer::CheckRepeatedKeys() {
  // The walk runs backwards, so the first key seen is the last one in the file and try_emplace
  // keeps it. Every earlier repeat is then reported against it. Unlike LineOf, keys with empty
  // values count here too.
  std::map<std::pair<std::string, std::string>, const KeyLine*> last;
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    auto [at, fresh] = last.try_emplace({it->section, Upper(it->key)}, &*it);
    if (fresh) continue;
    Problem(it->line, StringPrintf("%s: \"%s\" is not used; [%s] gives %s again on line %zu",
                                   it->key.c_str(), Printable(it->value).c_str(),
                                   it->section.c_str(), at->second->key.c_str(), at->second->line));
  }
}

// The result depends on the settings and on each NUM, so a list key beyond NUM is missing from it
// and later counts as unread.
std::map<std::string, std::vector<std::string>> Reviewer::KnownKeys() const {
  const ConfigSettings& s = review_.settings;
  std::map<std::string, std::vector<std::string>> known = {
      {"CHIP_NAME", {"NAME"}},
      {"VERSION", {"MAJOR", "MINOR", "TIME"}},
      {"OUTPUT", {"PATH", "IDB_PATH"}},
      {"SYSTEM", {"NEWIDB", "KEEPCERT", "SM3HASH"}},
      {"FLAG", {"471_RC4_OFF", "RC4_OFF", "CREATE_IDB"}},
      {"CODE471_OPTION", {"NUM", "Sleep"}},
      {"CODE472_OPTION", {"NUM", "Sleep"}},
      {"LOADER_OPTION", {"NUM"}},
  };
  // Boot0 takes WORD_0 to WORD_9, and boot1 takes WORD_0 to WORD_7.
  for (size_t i = 0; i < 10; ++i) known["BOOT0_PARAM"].push_back(Indexed("WORD_", '0', i));
  for (size_t i = 0; i < 8; ++i) known["BOOT1_PARAM"].push_back(Indexed("WORD_", '0', i));
  for (size_t n = 0; n < kLoaderParamPairs; ++n) {
    known[Indexed("LOADER", '1', n) + "_PARAM"] = {"LOAD_ADDR", "FLAG"};
  }
  // Keys read by count: only the first NUM of them.
  for (const char* section : {"CODE471_OPTION", "CODE472_OPTION", "LOADER_OPTION"}) {
    const bool loader = std::strcmp(section, "LOADER_OPTION") == 0;
    // A negative NUM adds no keys, and a NUM that is too large adds only kMaxConfigNum of them.
    long num = std::clamp(Num(section), 0L, kMaxConfigNum);
    for (long i = 0; i < num; ++i) {
      known[section].push_back(Indexed(loader ? "LOADER" : "Path", '1', static_cast<size_t>(i)));
    }
  }
  // Each loader entry name is itself a key of [LOADER_OPTION], and its value gives that entry's
  // file.
  for (const ConfigLoaderEntry& e : s.loaders) known["LOADER_OPTION"].push_back(e.name);
  return known;
}

void Reviewer::CheckKeys() {
  std::map<std::string, std::vector<std::string>> known = KnownKeys();
  CheckRepeatedKeys();
  for (const KeyLine& k : keys_) {
    const std::vector<std::string>& names = known[k.section];
    bool found = false;
    // Key names match without regard to case, so "sleep" matches the listed "Sleep".
    for (const std::string& n : names) found = found || Upper(n) == Upper(k.key);
    if (found) {
      CheckValue(k);
    } else {
      UnknownKey(k, names);
    }
  }
}

// A key the mode does not read, with the likeliest reason.
void Reviewer::UnknownKey(const KeyLine& k, const std::vector<std::string>& names) {
  const std::string up = Upper(k.key);
  // A key shaped like a list key ("PATH" plus one character, or "LOADER" plus one character in
  // [LOADER_OPTION]) lies beyond NUM. For example, with NUM=2, Path3 is reported as not read.
  const bool counted =
      (k.section != "LOADER_OPTION" && up.size() == 5 && up.rfind("PATH", 0) == 0) ||
      (k.section == "LOADER_OPTION" && up.size() == 7 && up.rfind("LOADER", 0) == 0);
  if (counted) {
    Problem(k.line, StringPrintf("%s: not read, NUM of [%s] is %ld", k.key.c_str(),
                                 k.section.c_str(), Num(k.section.c_str())));
  } else if (k.section == "BOOT1_PARAM" && (up == "WORD_8" || up == "WORD_9")) {
    Problem(k.line, StringPrintf("%s: not read, boot1 has eight words", k.key.c_str()));
  } else {
    Problem(k.line, StringPrintf("unknown key %s in [%s], ignored; nearest known: %s",
                                 k.key.c_str(), k.section.c_str(), Nearest(k.key, names).c_str()));
  }
}

void Reviewer::CheckLists() {
  for (const char* section : {"CODE471_OPTION", "CODE472_OPTION", "LOADER_OPTION"}) {
    if (section_lines_.count(section) != 0) CheckList(section);
  }
}

// The keys NUM asks for, each with the input it names.
void Reviewer::CheckList(const char* section) {
  const bool loader = std::strcmp(section, "LOADER_OPTION") == 0;
  long num = Num(section);
  // A negative NUM makes the loop below run zero times.
  if (num > kMaxConfigNum) return;  // the mode's own check names it
  std::vector<std::string> missing;
  for (long i = 0; i < num; ++i) {
    std::string key = Indexed(loader ? "LOADER" : "Path", '1', static_cast<size_t>(i));
    size_t line = LineOf(section, key);
    if (line == 0) {
      missing.push_back(key);
      continue;
    }
    std::string value;
    // The value comes from the line LineOf chose, which is the last non-empty one.
    for (const KeyLine& k : keys_) {
      if (k.line == line) value = k.value;
    }
    // Code471 and code472 keys hold the path directly. A LOADERn key names an entry, and that
    // entry's own key holds the path: for example, LOADER1=FlashBoot with FlashBoot=boot.bin gives
    // the input boot.bin on FlashBoot's line.
    if (!loader) {
      inputs_.emplace_back(Slashes(value), line);
      continue;
    }
    size_t path_line = LineOf(section, value);
    if (path_line == 0) {
      Problem(line, StringPrintf("%s: no key %s gives the file of entry %s", key.c_str(),
                                 value.c_str(), value.c_str()));
      continue;
    }
    for (const KeyLine& k : keys_) {
      if (k.line == path_line) inputs_.emplace_back(Slashes(k.value), path_line);
    }
  }
  MissingListKeys(section, num, missing);
}

// One line for all the keys NUM asks for that are missing: a large NUM
// would otherwise give one per key.
void Reviewer::MissingListKeys(const char* section, long num,
                               const std::vector<std::string>& missing) {
  if (missing.empty()) return;
  std::string others;
  // For example, three missing keys give "has no Path1 nor 2 other keys it asks for".
  if (missing.size() > 1) {
    others = StringPrintf(" nor %zu other key%s it asks for", missing.size() - 1,
                          missing.size() == 2 ? "" : "s");
  }
  Problem(LineOf(section, "NUM"), StringPrintf("NUM: %ld, but [%s] has no %s%s", num, section,
                                               Printable(missing.front()).c_str(), others.c_str()));
}

void Reviewer::CheckOutput(const std::string& output, const char* key,
                           const std::vector<std::string>& others) {
  for (const std::string& other : others) {
    // An empty output is not compared. Only the first input that matches is reported, and the
    // configuration file itself gets its own wording.
    if (!output.empty() && SameFileOrPath(output, other)) {
      Problem(LineOf("OUTPUT", key),
              StringPrintf(
                  "%s: the output %s is also %s", key, output.c_str(),
                  other == path_ ? "this configuration file" : ("the input " + other).c_str()));
      review_.problems.back().mode_refuses = true;
      return;
    }
  }
}

// Creating the output needs its directory, and a file there: the mode
// checks both outputs before it writes either.
void Reviewer::CheckOutputPlace(const std::string& output, const char* key) {
  if (output.empty()) return;
  // Zero means the output can be created. EISDIR is reported as a directory, and any other error
  // as a missing directory.
  const int err = OutputPlaceErrno(output);
  if (err == 0) return;
  Problem(LineOf("OUTPUT", key),
          StringPrintf(err == EISDIR ? "%s: the output %s is a directory"
                                     : "%s: the directory of the output %s does not exist",
                       key, output.c_str()));
}

size_t Reviewer::LineOfValue(const std::string& section, const std::string& value) const {
  size_t line = 0;
  for (const KeyLine& k : keys_) {
    // `value` is expected to be in slash form already; each key's value is converted before the
    // comparison, and the last match wins.
    if (k.section == section && Slashes(k.value) == value) line = k.line;
  }
  return line;
}

// A head covers at most four images, which with the head must stay within
// the sector count a head can describe.
void Reviewer::CheckHead(const char* head,
                         const std::vector<std::pair<std::string, size_t>>& images,
                         size_t count_line, const char* kinds) {
  // When there are too many images, the problem goes on NUM's line and the file sizes are not
  // checked.
  if (images.size() > size_t{kNewIdbMaxImages}) {
    Problem(count_line, StringPrintf("NUM: with NEWIDB the %s covers at most %zu %s entries, and "
                                     "the file gives %zu",
                                     head, size_t{kNewIdbMaxImages}, kinds, images.size()));
    return;
  }
  const ConfigSettings& s = review_.settings;
  // The count starts with the head's own sectors; keeping the key uses the larger head size.
  uint64_t sectors = (s.keep_key ? kNewIdbKeepKeyHeadSize : kNewIdbHeadSize) / kIdbSectorSize;
  for (const auto& [path, line] : images) {
    struct stat st;
    // Missing or irregular files are skipped here, since CheckInputs reports those.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = static_cast<uint64_t>(st.st_size);
    // Each image is rounded up to whole blocks, so a file one byte longer than a block takes two
    // blocks' sectors, and an empty file takes none.
    const uint64_t own = size == 0 ? 0 : ((size - 1) / kIdbBlockSize + 1) * kIdbSectorsPerBlock;
    Lines said;
    sectors += own;
    // Each image is tested alone against the code area, and the running total against the whole.
    // The first failure ends the check.
    if (!IdbCodeAreaFits(LoaderEntryName(path), own, said) || !IdbTotalFits(sectors, said)) {
      // In the review's own words: without the "Error:" of the builders' line.
      Problem(line, StringPrintf("with NEWIDB the %s cannot cover the input %s: %s", head,
                                 path.c_str(), said.LastReason().c_str()));
      return;
    }
  }
}

void Reviewer::CheckHeads() {
  const ConfigSettings& s = review_.settings;
  if (!s.nidb) return;
  std::vector<std::pair<std::string, size_t>> usb;
  // The UsbHead covers the 471 files and then the 472 files; its NUM line is the one from
  // [CODE472_OPTION] when any 472 file exists.
  for (const std::string& p : s.files471) usb.emplace_back(p, LineOfValue("CODE471_OPTION", p));
  for (const std::string& p : s.files472) usb.emplace_back(p, LineOfValue("CODE472_OPTION", p));
  const char* count_section = s.files472.empty() ? "CODE471_OPTION" : "CODE472_OPTION";
  CheckHead("UsbHead", usb, LineOf(count_section, "NUM"), "471 and 472");
  std::vector<std::pair<std::string, size_t>> flash;
  for (const ConfigLoaderEntry& e : s.loaders) {
    flash.emplace_back(e.path, LineOfValue("LOADER_OPTION", e.path));
  }
  CheckHead("FlashHead", flash, LineOf("LOADER_OPTION", "NUM"), "loader");
}

void Reviewer::CheckLegacyIdbEntries() {
  bool data = false;
  bool boot = false;
  for (const ConfigLoaderEntry& e : review_.settings.loaders) {
    data = data || e.name == "FlashData";
    boot = boot || e.name == "FlashBoot";
  }
  if (!data || !boot) {
    Problem(LineOf("FLAG", "CREATE_IDB"),
            "CREATE_IDB: the legacy ID block is built from the loader entries FlashData and "
            "FlashBoot, and the configuration lacks one");
  }
}

void Reviewer::CheckInputs() {
  const ConfigSettings& s = review_.settings;
  for (const auto& [input, line] : inputs_) {
    struct stat st;
    // Opening a directory can succeed, so fstat on the open file tells whether it is one.
    std::FILE* f = std::fopen(input.c_str(), "rb");
    // errno is saved right away, before anything else runs that could change it.
    int err = errno;
    if (f == nullptr) {
      Problem(line, StringPrintf("the input %s cannot be opened,err=%d (%s)", input.c_str(), err,
                                 std::strerror(err)));
      continue;
    }
    bool dir = fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
    std::fclose(f);
    if (dir) Problem(line, StringPrintf("the input %s is a directory", input.c_str()));
  }
  std::vector<std::string> inputs;
  for (const auto& [input, line] : inputs_) inputs.push_back(input);
  // The configuration file counts as an input, so the output may not overwrite it.
  inputs.push_back(path_);
  CheckOutput(s.output, "PATH", inputs);
  CheckOutputPlace(s.output, "PATH");
  if (s.create_idb) {
    // The ID block output must also differ from the loader output, in addition to every input.
    inputs.push_back(s.output);
    CheckOutput(s.idb_path, "IDB_PATH", inputs);
    CheckOutputPlace(s.idb_path, "IDB_PATH");
    // The legacy entries check applies only when NEWIDB is off.
    if (!s.nidb) CheckLegacyIdbEntries();
  }
}

// The checks the configuration mode makes before packing, with its own
// words, placed on the line concerned.
void Reviewer::CheckAsTheModeDoes() {
  ConfigSettings s = review_.settings;
  s.bad_time.clear();  // named on its line already
  Lines said;
  int status = CheckConfigSettings(s, said);
  uint32_t code = 0;
  // The chip code is looked up only when the settings pass; a refusal from ChipCode also lands in
  // said.
  if (status == kPackOk && ChipCode(s.chip, code, said)) review_.chip_code = code;
  if (!said.empty()) {
    // In the review's own words: without the "Error:" of the mode's line.
    const std::string line = said.LastReason();
    size_t at = 0;
    // The status picks the line that carries the mode's last reason. For example,
    // kPackTooManyEntries looks up NUM in whichever section num_too_large names.
    switch (status) {
      case kPackBadChip:
        at = LineOf("CHIP_NAME", "NAME");
        break;
      case kPackNoOutput:
        at = section_lines_.count("OUTPUT") != 0 ? section_lines_.at("OUTPUT") : 0;
        break;
      case kPackNoLoaderEntry:
        at = LineOf("LOADER_OPTION", "NUM");
        break;
      case kPack471Missing:
        at = LineOf("CODE471_OPTION", "NUM");
        break;
      case kPackTooManyEntries:
        at = LineOf(s.num_too_large, "NUM");
        break;
      case kConfigBadEntryName:
        for (const ConfigLoaderEntry& e : s.loaders) {
          // Only the first loader entry whose name is not a file name, or contains a NUL, is
          // placed.
          if (at == 0 && (!EntryNameIsFileName(e.name) || HasNul(e.name))) {
            at = LineOfValue("LOADER_OPTION", Slashes(e.name));
          }
        }
        break;
      default:
        // A message with an OK status can only come from ChipCode, so it goes on the NAME line.
        at = status == kPackOk ? LineOf("CHIP_NAME", "NAME") : 0;
        break;
    }
    Problem(at, line);
    // A chip the packer refuses is found here too, by the mode as it packs.
    review_.problems.back().mode_refuses = true;
  }
  review_.version_value = VersionValue(review_.settings.version);
}

ConfigReview Reviewer::Run() {
  // The settings must be read first, because KnownKeys, CheckHeads, CheckInputs and the mode check
  // all read them; Scan only gathers lines.
  ReadConfigText(text_, &review_.settings);
  Scan();
  CheckKeys();
  CheckLists();
  // CheckLists has to run before CheckInputs, because it fills inputs_.
  CheckInputs();
  CheckHeads();
  CheckAsTheModeDoes();
  const ConfigSettings& s = review_.settings;
  auto add = [this](const char* kind, const std::string& name, const std::string& path,
                    uint32_t delay) {
    ConfigPlanEntry e;
    e.kind = kind;
    e.name = name;
    e.path = path;
    e.delay = delay;
    struct stat st;
    // The size is recorded only for a regular file that exists; otherwise it keeps its default.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      e.size = static_cast<uint64_t>(st.st_size);
    }
    review_.entries.push_back(e);
  };
  for (const std::string& p : s.files471) {
    // The delay is used only when a Sleep key was given; otherwise it is 0.
    add(EntryKindText(BOOTENTRY_471), LoaderEntryName(p), p, s.has_sleep471 ? s.sleep471 : 0);
  }
  for (const std::string& p : s.files472) {
    add(EntryKindText(BOOTENTRY_472), LoaderEntryName(p), p, s.has_sleep472 ? s.sleep472 : 0);
  }
  for (const ConfigLoaderEntry& e : s.loaders)
    add(EntryKindText(BOOTENTRY_LOADER), EntryName(e), e.path, 0);
  // Line order; the file-wide problems last.
  std::stable_sort(review_.problems.begin(), review_.problems.end(),
                   [](const ConfigProblem& a, const ConfigProblem& b) {
                     return (a.line == 0 ? SIZE_MAX : a.line) < (b.line == 0 ? SIZE_MAX : b.line);
                   });
  return review_;
}

}  // namespace

bool LooksLikeConfig(std::span<const uint8_t> bytes) {
  // Any NUL byte rules the bytes out before parsing. After that, a single known section is enough
  // to accept them.
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return false;
  cm::cmIniFileA doc;
  doc.LoadFromString(std::string(bytes.begin(), bytes.end()));
  for (const char* section : kSections) {
    if (doc.GetSection(section) != nullptr) return true;
  }
  return false;
}

ConfigReview ReviewConfig(const std::string& path, const std::string& text) {
  // The path is used only to name the configuration file as an input that the outputs must not
  // match.
  return Reviewer(path, text).Run();
}
