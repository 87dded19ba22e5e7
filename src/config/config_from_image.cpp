/*
 * Turns a packed loader image into a configuration that, packed in the directory `unpack` writes,
 * gives the same image again, or into the reasons it cannot. ImageToIni checks the size and runs
 * IniBuilder::Build. Build decodes the header, reads the entry tables into ImageEntry views of the
 * image, sets aside the two heads of an LDR image and runs checks that each add a reason.
 * WriteConfig fills an INI document while recording in want_ the settings the text should give.
 * Prove reads the text back and packs it against the image byte by byte. Any reason yields
 * kInfoIniInexpressible and no lines.
 */
#include "config/config_from_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "config/config_rules.h"
#include "config/config_settings.h"
#include "examine/loader_examination.h"
#include "fileutil/console.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"
#include "ini/ini_file.h"
#include "loader/loader_format.h"
#include "packer/pack_assembly.h"
#include "packer/pack_layout.h"
#include "packer/pack_loader.h"

namespace {

// Indexed by ImageEntry::k; loader entries (k 2) are written by WriteLoaderSection instead.
constexpr const char* kCodeSections[2] = {"CODE471_OPTION", "CODE472_OPTION"};
// The heads cover at most four images each.
constexpr size_t kMaxHeadImages = 4;

// One entry as the image holds it and as `unpack` writes it.
struct ImageEntry {
  // k indexes listed_, kEntryKinds, kCodeSections and the three tables in PartAt, so only 0 to 2
  // are valid.
  int k = 0;  // 0 471, 1 472, 2 loader
  uint8_t index = 0;
  std::string name;  // as unpack names the file: at most 19 characters
  // Set when the record's name fills 20 characters; CheckEntries turns it into a reason, since the
  // unpacked file name would be one character short.
  bool twenty_chars = false;
  uint32_t delay = 0;
  // A view into the image as packed, still scrambled per `scrambling`; it lives only as long as
  // the image span.
  std::span<const uint8_t> stored;
  EntryScrambling scrambling = EntryScrambling::kNone;

  // The file name unpack writes. The configuration's paths and Prove's input map both use it, so
  // two entries sharing it cannot both be expressed.
  std::string file() const { return name + ".bin"; }
  std::string what() const {
    return StringPrintf("%s entry %u (%s)", EntryKindText(kEntryKinds[k]),
                        static_cast<unsigned>(index), name.c_str());
  }
  // The plain bytes, as unpack writes them.
  std::vector<uint8_t> Plain() const {
    // Copies first so the image stays untouched, then undoes the entry's scrambling on the copy.
    std::vector<uint8_t> bytes(stored.begin(), stored.end());
    ScrambleEntry(scrambling, bytes.data(), bytes.size());
    return bytes;
  }
};

// The header field at `off`.
const char* HeaderField(uint64_t off) {
  // Each `end` is where the named field stops, so the fields must stay in ascending order: an
  // offset below kHdrHeaderSize is in magic, and one from there up to kHdrVersion is in
  // header_size.
  struct Field {
    uint32_t end;
    const char* name;
  };
  static constexpr Field kFields[] = {
      {kHdrHeaderSize, "magic"},
      {kHdrVersion, "header_size"},
      {kHdrMergeVersion, "version"},
      {kHdrReleaseTime, "merge_version"},
      {kHdrSupportDevice, "release_time"},
      {kHdrEntry471Count, "chip code"},
      {kHdrEntry471Offset, "471 entry count"},
      {kHdrEntry471Size, "471 table offset"},
      {kHdrEntry472Count, "471 record size"},
      {kHdrEntry472Offset, "472 entry count"},
      {kHdrEntry472Size, "472 table offset"},
      {kHdrEntryLoaderCount, "472 record size"},
      {kHdrEntryLoaderOffset, "loader entry count"},
      {kHdrEntryLoaderSize, "loader table offset"},
      {kHdrSignFlag, "loader record size"},
      {kHdrRc4DisableFlag, "sign flag"},
      {kHdrBootRc4Off, "rc4_disable_flag"},
      {kHdrReserved, "boot_rc4_off"},
      {kLoaderHeaderSize, "reserved header bytes"},
  };
  // The first field ending past `off` holds it; "header" is reached only at or beyond
  // kLoaderHeaderSize, which PartAt never passes in.
  for (const Field& f : kFields) {
    if (off < f.end) return f.name;
  }
  return "header";
}

// Same scheme as HeaderField, with `off` counted from the start of a record.
const char* RecordField(uint64_t off) {
  if (off < kRecKind) return "record size";
  if (off < kRecName) return "kind";
  if (off < kRecDataOffset) return "name";
  if (off < kRecDataSize) return "data offset";
  if (off < kRecDelay) return "data size";
  return "delay";
}

// What the image holds at `off`: a header field, a record field or an
// entry's data.
std::string PartAt(std::span<const uint8_t> image, const std::vector<ImageEntry>& entries,
                   uint64_t off) {
  // An offset at or past the end means the packed output ran longer than the image. ImageToIni has
  // ensured the image holds at least the CRC, so the subtraction below cannot wrap.
  if (off >= image.size()) return "image length";
  if (off >= image.size() - kLoaderCrcSize) return "CRC";
  if (off < kLoaderHeaderSize) return std::string("header field ") + HeaderField(off);
  LoaderHeader h = DecodeLoaderHeader(image.first<kLoaderHeaderSize>());
  const uint32_t tables[3] = {h.entry471_offset, h.entry472_offset, h.entry_loader_offset};
  const uint8_t sizes[3] = {h.entry471_size, h.entry472_size, h.entry_loader_size};
  for (const ImageEntry& e : entries) {
    // Records follow one another from the table offset: with a table at 200, records of 57 bytes
    // and index 2, the record covers 314 up to 371.
    uint64_t rec = uint64_t{tables[e.k]} + uint64_t{sizes[e.k]} * e.index;
    if (off >= rec && off < rec + sizes[e.k]) {
      return std::string("record ") + RecordField(off - rec) + " of " + e.what();
    }
    // The data's offset is recovered from the pointers, since `stored` was cut from the same
    // image.
    auto data = static_cast<uint64_t>(e.stored.data() - image.data());
    if (off >= data && off < data + e.stored.size()) return "data of " + e.what();
  }
  // Offsets in no header, record or entry data, such as gaps between them, are given in hex.
  return StringPrintf("byte 0x%llX", static_cast<unsigned long long>(off));
}

// The settings the configuration is meant to give, field by field, so that
// a value the INI text cannot carry is named rather than only seen in the
// image.
std::string FirstLoaderDifference(const std::vector<ConfigLoaderEntry>& want,
                                  const std::vector<ConfigLoaderEntry>& got) {
  // A different count is named as a whole; the third field of the entries is not compared.
  if (want.size() != got.size()) return "loader entries";
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i].name != got[i].name || want[i].path != got[i].path) {
      return "loader entry " + want[i].name;
    }
  }
  return "";
}

// Compares in the order of the file's sections and names only the first difference. The release
// time is compared as TIME text, so only differences TIME can show count, and a read-back without
// any time is a difference too.
std::string FirstSettingDifference(const ConfigSettings& want, const ConfigSettings& got) {
  if (want.chip != got.chip) return "chip name";
  if (want.version != got.version) return "version";
  if (!got.release_time ||
      ConfigTimeText(*want.release_time) != ConfigTimeText(*got.release_time)) {
    return "release time";
  }
  if (want.output != got.output) return "output path";
  if (want.nidb != got.nidb || want.sm3 != got.sm3 || want.keep_key != got.keep_key) {
    return "SYSTEM flags";
  }
  if (want.boot0 != got.boot0) return "boot0 words";
  if (want.boot1 != got.boot1) return "boot1 words";
  if (want.loader_param != got.loader_param) return "loader parameters";
  if (want.rc4 != got.rc4 || want.create_idb != got.create_idb) return "FLAG values";
  if (want.sleep471 != got.sleep471 || want.sleep472 != got.sleep472) return "delays";
  if (want.files471 != got.files471) return "471 paths";
  if (want.files472 != got.files472) return "472 paths";
  return FirstLoaderDifference(want.loaders, got.loaders);
}

// Upper-case hex with no padding: 31 gives "0x1F".
std::string Hex(uint32_t v) { return StringPrintf("0x%X", v); }

// Used once per image: Build runs every step in order over the members, which later steps read.
class IniBuilder {
 public:
  IniBuilder(std::span<const uint8_t> image, const std::string& image_name, ImageSource* file)
      : image_(image), image_name_(image_name), file_(file) {}

  // Returns kInfoOk with the configuration lines, or kInfoIniInexpressible with the reasons
  // collected.
  int Build(std::vector<std::string>* lines, std::vector<std::string>* reasons);

 private:
  // Every check reports here instead of stopping, so one run lists all reasons; any entry means no
  // configuration is returned.
  void Reason(std::string text) { reasons_.push_back(std::move(text)); }
  void ReadEntries();
  void CheckEntries();
  void CheckNames();
  void CheckDelays();
  void CheckLoaderKeys();
  bool ReadHeads();
  void WriteConfig();
  void WriteHeader();
  void WriteSystem(bool ldr);
  void WriteCodeSection(int k);
  void WriteLoaderSection(bool ldr);
  void Prove();

  std::span<const uint8_t> image_;
  std::string image_name_;
  // When set, Prove reads the entry bytes again from it and compares the packed output with it
  // rather than with image_.
  ImageSource* file_;  // where the entries' bytes are read, when set
  LoaderHeader header_;
  // listed_ holds pointers into this vector, so the vector must be complete before they are taken
  // and must never grow afterwards.
  std::vector<ImageEntry> entries_;
  // Entries the configuration lists (the heads are rebuilt, not listed).
  std::vector<const ImageEntry*> listed_[3];
  // Decoded by ReadHeads; the writers read it only for an LDR image.
  NewIdbHead flash_head_;
  // Keys are saved in the order they are set, which makes the call order of the writers the order
  // of the file.
  cm::cmIniFileA doc_;
  // What the text should read back as; Prove compares it field by field with the read-back.
  ConfigSettings want_;
  std::string text_;
  std::vector<std::string> reasons_;
};

void IniBuilder::ReadEntries() {
  // The CRC is left out, so no table or data can be taken to lie in it.
  const std::span<const uint8_t> body = image_.first(image_.size() - kLoaderCrcSize);
  WalkLoaderTables(body, header_, [this](const LoaderTableStep& s) {
    // A faulty step adds no entry; returning true keeps the walk going over the rest.
    if (s.fault != LoaderTableStep::Fault::kNone) return true;
    ImageEntry e;
    e.k = static_cast<int>(EntryKindSlot(s.table->kind));
    e.index = static_cast<uint8_t>(s.index);
    e.name = RecordEntryName(s.rec);
    e.twenty_chars = RecordNameHasTwentyChars(s.rec);
    e.delay = s.rec.delay;
    e.stored = image_.subspan(s.rec.data_offset, s.rec.data_size);
    // Scrambling depends on the table's kind and on the header's boot_rc4_off.
    e.scrambling = ScramblingOf(s.table->kind, header_.boot_rc4_off != 0);
    entries_.push_back(e);
    return true;
  });
}

void IniBuilder::CheckEntries() {
  // Keyed by unpacked file name: a failed emplace means two entries would land in one file.
  std::map<std::string, const ImageEntry*> files;
  for (const ImageEntry& e : entries_) {
    if (e.twenty_chars) {
      Reason(e.what() + " has a 20-character name; unpack writes 19 of them");
    }
    if (auto [it, added] = files.emplace(e.file(), &e); !added) {
      Reason(e.what() + " has the name of " + it->second->what() + "; unpack writes one file");
    }
  }
  // The image name also becomes OUTPUT PATH, so it must not be an entry's input file.
  if (files.count(image_name_) != 0) {
    Reason("the image's own name " + image_name_ + " is the file of an entry");
  }
  // CheckNames and CheckLoaderKeys look only at listed entries; CheckDelays looks at all of them,
  // heads included.
  CheckNames();
  CheckDelays();
  CheckLoaderKeys();
}

void IniBuilder::CheckNames() {
  for (int k = 0; k < 3; ++k) {
    // More entries than ConfigListIndexes can name cannot all be listed; those past it get no
    // index check.
    if (listed_[k].size() > ConfigListIndexes().size()) {
      Reason(StringPrintf("%zu %s entries; the configuration can name at most %zu",
                          listed_[k].size(), EntryKindText(kEntryKinds[k]),
                          ConfigListIndexes().size()));
    }
    for (size_t j = 0; j < listed_[k].size(); ++j) {
      const ImageEntry* e = listed_[k][j];
      // The loader flag is set for k 2, whose names also serve as keys.
      std::string why = ConfigNameProblem(e->name, k == 2);
      if (why.empty() && j < ConfigListIndexes().size())
        why = ConfigIndexProblem(ConfigListIndexes()[j], e->name);
      if (!why.empty()) Reason(e->what() + ": the name " + why);
    }
  }
}

// The delays of a kind are one setting; loader entries have none.
void IniBuilder::CheckDelays() {
  // first holds the first entry of each kind, against which the others are compared; reported
  // limits each kind to one reason.
  const ImageEntry* first[3] = {};
  bool reported[3] = {};
  for (const ImageEntry& e : entries_) {
    if (first[e.k] == nullptr) first[e.k] = &e;
    if (reported[e.k]) continue;
    // Loader entries must all have delay 0, since the configuration gives them none.
    if (e.k == 2 && e.delay != 0) {
      Reason(StringPrintf("%s has delay %u; loader entries are packed with none", e.what().c_str(),
                          e.delay));
      reported[e.k] = true;
    } else if (e.k < 2 && e.delay != first[e.k]->delay) {
      Reason(StringPrintf("%s has delay %u, %s %u; the entries of a kind share one delay",
                          e.what().c_str(), e.delay, first[e.k]->what().c_str(),
                          first[e.k]->delay));
      reported[e.k] = true;
    }
  }
}

// Loader entry names are keys of LOADER_OPTION beside NUM and LOADERn.
void IniBuilder::CheckLoaderKeys() {
  // A loader name is itself a key of LOADER_OPTION. Under ConfigKeysSame it must differ from NUM,
  // from every LOADERn key in use and from earlier loader names.
  const auto& loaders = listed_[2];
  for (size_t a = 0; a < loaders.size(); ++a) {
    const std::string& name = loaders[a]->name;
    const std::string key = ConfigKeyOf(name);
    bool clash = ConfigKeysSame(key, "NUM");
    for (size_t j = 0; j < loaders.size() && j < ConfigListIndexes().size(); ++j) {
      clash = clash || ConfigKeysSame(key, ConfigListKey("LOADER", ConfigListIndexes()[j]));
    }
    for (size_t b = 0; b < a; ++b) {
      // Exactly equal names are skipped here because CheckEntries already reports them as sharing
      // one file.
      if (ConfigKeysSame(key, ConfigKeyOf(loaders[b]->name)) && name != loaders[b]->name)
        clash = true;
    }
    if (clash) {
      Reason(loaders[a]->what() + ": the name is, in another letter case, another key of " +
             "LOADER_OPTION");
    }
  }
}

bool IniBuilder::ReadHeads() {
  // The heads are the index-0 entries of the 471 and loader tables, and they must carry the names
  // UsbHead and FlashHead.
  const ImageEntry* usb = nullptr;
  const ImageEntry* flash = nullptr;
  for (const ImageEntry& e : entries_) {
    if (e.index != 0) continue;
    if (e.k == 0) usb = &e;
    if (e.k == 2) flash = &e;
  }
  if (usb == nullptr || usb->name != "UsbHead" || flash == nullptr || flash->name != "FlashHead") {
    // Without both heads nothing else can be decoded, so false ends Build early.
    Reason(kLdrHeadsFirst);
    return false;
  }
  // Only FlashHead is kept: the boot words and loader parameters are written from it, and
  // HeadsShareSettings checks that UsbHead agrees.
  NewIdbHead usb_head;
  if (!DecodeNewIdbHead(usb->Plain(), usb_head)) {
    Reason(usb->what() + " is no new-format head");
    return false;
  }
  if (!DecodeNewIdbHead(flash->Plain(), flash_head_)) {
    Reason(flash->what() + " is no new-format head");
    return false;
  }
  if (!HeadsShareSettings(usb_head, flash_head_)) {
    Reason("UsbHead and FlashHead differ in hash, head size or boot words; one setting makes both");
  }
  // The counts leave the heads out; these reasons still return true so the remaining checks run.
  if (listed_[0].size() + listed_[1].size() > kMaxHeadImages) {
    Reason("more than 4 471 and 472 entries beside UsbHead; its head covers at most 4");
  }
  if (listed_[2].size() > kMaxHeadImages) {
    Reason("more than 4 loader entries beside FlashHead; its head covers at most 4");
  }
  return true;
}

// CHIP_NAME, VERSION, OUTPUT: what the header says of itself.
void IniBuilder::WriteHeader() {
  std::string why;
  // An empty name means the chip code gives none, and `why` says so.
  std::string chip = ConfigChipName(header_.support_device, &why);
  if (chip.empty()) Reason(why);
  doc_.SetKeyValue("CHIP_NAME", "NAME", chip);
  // want_ keeps the chip with a leading '-', matching the form the read-back gives.
  want_.chip = "-" + chip;

  // Only 16 bits fit MAJOR and MINOR, one byte each: 0x11F gives 1 and 31, and higher bits are
  // reported and dropped.
  if ((header_.version >> 16) != 0) {
    Reason(StringPrintf("version 0x%X does not fit major.minor", header_.version));
  }
  std::string major = std::to_string((header_.version >> 8) & 0xFF);
  std::string minor = std::to_string(header_.version & 0xFF);
  doc_.SetKeyValue("VERSION", "MAJOR", major);
  doc_.SetKeyValue("VERSION", "MINOR", minor);
  want_.version = major + "." + minor;
  doc_.SetKeyValue("VERSION", "TIME", ConfigTimeText(header_.release_time));
  want_.release_time = header_.release_time;

  // PATH is the bare image name, so packing in the unpack directory writes the image there.
  doc_.SetKeyValue("OUTPUT", "PATH", image_name_);
  want_.output = image_name_;
  want_.idb_path = "idblock.img";
}

// SYSTEM, the boot words of the heads, FLAG.
void IniBuilder::WriteSystem(bool ldr) {
  // NEWIDB is true exactly for LDR images. SM3 and KEEPCERT come from FlashHead, KEEPCERT when its
  // head size equals kNewIdbKeepKeyHeadSize.
  want_.nidb = ldr;
  want_.sm3 = ldr && flash_head_.sm3;
  want_.keep_key = ldr && flash_head_.head_size == kNewIdbKeepKeyHeadSize;
  doc_.SetKeyValue("SYSTEM", "NEWIDB", want_.nidb ? "true" : "false");
  doc_.SetKeyValue("SYSTEM", "KEEPCERT", want_.keep_key ? "true" : "false");
  doc_.SetKeyValue("SYSTEM", "SM3HASH", want_.sm3 ? "true" : "false");
  // Boot words are written only for LDR images; otherwise want_ keeps its defaults, which the
  // read-back must also give.
  for (size_t i = 0; ldr && i < want_.boot0.size(); ++i) {
    want_.boot0[i] = flash_head_.boot0[i];
    doc_.SetKeyValue("BOOT0_PARAM", "WORD_" + std::to_string(i), Hex(want_.boot0[i]));
  }
  for (size_t i = 0; ldr && i < want_.boot1.size(); ++i) {
    want_.boot1[i] = flash_head_.boot1[i];
    doc_.SetKeyValue("BOOT1_PARAM", "WORD_" + std::to_string(i), Hex(want_.boot1[i]));
  }

  // Two flags in one number: boot_rc4_off adds 2 and rc4_disable_flag adds 1, so both set give 3.
  want_.rc4 = (header_.boot_rc4_off != 0 ? 2 : 0) + (header_.rc4_disable_flag != 0 ? 1 : 0);
  doc_.SetKeyValue("FLAG", "471_RC4_OFF", header_.boot_rc4_off != 0 ? "true" : "false");
  doc_.SetKeyValue("FLAG", "RC4_OFF", header_.rc4_disable_flag != 0 ? "true" : "false");
  // CREATE_IDB is always written false, and want_.create_idb is not set here.
  doc_.SetKeyValue("FLAG", "CREATE_IDB", "false");
}

// NUM of a list: one past the index of its last key.
size_t ListNum(size_t entries) {
  // Entry counts past the number of indexes are capped to the last index; zero entries give NUM 0,
  // and three give indexes[2] + 1.
  const std::vector<size_t>& indexes = ConfigListIndexes();
  return entries == 0 ? 0 : indexes[std::min(entries, indexes.size()) - 1] + 1;
}

// CODE471_OPTION (k 0) or CODE472_OPTION (k 1).
void IniBuilder::WriteCodeSection(int k) {
  const std::vector<size_t>& indexes = ConfigListIndexes();
  const auto& list = listed_[k];
  // The delay of the kind: that of its first entry, the head included.
  uint32_t delay = 0;
  auto first =
      std::find_if(entries_.begin(), entries_.end(), [k](const ImageEntry& e) { return e.k == k; });
  if (first != entries_.end()) delay = first->delay;
  doc_.SetKeyValue(kCodeSections[k], "NUM", std::to_string(ListNum(list.size())));
  doc_.SetKeyValue(kCodeSections[k], "Sleep", std::to_string(delay));
  (k == 0 ? want_.sleep471 : want_.sleep472) = delay;
  (k == 0 ? want_.has_sleep471 : want_.has_sleep472) = true;
  auto& files = k == 0 ? want_.files471 : want_.files472;
  // Paths are bare file names, resolved in the directory packing runs in; entries past the last
  // index were already reported by CheckNames.
  for (size_t j = 0; j < list.size() && j < indexes.size(); ++j) {
    doc_.SetKeyValue(kCodeSections[k], ConfigListKey("Path", indexes[j]), list[j]->file());
    files.push_back(list[j]->file());
  }
}

// LOADER_OPTION and the LOADERn_PARAM sections.
void IniBuilder::WriteLoaderSection(bool ldr) {
  const std::vector<size_t>& indexes = ConfigListIndexes();
  const auto& loaders = listed_[2];
  doc_.SetKeyValue("LOADER_OPTION", "NUM", std::to_string(ListNum(loaders.size())));
  for (size_t j = 0; j < loaders.size() && j < indexes.size(); ++j) {
    // Each loader takes two keys: LOADERn naming it, and its name giving its file.
    doc_.SetKeyValue("LOADER_OPTION", ConfigListKey("LOADER", indexes[j]), loaders[j]->name);
    doc_.SetKeyValue("LOADER_OPTION", loaders[j]->name, loaders[j]->file());
    want_.loaders.push_back({loaders[j]->name, loaders[j]->file(), false});
  }
  // Load addresses and flags of the images FlashHead covers, by position.
  for (size_t j = 0; ldr && j < loaders.size() && j < kMaxHeadImages; ++j) {
    std::string section = ConfigListKey("LOADER", j) + "_PARAM";
    want_.loader_param[2 * j] = flash_head_.images[j].load_address;
    want_.loader_param[2 * j + 1] = flash_head_.images[j].flag;
    doc_.SetKeyValue(section, "LOAD_ADDR", Hex(want_.loader_param[2 * j]));
    doc_.SetKeyValue(section, "FLAG", Hex(want_.loader_param[2 * j + 1]));
  }
}

// The configuration section by section, in the order of the file, and the
// settings it is meant to give.
void IniBuilder::WriteConfig() {
  // Recomputed as in Build; the writers run in file order because doc_ saves keys in the order
  // they are set.
  const bool ldr = header_.magic == kLoaderMagicLdr;
  WriteHeader();
  WriteSystem(ldr);
  WriteCodeSection(0);
  WriteCodeSection(1);
  WriteLoaderSection(ldr);
  std::ostringstream out;
  doc_.SaveByOrder(out);
  text_ = out.str();
}

void IniBuilder::Prove() {
  // The text read back as the configuration mode reads a file.
  ConfigSettings got;
  // The same reader the configuration mode uses, so a value the text cannot carry shows up as a
  // difference.
  ReadConfigText(text_, &got);
  if (std::string field = FirstSettingDifference(want_, got); !field.empty()) {
    Reason("the configuration cannot carry the " + field);
    return;
  }
  std::map<std::string, std::unique_ptr<SizedEntryInput>> inputs;
  for (const ImageEntry& e : entries_) {
    std::unique_ptr<SizedEntryInput> input;
    // With a file, the entry is read again at its data's offset in the image, taken from the
    // pointer difference, and with its stored size.
    if (file_ != nullptr) {
      // Read again from the file and compared with it as packed: the proof
      // holds for the bytes it read, whose CRC the packed image carries.
      input = std::make_unique<SourceEntryInput>(
          *file_, static_cast<uint64_t>(e.stored.data() - image_.data()),
          static_cast<uint32_t>(e.stored.size()), e.scrambling);
    } else {
      // Without a file, the stored span serves as the input.
      input = std::make_unique<SpanEntryInput>(e.stored, e.scrambling);
    }
    inputs.emplace(e.file(), std::move(input));
  }
  // The map's keys are the file names written as paths, so the packer's lookups find each entry's
  // bytes; any other path gets nullptr.
  auto input_of = [&inputs](const std::string& path) -> SizedEntryInput* {
    auto it = inputs.find(path);
    return it == inputs.end() ? nullptr : it->second.get();
  };
  // The sink compares the packed bytes with the image, or with the file when set, instead of
  // keeping them.
  CompareSink sink = file_ != nullptr ? CompareSink(*file_, image_.size()) : CompareSink(image_);
  Lines said;
  // got.release_time is set here, since FirstSettingDifference reports its absence; packing uses
  // the image's own release time.
  if (PackConfigInMemory(got, input_of, *got.release_time, sink, said) != kPackOk) {
    // A head's failure comes with what failed inside it; its own line,
    // the last, says enough here.
    Reason("the configuration does not pack: " + (said.empty() ? "" : said.back()));
    return;
  }
  if (!sink.equal()) {
    // When the lengths differ and the first difference is where the shorter one ends, the bytes
    // agree up to there: 1000 bytes packed against a 1024-byte image, differing first at 1000, is
    // reported as a length mismatch.
    uint64_t off = sink.first_difference();
    if (sink.written() != image_.size() &&
        off == std::min<uint64_t>(sink.written(), image_.size())) {
      Reason(StringPrintf("the configuration packs %llu bytes, the image has %zu",
                          static_cast<unsigned long long>(sink.written()), image_.size()));
    } else {
      Reason("packed again, the image differs first in the " + PartAt(image_, entries_, off));
    }
  }
}

int IniBuilder::Build(std::vector<std::string>* lines, std::vector<std::string>* reasons) {
  // ImageToIni has checked that the image holds a full header.
  header_ = DecodeLoaderHeader(image_.first<kLoaderHeaderSize>());
  ReadEntries();

  const bool ldr = header_.magic == kLoaderMagicLdr;
  for (const ImageEntry& e : entries_) {
    // The heads of an LDR image are not listed: the configuration rebuilds them from its settings.
    if (ldr && e.index == 0 && (e.k == 0 || e.k == 2)) continue;
    listed_[e.k].push_back(&e);
  }
  // Later steps read flash_head_, so a failure here returns at once with the reasons gathered so
  // far.
  if (ldr && !ReadHeads()) {
    *reasons = reasons_;
    return kInfoIniInexpressible;
  }
  CheckEntries();

  const LoaderTime& t = header_.release_time;
  // Reading the time back from its own text fails for values TIME cannot give, such as a day past
  // the end of its month.
  if (LoaderTime parsed; !ParseConfigTime(ConfigTimeText(t), &parsed)) {
    Reason(
        StringPrintf("release time %04u-%02u-%02u %02u:%02u:%02u is no calendar time TIME "
                     "can give",
                     t.year, t.month, t.day, t.hour, t.minute, t.second));
  }
  WriteConfig();
  // Packing is tried only when no reason is known yet, since a text already known to be wrong
  // cannot prove anything.
  if (reasons_.empty()) Prove();
  if (!reasons_.empty()) {
    *reasons = reasons_;
    return kInfoIniInexpressible;
  }
  // These lines begin with '#' and stand on lines of their own, where the reader takes them as
  // comments.
  lines->push_back("# ldrforge configuration: packs " + image_name_ + " again from the entry");
  lines->push_back("# files `ldrforge unpack -i " + image_name_ + " -o <dir>` writes.");
  lines->push_back("# Run `ldrforge <this file>.ini` in <dir>.");
  lines->push_back("# TIME is the release time the image holds: the packing host's local time,");
  lines->push_back("# used as it is, whatever SOURCE_DATE_EPOCH says.");
  std::istringstream in(text_);
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return kInfoOk;
}

}  // namespace

int ImageToIni(std::span<const uint8_t> image, const std::string& image_name,
               std::vector<std::string>* lines, std::vector<std::string>* reasons,
               ImageSource* file) {
  // Both outputs are cleared, so the caller sees only this run's lines or reasons.
  lines->clear();
  reasons->clear();
  // An image shorter than a header plus the CRC cannot be decoded, and IniBuilder relies on this
  // size.
  if (image.size() < kLoaderHeaderSize + kLoaderCrcSize) {
    reasons->push_back("not a valid loader image");
    return kInfoIniInexpressible;
  }
  IniBuilder builder(image, image_name, file);
  int status = builder.Build(lines, reasons);
  // Lines are returned only on success; on failure the caller gets just the reasons.
  if (status != kInfoOk) lines->clear();
  return status;
}
