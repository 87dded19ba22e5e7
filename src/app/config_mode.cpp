#include "app/config_mode.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/pack_checks.h"
#include "fileutil/console.h"
#include "fileutil/file_util.h"
#include "fileutil/scratch_dir.h"
#include "idb/legacy_idb.h"
#include "loader/pack_loader.h"

namespace {

using cm::cmIniFileA;
using Section = cm::cmIniFileA::cmIniSectionA;

// Lists longer than this are refused by the packer; reading further keys
// could only lengthen them.
constexpr size_t kListLimit = 255;

bool IsTrue(std::string value) {
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value == "true";
}

// strtoul base 0 that must consume the whole (non-empty) text.
bool WholeNumber(const std::string& value, uint32_t* out) {
  if (value.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(value.c_str(), &end, 0);
  if (end != value.c_str() + value.size()) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Key names carry one index character after the stem: '1' + i for Path and
// LOADER (so the tenth is "Path:"), '0' + i for WORD_.
std::string Indexed(const char* stem, char first, size_t i) {
  return std::string(stem) + static_cast<char>(static_cast<unsigned char>(first + i));
}

// Number of keys a NUM value asks for; below zero reads none.
size_t KeyCount(Section* section) {
  int32_t num = static_cast<int32_t>(DecimalValue(section->GetKeyValue("NUM")));
  return num < 0 ? 0 : static_cast<size_t>(num);
}

std::string Stem(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.substr(0, base.find('.'));
}

void ReadWords(cmIniFileA& doc, const char* section_name, uint32_t* words, size_t count) {
  Section* section = doc.GetSection(section_name);
  if (section == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    if (WholeNumber(section->GetKeyValue(Indexed("WORD_", '0', i)), &v)) words[i] = v;
  }
}

void ReadCodeSection(cmIniFileA& doc, const char* section_name, std::vector<std::string>* files,
                     uint32_t* sleep, bool* has_sleep) {
  Section* section = doc.GetSection(section_name);
  if (section == nullptr) return;
  size_t num = KeyCount(section);
  if (auto* key = section->GetKey("Sleep"); key != nullptr && !key->GetValue().empty()) {
    *sleep = DecimalValue(key->GetValue());
    *has_sleep = true;
  }
  // The index character is 8 bits wide, so key names repeat every 256
  // indices; stop once the list is past what the packer accepts.
  for (size_t i = 0; i < num && files->size() <= kListLimit; ++i) {
    std::string path = section->GetKeyValue(Indexed("Path", '1', i));
    if (path.empty()) {
      if (i >= 256 && files->empty()) break;  // nothing left to find
      continue;
    }
    path = Slashes(path);
    files->push_back(path);
  }
}

void ReadLoaderSection(cmIniFileA& doc, ConfigSettings* s) {
  Section* section = doc.GetSection("LOADER_OPTION");
  if (section == nullptr) return;
  size_t num = KeyCount(section);
  for (size_t i = 0; i < num && s->loaders.size() <= kListLimit; ++i) {
    std::string name = section->GetKeyValue(Indexed("LOADER", '1', i));
    if (!name.empty()) {
      std::string path = section->GetKeyValue(name);
      if (!path.empty()) {
        path = Slashes(path);
        s->loaders.push_back({name, path, Stem(path) != name});
      }
    }
    // Pairs belong to the LOADERn key's position; the head holds four.
    if (i < 4) {
      Section* param = doc.GetSection(Indexed("LOADER", '1', i) + "_PARAM");
      if (param != nullptr) {
        uint32_t v;
        s->loader_param[2 * i] = WholeNumber(param->GetKeyValue("LOAD_ADDR"), &v) ? v : 0xFFFFFFFF;
        s->loader_param[2 * i + 1] = WholeNumber(param->GetKeyValue("FLAG"), &v) ? v : 0;
      }
    }
    if (i >= 256 && s->loaders.empty()) break;
  }
}


}  // namespace

void ReadConfigSettings(cmIniFileA& doc, ConfigSettings* s) {
  if (Section* sec = doc.GetSection("CHIP_NAME")) {
    std::string name = sec->GetKeyValue("NAME");
    if (!name.empty()) s->chip = "-" + name;
  }
  if (Section* sec = doc.GetSection("VERSION")) {
    std::string major = sec->GetKeyValue("MAJOR");
    std::string minor = sec->GetKeyValue("MINOR");
    if (!major.empty()) s->version = major;
    if (!minor.empty()) s->version += "." + minor;
  }
  if (Section* sec = doc.GetSection("OUTPUT")) {
    s->output = sec->GetKeyValue("PATH");
    s->idb_path = sec->GetKeyValue("IDB_PATH");
    if (s->idb_path.empty()) s->idb_path = "idblock.img";
  }
  if (Section* sec = doc.GetSection("SYSTEM")) {
    s->nidb = IsTrue(sec->GetKeyValue("NEWIDB"));
    s->keep_key = IsTrue(sec->GetKeyValue("KEEPCERT"));
    s->sm3 = IsTrue(sec->GetKeyValue("SM3HASH"));
  }
  ReadWords(doc, "BOOT0_PARAM", s->boot0, 10);
  ReadWords(doc, "BOOT1_PARAM", s->boot1, 8);
  if (Section* sec = doc.GetSection("FLAG")) {
    s->rc4 = IsTrue(sec->GetKeyValue("471_RC4_OFF")) ? 2 : 0;
    if (IsTrue(sec->GetKeyValue("RC4_OFF"))) s->rc4 += 1;
    s->create_idb = IsTrue(sec->GetKeyValue("CREATE_IDB"));
  }
  ReadCodeSection(doc, "CODE471_OPTION", &s->files471, &s->sleep471, &s->has_sleep471);
  ReadCodeSection(doc, "CODE472_OPTION", &s->files472, &s->sleep472, &s->has_sleep472);
  ReadLoaderSection(doc, s);
}

int RunConfigFile(const char* config_path) {
  if (int status = CheckSourceDateEpoch(); status != kPackChecksOk) return status;
  std::string path = config_path;
  if (!exist_file(path)) {
    PrintLine("%sis not existed!", path.c_str());
    return kConfigMissing;
  }
  ConfigSettings s;
  {
    cmIniFileA doc;
    if (!doc.Load(path, false)) {
      PrintLine("failed to load %s", path.c_str());
      return kConfigUnreadable;
    }
    ReadConfigSettings(doc, &s);
  }
  if (s.has_sleep471) g_471_sleep_ms = s.sleep471;
  if (s.has_sleep472) g_472_sleep_ms = s.sleep472;

  // A name with "/" would put its copy outside the scratch directory.
  for (const ConfigLoaderEntry& e : s.loaders) {
    if (e.name.find('/') != std::string::npos) {
      PrintLine("Error:Invalid loader entry name %s", e.name.c_str());
      return kConfigBadEntryName;
    }
  }

  // Inputs renamed for the packer are copied under their entry names into a
  // directory of this run's own; it goes away with everything in it.
  ScratchDir scratch;
  std::vector<std::string> files_loader;
  std::vector<std::string> copy_sources;
  for (const ConfigLoaderEntry& e : s.loaders) {
    if (!e.needs_copy) {
      files_loader.push_back(e.path);
      continue;
    }
    if (!scratch.Create()) {
      int err = errno;
      PrintLine("Error:create temporary directory failed,err=%d", err);
      return kConfigNoScratch;
    }
    std::string copy = scratch.path() + "/" + e.name + ".bin";
    copy_file(e.path, copy);
    files_loader.push_back(copy);
    copy_sources.push_back(e.path);
  }

  if (int status = CheckPackParameters(&s.chip, s.version, s.output, files_loader.size(),
                                       s.files471.size());
      status != kPackChecksOk) {
    return status;
  }
  // The packer guards its own inputs; the file itself and the originals of
  // the copies are inputs of this run too, and must survive it.
  copy_sources.push_back(path);
  for (const std::string& input : copy_sources) {
    if (SameFile(s.output, input)) {
      PrintLine("Error:output file %s is one of the inputs", s.output.c_str());
      return kConfigOutputIsInput;
    }
  }

  int status = PackLoader(s.chip, s.version, s.files471, s.files472, files_loader, s.rc4, s.sm3,
                          s.nidb, s.keep_key, s.boot0, s.boot1, s.loader_param, s.output);
  if (status == 0 && s.create_idb && !create_idb_from_loader(s.output, s.idb_path)) {
    status = kConfigIdbFailed;
  }
  return status;
}
