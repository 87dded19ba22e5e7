/*
 * Turns configuration text into ConfigSettings, checks those settings, and packs the loader image
 * they describe in memory. ReadConfigText parses the text with cmIniFileA and hands it to
 * ReadConfigSettings, which fills the settings one section at a time; sections that are missing
 * leave their fields unchanged. Problems found while reading, such as an oversized NUM or a bad
 * TIME, are only recorded in num_too_large and bad_time. CheckConfigSettings reports them later,
 * so it must run before packing, and PackConfigInMemory always runs it first. PackConfigInMemory
 * then gets each input through the caller's callback and passes the three entry lists to
 * PackLoaderInMemory.
 */
#include "config/config_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fileutil/console.h"
#include "fileutil/file_util.h"
#include "fileutil/statuses.h"
#include "loader/loader_format.h"
#include "packer/pack_checks.h"
#include "packer/pack_loader.h"

namespace {

using cm::cmIniFileA;
using Section = cm::cmIniFileA::cmIniSectionA;

// Only ASCII capitals are lowered, so "TRUE" and "True" count as true, while " true", "1" and
// "yes" do not.
bool IsTrue(std::string value) {
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value == "true";
}

// strtoul base 0 that must consume the whole (non-empty) text.
bool WholeNumber(const std::string& value, uint32_t* out) {
  // Empty text is refused here because strtoul would stop at its very start, which is also its
  // end, and so pass the whole-text check below.
  if (value.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(value.c_str(), &end, 0);
  // strtoul skips leading blanks but the end must be the text's end, so "12abc" and "12 " fail;
  // base 0 reads "0x10" as 16 and "010" as 8.
  if (end != value.c_str() + value.size()) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Key names carry one index character after the stem: '1' + i for Path and
// LOADER (so the tenth is "Path:"), '0' + i for WORD_.
std::string Indexed(const char* stem, char first, size_t i) {
  // With '0' as the first character, index 0 gives "WORD_0"; with '1', index 2 gives "Path3".
  return std::string(stem) + static_cast<char>(static_cast<unsigned char>(first + i));
}

// Number of keys the section's NUM asks for (decimal, no end check); below
// zero reads none. False when it is above kMaxConfigNum: the value is judged
// before any truncation, so that 2^32 cannot pass as 0.
bool KeyCount(Section* section, const char* section_name, ConfigSettings* s, size_t* count) {
  // An empty value reads as 0, so the section yields no keys; "12abc" reads as 12.
  long num = std::strtol(section->GetKeyValue("NUM").c_str(), nullptr, 10);
  if (num > kMaxConfigNum) {
    // Only the first section with an oversized NUM is recorded; later ones do not overwrite it.
    if (s->num_too_large.empty()) s->num_too_large = section_name;
    return false;
  }
  *count = num < 0 ? 0 : static_cast<size_t>(num);
  return true;
}

// "dir/FlashBoot.v2.bin" gives "FlashBoot": the base name is cut at its first '.', not its last.
std::string Stem(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.substr(0, base.find('.'));
}

// words.size() sets how many WORD_ keys are read. A key that is missing or not a whole number
// leaves that word at its earlier value.
void ReadWords(cmIniFileA& doc, const char* section_name, std::span<uint32_t> words) {
  Section* section = doc.GetSection(section_name);
  if (section == nullptr) return;
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t v;
    if (WholeNumber(section->GetKeyValue(Indexed("WORD_", '0', i)), &v)) words[i] = v;
  }
}

void ReadCodeSection(cmIniFileA& doc, const char* section_name, ConfigSettings* s,
                     std::vector<std::string>* files, uint32_t* sleep, bool* has_sleep) {
  Section* section = doc.GetSection(section_name);
  if (section == nullptr) return;
  size_t num = 0;
  if (!KeyCount(section, section_name, s, &num)) return;
  // Sleep counts only when it is present and non-empty; has_sleep lets PackSettingsOf tell an
  // absent Sleep from a given 0.
  if (auto* key = section->GetKey("Sleep"); key != nullptr && !key->GetValue().empty()) {
    *sleep = DecimalValue(key->GetValue());
    *has_sleep = true;
  }
  for (size_t i = 0; i < num; ++i) {
    std::string path = section->GetKeyValue(Indexed("Path", '1', i));
    // Empty Path keys are skipped, so the list closes up and loses the key positions; "Path1" and
    // "Path3" become entries 0 and 1.
    if (!path.empty()) files->push_back(Slashes(path));
  }
}

void ReadLoaderParam(cmIniFileA& doc, size_t i, ConfigSettings* s) {
  Section* param = doc.GetSection(Indexed("LOADER", '1', i) + "_PARAM");
  if (param == nullptr) return;
  uint32_t v;
  // Slots 2i and 2i+1 hold LOAD_ADDR and FLAG. A present section with a bad or missing key resets
  // that slot to its default, while a missing section leaves both slots untouched.
  s->loader_param[2 * i] =
      WholeNumber(param->GetKeyValue("LOAD_ADDR"), &v) ? v : kDefaultLoadAddress;
  s->loader_param[2 * i + 1] = WholeNumber(param->GetKeyValue("FLAG"), &v) ? v : kDefaultImageFlag;
}

void ReadLoaderSection(cmIniFileA& doc, ConfigSettings* s) {
  Section* section = doc.GetSection("LOADER_OPTION");
  if (section == nullptr) return;
  size_t num = 0;
  if (!KeyCount(section, "LOADER_OPTION", s, &num)) return;
  for (size_t i = 0; i < num; ++i) {
    // The value of LOADERn is a name, and that name is itself a key in this section whose value is
    // the entry's path.
    std::string name = section->GetKeyValue(Indexed("LOADER", '1', i));
    if (!name.empty()) {
      std::string path = section->GetKeyValue(name);
      if (!path.empty()) {
        path = Slashes(path);
        // The entry counts as renamed when the path's stem differs from the name: "FlashBoot" with
        // "x/FlashBoot.bin" is not renamed, but with "boot.bin" it is.
        s->loaders.push_back({name, path, Stem(path) != name});
      }
    }
    // Pairs belong to the LOADERn key's position; the head holds four.
    if (i < kLoaderParamPairs) ReadLoaderParam(doc, i, s);
  }
}

// The path as text, each NUL byte as "\0".
std::string WithNulShown(const std::string& path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

bool Digits(const std::string& text, size_t at, size_t n, unsigned* value) {
  *value = 0;
  // Callers must keep at..at+n inside the text; ParseConfigTime does so by checking for length 19
  // first.
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

std::string EntryName(const ConfigLoaderEntry& e) {
  // A renamed entry "Boot" is named from "Boot.bin"; otherwise the name comes from its path.
  return LoaderEntryName(e.renamed ? e.name + ".bin" : e.path);
}

PackSettings PackSettingsOf(const ConfigSettings& s, const LoaderTime& release_time) {
  PackSettings settings;
  settings.chip = s.chip;
  settings.version = s.version;
  settings.rc4 = s.rc4;
  settings.sm3 = s.sm3;
  settings.nidb = s.nidb;
  settings.keep_key = s.keep_key;
  // These are pointers into s's arrays, so the returned settings are valid only while s lives
  // unchanged.
  settings.boot0_param = s.boot0.data();
  settings.boot1_param = s.boot1.data();
  settings.loader_param = s.loader_param.data();
  // Without a Sleep key the delay is 0.
  settings.delay471 = s.has_sleep471 ? s.sleep471 : 0;
  settings.delay472 = s.has_sleep472 ? s.sleep472 : 0;
  settings.release_time = release_time;
  return settings;
}

bool ParseConfigTime(const std::string& text, LoaderTime* time) {
  // 0123456789012345678
  // YYYY-MM-DD HH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  unsigned year, month, day, hour, minute, second;
  if (!Digits(text, 0, 4, &year) || !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day) ||
      !Digits(text, 11, 2, &hour) || !Digits(text, 14, 2, &minute) ||
      !Digits(text, 17, 2, &second)) {
    return false;
  }
  // February is given 29 days here, and the leap test below rejects the 29th in other years:
  // 2000-02-29 passes and 1900-02-29 fails.
  static constexpr unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  time->year = static_cast<uint16_t>(year);
  time->month = static_cast<uint8_t>(month);
  time->day = static_cast<uint8_t>(day);
  time->hour = static_cast<uint8_t>(hour);
  time->minute = static_cast<uint8_t>(minute);
  time->second = static_cast<uint8_t>(second);
  return true;
}

std::string ConfigTimeText(const LoaderTime& t) {
  // The same shape ParseConfigTime reads, so a valid time printed here parses back to the same
  // fields.
  return StringPrintf("%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
}

namespace {

void ReadVersion(Section* sec, ConfigSettings* s) {
  std::string major = sec->GetKeyValue("MAJOR");
  std::string minor = sec->GetKeyValue("MINOR");
  // MAJOR=1 with MINOR=2 gives "1.2". A MINOR without MAJOR is appended to whatever version was
  // already held.
  if (!major.empty()) s->version = major;
  if (!minor.empty()) s->version += "." + minor;
  if (std::string time = sec->GetKeyValue("TIME"); !time.empty()) {
    LoaderTime t;
    if (ParseConfigTime(time, &t)) {
      s->release_time = t;
    } else {
      // The unreadable text is kept for CheckConfigSettings to report; release_time keeps its
      // earlier value.
      s->bad_time = time;
    }
  }
}

}  // namespace

void ReadConfigSettings(cmIniFileA& doc, ConfigSettings* s) {
  if (Section* sec = doc.GetSection("CHIP_NAME")) {
    std::string name = sec->GetKeyValue("NAME");
    // Upper-cased as the packer takes it.
    if (!name.empty()) s->chip = ChipAsPacked("-" + name);
  }
  if (Section* sec = doc.GetSection("VERSION")) ReadVersion(sec, s);
  if (Section* sec = doc.GetSection("OUTPUT")) {
    s->output = sec->GetKeyValue("PATH");
    s->idb_path = sec->GetKeyValue("IDB_PATH");
    // The "idblock.img" default applies only when an OUTPUT section exists.
    if (s->idb_path.empty()) s->idb_path = "idblock.img";
  }
  if (Section* sec = doc.GetSection("SYSTEM")) {
    s->nidb = IsTrue(sec->GetKeyValue("NEWIDB"));
    s->keep_key = IsTrue(sec->GetKeyValue("KEEPCERT"));
    s->sm3 = IsTrue(sec->GetKeyValue("SM3HASH"));
  }
  ReadWords(doc, "BOOT0_PARAM", s->boot0);
  ReadWords(doc, "BOOT1_PARAM", s->boot1);
  if (Section* sec = doc.GetSection("FLAG")) {
    // 471_RC4_OFF sets 2 and RC4_OFF adds 1, so both true give 3; both keys are read only inside a
    // FLAG section.
    s->rc4 = IsTrue(sec->GetKeyValue("471_RC4_OFF")) ? 2 : 0;
    if (IsTrue(sec->GetKeyValue("RC4_OFF"))) s->rc4 += 1;
    s->create_idb = IsTrue(sec->GetKeyValue("CREATE_IDB"));
  }
  ReadCodeSection(doc, "CODE471_OPTION", s, &s->files471, &s->sleep471, &s->has_sleep471);
  ReadCodeSection(doc, "CODE472_OPTION", s, &s->files472, &s->sleep472, &s->has_sleep472);
  ReadLoaderSection(doc, s);
}

// The settings are not cleared first, so fields the text does not mention keep what the caller put
// in them.
void ReadConfigText(const std::string& text, ConfigSettings* settings) {
  cmIniFileA doc;
  doc.LoadFromString(text);
  ReadConfigSettings(doc, settings);
}

// Checks run in a fixed order and stop at the first failure, whose status is returned after its
// message has been added to said.
int CheckConfigSettings(const ConfigSettings& s, Lines& said) {
  if (!s.bad_time.empty()) {
    said.AddError("TIME of VERSION is invalid: " + s.bad_time);
    return kConfigBadTime;
  }
  // Refused before anything is read: a larger NUM would only repeat keys
  // (the index character wraps) and pack inputs again and again.
  if (!s.num_too_large.empty()) {
    said.AddError(
        StringPrintf("NUM of %s is too large,at most %ld", s.num_too_large.c_str(), kMaxConfigNum));
    return kPackTooManyEntries;
  }
  // An entry name holds no folder (the image would keep only its last part)
  // and no NUL byte (it would end the name there).
  for (const ConfigLoaderEntry& e : s.loaders) {
    if (!EntryNameIsFileName(e.name) || HasNul(e.name)) {
      // Shown up to a NUL byte, as printf shows it.
      said.AddError(StringPrintf("Invalid loader entry name %s", e.name.c_str()));
      return kConfigBadEntryName;
    }
  }
  std::string why;
  if (int status = CheckPackParameters(s.chip, s.version, s.output, s.loaders.size(),
                                       s.files471.size(), &why);
      status != kPackOk) {
    said.Add(why);
    return status;
  }
  // The system takes a name to end at a NUL byte: "out.img<NUL>.new" would
  // replace out.img. Each path is refused with the status of its key.
  std::vector<std::pair<const std::string*, int>> paths = {{&s.output, kPackCreateFailed}};
  if (s.create_idb) paths.emplace_back(&s.idb_path, kPackCreateFailed);
  for (const std::string& path : s.files471) paths.emplace_back(&path, kPackSize471Failed);
  for (const std::string& path : s.files472) paths.emplace_back(&path, kPackSize472Failed);
  for (const ConfigLoaderEntry& e : s.loaders) paths.emplace_back(&e.path, kPackSizeLoaderFailed);
  for (const auto& [path, status] : paths) {
    if (HasNul(*path)) {
      said.AddError("path " + WithNulShown(*path) + " has a NUL byte");
      return status;
    }
  }
  return kPackOk;
}

int PackConfigInMemory(const ConfigSettings& s,
                       const std::function<SizedEntryInput*(const std::string&)>& input_of,
                       const LoaderTime& release_time, ImageSink& sink, Lines& said) {
  // Checking first means no input is requested through input_of when the settings are refused.
  if (int status = CheckConfigSettings(s, said); status != kPackOk) return status;
  // Each input named as the file path names it: 471 and 472 entries after
  // their paths, loader entries after LOADERn when renamed.
  std::vector<PlannedEntry> entries[3];
  const int size_failure[3] = {kPackSize471Failed, kPackSize472Failed, kPackSizeLoaderFailed};
  auto add = [&](int k, const std::string& path, const std::string& name) {
    SizedEntryInput* input = input_of(path);
    // A path the callback cannot supply is reported as a failed open, and the caller returns the
    // size-failure status of that entry's kind.
    if (input == nullptr) {
      return said.Fail(StringPrintf("Error:open %s failed,err=%d", path.c_str(), ENOENT));
    }
    entries[k].push_back({name, input->size(), input});
    return true;
  };
  for (const std::string& path : s.files471) {
    if (!add(0, path, LoaderEntryName(path))) return size_failure[0];
  }
  for (const std::string& path : s.files472) {
    if (!add(1, path, LoaderEntryName(path))) return size_failure[1];
  }
  for (const ConfigLoaderEntry& e : s.loaders) {
    if (!add(2, e.path, EntryName(e))) return size_failure[2];
  }
  return PackLoaderInMemory(PackSettingsOf(s, release_time), std::move(entries[0]),
                            std::move(entries[1]), std::move(entries[2]), sink, said);
}
