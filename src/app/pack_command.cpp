#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

struct PackOptions {
  std::string chip;
  std::string version;
  std::vector<std::string> files471;
  std::vector<std::string> files472;
  std::vector<std::string> files_loader;
  uint32_t rc4 = 0;
  bool sm3 = false;
  bool nidb = false;
  bool keep_key = false;
  std::string boot0_param_file;
  std::string boot1_param_file;
  std::string loader_param_file;
  std::string out;
  // Set only when given: the packer's delays otherwise stay as they are.
  std::optional<uint32_t> sleep471;
  std::optional<uint32_t> sleep472;
};

// Fills `words` from the parameter file at `path`: its bytes land at the
// start of the block in file order (little-endian words); the words past
// its end keep their values.
bool FillWords(const std::string& path, std::span<uint32_t> words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) PutLe32(&bytes[i * 4], words[i]);
  if (!fill_buffer_from_file(path, bytes.data(), static_cast<uint32_t>(bytes.size()))) return false;
  for (size_t i = 0; i < words.size(); ++i) words[i] = GetLe32(&bytes[i * 4]);
  return true;
}

// Says so when `value`, typed for `what`, is stored as something else.
void WarnIfChanged(const char* what, const char* typed, const StoredValue& value) {
  if (value.changed()) PrintLine("%s", StoredValueWarning(what, typed, value).c_str());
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

// Takes one option into `o`, echoing it as it comes.
void TakePackOption(PackOptions& o, int code, const char* arg) {
  switch (code) {
    case 'c':
      PrintLine("chip is %s", arg);
      o.chip = arg;
      break;
    case 'v':
      PrintLine("version is %s", arg);
      o.version = arg;
      WarnIfChanged("version", arg, VersionAsStored(arg));
      break;
    case '1':
      PrintLine("471 entry is %s", arg);
      o.files471.push_back(Slashes(arg));
      break;
    case '2':
      PrintLine("472 entry is %s", arg);
      o.files472.push_back(Slashes(arg));
      break;
    case '3':
      PrintLine("loader entry is %s", arg);
      o.files_loader.push_back(Slashes(arg));
      break;
    case 'r':
      PrintLine("rc4 flag is %s", arg);
      o.rc4 = DecimalValue(arg);
      WarnIfChanged("rc4 flag", arg, Rc4FlagAsStored(arg));
      break;
    case 'm':
      PrintLine("sm3 hash flag is set");
      o.sm3 = true;
      break;
    case 'n':
      PrintLine("new idb flag is set");
      o.nidb = true;
      break;
    case 'k':
      PrintLine("keep key flag is set");
      o.keep_key = true;
      break;
    case 'p':
      PrintLine("boot0 param file is %s", arg);
      o.boot0_param_file = Slashes(arg);
      break;
    case 'q':
      PrintLine("boot1 param file is %s", arg);
      o.boot1_param_file = Slashes(arg);
      break;
    case 'l':
      PrintLine("loader param file is %s", arg);
      o.loader_param_file = Slashes(arg);
      break;
    case 'd':
      PrintLine("471 sleep is %s", arg);
      o.sleep471 = DecimalValue(arg);
      WarnIfChanged("471 sleep", arg, DecimalAsStored(arg));
      break;
    case 's':
      PrintLine("472 sleep is %s", arg);
      o.sleep472 = DecimalValue(arg);
      WarnIfChanged("472 sleep", arg, DecimalAsStored(arg));
      break;
    case 'o':
      PrintLine("output File is %s", arg);
      o.out = arg;
      break;
    default:
      break;
  }
}

// The command line, each option echoed as it is taken; what it cannot
// take is reported and passed over.
PackOptions ParsePackOptions(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"chip", required_argument, nullptr, 'c'},
      {"ver", required_argument, nullptr, 'v'},
      {"471", required_argument, nullptr, '1'},
      {"472", required_argument, nullptr, '2'},
      {"loader", required_argument, nullptr, '3'},
      {"rc4", required_argument, nullptr, 'r'},
      {"sm3", no_argument, nullptr, 'm'},
      {"nidb", no_argument, nullptr, 'n'},
      {"keep_key", no_argument, nullptr, 'k'},
      {"boot0_param", required_argument, nullptr, 'p'},
      {"boot1_param", required_argument, nullptr, 'q'},
      {"loader_param", required_argument, nullptr, 'l'},
      {"471_sleep", required_argument, nullptr, 'd'},
      {"472_sleep", required_argument, nullptr, 's'},
      {"out", required_argument, nullptr, 'o'},
      {nullptr, 0, nullptr, 0},
  };
  PackOptions o;
  RunOptionLoop(argc, argv, "-:c:v:1:2:3:r:o:d:s:p:q:l:nmk", kLongOptions,
                [&o](int code, const char* arg) { TakePackOption(o, code, arg); });
  return o;
}

// Everything refused before the packer starts: the environment, the
// parameters, then the parameter files (read into `words`). kPackOk or the
// status, its line printed.
int CheckPackOptions(PackOptions& o, ParamWords* words) {
  std::string why;
  int status = CheckSourceDateEpoch(&why);
  if (status == kPackOk) {
    status = CheckPackParameters(&o.chip, o.version, o.out, o.files_loader.size(),
                                 o.files471.size(), &why);
  }
  if (status != kPackOk) {
    PrintFailure(why);
    return status;
  }
  if (!o.boot0_param_file.empty() && !FillWords(o.boot0_param_file, words->boot0)) {
    return kPackBoot0ParamFailed;
  }
  if (!o.boot1_param_file.empty() && !FillWords(o.boot1_param_file, words->boot1)) {
    return kPackBoot1ParamFailed;
  }
  if (!o.loader_param_file.empty() && !FillWords(o.loader_param_file, words->loader_param)) {
    return kPackLoaderParamFailed;
  }
  // The packer checks its entry inputs; the parameter files are read here,
  // so the output is checked against them here.
  for (const std::string* param :
       {&o.boot0_param_file, &o.boot1_param_file, &o.loader_param_file}) {
    if (!param->empty() && SameFile(o.out, *param)) {
      PrintFailure(OutputIsInputLine(o.out));
      return kPackCreateFailed;
    }
  }
  return kPackOk;
}

}  // namespace

int RunPack(int argc, char** argv) {
  PackOptions o = ParsePackOptions(argc, argv);
  // The delays are the packer's settings from the moment they are read.
  if (o.sleep471) g_471_sleep_ms = *o.sleep471;
  if (o.sleep472) g_472_sleep_ms = *o.sleep472;
  ParamWords words;
  if (int status = CheckPackOptions(o, &words); status != kPackOk) return status;
  return PackLoader(o.chip, o.version, o.files471, o.files472, o.files_loader, o.rc4, o.sm3, o.nidb,
                    o.keep_key, words.boot0.data(), words.boot1.data(), words.loader_param.data(),
                    o.out);
}
