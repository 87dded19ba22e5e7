// Fuzz target: the configuration mode end to end, INI text -> keys -> packer
// (and the ID block from the new image when the text asks for one), in a
// private working directory holding a few small input files.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.h"
#include "fileutil/statuses.h"
#include "loader/zq_boot.h"
#include "testing/files.h"
#include "testing/fuzz_work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Inputs the text can name (see config_mode.dict); FlashHead-like content
// starts with a secure tag so that the sign flag is reached too.
struct Input {
  const char* name;
  size_t size;
  uint8_t seed;
};
const Input kInputs[] = {{"ddr.bin", 700, 1},
                         {"usbplug.bin", 2048, 2},
                         {"FlashData.bin", 1500, 3},
                         {"FlashBoot.bin", 5000, 4},
                         {"empty.bin", 0, 5}};
const char kConfigName[] = "cfg.ini";

// True for the files the harness itself wrote: the configuration text may
// well begin with "BOOT", and it is no image.
bool WrittenByHarness(const std::string& name) {
  if (name == kConfigName) return true;
  for (const Input& in : kInputs) {
    if (name == in.name) return true;
  }
  return false;
}

void WriteInputs() {
  for (const Input& in : kInputs) {
    std::string bytes(in.size, '\0');
    for (size_t i = 0; i < in.size; ++i) bytes[i] = static_cast<char>(i * 31 + in.seed);
    if (in.size >= 4 && in.seed == 4) std::memcpy(bytes.data(), "ZQSS", 4);
    FuzzWorkDir::WriteFile(in.name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

// After a successful run every loader image in the directory (the output;
// the ID block may have replaced it) must be one the reader accepts: the
// mode never reports success over a broken image.
void CheckImages() {
  for (const std::string& name : ListDir(".")) {
    if (WrittenByHarness(name)) continue;
    std::vector<uint8_t> bytes = ReadWholeFile(name);
    if (bytes.size() < 4 ||
        (std::memcmp(bytes.data(), "BOOT", 4) != 0 && std::memcmp(bytes.data(), "LDR ", 4) != 0)) {
      continue;
    }
    std::unique_ptr<uint8_t[]> image(new uint8_t[bytes.size()]);
    std::memcpy(image.get(), bytes.data(), bytes.size());
    CZQBoot boot(std::move(image), static_cast<uint32_t>(bytes.size()));
    if (boot.ObjectInit() != kBootInitOk) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  // Every path the text names must stay inside the working directory: no
  // directory separators (a backslash becomes one in input paths).
  if (size != 0 &&
      (std::memchr(data, '/', size) != nullptr || std::memchr(data, '\\', size) != nullptr)) {
    return 0;
  }
  FuzzWorkDir work;
  WriteInputs();
  FuzzWorkDir::WriteFile(kConfigName, data, size);
  if (RunConfigFile(kConfigName) == kPackOk) CheckImages();
  return 0;
}
