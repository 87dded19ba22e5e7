// Fuzz target: the configuration mode end to end, INI text -> keys -> packer
// (and the ID block from the new image when the text asks for one), in a
// private working directory holding a few small input files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "fileutil/fuzz_work_dir.h"
#include "loader/pack_loader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Inputs the text can name (see config_mode.dict); FlashHead-like content
// starts with a secure tag so that the sign flag is reached too.
void WriteInputs() {
  struct Input {
    const char* name;
    size_t size;
    uint8_t seed;
  };
  const Input inputs[] = {{"ddr.bin", 700, 1},
                          {"usbplug.bin", 2048, 2},
                          {"FlashData.bin", 1500, 3},
                          {"FlashBoot.bin", 5000, 4},
                          {"empty.bin", 0, 5}};
  for (const Input& in : inputs) {
    std::string bytes(in.size, '\0');
    for (size_t i = 0; i < in.size; ++i) bytes[i] = static_cast<char>(i * 31 + in.seed);
    if (in.size >= 4 && in.seed == 4) std::memcpy(bytes.data(), "ZQSS", 4);
    FuzzWorkDir::WriteFile(in.name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Only the fuzzer calls this: its runs need no progress lines.
  static_cast<void>(std::freopen("/dev/null", "w", stdout));
  return 0;
}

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
  FuzzWorkDir::WriteFile("cfg.ini", data, size);
  // The delays are process state that the text may set.
  g_471_sleep_ms = 0;
  g_472_sleep_ms = 0;
  RunConfigFile("cfg.ini");
  return 0;
}
