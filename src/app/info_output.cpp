/*
 * Renders one InfoFileReport in two ways: as aligned text lines through PrintLine, and as the
 * members of a JsonWriter object. PrintInfoReport and WriteInfoMembers first check whether a
 * configuration review is present, then branch on the examination's kind. The per-kind printers
 * and writers then read the optional loader, ID block or head data for that kind. Both renderings
 * share the small formatters for digests, versions, magics, times and word lists, so text and JSON
 * show the same values. Value and Member pick null, boolean, number or string from each value's
 * static type, so fields are passed as they are.
 */
#include "app/info_output.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "fileutil/console.h"
#include "fileutil/json_writer.h"
#include "loader/loader_format.h"

namespace {

using Digest = std::array<uint8_t, 32>;

// Two lowercase hex digits per byte, so a 32-byte digest becomes a 64-character string.
std::string HexDigest(const Digest& d) {
  std::string out;
  for (uint8_t b : d) out += StringPrintf("%02x", b);
  return out;
}

// Major number from bits 8 to 15 and minor from bits 0 to 7, both in decimal: 0x011F gives "1.31"
// and 0x0205 gives "2.5". Bits above 15 are dropped.
std::string VersionText(uint32_t version) {
  return StringPrintf("%u.%u", (version >> 8) & 0xFF, version & 0xFF);
}

// Takes four characters low byte first, so the magic reads as it lies in a little-endian file.
// Each cast keeps only the low 8 bits of the shifted word. A zero byte stays in the string as a
// NUL character and does not end it.
std::string MagicText(uint32_t magic) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(magic >> (8 * i));
  return out;
}

// `between` separates date from time: a space for the text lines, 'T' for JSON. Fields are
// zero-padded but not range-checked, so an all-zero time prints as 0000-00-00.
std::string TimeText(const LoaderTime& t, char between) {
  return StringPrintf("%04u-%02u-%02u%c%02u:%02u:%02u", t.year, t.month, t.day, between, t.hour,
                      t.minute, t.second);
}

// A configuration review takes precedence over the examination kind, which is unknown for a
// configuration file.
const char* KindText(const InfoFileReport& r) {
  if (r.config) return "config";
  switch (r.examination.kind) {
    case ExaminedKind::kLoader:
      return "loader";
    case ExaminedKind::kIdBlock:
      return "idblock";
    case ExaminedKind::kUnknown:
      break;
  }
  // Reached for kUnknown and for any value outside the listed enumerators.
  return "unknown";
}

// Each word is written as 0x plus eight upper-case hex digits. The empty() test puts a space only
// between words, and an empty array gives an empty string.
template <size_t N>
std::string Words(const std::array<uint32_t, N>& words) {
  std::string out;
  for (uint32_t w : words) out += StringPrintf("%s0x%08X", out.empty() ? "" : " ", w);
  return out;
}

// ---- lines ----

void Field(const char* indent, const char* name, const std::string& value) {
  // The name is left-aligned and padded to 16 columns so the values line up. A name of 16
  // characters or more runs straight into its value.
  PrintLine("%s%-16s%s", indent, name, value.c_str());
}

// Prints a new-format head and the result of checking it. Only the first image_count entries of
// images, digest_ok and computed are read, so the check must hold at least that many. The computed
// digest is printed only for an image whose stored digest failed.
void PrintHead(const char* indent, const NewIdbHeadCheck& check) {
  const NewIdbHead& h = check.head;
  Field(indent, "head size", std::to_string(h.head_size));
  Field(indent, "hash", h.sm3 ? "SM3" : "SHA-256");
  Field(indent, "boot0", Words(h.boot0));
  Field(indent, "boot1", Words(h.boot1));
  Field(indent, "header digest",
        HexDigest(h.header_digest) + (check.header_digest_ok ? " ok" : " BAD"));
  Field(indent, "images", std::to_string(h.image_count));
  // With no images the table heading is skipped as well.
  if (h.image_count == 0) return;
  PrintLine("%s  image  offset  sectors  load        flag        number", indent);
  for (uint32_t i = 0; i < h.image_count; ++i) {
    const NewIdbHeadImage& image = h.images[i];
    // The offset in sectors is shown in hex like every offset; counts stay decimal.
    PrintLine("%s  %5u  0x%04X  %7u  0x%08X  0x%08X  %6u", indent, i + 1, image.offset_sectors,
              image.sectors, image.load_address, image.flag, image.number);
    PrintLine("%s         digest   %s %s", indent, HexDigest(image.digest).c_str(),
              check.digest_ok[i] ? "ok" : "BAD");
    if (!check.digest_ok[i]) {
      PrintLine("%s         computed %s", indent, HexDigest(check.computed[i]).c_str());
    }
  }
}

// Needs in.loader and r.size to be set; both are dereferenced without a test. The heads are
// printed whenever the examination found them, whatever the magic. The JSON writer lists heads
// only for kLoaderMagicLdr.
void PrintLoader(const InfoFileReport& r) {
  const Examination& in = r.examination;
  const LoaderExamination& l = *in.loader;
  const LoaderHeader& h = l.header;
  const char* ind = "  ";
  PrintLine("%s: loader image%s", Printable(r.path).c_str(),
            in.interleaved ? ", 2K interleaved" : "");
  Field(ind, "size", std::to_string(*r.size));
  // Formatted rather than concatenated: GCC 12 at -O3 warns about a
  // literal joined to a string (-Wrestrict), wrongly.
  Field(ind, "magic", StringPrintf("\"%s\"", Printable(MagicText(h.magic)).c_str()));
  // Shows the version both decoded and raw; for example, 0x011F prints as "1.31 (0x011F)".
  Field(ind, "version", StringPrintf("%s (0x%04X)", VersionText(h.version).c_str(), h.version));
  Field(ind, "merge version", StringPrintf("0x%08X", h.merge_version));
  Field(ind, "release time", TimeText(h.release_time, ' '));
  Field(ind, "chip",
        StringPrintf("0x%08X", h.support_device) +
            (l.chip_name ? StringPrintf(" %s", Printable(*l.chip_name).c_str()) : std::string()));
  // A nonzero boot_rc4_off means the 471/472 data is plain. rc4_disable_flag is the separate flag
  // for the loader entries, matching the JSON members boot_rc4_off and rc4_disable.
  Field(ind, "471/472 data", h.boot_rc4_off ? "stored plain" : "stored scrambled");
  Field(ind, "loader entries", h.rc4_disable_flag ? "marked for use plain" : "for use scrambled");
  Field(ind, "signed", h.sign_flag == kLoaderSignFlag ? "yes" : "no");
  // Both CRC values are printed side by side; any mismatch reaches the verdict through the
  // report's problems.
  Field(ind, "crc", StringPrintf("0x%08X stored, 0x%08X computed", l.crc_stored, l.crc_computed));
  Field(ind, "entries", std::to_string(l.entries.size()));
  if (!l.entries.empty()) {
    PrintLine("    kind    index  name                 offset        size  delay  sha256");
  }
  for (const LoaderEntryInfo& e : l.entries) {
    // Only an entry whose data lies inside the file has a digest; the others show "-".
    PrintLine("    %-6s  %5u  %-19s  0x%08X  %10u  %5u  %s", EntryKindText(e.kind), e.index,
              Printable(e.name).c_str(), e.offset, e.size, e.delay,
              e.inside ? HexDigest(e.sha256).c_str() : "-");
  }
  // A name and pointer per head, so UsbHead and FlashHead print the same way and in this order.
  const std::pair<const char*, const std::optional<NewIdbHeadCheck>*> heads[] = {
      {"UsbHead", &in.usb_head}, {"FlashHead", &in.flash_head}};
  for (const auto& [name, head] : heads) {
    if (!head->has_value()) continue;
    PrintLine("  %s", name);
    PrintHead("    ", **head);
  }
}

// Needs in.idb and r.size to be set. A legacy block prints its sector counts and returns. A
// new-format block prints its head only when one was decoded.
void PrintIdb(const InfoFileReport& r) {
  const Examination& in = r.examination;
  const IdbExamination& idb = *in.idb;
  std::string traits;
  if (idb.scrambled) traits += ", scrambled per sector";
  if (in.interleaved) traits += ", 2K interleaved";
  PrintLine("%s: %s ID block%s", Printable(r.path).c_str(), idb.legacy ? "legacy" : "new-format",
            traits.c_str());
  const char* ind = "  ";
  Field(ind, "size", std::to_string(*r.size));
  // The block size is shown only for an interleaved block.
  if (in.interleaved) Field(ind, "block size", std::to_string(idb.block_size));
  if (idb.legacy) {
    Field(ind, "FlashData", StringPrintf("%u sectors", idb.data_sectors));
    Field(ind, "FlashBoot",
          StringPrintf("%d sectors (total %u)", int{idb.total_sectors} - int{idb.data_sectors},
                       idb.total_sectors));
    Field(ind, "rc4 disable", std::to_string(idb.rc4_mark));
    return;
  }
  if (idb.head) PrintHead(ind, *idb.head);
}

// ---- JSON ----

template <typename T>
struct IsOptional : std::false_type {};
// Matches std::optional<T>, so Value can write null for an empty optional and unwrap a full one.
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A boolean, a number or a string, by the value's type; an optional
// without a value is null.
template <typename T>
void Value(JsonWriter& j, const T& value) {
  // The optional test comes first. bool is tested before integral types because bool is itself
  // integral and would otherwise be written as a number.
  if constexpr (IsOptional<T>::value) {
    if (value) {
      Value(j, *value);
    } else {
      j.Null();
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    j.Bool(value);
  } else if constexpr (std::is_integral_v<T>) {
    j.Number(value);
  } else {
    // Every other type goes to String, so a T that JsonWriter::String cannot take fails to
    // compile.
    j.String(value);
  }
}

// The key must go before its value, since the writer emits members in call order.
template <typename T>
void Member(JsonWriter& j, std::string_view key, const T& value) {
  j.Key(key);
  Value(j, value);
}

// Writes into an object the caller has already opened and will close. The computed digest and
// digest_ok for the first image_count images come from check, so check must cover them.
void WriteHeadMembers(JsonWriter& j, const NewIdbHeadCheck& check) {
  const NewIdbHead& h = check.head;
  Member(j, "head_size", h.head_size);
  Member(j, "hash", h.sm3 ? "sm3" : "sha256");
  Member(j, "image_count", uint32_t{h.image_count});
  j.Key("boot0");
  j.BeginArray(true);
  for (uint32_t w : h.boot0) j.Number(w);
  j.EndArray();
  j.Key("boot1");
  j.BeginArray(true);
  for (uint32_t w : h.boot1) j.Number(w);
  j.EndArray();
  Member(j, "header_digest", HexDigest(h.header_digest));
  Member(j, "header_digest_ok", check.header_digest_ok);
  j.Key("images");
  j.BeginArray();
  for (uint32_t i = 0; i < h.image_count; ++i) {
    const NewIdbHeadImage& image = h.images[i];
    j.BeginObject();
    Member(j, "offset_sectors", uint32_t{image.offset_sectors});
    Member(j, "sectors", uint32_t{image.sectors});
    Member(j, "load_address", image.load_address);
    Member(j, "flag", image.flag);
    Member(j, "number", image.number);
    Member(j, "digest", HexDigest(image.digest));
    // Unlike the text output, the computed digest is written for every image, whether or not it
    // matches.
    Member(j, "computed", HexDigest(check.computed[i]));
    Member(j, "digest_ok", check.digest_ok[i]);
    j.EndObject();
  }
  j.EndArray();
}

// Needs in.loader to be set; WriteInfoMembers checks it before calling.
void WriteLoaderMembers(JsonWriter& j, const Examination& in) {
  const LoaderExamination& l = *in.loader;
  const LoaderHeader& h = l.header;
  Member(j, "magic", MagicText(h.magic));
  Member(j, "version", VersionText(h.version));
  Member(j, "version_value", h.version);
  Member(j, "merge_version", h.merge_version);
  Member(j, "release_time", TimeText(h.release_time, 'T'));
  j.Key("chip");
  j.BeginObject(true);
  Member(j, "code", h.support_device);
  // chip_name is optional, so an unknown chip name is written as null.
  Member(j, "name", l.chip_name);
  j.EndObject();
  // The two flags become booleans here, while the text output describes them in words.
  Member(j, "rc4_disable", h.rc4_disable_flag != 0);
  Member(j, "boot_rc4_off", h.boot_rc4_off != 0);
  Member(j, "signed", h.sign_flag == kLoaderSignFlag);
  j.Key("crc");
  j.BeginObject(true);
  Member(j, "stored", l.crc_stored);
  Member(j, "computed", l.crc_computed);
  j.EndObject();
  j.Key("entries");
  j.BeginArray();
  for (const LoaderEntryInfo& e : l.entries) {
    j.BeginObject();
    Member(j, "kind", EntryKindText(e.kind));
    Member(j, "index", e.index);
    Member(j, "name", e.name);
    Member(j, "offset", e.offset);
    Member(j, "size", e.size);
    Member(j, "delay", e.delay);
    j.Key("sha256");
    // An entry whose data lies outside the file has no digest and gets null instead of a string.
    if (e.inside) {
      j.String(HexDigest(e.sha256));
    } else {
      j.Null();
    }
    j.EndObject();
  }
  j.EndArray();
  // Only an image with magic kLoaderMagicLdr gets a heads object. Inside it both keys are always
  // written, each as an object or as null.
  if (h.magic != kLoaderMagicLdr) return;
  j.Key("heads");
  j.BeginObject();
  const std::pair<const char*, const std::optional<NewIdbHeadCheck>*> heads[] = {
      {"UsbHead", &in.usb_head}, {"FlashHead", &in.flash_head}};
  for (const auto& [name, head] : heads) {
    j.Key(name);
    if (head->has_value()) {
      j.BeginObject();
      WriteHeadMembers(j, **head);
      j.EndObject();
    } else {
      j.Null();
    }
  }
  j.EndObject();
}

// Needs in.idb to be set. block_size is written for both formats, whereas the text output shows it
// only when the block is interleaved.
void WriteIdbMembers(JsonWriter& j, const Examination& in) {
  const IdbExamination& idb = *in.idb;
  Member(j, "format", idb.legacy ? "legacy" : "new");
  Member(j, "block_size", idb.block_size);
  if (idb.legacy) {
    Member(j, "data_sectors", uint32_t{idb.data_sectors});
    // Signed subtraction, as in PrintIdb, so a total below the data count stays negative.
    Member(j, "boot_sectors", int{idb.total_sectors} - int{idb.data_sectors});
    Member(j, "total_sectors", uint32_t{idb.total_sectors});
    // rc4_mark is written twice: once as a flag (nonzero) and once as its raw value.
    Member(j, "rc4_disable", idb.rc4_mark != 0);
    Member(j, "rc4_mark", idb.rc4_mark);
    return;
  }
  Member(j, "scrambled", idb.scrambled);
  // For the new format the head members go flat into the file object rather than under a key of
  // their own.
  if (idb.head) WriteHeadMembers(j, *idb.head);
}

}  // namespace

std::string ConfigProblemText(const ConfigProblem& p) {
  return p.line == 0 ? p.what : StringPrintf("%zu: %s", p.line, p.what.c_str());
}

namespace {

const char* IdBlockFormat(const ConfigSettings& s) {
  return s.nidb ? "new format, from FlashHead" : "legacy, from FlashData and FlashBoot";
}

// Describes what packing this configuration would produce, reading only the review and its
// settings.
void PrintConfig(const InfoFileReport& r) {
  const ConfigReview& c = *r.config;
  const ConfigSettings& s = c.settings;
  const char* ind = "  ";
  PrintLine("%s: configuration file", Printable(r.path).c_str());
  Field(ind, "chip",
        Printable(s.chip) + (c.chip_code ? StringPrintf(" (0x%08X)", *c.chip_code) : ""));
  Field(ind, "version", StringPrintf("%s (0x%04X)", Printable(s.version).c_str(), c.version_value));
  Field(ind, "release time",
        s.release_time ? TimeText(*s.release_time, ' ')
                       : std::string("the time of packing (or SOURCE_DATE_EPOCH)"));
  Field(ind, "output", Printable(s.output));
  Field(ind, "magic", s.nidb ? "\"LDR \", heads UsbHead and FlashHead added" : "\"BOOT\"");
  if (s.nidb) {
    Field(ind, "heads",
          StringPrintf("%s, %u bytes", s.sm3 ? "SM3" : "SHA-256", s.keep_key ? 4096u : 2048u));
  }
  // Bit 1 of rc4 marks the 471/472 data plain and bit 0 marks the loader entries. For example, rc4
  // = 2 prints "stored plain" here and "for use scrambled" on the next line.
  Field(ind, "471/472 data", (s.rc4 & 2) != 0 ? "stored plain" : "stored scrambled");
  Field(ind, "loader entries", (s.rc4 & 1) != 0 ? "marked for use plain" : "for use scrambled");
  Field(ind, "entries", std::to_string(c.entries.size()));
  if (!c.entries.empty()) {
    PrintLine("%s  %-7s %-20s %10s %6s  %s", ind, "kind", "name", "size", "delay", "file");
    for (const ConfigPlanEntry& e : c.entries) {
      PrintLine("%s  %-7s %-20s %10s %6u  %s", ind, e.kind, Printable(e.name).c_str(),
                e.size ? std::to_string(*e.size).c_str() : "-", e.delay, Printable(e.path).c_str());
    }
  }
  Field(ind, "id block",
        s.create_idb ? Printable(s.idb_path) + ", " + IdBlockFormat(s) : std::string("none"));
}

void WriteConfigMembers(JsonWriter& j, const ConfigReview& c) {
  const ConfigSettings& s = c.settings;
  j.Key("chip");
  j.BeginObject(true);
  // chip_code is optional, so an unresolved chip is written as null.
  Member(j, "code", c.chip_code);
  Member(j, "name", s.chip);
  j.EndObject();
  Member(j, "version", s.version);
  Member(j, "version_value", c.version_value);
  j.Key("release_time");
  if (s.release_time) {
    j.String(TimeText(*s.release_time, 'T'));
  } else {
    j.Null();
  }
  Member(j, "output", s.output);
  Member(j, "new_idb", s.nidb);
  Member(j, "sm3", s.sm3);
  Member(j, "keep_key", s.keep_key);
  Member(j, "rc4_disable", (s.rc4 & 1) != 0);
  Member(j, "boot_rc4_off", (s.rc4 & 2) != 0);
  j.Key("entries");
  j.BeginArray();
  for (const ConfigPlanEntry& e : c.entries) {
    j.BeginObject();
    Member(j, "kind", e.kind);
    Member(j, "name", e.name);
    Member(j, "file", e.path);
    // An entry size that is not known is written as null.
    Member(j, "size", e.size);
    Member(j, "delay", e.delay);
    j.EndObject();
  }
  j.EndArray();
  j.Key("idblock");
  // When no ID block is created, idblock is null rather than an object.
  if (s.create_idb) {
    j.BeginObject(true);
    Member(j, "path", s.idb_path);
    Member(j, "format", s.nidb ? "new" : "legacy");
    j.EndObject();
  } else {
    j.Null();
  }
}

}  // namespace

// For a configuration it prints the settings, then "ok" only if there are no problems, then one
// Error line per problem. The line number is included when it is nonzero. It returns early, so
// examination notes and hints never print for a configuration.
void PrintInfoReport(const InfoFileReport& r) {
  if (r.config) {
    PrintConfig(r);
    if (r.config->problems.empty()) PrintLine("%s: ok", Printable(r.path).c_str());
    for (const ConfigProblem& p : r.config->problems) {
      if (p.line == 0) {
        PrintLine("Error:%s: %s", Printable(r.path).c_str(), Printable(p.what).c_str());
      } else {
        PrintLine("Error:%s:%zu: %s", Printable(r.path).c_str(), p.line, Printable(p.what).c_str());
      }
    }
    return;
  }
  switch (r.examination.kind) {
    case ExaminedKind::kLoader:
      PrintLoader(r);
      break;
    case ExaminedKind::kIdBlock:
      PrintIdb(r);
      break;
    case ExaminedKind::kUnknown:
      // An unreadable file has no size, so it prints no "unknown" line, only its Error line.
      if (r.size) PrintLine("%s: unknown", Printable(r.path).c_str());
      break;
  }
  for (const std::string& n : r.examination.notes) {
    PrintLine("Note:%s: %s", Printable(r.path).c_str(), Printable(n).c_str());
  }
  // Hints are printed only after at least one Error line; a file that passes shows just "ok".
  if (r.problems.empty()) {
    PrintLine("%s: ok", Printable(r.path).c_str());
    return;
  }
  for (const std::string& p : r.problems) {
    PrintLine("Error:%s: %s", Printable(r.path).c_str(), Printable(p).c_str());
  }
  for (const std::string& h : r.examination.hints) {
    PrintLine("Hint:%s: %s", Printable(r.path).c_str(), Printable(h).c_str());
  }
}

void WriteInfoReport(JsonWriter& j, const InfoFileReport& r) {
  // Wraps WriteInfoMembers in an object with the path as the first member.
  j.BeginObject();
  Member(j, "path", r.path);
  WriteInfoMembers(j, r);
  j.EndObject();
}

void WriteInfoMembers(JsonWriter& j, const InfoFileReport& r) {
  Member(j, "kind", KindText(r));
  // ok compares the status with kInfoOk, while status itself is written as the raw number.
  Member(j, "ok", r.status == kInfoOk);
  Member(j, "status", r.status);
  j.Key("problems");
  j.BeginArray();
  for (const std::string& p : r.problems) j.String(p);
  j.EndArray();
  j.Key("notes");
  j.BeginArray();
  for (const std::string& n : r.examination.notes) j.String(n);
  j.EndArray();
  j.Key("hints");
  j.BeginArray();
  for (const std::string& h : r.examination.hints) j.String(h);
  j.EndArray();
  // An empty optional size, for a file that could not be read, is written as null.
  Member(j, "size", r.size);
  // interleaved is written only for a recognised kind.
  if (r.examination.kind != ExaminedKind::kUnknown) {
    Member(j, "interleaved", r.examination.interleaved);
  }
  // A kind without its members: scan's find that could not be checked.
  if (r.examination.kind == ExaminedKind::kLoader && r.examination.loader) {
    WriteLoaderMembers(j, r.examination);
  }
  if (r.examination.kind == ExaminedKind::kIdBlock && r.examination.idb) {
    WriteIdbMembers(j, r.examination);
  }
  // A configuration's members come after the common ones. Its examination kind is unknown, so
  // neither branch above has written anything.
  if (r.config) WriteConfigMembers(j, *r.config);
}
