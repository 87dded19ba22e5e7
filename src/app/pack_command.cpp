#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/option_loop.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/file_util.h"
#include "fileutil/param_file.h"
#include "fileutil/statuses.h"
#include "idb/param_words.h"
#include "packer/pack_checks.h"
#include "packer/pack_loader.h"
#include "packer/stored_value.h"

namespace {

// The command line as the packer takes it: the settings (the chip as
// packed, the delays 0 unless given), the entry inputs and the parameter
// files, read when the pack runs.
struct PackOptions {
  PackSettings settings;
  std::vector<std::string> files471;
  std::vector<std::string> files472;
  std::vector<std::string> files_loader;
  std::string boot0_param_file;
  std::string boot1_param_file;
  std::string loader_param_file;
  std::string out;
};

// Fills `words` from the parameter file at `path`: its bytes land at the
// start of the block in file order (little-endian words); the words past
// its end keep their values.
bool FillWords(const std::string& path, std::span<uint32_t> words, Lines& said) {
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) PutLe32(&bytes[i * 4], words[i]);
  if (!fill_buffer_from_file(path, bytes.data(), static_cast<uint32_t>(bytes.size()), said)) {
    return false;
  }
  for (size_t i = 0; i < words.size(); ++i) words[i] = GetLe32(&bytes[i * 4]);
  return true;
}

// Says so when `value`, typed for `what`, is stored as something else.
void WarnIfChanged(const char* what, const char* typed, const StoredValue& value, Lines& echo) {
  if (value.changed()) echo.Add(StoredValueWarning(what, typed, value));
}

// The packer reads bits 0 and 1 of the rc4 flag.
StoredValue Rc4FlagAsStored(const char* typed) {
  StoredValue value = DecimalAsStored(typed);
  const uint32_t flag = DecimalValue(typed);
  if (flag > 3) {
    value.stored = StringPrintf("%u", flag & 3u);
    value.reason += std::string(value.reason.empty() ? "" : "; ") + "only 0 to 3 have a meaning";
  }
  return value;
}

// A delay in ms, as given to -d or -s.
uint32_t Delay(const char* what, const char* typed, Lines& echo) {
  WarnIfChanged(what, typed, DecimalAsStored(typed), echo);
  return DecimalValue(typed);
}

using PackOption = EchoedOption<PackOptions>;

// In the order of the long options.
const PackOption kPackOptions[] = {
    {"chip", 'c', OptionKind::kValue, "chip is ",
     [](auto& o, auto v, auto&) { o.settings.chip = ChipAsPacked(v); }},
    {"ver", 'v', OptionKind::kValue, "version is ",
     [](auto& o, auto v, auto& echo) {
       o.settings.version = v;
       WarnIfChanged("version", v, VersionAsStored(v), echo);
     }},
    {"471", '1', OptionKind::kValue, "471 entry is ",
     [](auto& o, auto v, auto&) { o.files471.push_back(Slashes(v)); }},
    {"472", '2', OptionKind::kValue, "472 entry is ",
     [](auto& o, auto v, auto&) { o.files472.push_back(Slashes(v)); }},
    {"loader", '3', OptionKind::kValue, "loader entry is ",
     [](auto& o, auto v, auto&) { o.files_loader.push_back(Slashes(v)); }},
    {"rc4", 'r', OptionKind::kValue, "rc4 flag is ",
     [](auto& o, auto v, auto& echo) {
       o.settings.rc4 = DecimalValue(v);
       WarnIfChanged("rc4 flag", v, Rc4FlagAsStored(v), echo);
     }},
    {"sm3", 'm', OptionKind::kFlag, "sm3 hash flag is set",
     [](auto& o, auto, auto&) { o.settings.sm3 = true; }},
    {"nidb", 'n', OptionKind::kFlag, "new idb flag is set",
     [](auto& o, auto, auto&) { o.settings.nidb = true; }},
    {"keep_key", 'k', OptionKind::kFlag, "keep key flag is set",
     [](auto& o, auto, auto&) { o.settings.keep_key = true; }},
    {"boot0_param", 'p', OptionKind::kValue, "boot0 param file is ",
     [](auto& o, auto v, auto&) { o.boot0_param_file = Slashes(v); }},
    {"boot1_param", 'q', OptionKind::kValue, "boot1 param file is ",
     [](auto& o, auto v, auto&) { o.boot1_param_file = Slashes(v); }},
    {"loader_param", 'l', OptionKind::kValue, "loader param file is ",
     [](auto& o, auto v, auto&) { o.loader_param_file = Slashes(v); }},
    {"471_sleep", 'd', OptionKind::kValue, "471 sleep is ",
     [](auto& o, auto v, auto& echo) { o.settings.delay471 = Delay("471 sleep", v, echo); }},
    {"472_sleep", 's', OptionKind::kValue, "472 sleep is ",
     [](auto& o, auto v, auto& echo) { o.settings.delay472 = Delay("472 sleep", v, echo); }},
    {"out", 'o', OptionKind::kValue, "output File is ", [](auto& o, auto v, auto&) { o.out = v; }},
};

// The command line, each option echoed as it is taken; what it cannot
// take is told and passed over.
ParsedOptions<PackOptions> ParsePackOptions(int argc, char** argv) {
  return ParseEchoedOptions<PackOptions>(argc, argv, kPackOptions);
}

// What stops the pack before any file is read: the environment, then the
// parameters.
Refusal CheckPackOptions(const PackOptions& o) {
  std::string why;
  int status = CheckSourceDateEpoch(&why);
  if (status == kPackOk) {
    status = CheckPackParameters(o.settings.chip, o.settings.version, o.out, o.files_loader.size(),
                                 o.files471.size(), &why);
  }
  return status == kPackOk ? Refusal{} : RefuseWith(status, why);
}

// The parameter files read into `words`, the reader's line in the refusal
// of a file it refuses; then the output checked against them: the packer
// checks its entry inputs, but these are read here.
Refusal ReadParamWords(const PackOptions& o, ParamWords* words) {
  const struct {
    const std::string& path;
    std::span<uint32_t> words;
    int failed;
  } files[] = {
      {o.boot0_param_file, words->boot0, kPackBoot0ParamFailed},
      {o.boot1_param_file, words->boot1, kPackBoot1ParamFailed},
      {o.loader_param_file, words->loader_param, kPackLoaderParamFailed},
  };
  Refusal r;
  for (const auto& f : files) {
    if (!f.path.empty() && !FillWords(f.path, f.words, r.lines)) {
      r.status = f.failed;
      return r;
    }
  }
  for (const auto& f : files) {
    if (!f.path.empty() && SameFile(o.out, f.path)) {
      return RefuseWith(kPackCreateFailed, OutputIsInputLine(o.out));
    }
  }
  return r;
}

// The pack itself, through the written interface: it takes its delays
// from the globals, set here from the options.
int Pack(PackOptions& o) {
  ParamWords words;
  if (Refusal r = ReadParamWords(o, &words); r.refused()) return r.Report();
  g_471_sleep_ms = o.settings.delay471;
  g_472_sleep_ms = o.settings.delay472;
  const PackSettings& s = o.settings;
  return PackLoader(s.chip, s.version, o.files471, o.files472, o.files_loader, s.rc4, s.sm3, s.nidb,
                    s.keep_key, words.boot0.data(), words.boot1.data(), words.loader_param.data(),
                    o.out);
}

}  // namespace

int RunPack(int argc, char** argv) {
  return RunWrittenCommand(ParsePackOptions(argc, argv), CheckPackOptions, Pack);
}
