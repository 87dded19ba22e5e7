// Fuzz target: the `unpack` command end to end on image bytes, in a private
// working directory. Beyond the sanitizers it checks that the command writes
// nothing but files inside the directory it was given.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

std::set<std::string> Names(const char* dir) {
  std::vector<std::string> names = ListDir(dir);
  return std::set<std::string>(names.begin(), names.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> image(data, data + size);
  // Mending the trailer lets mutated images reach the tables and the entry
  // files instead of stopping at the CRC check.
  if (size >= 4) {
    uint32_t body = static_cast<uint32_t>(size - 4);
    PutLe32(image.data() + body, CRC_32(image.data(), body));
  }
  FuzzWorkDir work;
  FuzzWorkDir::WriteFile("in.img", image.data(), image.size());
  if (mkdir("out", 0700) != 0) std::abort();

  std::vector<std::string> args = {"unpack", "-i", "in.img", "-o", "out"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunUnpack(static_cast<int>(args.size()), argv.data());

  // Only entry files, and only in the output directory.
  if (Names(".") != std::set<std::string>{"in.img", "out"}) std::abort();
  for (const std::string& name : Names("out")) {
    struct stat st;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".bin") != 0 ||
        lstat(("out/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::abort();
    }
  }
  return 0;
}
