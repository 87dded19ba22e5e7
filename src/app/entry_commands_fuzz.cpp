// Fuzz target: `update` and `extract` end to end on image bytes, in a
// private working directory; `update` reaches the image editor (the stored
// entries copied, the changed ones packed again, the heads rebuilt). The
// first byte chooses the command and the entry's replacement length; the
// rest is the image, its CRC mended so that mutations reach the tables.
// Beyond the sanitizers it checks that nothing is written but the output
// named, and that the image is never changed.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "checksum/crc32.h"
#include "fileutil/byte_order.h"
#include "testing/files.h"
#include "testing/fuzz_work_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Run(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return command(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t choice = data[0];
  std::vector<uint8_t> image(data + 1, data + size);
  if (image.size() >= 4) {
    auto body = static_cast<uint32_t>(image.size() - 4);
    PutLe32(image.data() + body, CRC_32(image.data(), body));
  }
  FuzzWorkDir work;
  FuzzWorkDir::WriteFile("in.img", image.data(), image.size());
  // Entries of the seeds are named a, FlashData and FlashBoot.
  static const char* const kNames[] = {"a", "FlashData", "FlashBoot", "loader:FlashBoot"};
  const std::string name = kNames[(choice >> 1) & 3];
  std::set<std::string> expected = {"in.img"};
  if ((choice & 1) == 0) {
    std::vector<uint8_t> data_new(size_t{choice} * 61, choice);
    FuzzWorkDir::WriteFile("new.bin", data_new.data(), data_new.size());
    expected.insert("new.bin");
    if (Run(RunUpdate, {"update", "-i", "in.img", "-e", name + "=new.bin", "-o", "out.img"}) == 0) {
      expected.insert("out.img");
    }
  } else if (Run(RunExtract, {"extract", "-i", "in.img", "-e", name, "-o", "out.bin"}) == 0) {
    expected.insert("out.bin");
  }
  std::vector<std::string> names = ListDir(".");
  if (std::set<std::string>(names.begin(), names.end()) != expected) std::abort();
  if (ReadWholeFile("in.img") != image) std::abort();
  return 0;
}
